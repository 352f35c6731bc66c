// The door account's access, and directories open to every user.
#include "access_checks.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

#include "common/fatal_error.h"
#include "common/files.h"

namespace tolvane::check {

namespace {

// Whether the account owns `path` (a link followed).
bool owned_by(const AccessProbe& access, const std::string& path) {
  struct stat st {};
  // A stat that fails counts as not owned, so the caller then falls back to the chown advice.
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == access.uid();
}

// Builds the finding for one refusal: what the account cannot do, the text the door gives for the
// same error, and a fix chosen by cause. The words in `needed` are also data: they are searched
// for "read" and "write" to pick the chmod letters, so "read and write it" gives u+rw. Rewording
// them at a call changes the command that is suggested.
Refusal refusal(AccessProbe& access, const std::string& path, const char* what, int error,
                const char* needed) {
  Refusal out;
  out.words = "the door's account " + access.name() + " cannot " + what;
  out.door_text = std::string(file_error_text(error, path, true));
  const std::string needs(needed);
  // Tested before ownership, because no chown or chmod makes a read-only mount writable.
  if (error == EROFS) {
    out.words += " (a read-only file system)";
    out.fix = "; fix: mount the file system that holds " + path + " read-write";
  } else if (owned_by(access, path)) {
    // The owner's own permission bits are what refuse it: a chown changes nothing.
    const bool reads = needs.find("read") != std::string::npos;
    const bool writes = needs.find("write") != std::string::npos;
    out.fix = "; fix: let " + access.name() + " " + needed + ", as with chmod u+" +
              (reads ? "r" : "") + (writes ? "w" : "") + " " + path;
  } else {
    out.fix = "; fix: let " + access.name() + " " + needed + ", as with chown " + access.name() +
              " " + path + " (or a group of the account and chmod g+" +
              (std::string(needed).find("write") != std::string::npos ? "rw" : "r") + ")";
  }
  return out;
}

// The directories a path passes through, from the top: "/", "/a", "/a/b" for
// "/a/b/file"; ".", "a" for "a/file".
std::vector<std::string> directories_on(const std::string& path) {
  // Works on the text alone: nothing is looked up, and "." or ".." inside the path stays as
  // written. A trailing slash makes the last name count as a directory too: "/a/b/" gives "/",
  // "/a", "/a/b".
  std::vector<std::string> out;
  if (path.empty())
    return out;
  if (path.front() == '/') {
    out.push_back("/");
  } else {
    out.push_back(".");
  }
  // The search starts at index 1 because a leading slash has already given "/".
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    // For "//a" the prefix found first is "/" again, which is dropped here as equal to the last
    // entry.
    if (!dir.empty() && dir != out.back())
      out.push_back(dir);
  }
  return out;
}

// Joins names as prose: "a", "a and b", "a, b and c"; an empty list gives an empty string.
std::string names_text(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

namespace {

// The first directory on the way to `path` that the account cannot enter, and
// so reaches nothing below; reported once per configuration. Gives whether
// there is one.
bool unenterable_on_the_way(CheckContext& ctx, const std::string& path) {
  for (const std::string& dir : directories_on(path)) {
    // The walk goes from the top down, so the directory named is the outermost one that refuses
    // entry, the one to mend first. The path itself is skipped, since only the directories leading
    // to it matter here.
    if (dir == path || ctx.access.check(dir, X_OK) == 0)
      continue;
    // A directory already reported still gives true, so the caller keeps quiet about this path as
    // well; only the message is left out the second time.
    if (!ctx.unenterable_told.insert(dir).second)
      return true;
    struct stat st {};
    const std::string mode =
        ::stat(dir.c_str(), &st) == 0 ? " (mode " + octal_mode(st.st_mode) + ")" : std::string();
    const std::string& name = ctx.access.name();
    ctx.report.error(dir, 0,
                     "the door's account " + name + " cannot enter this directory" + mode +
                         ": it reaches no file below it, and the door ends with \"" +
                         std::string(error_text::kPermissionDenied) +
                         "\" at the first one it opens; fix: let " + name + " enter it, as with " +
                         (owned_by(ctx.access, dir) ? "chmod u+x " + dir
                                                    : "chmod o+x " + dir +
                                                          " (or a group of the account and "
                                                          "chmod g+x)"));
    return true;
  }
  return false;
}

}  // namespace

// Keeps the permission bits with set-uid, set-gid and sticky, and masks off the file type: 0100644
// gives "0644" and 041777 gives "1777". The mask limits the text to four digits, which fits the
// buffer with its NUL.
std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Gives nothing when the account has the access asked for. A right that was not asked for counts
// as granted, so its error stays 0.
std::optional<Refusal> refused_access(CheckContext& ctx, const std::string& path, bool read,
                                      bool write) {
  AccessProbe& access = ctx.access;
  const int read_error = read ? access.check(path, R_OK) : 0;
  const int write_error = write ? access.check(path, W_OK) : 0;
  if (read_error == 0 && write_error == 0)
    return std::nullopt;
  // EACCES can come from a directory on the way as well as from the file itself. When a directory
  // is the cause, its own report covers every file below it, so the refusal is marked `told` and
  // carries no words or fix.
  if ((read_error == EACCES || write_error == EACCES) && unenterable_on_the_way(ctx, path)) {
    Refusal out;
    out.door_text = error_text::kPermissionDenied;
    out.read_refused = read_error != 0;
    out.told = true;
    return out;
  }
  const char* const needed = read && write ? "read and write it" : read ? "read it" : "write it";
  // The words name only what was refused, while `needed` names all that was asked for. With both
  // asked and only writing refused, the message says "cannot write" but the fix still grants
  // reading and writing. When both fail, the read error is the one explained.
  Refusal out = read_error != 0 && write_error != 0
                    ? refusal(access, path, "read or write", read_error, needed)
                : read_error != 0 ? refusal(access, path, "read", read_error, needed)
                                  : refusal(access, path, "write", write_error, needed);
  out.read_refused = read_error != 0;
  return out;
}

std::optional<Refusal> refused_creation(CheckContext& ctx, const std::string& directory) {
  AccessProbe& access = ctx.access;
  // Adding a name to a directory takes both write and search permission on it.
  const int error = access.check(directory, W_OK | X_OK);
  if (error == 0)
    return std::nullopt;
  // The added slash makes the directory itself one of those walked, so one that cannot be entered
  // is reported as such, rather than as one that refuses new files.
  if (error == EACCES && unenterable_on_the_way(ctx, directory + "/")) {
    Refusal out;
    out.door_text = error_text::kPermissionDenied;
    out.told = true;
    return out;
  }
  Refusal out = refusal(access, directory, "create a file in", error, "write and enter it");
  // The general fix speaks of reading and writing a file, so it is replaced with advice for a
  // directory, where the owner needs w and x. For EROFS the advice to remount stays.
  if (error != EROFS && owned_by(access, directory)) {
    out.fix = "; fix: let " + access.name() + " create files in " + directory +
              ", as with chmod u+wx " + directory;
  } else if (error != EROFS) {
    out.fix = "; fix: let " + access.name() + " create files in " + directory + ", as with chown " +
              access.name() + " " + directory + ", or create the file for it";
  }
  return out;
}

// Warns of symbolic links that belong to a user other than root in the places a door run as root
// opens files. For another account it does nothing.
void check_planted_links(const std::string& node_directory, CheckContext& ctx) {
  if (ctx.access.uid() != 0)
    return;
  std::vector<std::string> paths;
  for (const std::string& directory : {node_directory, directory_of(ctx.door.welcome)}) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
      continue;  // its own checks tell what the door meets
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
      names.emplace_back(entry->d_name);
    ::closedir(dir);
    // readdir gives names in no set order; sorting keeps the warnings in the same order from run
    // to run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (name != "." && name != "..")
        paths.push_back(directory + "/" + name);
    }
  }
  // These three may lie outside the two directories; one already listed is not added again.
  for (const std::string* path : {&ctx.door.door_info, &ctx.door.user_file, &ctx.door.log}) {
    if (!path->empty() && std::find(paths.begin(), paths.end(), *path) == paths.end())
      paths.push_back(*path);
  }
  for (const std::string& path : paths) {
    struct stat st {};
    // lstat looks at the link itself, where stat would give the owner of its target. Links owned
    // by root are passed over.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid == 0)
      continue;
    const passwd* owner = ::getpwuid(st.st_uid);
    // A uid without a passwd entry gives a null pointer, and the number is shown instead.
    const std::string who =
        owner != nullptr ? std::string(owner->pw_name) : "uid " + std::to_string(st.st_uid);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    // readlink adds no NUL, so the text is built from the returned length. On failure the target
    // is left out of the message.
    const std::string to =
        n > 0 ? " (to " + std::string(target, static_cast<std::size_t>(n)) + ")" : std::string();
    ctx.report.warning(
        path, 0,
        "a symbolic link" + to + " owned by " + who +
            ", while the door runs as root: the door follows it, so " + who +
            " can point it at any file of the machine, which the door then reads, shows to the "
            "caller, appends to or creates; fix: chown -h root " +
            path + ", or run the node as an account of its own (sysop guide, section 2)");
  }
}

// Gathers first and reports afterwards, so that a directory shared by several files gets one
// warning naming them together.
void check_open_directories(const std::vector<WrittenFile>& files, CheckReport& report) {
  std::vector<std::pair<std::string, std::vector<std::string>>> open;
  // Runs parallel to `open`: entry i of both is the same directory, so the two must grow together.
  std::vector<std::pair<std::string, mode_t>> modes;
  for (const WrittenFile& file : files) {
    for (const std::string& dir : directories_on(file.path)) {
      struct stat st {};
      // The sticky bit lets only the owner of an entry, the owner of the directory or root rename
      // or remove it, so 1777 passes while 0777 is reported.
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IWOTH) == 0 ||
          (st.st_mode & S_ISVTX) != 0)
        continue;
      auto found = open.begin();
      while (found != open.end() && found->first != dir)
        ++found;
      if (found == open.end()) {
        open.push_back({dir, {}});
        modes.push_back({dir, st.st_mode});
        // push_back may move the elements, so the iterator is taken anew.
        found = open.end() - 1;
      }
      // Compares with the last name only, which is enough to drop repeats that come one after
      // another.
      if (found->second.empty() || found->second.back() != file.name)
        found->second.push_back(file.name);
    }
  }
  for (std::size_t i = 0; i < open.size(); ++i) {
    report.warning(open[i].first, 0,
                   "every user may write into this directory (mode " + octal_mode(modes[i].second) +
                       ", no sticky bit), which is on the path of " + names_text(open[i].second) +
                       ": anyone could put a link there in the place of the file, or of a "
                       "directory on its way; fix: chmod o-w " +
                       open[i].first + " (or chmod +t to keep others' files safe)");
  }
}

}  // namespace tolvane::check
