// The UUCP lock of a serial device: the lock directory, the lock's name and
// content, the judgement of an existing lock's holder, and taking and removing
// the lock.
#include "posix/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "common/files.h"
#include "common/text.h"

namespace tolvane {

namespace {

// A lock is a short file; anything past this is not part of a process id.
constexpr std::size_t kLockReadLimit = 64;
// A chain of parents is never longer than this; the bound only guards the walk.
constexpr std::size_t kMaxAncestors = 4096;

std::string errno_text(int e) {
  return std::strerror(e);
}

// The parent's id from /proc/<pid>/stat: "pid (command) state ppid ...", where
// the command may itself hold blanks and parentheses, so the fields are counted
// from the last closing parenthesis.
std::optional<pid_t> parent_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0)
    return std::nullopt;
  const std::string_view stat(buffer, static_cast<std::size_t>(n));
  const std::size_t close_paren = stat.rfind(')');
  if (close_paren == std::string_view::npos)
    return std::nullopt;
  char state = 0;
  int parent = 0;
  const std::string rest(stat.substr(close_paren + 1));
  if (std::sscanf(rest.c_str(), " %c %d", &state, &parent) != 2)
    return std::nullopt;
  return static_cast<pid_t>(parent);
}

bool is_young(time_t changed) {
  const time_t now = std::time(nullptr);
  // A change in the future (the clock was set back) is as good as a fresh one
  // only within the same few seconds.
  return now - changed < kYoungLockSeconds && changed - now < kYoungLockSeconds;
}

std::string hdb_text(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// An examined lock: its holder and the file that was read, so that removing it
// as stale removes that file and not one that replaced it meanwhile.
struct Examined {
  LockHolder holder;
  dev_t device = 0;
  ino_t inode = 0;
};

// What a file that is not a plain one is, for the console line.
std::string kind_text(mode_t mode) {
  if (S_ISDIR(mode))
    return "a directory";
  if (S_ISLNK(mode))
    return "a symbolic link";
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISSOCK(mode))
    return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode))
    return "a device";
  return "not a regular file";
}

Examined unusable(const std::string& why) {
  Examined found;
  found.holder.kind = LockHolder::Kind::unusable;
  found.holder.why = why;
  return found;
}

Examined examine(const std::string& lock_path) {
  Examined found;
  struct stat st {};
  // Whatever sits under the lock's name is looked at, never followed or
  // waited for: a link or a FIFO there is no lock another program would read,
  // yet it keeps the name from the door's own lock.
  if (::lstat(lock_path.c_str(), &st) != 0) {
    const int e = errno;
    // No such lock, or no lock directory at all.
    if (e == ENOENT || e == ENOTDIR)
      return found;
    return unusable("lock " + lock_path + " cannot be read: " + errno_text(e));
  }
  if (!S_ISREG(st.st_mode))
    return unusable("lock " + lock_path + " is " + kind_text(st.st_mode) + ", not a lock file");
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT)
      return found;
    // Its holder cannot be told, so it may be live.
    return unusable("lock " + lock_path + " cannot be read: " + errno_text(e));
  }
  std::string content(kLockReadLimit, '\0');
  const ssize_t n = ::read(fd, content.data(), content.size());
  const int read_errno = errno;
  const bool same_kind = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (n < 0)
    return unusable("lock " + lock_path + " cannot be read: " + errno_text(read_errno));
  if (!same_kind)  // replaced by something else between the look and the open
    return unusable("lock " + lock_path + " is not a lock file");
  content.resize(static_cast<std::size_t>(n));
  found.device = st.st_dev;
  found.inode = st.st_ino;
  const std::optional<pid_t> pid = parse_lock_holder(content);
  if (!pid) {
    // An empty or garbled lock may be one its owner is still writing, as
    // programs that write the lock in place do.
    if (is_young(st.st_mtime)) {
      found.holder.kind = LockHolder::Kind::foreign;
      found.holder.why = "locked: " + lock_path + " holds no process id yet";
    } else {
      found.holder.kind = LockHolder::Kind::stale;
    }
    return found;
  }
  found.holder.pid = *pid;
  found.holder.owner = st.st_uid;
  if (is_trusted_ancestor(*pid) && lock_owner_fits(st.st_uid, *pid)) {
    found.holder.kind = LockHolder::Kind::ancestor;
  } else if (process_exists(*pid)) {
    found.holder.kind = LockHolder::Kind::foreign;
    found.holder.why = "locked by process " + std::to_string(*pid) + " in " + lock_path;
  } else {
    found.holder.kind = LockHolder::Kind::stale;
  }
  return found;
}

// Removes a stale lock, only while its name still leads to the file that was
// judged, not to a lock another program made meanwhile. Gives why it could not
// be removed; nothing when it is gone.
std::optional<std::string> remove_stale(const std::string& lock_path, const Examined& found) {
  struct stat st {};
  if (::lstat(lock_path.c_str(), &st) != 0 || st.st_dev != found.device || st.st_ino != found.inode)
    return std::nullopt;
  if (::unlink(lock_path.c_str()) == 0 || errno == ENOENT)
    return std::nullopt;
  const int e = errno;
  const std::string of_process =
      found.holder.pid > 0 ? " of ended process " + std::to_string(found.holder.pid) : "";
  return "stale lock " + lock_path + of_process + " cannot be removed: " + errno_text(e);
}

}  // namespace

std::string system_lock_directory() {
  for (const char* candidate : {"/run/lock", "/var/lock"}) {
    if (is_directory(candidate))
      return candidate;
  }
  return {};
}

std::string lock_file_name(std::string_view resolved_device) {
  const std::size_t slash = resolved_device.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? resolved_device : resolved_device.substr(slash + 1);
  return "LCK.." + std::string(name);
}

std::vector<std::string> lock_file_names(const std::string& path,
                                         std::string_view resolved_device) {
  std::vector<std::string> names{lock_file_name(resolved_device)};
  const auto add = [&names](std::string name) {
    if (std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  };
  std::filesystem::path at(path);
  // The kernel follows at most 40 links in a path; so does this walk.
  for (int step = 0; step < 40; ++step) {
    std::error_code error;
    if (!std::filesystem::is_symlink(at, error))
      break;
    const std::filesystem::path target = std::filesystem::read_symlink(at, error);
    if (error)
      break;
    // A link under /dev is a name another program may be given for the device.
    if (const std::string link = at.string(); link.rfind("/dev/", 0) == 0) {
      add("LCK.." + at.filename().string());
      std::string flat = link.substr(5);
      std::replace(flat.begin(), flat.end(), '/', '_');
      add("LCK.." + flat);
    }
    at = (target.is_absolute() ? target : at.parent_path() / target).lexically_normal();
  }
  return names;
}

std::optional<pid_t> parse_lock_holder(std::string_view content) {
  // A binary id of a real process has a NUL among its four bytes (ids stay far
  // below 2^24); a short text id such as "123\n" has none.
  if (content.size() == sizeof(std::int32_t) && content.find('\0') != std::string_view::npos) {
    std::int32_t id = 0;
    std::memcpy(&id, content.data(), sizeof id);
    if (id <= 0)
      return std::nullopt;
    return static_cast<pid_t>(id);
  }
  std::size_t at = 0;
  while (at < content.size() && (content[at] == ' ' || content[at] == '\t'))
    ++at;
  std::int64_t id = 0;
  const std::size_t digits_from = at;
  for (; at < content.size() && is_digit(content[at]); ++at) {
    id = id * 10 + (content[at] - '0');
    if (id > INT32_MAX)
      return std::nullopt;
  }
  if (at == digits_from || id == 0)
    return std::nullopt;
  return static_cast<pid_t>(id);
}

std::vector<pid_t> ancestor_pids() {
  std::vector<pid_t> chain;
  pid_t pid = ::getppid();
  while (pid > 0 && chain.size() < kMaxAncestors) {
    chain.push_back(pid);
    if (pid == 1)
      break;
    const std::optional<pid_t> parent = parent_of(pid);
    if (!parent)
      break;
    pid = *parent;
  }
  return chain;
}

bool process_exists(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

bool lock_owner_fits(uid_t file_owner, pid_t pid) {
  if (file_owner == 0)
    return true;
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* status = std::fopen(path.c_str(), "re");
  if (status == nullptr)
    return false;
  bool fits = false;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long real = 0;
    unsigned long effective = 0;
    // "Uid:" then the real, effective, saved and file-system ids.
    if (std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2) {
      fits = real == file_owner || effective == file_owner;
      break;
    }
  }
  std::fclose(status);
  return fits;
}

bool is_trusted_ancestor(pid_t pid) {
  if (pid == ::getpid())
    return true;
  if (pid <= 1)
    return false;
  const std::vector<pid_t> ancestors = ancestor_pids();
  return std::find(ancestors.begin(), ancestors.end(), pid) != ancestors.end();
}

LockHolder examine_lock(const std::string& lock_path) {
  return examine(lock_path).holder;
}

namespace {

// The door's lock content in a file of its own in the lock directory, made
// only once no lock is found there; removed when the take is done.
class LockDraft {
 public:
  explicit LockDraft(std::string directory) : directory_(std::move(directory)) {}
  ~LockDraft() {
    if (!path_.empty())
      ::unlink(path_.c_str());
  }
  LockDraft(const LockDraft&) = delete;
  LockDraft& operator=(const LockDraft&) = delete;

  // The draft's path, written whole with the door's id; empty when the
  // directory would not take it (see `problem`).
  const std::string& path() {
    if (path_.empty() && problem_.empty())
      write();
    return path_;
  }
  const std::string& problem() const { return problem_; }

 private:
  void write() {
    std::string temp = directory_ + "/LTMP.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
      problem_ = directory_ + ": " + errno_text(errno);
      return;
    }
    const std::string content = hdb_text(::getpid());
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
        ::fchmod(fd, 0644) == 0;
    const int write_errno = errno;
    if (::close(fd) != 0 || !written) {
      problem_ = directory_ + ": " + errno_text(written ? errno : write_errno);
      ::unlink(temp.c_str());
      return;
    }
    path_ = temp;
  }

  std::string directory_;
  std::string path_;
  std::string problem_;
};

// Looks at a lock that vanished and came back, or was stale and came back,
// this often before counting it as being taken by another program.
constexpr int kTakeAttempts = 4;

}  // namespace

UucpLock UucpLock::take(const std::string& directory, const std::string& resolved_device) {
  return take_named(directory, lock_file_name(resolved_device));
}

UucpLock UucpLock::take_named(const std::string& directory, const std::string& name) {
  if (directory.empty()) {
    UucpLock none(Outcome::unlocked, "");
    none.problem_ = "no lock directory /run/lock or /var/lock";
    return none;
  }
  UucpLock lock(Outcome::unlocked, directory + "/" + name);
  // The draft is written only once no lock is found: a directory the door
  // cannot write says nothing about the lock that may be there already.
  LockDraft draft(directory);
  bool stale_removed = false;
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    const Examined found = examine(lock.lock_path_);
    lock.holder_ = found.holder.pid;
    switch (found.holder.kind) {
      case LockHolder::Kind::ancestor:
        lock.outcome_ = Outcome::shared;
        return lock;
      case LockHolder::Kind::foreign:
      case LockHolder::Kind::unusable:
        lock.outcome_ = Outcome::held;
        lock.problem_ = found.holder.why;
        return lock;
      case LockHolder::Kind::stale:
        if (stale_removed) {
          // Stale again right after the door removed one: another program is
          // replacing it at the same moment.
          lock.outcome_ = Outcome::held;
          lock.problem_ = "locked: " + lock.lock_path_ + " is being taken by another program";
          return lock;
        }
        stale_removed = true;
        if (auto problem = remove_stale(lock.lock_path_, found)) {
          // A lock left in place would keep every other program off the line
          // but let the door on: it counts as held.
          lock.outcome_ = Outcome::held;
          lock.problem_ = *problem;
          return lock;
        }
        continue;
      case LockHolder::Kind::absent:
        break;
    }
    lock.holder_ = 0;
    // No lock is there: the draft becomes the lock in one step, or the link
    // fails when another program made one meanwhile.
    if (draft.path().empty()) {
      // A lock another program made meanwhile is judged as any other.
      if (examine(lock.lock_path_).holder.kind != LockHolder::Kind::absent)
        continue;
      lock.problem_ = draft.problem();
      return lock;
    }
    if (::link(draft.path().c_str(), lock.lock_path_.c_str()) == 0) {
      lock.outcome_ = Outcome::created;
      lock.owner_ = ::getpid();
      lock.holder_ = lock.owner_;
      return lock;
    }
    if (errno != EEXIST) {
      // The directory took the draft but not the link: it cannot hold a lock,
      // for the door as for any other program.
      lock.problem_ = lock.lock_path_ + ": " + errno_text(errno);
      return lock;
    }
  }
  // Every look found the lock changed again: another program is taking it.
  lock.outcome_ = Outcome::held;
  lock.problem_ = "locked: " + lock.lock_path_ + " is being taken by another program";
  return lock;
}

UucpLock::UucpLock(UucpLock&& other) noexcept
    : outcome_(other.outcome_),
      lock_path_(std::move(other.lock_path_)),
      holder_(other.holder_),
      owner_(other.owner_),
      problem_(std::move(other.problem_)) {
  other.owner_ = 0;
}

UucpLock::~UucpLock() {
  // A failure here has no one left to tell; the serial device removes its
  // locks itself while the console can still show one.
  (void)remove();
}

std::optional<std::string> UucpLock::remove() {
  // A forked child never removes its parent's lock.
  if (outcome_ != Outcome::created || owner_ != ::getpid())
    return std::nullopt;
  owner_ = 0;
  const int fd = ::open(lock_path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    return lock_path_ + ": " + errno_text(errno);
  }
  std::string content(kLockReadLimit, '\0');
  const ssize_t n = ::read(fd, content.data(), content.size());
  ::close(fd);
  content.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  // A lock that names another process now is no longer the door's.
  if (parse_lock_holder(content) != ::getpid())
    return std::nullopt;
  if (::unlink(lock_path_.c_str()) != 0 && errno != ENOENT)
    return lock_path_ + ": " + errno_text(errno);
  return std::nullopt;
}

}  // namespace tolvane
