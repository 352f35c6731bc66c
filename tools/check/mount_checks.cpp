// The board's files on their mounts: locking on NFS, and the NFSv4 client's
// identity.
#include "mount_checks.h"

#include <sys/utsname.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "common/files.h"
#include "common/text.h"

namespace tolvane::check {

namespace {

// The kernel writes a space, a tab, a line end and a backslash in a mount point
// as \040, \011, \012 and \134.
std::string decoded(std::string_view field) {
  // Turns the field /my\040board into "/my board": octal 040 is 32, the space. Without this a
  // mount point with a space would never match a real directory.
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Only a backslash with three octal digits after it is an escape, and the size is tested
    // before the digits are read. Any other backslash is copied as it stands.
    if (field[i] == '\\' && field.size() - i >= 4 &&
        field.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos) {
      out += static_cast<char>(std::stoi(std::string(field.substr(i + 1, 3)), nullptr, 8));
      // Three digits here and the loop's own step pass the four characters of the escape.
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Splits at spaces, and a run of several gives no empty words. The views point into `line`, so
// they are good only while its text lives.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    // Without a further space find gives npos, which min turns into the end of the line, so the
    // last word is kept too.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at)
      out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// "36 35 98:0 / /bbs rw,relatime shared:1 - nfs4 server:/ rw,vers=4.2,..."
std::optional<MountLine> parse(std::string_view line) {
  const std::vector<std::string_view> w = words(line);
  // Words 0 to 5 are fixed, with the mount point at 4 and the mount's own options at 5. After them
  // come zero or more optional fields such as shared:1, so the file system type can be found only
  // from the lone "-" that ends them.
  std::size_t dash = 6;
  while (dash < w.size() && w[dash] != "-")
    ++dash;
  if (w.size() < 6 || dash + 3 > w.size())
    return std::nullopt;
  return MountLine{decoded(w[4]), std::string(w[dash + 1]),
                   std::string(w[5]) + "," + std::string(w[dash + 3])};
}

// Matches whole path parts: /bbs holds /bbs and /bbs/door but not /bbs2, where the character after
// the prefix is no slash. The root is tested apart because its own slash already ends the prefix.
bool holds(const std::string& mount_point, const std::string& directory) {
  if (mount_point == "/")
    return true;
  return directory.compare(0, mount_point.size(), mount_point) == 0 &&
         (directory.size() == mount_point.size() || directory[mount_point.size()] == '/');
}

// An option given both for the mount and for the super block, as rw often is, is held once. Whole
// options are compared later, so "nolock" cannot match inside a longer word.
std::set<std::string> option_set(const std::string& options) {
  std::set<std::string> out;
  std::stringstream in(options);
  std::string option;
  while (std::getline(in, option, ','))
    out.insert(option);
  return out;
}

// The option that turns the lock manager off for this mount, if any.
std::optional<std::string> local_locking(const std::set<std::string>& options) {
  // The first match in this order is the one named: a mount with both nolock and local_lock=all is
  // reported for nolock.
  for (const char* option : {"nolock", "local_lock=posix", "local_lock=all"}) {
    if (options.count(option) != 0)
      return option;
  }
  return std::nullopt;
}

// The minor version of a v4 mount ("4.2": "2"); "0" for "vers=4".
std::string minor_version(const std::set<std::string>& options) {
  // "vers=4." is seven characters, so "vers=4.2" leaves "2". The "0" below is also the answer for
  // a mount with no such option at all, version 3 included.
  for (const std::string& option : options) {
    if (option.rfind("vers=4.", 0) == 0)
      return option.substr(7);
  }
  return "0";
}

// A file that is missing or cannot be read gives an empty string, which the caller takes as no
// uniquifier set.
std::string first_line_of(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return trim_right(line);
}

// The mount table lists real paths, so symbolic links on the way must be resolved before a prefix
// can be compared. Only the directory has to exist, not the file; when it does not, the result is
// empty.
std::string real_directory(const std::string& path) {
  char resolved[PATH_MAX];
  const std::string directory = directory_of(path);
  if (::realpath(directory.c_str(), resolved) == nullptr)
    return "";
  return resolved;
}

}  // namespace

std::optional<MountLine> mount_of(std::string_view mountinfo, const std::string& directory) {
  std::optional<MountLine> best;
  std::size_t at = 0;
  while (at < mountinfo.size()) {
    const std::size_t end = std::min(mountinfo.find('\n', at), mountinfo.size());
    const std::optional<MountLine> mount = parse(mountinfo.substr(at, end - at));
    at = end + 1;
    // With ">=" a later line of the same length replaces an earlier one, as a later mount hides
    // the one beneath it. With ">" the hidden mount would be returned.
    if (mount && holds(mount->mount_point, directory) &&
        (!best || mount->mount_point.size() >= best->mount_point.size()))
      best = mount;
  }
  return best;
}

std::string client_identity(const ClientNaming& naming, std::string_view minor) {
  std::string identity = "Linux NFSv4." + std::string(minor) + " ";
  if (!naming.uniquifier.empty())
    identity += naming.uniquifier + "/";
  return identity + naming.host_name;
}

void check_network_mounts(const std::vector<WrittenFile>& files, std::string_view mountinfo,
                          const ClientNaming& naming, CheckReport& report) {
  // Mount points already reported. The files of one board mostly share a mount, and the messages
  // then name the first of them in `files`.
  std::set<std::string> told;
  for (const WrittenFile& file : files) {
    const std::string directory = real_directory(file.path);
    if (directory.empty())
      continue;  // the file's own checks name a directory that is missing
    const std::optional<MountLine> mount = mount_of(mountinfo, directory);
    // The insert stands last on purpose: short-circuiting records a mount point only when it is
    // NFS, and a second file on the same one is skipped.
    if (!mount || (mount->type != "nfs" && mount->type != "nfs4") ||
        !told.insert(mount->mount_point).second)
      continue;
    const std::set<std::string> options = option_set(mount->options);
    const bool v4 =
        mount->type == "nfs4" || options.count("vers=4") != 0 || minor_version(options) != "0";
    // Does not end the loop's turn: a v4 mount with local locks gets this error and then the note
    // as well.
    if (const std::optional<std::string> option = local_locking(options)) {
      report.error(file.path, 0,
                   file.name + " is on the NFS mount " + mount->mount_point + " with " + *option +
                       ": each host's locks are its own there, and two hosts would write it "
                       "at once; fix: mount it without " +
                       *option + ", with the file server's lock manager");
    }
    if (v4) {
      report.add({file.path, 0, Severity::kNote,
                  file.name + " is on the NFSv4 mount " + mount->mount_point +
                      "; this host's NFSv4 client identity is \"" +
                      client_identity(naming, minor_version(options)) +
                      "\": every host sharing the board needs its own (a host name or "
                      "nfs4_unique_id of its own)"});
    }
  }
}

// Gathers the real mount table and naming and leaves the judging to the overload above, which
// reads neither of them itself.
void check_network_mounts(const std::vector<WrittenFile>& files, CheckReport& report) {
  std::ifstream in("/proc/self/mountinfo");
  if (!in)
    return;
  std::stringstream text;
  text << in.rdbuf();
  ClientNaming naming;
  struct utsname name {};
  if (::uname(&name) == 0)
    naming.host_name = name.nodename;
  naming.uniquifier = first_line_of("/sys/fs/nfs/net/nfs_client/identifier");
  // The per-namespace identifier goes first. The module's parameter is read only when that is
  // missing, empty or the literal text "(null)".
  if (naming.uniquifier.empty() || naming.uniquifier == "(null)")
    naming.uniquifier = first_line_of("/sys/module/nfs/parameters/nfs4_unique_id");
  check_network_mounts(files, text.str(), naming, report);
}

}  // namespace tolvane::check
