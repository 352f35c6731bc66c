// Real processes beside the test: a function run in a forked child whose result
// comes back through a pipe (for a user id or a resource limit that must not
// touch the test process), a live child that is not one of the test's
// ancestors, the id of one that has ended, and another process holding an fcntl
// lock on a file as another node or the host would, or a flock on a device as
// another serial program does, and the content of a UUCP lock such programs
// write.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace tolvane::test_support {

// Runs `body` in a forked child and gives back the text it returned (or "pipe
// failed"). The child ends with _exit, so nothing of the test runs twice.
inline std::string in_child_process(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return "pipe failed";
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
    [[maybe_unused]] const ssize_t ignored = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// A UUCP lock's content naming `pid` in HDB form, as serial programs write it:
// the id right-aligned in ten characters, then a newline.
inline std::string hdb(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A child process that sleeps until the end of the scope: a live process that
// is not one of the test's ancestors.
class SleepingChild {
 public:
  SleepingChild() : pid_(::fork()) {
    if (pid_ < 0)
      throw std::runtime_error("fork");
    if (pid_ == 0) {
      for (;;)
        ::pause();
    }
  }
  ~SleepingChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The id of a child that has ended and been reaped: a process that no longer
// exists.
inline pid_t ended_process_id() {
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("fork");
  if (pid == 0)
    ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Another process holding an fcntl lock (F_WRLCK or F_RDLCK) on `length` bytes
// of a file from `start` (0: to its end, however it grows) until released. The
// constructor returns once the lock is held, and throws when it is not granted
// at once, so that a test never waits on it.
class LockHolder {
 public:
  // Asks for flock(LOCK_EX | LOCK_NB) on the opened file instead.
  struct Flock {};

  LockHolder(const std::string& path, int type, off_t start = 0, off_t length = 0)
      : LockHolder(path, [&](int fd) {
          struct flock lock {};
          lock.l_type = static_cast<short>(type);
          lock.l_whence = SEEK_SET;
          lock.l_start = start;
          lock.l_len = length;
          return ::fcntl(fd, F_SETLK, &lock) == 0;
        }) {}
  LockHolder(const std::string& path, Flock)
      : LockHolder(path, [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }) {}
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  pid_t pid() const { return pid_; }

  // Lets go of the lock; returns once the holder has ended.
  void release() {
    if (release_fd_ >= 0) {
      ::close(release_fd_);
      release_fd_ = -1;
    }
    if (pid_ > 0) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  // `take` locks the descriptor, opened read-write without becoming a
  // controlling terminal or waiting, and says whether it was granted.
  LockHolder(const std::string& path, const std::function<bool(int fd)>& take) {
    int ready_fds[2];
    int release_fds[2];
    if (::pipe2(ready_fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    if (::pipe2(release_fds, O_CLOEXEC) != 0) {
      ::close(ready_fds[0]);
      ::close(ready_fds[1]);
      throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready_fds[0]);
      ::close(release_fds[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const char ok = fd >= 0 && take(fd) ? 'y' : 'n';
      [[maybe_unused]] ssize_t ignored = ::write(ready_fds[1], &ok, 1);
      char byte = 0;
      ignored = ::read(release_fds[0], &byte, 1);  // until released or the test is gone
      ::_exit(0);
    }
    ::close(ready_fds[1]);
    ::close(release_fds[0]);
    release_fd_ = release_fds[1];
    char ok = 0;
    const bool held = pid_ > 0 && ::read(ready_fds[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready_fds[0]);
    if (!held) {
      release();
      throw std::runtime_error("another process could not lock " + path);
    }
  }
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

}  // namespace tolvane::test_support
