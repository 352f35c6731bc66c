// The flock of a serial device: the kernel's table of flocks, read without
// opening the device, and the judgement of a taker.
#include "posix/device_flock.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

#include "posix/uucp_lock.h"

namespace tolvane {

namespace {

// The table is read whole; each line is short, and a machine with more locks
// than this has the door's device near the start only by chance, so the read
// goes on to the end.
constexpr std::size_t kReadChunk = 16384;

std::string read_proc_locks() {
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  std::string text;
  char buffer[kReadChunk];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

std::vector<pid_t> flock_takers(std::string_view proc_locks, dev_t file_system, ino_t inode) {
  std::vector<pid_t> takers;
  while (!proc_locks.empty()) {
    const std::size_t end = proc_locks.find('\n');
    const std::string line(proc_locks.substr(0, end));
    proc_locks = end == std::string_view::npos ? std::string_view() : proc_locks.substr(end + 1);
    char kind[16] = {};
    char mode[16] = {};
    char access[16] = {};
    int pid = 0;
    unsigned int major_number = 0;
    unsigned int minor_number = 0;
    unsigned long long node = 0;
    // A waiter's line has "->" where the kind stands, and so never matches.
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %d %x:%x:%llu", kind, mode, access, &pid,
                    &major_number, &minor_number, &node) != 7)
      continue;
    if (std::string_view(kind) != "FLOCK")
      continue;
    if (major_number == major(file_system) && minor_number == minor(file_system) &&
        node == static_cast<unsigned long long>(inode))
      takers.push_back(pid > 0 ? static_cast<pid_t>(pid) : 0);
  }
  return takers;
}

FlockJudgement judge_flock_taker(pid_t taker) {
  FlockJudgement judgement;
  judgement.pid = taker;
  if (taker > 0 && is_trusted_ancestor(taker)) {
    judgement.kind = FlockJudgement::Kind::ancestor;
    return judgement;
  }
  judgement.kind = FlockJudgement::Kind::held;
  // The taker may have ended while a process it started keeps the open file.
  if (taker > 0 && process_exists(taker)) {
    judgement.why = "locked by process " + std::to_string(taker) + " with flock";
  } else {
    judgement.pid = 0;
    judgement.why = "held with flock";
  }
  return judgement;
}

FlockJudgement judge_flock(const struct stat& device) {
  FlockJudgement judgement;
  for (const pid_t taker : flock_takers(read_proc_locks(), device.st_dev, device.st_ino)) {
    judgement = judge_flock_taker(taker);
    // One flock that is not trusted is enough to keep the door off.
    if (judgement.kind == FlockJudgement::Kind::held)
      return judgement;
  }
  return judgement;
}

}  // namespace tolvane
