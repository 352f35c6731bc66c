// Checks of a port's lock files and flocks, judged as the door judges them.
#include "lock_checks.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

#include "posix/device_flock.h"
#include "posix/uucp_lock.h"

namespace tolvane::check {

namespace {

// Falls back to the number as text when the uid has no passwd entry, so a message can still name
// the owner of a lock left by a deleted account. The name is copied into the returned string
// because getpwuid may reuse its storage on the next call.
std::string account_name(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// "process 812 (mgetty)", the command from /proc when it can be read.
std::string process_text(pid_t pid) {
  // A process that has ended, or a /proc that cannot be read, leaves the name empty, and the text
  // is then just "process 812".
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

// The real account of a live process, from /proc/<pid>/status.
std::optional<uid_t> process_account(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The line holds several ids after "Uid:", the real one first. strtoul skips the tab and stops
    // at the next one, so "Uid: 1000 1001 ..." gives 1000.
    if (line.rfind("Uid:", 0) == 0)
      return static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
  }
  // Reached when the process has ended or its status cannot be read; callers must cope with having
  // no account.
  return std::nullopt;
}

// Whether the door's account may remove `lock` from `directory`: write and
// search there, and, in a sticky directory such as /run/lock, own the file or
// the directory (or be root).
bool may_remove(CheckContext& ctx, const std::string& directory, const std::string& lock) {
  struct stat dir {};
  struct stat file {};
  // lstat judges the lock entry itself, since removing a symbolic link depends on the link's owner
  // and not on its target's. If either look fails, the answer is no.
  if (::stat(directory.c_str(), &dir) != 0 || ::lstat(lock.c_str(), &file) != 0)
    return false;
  if (ctx.access.check(directory, W_OK | X_OK) != 0)
    return false;
  const uid_t uid = ctx.access.uid();
  // Without the sticky bit, write and search permission on the directory are enough. With it, a
  // lock of uid 10 in a directory of root stays out of reach for uid 20.
  return (dir.st_mode & S_ISVTX) == 0 || uid == 0 || file.st_uid == uid || dir.st_uid == uid;
}

// What to do about a lock the door cannot get past.
std::string remove_fix(const std::string& device, const std::string& lock, bool directory) {
  return "when no program uses the line (fuser -v " + device +
         " lists none), remove it as root (sudo " + (directory ? "rm -r " : "rm ") + lock + ")";
}

// A plain pointer, so each concatenation needs a std::string on one side of it; hence the explicit
// conversion in the process 1 message.
const char* const kRefusesEvery =
    "the door refuses the line to every caller on the modem (\"Device unavailable\")";

// Gives at most one message per lock. The tests after the switch run from the most special holder
// to the ordinary one, and each returns, so the later ones can rely on a process id above 1.
void check_lock_file(const std::string& device, const std::string& directory,
                     const std::string& lock, CheckContext& ctx) {
  CheckReport& report = ctx.report;
  const LockHolder holder = examine_lock(lock);
  struct stat st {};
  // A directory in the lock's place needs rm -r in the advice. When lstat fails, this is false and
  // plain rm is advised.
  const bool is_directory = ::lstat(lock.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  switch (holder.kind) {
    case LockHolder::Kind::absent:
      return;
    case LockHolder::Kind::unusable:
      report.error(
          lock, 0,
          holder.why + ": " + kRefusesEvery + "; fix: " + remove_fix(device, lock, is_directory));
      return;
    case LockHolder::Kind::stale:
      // A stale lock that the door's account may remove gives no message; only one that it cannot
      // clear is reported.
      if (!may_remove(ctx, directory, lock)) {
        const std::string of =
            holder.pid > 0 ? "of ended process " + std::to_string(holder.pid) : "naming no process";
        report.error(lock, 0,
                     "stale lock " + of + ", which the door's account " + ctx.access.name() +
                         " may not remove (it is " + account_name(st.st_uid) +
                         "'s, in the lock directory " + directory + "): " + kRefusesEvery +
                         "; fix: " + remove_fix(device, lock, false));
      }
      return;
    // Both kinds get the same tests, and the last message leaves open whether the holder started
    // the door.
    case LockHolder::Kind::ancestor:
    case LockHolder::Kind::foreign:
      break;
  }
  if (holder.pid == 0) {
    report.warning(lock, 0,
                   "lock holds no process id yet: another program is taking the line now, "
                   "and the door refuses it while the lock stays; fix: if it stays so, when no "
                   "program uses the line (fuser -v " +
                       device + " lists none), remove it as root (sudo rm " + lock + ")");
    return;
  }
  if (holder.pid == 1) {
    report.error(lock, 0,
                 "lock names process 1, which every process descends from and any account "
                 "may name in the lock directory: the door never shares it, and " +
                     std::string(kRefusesEvery) + "; fix: " + remove_fix(device, lock, false));
    return;
  }
  // The account is looked up again only for the wording, and is left out if the process has ended
  // meanwhile.
  if (!lock_owner_fits(holder.owner, holder.pid)) {
    const std::optional<uid_t> account = process_account(holder.pid);
    report.error(lock, 0,
                 "lock names " + process_text(holder.pid) + " but belongs to " +
                     account_name(holder.owner) + ", neither root nor that process's account" +
                     (account ? " " + account_name(*account) : std::string()) +
                     ": the door never shares it, and " + kRefusesEvery + " while process " +
                     std::to_string(holder.pid) + " runs; fix: find out who wrote it, and " +
                     remove_fix(device, lock, false));
    return;
  }
  // Only a warning, because a live holder whose ownership fits may be using the line rightly.
  report.warning(lock, 0,
                 "the line is locked by " + process_text(holder.pid) +
                     " now: a getty or a dial-out may be using it, and the door refuses the "
                     "line while it does, unless that process started the door; fix: if no "
                     "program should use the line, end that program's use of it (ps -p " +
                     std::to_string(holder.pid) + ")");
}

}  // namespace

void check_port_locks(const std::string& link, const std::string& lock_directory,
                      CheckContext& ctx) {
  // With a null buffer realpath allocates the result, which must be copied before it is freed. A
  // link that does not resolve ends the checks here without a message.
  char* resolved = ::realpath(link.c_str(), nullptr);
  if (resolved == nullptr)
    return;
  const std::string device(resolved);
  std::free(resolved);
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0)
    return;
  const FlockJudgement flock = judge_flock(st);
  // Judged before the lock directory is looked at, so a port with no lock directory still has its
  // flock reported. The holder's id may be unknown, and then the advice is to list the users with
  // fuser.
  if (flock.kind == FlockJudgement::Kind::held) {
    ctx.report.warning(
        link, 0,
        flock.pid > 0
            ? "the device " + device + " is flocked by " + process_text(flock.pid) +
                  " now, as picocom holds a line: the door refuses the line while it does; "
                  "fix: if no program should use the line, end that program's use of it (ps "
                  "-p " +
                  std::to_string(flock.pid) + ")"
            : "the device " + device +
                  " is held with flock by a process that cannot be found: the door refuses "
                  "the line while it is; fix: fuser -v " +
                  device + " lists the processes that have it open");
  }
  if (lock_directory.empty())
    return;
  // Names are derived from both the link and the device it resolves to, since another program may
  // have locked the line under either one.
  for (const std::string& name : lock_file_names(link, device))
    check_lock_file(device, lock_directory, lock_directory + "/" + name, ctx);
}

}  // namespace tolvane::check
