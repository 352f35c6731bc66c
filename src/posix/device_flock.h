// The flock of a serial device: the second way Linux serial programs keep each
// other off a line. Some take only `flock(LOCK_EX | LOCK_NB)` on the open
// device and no UUCP lock file; the door takes it too, for the whole run.
//
// Before the device is opened (an open raises DTR and RTS), the flocks on it
// are read from the kernel's table in /proc/locks, whose lines read
//
//   1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF
//
// (the number, the kind, ADVISORY or MANDATORY, READ or WRITE, the taker's
// process id, the major and minor number of the file system in hexadecimal
// and the inode in decimal, the range). A flock belongs to an open file, not
// to a process: the id is that of the process that took it, 0 when it is not
// visible here, and the lock lasts while any process keeps that open file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The takers' process ids of the flocks in a /proc/locks text on the file with
// inode `inode` of the file system `file_system` (st_dev); 0 for a taker that
// is not visible. Lines of another kind, waiters ("->") and lines that do not
// read as above are passed over.
std::vector<pid_t> flock_takers(std::string_view proc_locks, dev_t file_system, ino_t inode);

// What the flocks on a device say about it.
struct FlockJudgement {
  enum class Kind {
    none,      // nobody holds a flock on it
    ancestor,  // the door itself or a trusted ancestor holds it: shared
    held,      // any other process, or one that cannot be found, holds it
  };
  Kind kind = Kind::none;
  pid_t pid = 0;  // ancestor, held: the taker's id; 0 when it cannot be found
  // Held: "locked by process N with flock", or "held with flock".
  std::string why;
};

// Reads /proc/locks and judges the flocks on the file that `device` describes.
// Without /proc/locks nothing is known, and nothing is held.
FlockJudgement judge_flock(const struct stat& device);

// The same judgement of one taker's id.
FlockJudgement judge_flock_taker(pid_t taker);

}  // namespace tolvane
