// Files in two roles, and what nodes must not share.
#include "role_checks.h"

#include <sys/stat.h>

#include "common/files.h"

namespace tolvane::check {

namespace {

// One of the door's files in one configuration: its path, the configuration
// line that names it (0: the configuration itself), how the sysop knows it,
// and whether the door writes it.
struct Role {
  std::string path;
  // Several roles can carry the same line: all files of the door directory have 1, and `name`
  // tells them apart.
  int line = 0;
  std::string name;
  bool written = false;
};

// The identity by which two roles are compared, or nothing when the path is to be left out of
// every comparison: an empty path or a memory device. stat follows symbolic links, so a link and
// its target give one identity.
std::optional<FileIdentity> identity_of(const std::string& path) {
  if (path.empty())
    return std::nullopt;
  struct stat st {};
  // Any failure of stat, not only a missing file, leaves the path as the sole means of comparison.
  if (::stat(path.c_str(), &st) != 0)
    return FileIdentity{path, std::nullopt};
  if (S_ISCHR(st.st_mode) && is_memory_device(st))
    return std::nullopt;
  return FileIdentity{path, std::pair{st.st_dev, st.st_ino}};
}

std::string role_text(const Role& role) {
  if (role.line == 0)
    return "the configuration itself";
  if (role.line == 1)
    return "line 1 (" + role.name + " in the door directory)";
  return "line " + std::to_string(role.line) + " (" + role.name + ")";
}

// Order does not matter, since the caller passes the written role first, whichever place it has in
// the table. The names are compared as text and must stay equal to those in check_roles, or the
// special messages below are no longer chosen.
bool pair_is(const Role& first, const Role& second, const std::string& a, const std::string& b) {
  return (first.name == a && second.name == b) || (first.name == b && second.name == a);
}

// What the door does to the file in its two roles; `written` is one the door
// writes.
std::string effect_text(const Role& written, const Role& other) {
  const auto is = [&](const std::string& a, const std::string& b) {
    return pair_is(written, other, a, b);
  };
  if (is("the activity log", "zelkver"))
    return "the door appends the log's entries to zelkver, and every later screening ends with "
           "\"Input past end of file\"";
  if (is("the activity log", "the host user file"))
    return "each run appends log text to the user file, so every later record moves and "
           "callers' records are read wrongly";
  if (is("the activity log", "the welcome text") || is("the activity log", "zelktext"))
    return "the names and numbers of callers that the log holds are shown to every caller";
  if (is("the door-information file", "the host user file"))
    return "the door writes the door-information value into the user file's first record and "
           "reads the caller's record number from a user record";
  return "the door writes " + written.name + " into the file it " +
         (other.written ? "also writes as " : "reads as ") + other.name;
}

// The role whose line to change: the written one that has a line of its own,
// the log first.
const Role& role_to_change(const Role& first, const Role& second) {
  for (int line : {9, 4, 8}) {
    if (first.line == line)
      return first;
    if (second.line == line)
      return second;
  }
  return first.line > second.line ? first : second;
}

std::string fix_text(const Role& change, const Role& other) {
  if (change.line == 0)
    return "give the configuration a file of its own, apart from " + other.name;
  if (change.line == 1)
    return "give line 1 a door directory of its own, apart from " + other.name;
  return "change line " + std::to_string(change.line) + " so that " + change.name +
         " has a file of its own, apart from " + other.name;
}

}  // namespace

bool FileIdentity::same_as(const FileIdentity& other) const {
  // Device and inode are compared together, because an inode number is unique only within its file
  // system. This finds one file under two names, such as a hard link.
  if (inode && other.inode)
    return *inode == *other.inode;
  // At least one of the two could not be looked up, so the paths are compared as written, letter
  // by letter.
  return path == other.path;
}

void check_roles(const DoorConfig& config, CheckContext& ctx) {
  const DoorPaths& door = ctx.door;
  // The order matters: the role that comes later gives the path a message is reported under, and
  // where both are written, the earlier one is told as the writer. Of the door directory's files
  // only zelkver is marked as written.
  std::vector<Role> roles = {
      {config.path(), 0, "the configuration", false},
      {door.door_info, 4, "the door-information file", true},
      {door.user_file, 8, "the host user file", true},
      {door.log, 9, "the activity log", true},
      {door.welcome, 1, "the welcome text", false},
      {door.zelktext, 1, "zelktext", false},
      {door.lists.blocked, 1, "zelknal", false},
      {door.lists.rules, 1, "zelkal", false},
      {door.lists.windows, 1, "zelktime", false},
      {door.lists.verified, 1, "zelkver", true},
  };
  std::vector<std::optional<FileIdentity>> identities;
  for (const Role& role : roles)
    identities.push_back(role.line > 1 && config.line(role.line).empty() ? std::nullopt
                                                                         : identity_of(role.path));
  for (std::size_t i = 0; i < roles.size(); ++i) {
    // Starting after i takes each pair once and never a role with itself. Three written roles on
    // one file therefore give three messages.
    for (std::size_t j = i + 1; j < roles.size(); ++j) {
      if (!identities[i] || !identities[j] || !identities[i]->same_as(*identities[j]))
        continue;
      if (!roles[i].written && !roles[j].written)
        continue;  // read in both roles: each role's own checks judge the file
      const Role& written = roles[i].written ? roles[i] : roles[j];
      // Addresses are compared, not contents: `written` refers to an element of `roles`, and so
      // does `change` below. Copies in place of the references would break both tests.
      const Role& other = &written == &roles[i] ? roles[j] : roles[i];
      const Role& change = role_to_change(roles[i], roles[j]);
      ctx.report.error(roles[j].path, 0,
                       role_text(roles[i]) + " and " + role_text(roles[j]) +
                           " name one file: " + effect_text(written, other) + "; fix: " +
                           fix_text(change, &change == &roles[i] ? roles[j] : roles[i]));
    }
  }
}

NodeUse node_use(const DoorConfig& config, const std::vector<std::pair<int, std::string>>& ports,
                 const DoorPaths& paths) {
  NodeUse use;
  use.config = config.path();
  for (const auto& [port, link] : ports) {
    struct stat st {};
    // A link that leads nowhere, or to something other than a character device, is left out, as it
    // holds no line to share. st_rdev is the device the file stands for; st_dev would be the file
    // system it lies on, equal for unrelated ports.
    if (::stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
      use.ports.push_back({link, st.st_rdev});
  }
  if (!config.line(ConfigLine::kDoorInfoPath).empty())
    use.door_info = identity_of(paths.door_info);
  return use;
}

// Looks only back at `earlier`, and reports each clash under the path of `node`, naming the other
// configuration in the message.
void check_shared(const NodeUse& node, const std::vector<NodeUse>& earlier, CheckReport& report) {
  for (const NodeUse& other : earlier) {
    if (other.config == node.config)
      continue;  // the same configuration named twice
    for (const NodeUse::Port& port : node.ports) {
      for (const NodeUse::Port& theirs : other.ports) {
        if (port.device != theirs.device)
          continue;
        // The fix names the link by what follows its last slash: "/a/com1" gives "com1". Without a
        // slash, rfind gives npos, and adding 1 wraps to 0, so the whole text is kept.
        report.error(
            port.link, 0,
            "leads to the device that " + theirs.link + " of the configuration " + other.config +
                " leads to: nodes cannot share a line, and the door of either node is "
                "refused with \"Device unavailable\" while the other's is in use; fix: "
                "link " +
                port.link.substr(port.link.rfind('/') + 1) + " to this node's own serial device");
      }
    }
    if (node.door_info && other.door_info && node.door_info->same_as(*other.door_info)) {
      report.error(node.door_info->path, 0,
                   "the door-information file of configuration line 4 is also that of the "
                   "configuration " +
                       other.config +
                       ": each node's door would read the caller of whichever node the host "
                       "last wrote it for; fix: change line 4 to this node's own "
                       "door-information file");
    }
  }
}

}  // namespace tolvane::check
