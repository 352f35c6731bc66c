// The mounts the board's files lie on: a board shared by several hosts over NFS
// holds together only through the file server's lock manager.
//
// Each file the door writes (the door-information file, the host user file,
// the activity log, zelkver) is placed on its mount by the longest mount point
// of /proc/self/mountinfo that holds its directory. On an NFS mount with
// `nolock`, `local_lock=posix` or `local_lock=all` each host's locks are its
// own, so two hosts would append to one file at once: an error, once per mount.
// On an NFSv4 mount a note gives the identity this host's client names itself
// with to the server, which every host sharing the board must have its own of.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access_checks.h"
#include "report.h"

namespace tolvane::check {

// One line of /proc/self/mountinfo: the mount point (its escapes decoded), the
// file system type and the mount's and the super block's options, comma
// separated.
struct MountLine {
  std::string mount_point;
  std::string type;
  std::string options;
};

// The mount of `directory` (an absolute path without symbolic links) among the
// lines of `mountinfo`: the last line whose mount point is the longest that
// holds it, since a later mount over the same point hides an earlier one.
std::optional<MountLine> mount_of(std::string_view mountinfo, const std::string& directory);

// What this host's NFSv4 client is called by: its host name, and the
// uniquifier (the nfs module's nfs4_unique_id, or the per-namespace identifier
// that takes its place) when one is set.
struct ClientNaming {
  std::string host_name;
  std::string uniquifier;
};

// "Linux NFSv4.2 <uniquifier>/<host name>", or without the uniquifier and its
// slash, as the Linux client builds it for a mount of minor version `minor`.
std::string client_identity(const ClientNaming& naming, std::string_view minor);

// The checks above with the mount table and the client's naming given.
void check_network_mounts(const std::vector<WrittenFile>& files, std::string_view mountinfo,
                          const ClientNaming& naming, CheckReport& report);
// The same with this host's /proc/self/mountinfo and naming; a table that cannot
// be read checks nothing.
void check_network_mounts(const std::vector<WrittenFile>& files, CheckReport& report);

}  // namespace tolvane::check
