// The UUCP lock of a serial device: how Linux serial programs (cu, minicom,
// picocom, mgetty and the door) keep each other off a line they use.
//
// A device's lock is the file `LCK..<name>` in the system's lock directory,
// where <name> is the last component of the device's resolved path
// (`LCK..ttyS0`, `LCK..3` for /dev/pts/3). It holds the owner's process id in
// HDB form:
//
//   offset 0, 10 bytes: the id in decimal, right-aligned, padded with blanks
//   offset 10, 1 byte:  a newline
//
// Older programs wrote the id as a 4-byte binary integer in the machine's own
// byte order; such locks are read too. A lock is created whole or not at all:
// the content goes into a temporary file in the lock directory first, which is
// then linked to the lock's name, so nobody ever reads a half-written lock the
// door made.
//
// The lock of a process that no longer exists is stale and is replaced. A lock
// held by the door itself or by one of its ancestors other than process 1 (a
// host or a getty that holds the line while it runs the door), in a file that
// belongs to root or to that process's account, is trusted and shared: used as
// it is, never rewritten or removed. Process 1 is an ancestor of every process,
// and any account may write a lock naming any process, so neither makes a lock
// the door's. Everything else under the lock's name keeps the device from the
// door: a lock of another live process, one that cannot be read, one that is
// not a plain file (a directory, a link, a FIFO), and a stale lock that cannot
// be removed (another account's, in the sticky lock directory): a lock that
// stays in place would let the next program in as well, so the door never goes
// on beside it. The lock there is judged before the door writes anything, so a
// lock directory that is full or that the door may not write never lets it past
// a held lock: only when no lock is there does such a directory (or a missing
// one) let the door use the device without a lock. The door removes only a lock
// it created.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

// How long an empty or unreadable lock counts as one that its owner is still
// writing, by the age of its last change.
inline constexpr int kYoungLockSeconds = 5;

// The system's lock directory: /run/lock, or /var/lock where only that one
// exists; empty when neither is a directory.
std::string system_lock_directory();

// The lock file's name for a device's resolved path: "LCK.." and the path's last
// component.
std::string lock_file_name(std::string_view resolved_device);

// The names of the locks that programs take for the device at the end of the
// links from `path`, the device's own first: "LCK.." and the resolved device's
// last component, then for every link on the way that lies under /dev the
// names other programs form when given that link: its last component, and its
// path below /dev with each '/' as '_' (/dev/serial/by-id/usb-X gives
// "LCK..usb-X" and "LCK..serial_by-id_usb-X"). Each name once.
std::vector<std::string> lock_file_names(const std::string& path, std::string_view resolved_device);

// The holder's process id that a lock's content names: leading blanks, then
// decimal digits, anything after them ignored; or, for a 4-byte content holding
// a NUL byte, the binary id. Nothing when it names no process id above 0.
std::optional<pid_t> parse_lock_holder(std::string_view content);

// The ids of the calling process's ancestors, from its parent up to process 1,
// read from the parent field of /proc/<pid>/stat; the list ends early where a
// process can no longer be read.
std::vector<pid_t> ancestor_pids();

// Whether a process with that id exists (kill with signal 0 succeeds, or fails
// only for lack of permission).
bool process_exists(pid_t pid);

// Whether a lock file owned by `file_owner` may be one that process `pid`
// wrote: the owner is root, or the process's real or effective account (read
// from /proc/<pid>/status). False when the process cannot be read.
bool lock_owner_fits(uid_t file_owner, pid_t pid);

// Whether process `pid` may hold a lock the door shares: the door itself, or
// one of its ancestors other than process 1.
bool is_trusted_ancestor(pid_t pid);

// What an existing lock file says about its device.
struct LockHolder {
  enum class Kind {
    absent,    // no lock file
    stale,     // its holder no longer exists, or it names none and is old
    ancestor,  // held by the calling process or a trusted ancestor, in a file
               // of root's or of that process's account
    foreign,   // held by any other live process (process 1 included), or
               // named none and is young
    unusable,  // cannot be read, or is not a plain file: counts as held
  };
  Kind kind = Kind::absent;
  pid_t pid = 0;    // the id the lock names; 0 when it names none
  uid_t owner = 0;  // the lock file's owner, when it was read
  // Foreign and unusable: why the lock counts as held, naming the lock file.
  std::string why;
};

// Reads the lock at `lock_path` and judges its holder, without changing it.
LockHolder examine_lock(const std::string& lock_path);

// One device's lock, taken once and kept until it is removed or destroyed.
class UucpLock {
 public:
  enum class Outcome {
    created,   // the door made the lock and owns it
    shared,    // the door or an ancestor already held it: used as it is
    held,      // another process holds it, or it cannot be judged or removed
               // (see `problem`): the device is not to be used
    unlocked,  // no lock could be made (see `problem`): the device is used without
  };

  // Takes the lock of the device at `resolved_device` in `directory` (empty:
  // the system has no lock directory). The lock there is judged first: a
  // trusted one is shared, a held one refused, a stale one removed (one that
  // cannot be removed is held); only then is the door's own lock written. When
  // it cannot be written (a full directory, one the door may not write) and no
  // lock is there, the device goes unlocked.
  static UucpLock take(const std::string& directory, const std::string& resolved_device);
  // The same for a lock of the given file name in `directory`.
  static UucpLock take_named(const std::string& directory, const std::string& name);

  // Removes a lock the door created.
  ~UucpLock();
  UucpLock(UucpLock&& other) noexcept;
  UucpLock& operator=(UucpLock&&) = delete;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  Outcome outcome() const { return outcome_; }
  // Shared and held: the holder's id (0 for a held lock that names none).
  pid_t holder() const { return holder_; }
  // The lock file's path (empty without a lock directory).
  const std::string& lock_path() const { return lock_path_; }
  // Held: why the device is not to be used, naming the lock file. Unlocked: why
  // no lock could be made, naming the directory.
  const std::string& problem() const { return problem_; }

  // Removes a lock the door created, once: only while it still holds the door's
  // process id. Gives why it could not be removed; nothing when it was removed,
  // was not the door's, or was gone already.
  std::optional<std::string> remove();

 private:
  UucpLock(Outcome outcome, std::string lock_path) noexcept
      : outcome_(outcome), lock_path_(std::move(lock_path)) {}

  Outcome outcome_;
  std::string lock_path_;
  pid_t holder_ = 0;
  // The process that created the lock; only it removes the lock.
  pid_t owner_ = 0;
  std::string problem_;
};

}  // namespace tolvane
