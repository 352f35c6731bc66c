// What every check is handed, and the checks of the door account's access: the
// words for what the account may not do with a file, and the directories on the
// paths of the files the door writes that anyone may write into.
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "access_probe.h"
#include "platform/platform.h"
#include "posix/uucp_lock.h"
#include "report.h"
#include "verify/screening.h"

namespace tolvane::check {

// The files the door opens for one configuration, their paths mapped as the
// door's account maps them (see AccessProbe::map).
struct DoorPaths {
  std::string door_info;  // line 4
  std::string user_file;  // line 8
  std::string log;        // line 9
  std::string welcome;    // in the door directory of line 1
  std::string zelktext;
  ScreeningPaths lists;
};

struct CheckContext {
  Platform& platform;
  AccessProbe& access;
  CheckReport& report;
  DoorPaths door = {};  // filled once the configuration is read
  // The directories already named as ones the account cannot enter.
  std::set<std::string> unenterable_told = {};
  // The system's lock directory, where the port's locks are looked for.
  std::string lock_directory = system_lock_directory();
};

// What the door's account may not do with `path`: "the door's account bbs
// cannot read and write" followed by nothing, or by why (" (a read-only file
// system)"), and the door's text for the refusal; nothing when it may do all
// that is asked. The fix is the one that works for the cause: chmod u+... for
// a file the account owns. When the cause is a directory on the way that the
// account cannot enter, that directory is reported once, with its own fix, and
// the refusal is `told`: the caller says nothing more of it.
struct Refusal {
  std::string words;      // "the door's account bbs cannot write"
  std::string door_text;  // "Permission denied"
  bool read_refused = false;
  std::string fix;    // "; fix: ..." what to do about it
  bool told = false;  // reported as the directory the account cannot enter
};
std::optional<Refusal> refused_access(CheckContext& ctx, const std::string& path, bool read,
                                      bool write);

// The same for creating a file in `directory` (write and search).
std::optional<Refusal> refused_creation(CheckContext& ctx, const std::string& directory);

// When the door's account is root (the checker run as root without --user, or
// --user root): warns of every symbolic link among the node directory's and the
// door directory's entries, and at the paths of lines 4, 8 and 9, that another
// account owns. The door follows links, and as root it would read, show or
// append to whatever such a link is pointed at, a file it creates through a
// dangling one included.
void check_planted_links(const std::string& node_directory, CheckContext& ctx);

// A file's permission bits as chmod takes them: "0640".
std::string octal_mode(mode_t mode);

// One file the door writes, for the directory check: its path and how the
// diagnostics name it ("the activity log").
struct WrittenFile {
  std::string path;
  std::string name;
};

// Warns of each directory on the paths of `files` that every user may write
// into and that has no sticky bit: anyone could put a link there in a file's
// place, or the place of a directory below it. One warning per directory,
// naming the files whose paths pass through it.
void check_open_directories(const std::vector<WrittenFile>& files, CheckReport& report);

}  // namespace tolvane::check
