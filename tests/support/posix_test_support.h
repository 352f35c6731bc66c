// What the real platform's tests share: pseudo-terminals and pipes standing for
// the serial device and the console, a platform whose console is a pipe pair,
// real processes to hold a lock (a live one and one that has ended), the
// processor time used so far (a wait that spins shows there), a scoped locale,
// and the FatalError an action throws.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/fatal_error.h"
#include "posix/posix_platform.h"

namespace tolvane::test_support {

// A pseudo-terminal pair; the slave stands for the serial device or the console.
struct Pty {
  Pty() {
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    slave_path = name;
  }
  ~Pty() {
    close_master();
    if (slave >= 0)
      ::close(slave);
  }
  void close_master() {
    if (master >= 0)
      ::close(master);
    master = -1;
  }
  // Reads from the master until `count` bytes came or `seconds` passed.
  std::string read_master(std::size_t count, double seconds = 2.0) const {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0)
        break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  void write_master(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int master = -1;
  int slave = -1;
  std::string slave_path;
};

// A pipe pair that closes what is left open.
struct Pipe {
  Pipe() {
    if (::pipe(fds) != 0)
      throw std::runtime_error("pipe");
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) {
    if (fds[i] >= 0)
      ::close(fds[i]);
    fds[i] = -1;
  }
  std::string read_all_now() const {
    const int flags = fcntl(fds[0], F_GETFL);
    fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
      got.append(buf, static_cast<std::size_t>(n));
    return got;
  }
  int fds[2] = {-1, -1};
};

// A platform whose console is a pipe pair, away from the test's own terminal.
struct PipeConsole {
  Pipe in;
  Pipe out;
  PosixPlatform platform{in.fds[0], out.fds[1]};
};

// A child process that sleeps until the end of the scope: a live process that
// is not one of the test's ancestors.
class SleepingChild {
 public:
  SleepingChild() : pid_(fork()) {
    if (pid_ < 0)
      throw std::runtime_error("fork");
    if (pid_ == 0) {
      for (;;)
        pause();
    }
  }
  ~SleepingChild() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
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
  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork");
  if (pid == 0)
    _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

inline double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// LC_ALL set for the platforms made in a scope, and given back at its end.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* locale) {
    if (const char* old = std::getenv("LC_ALL"))
      saved_ = old;
    setenv("LC_ALL", locale, 1);
  }
  ~ScopedLocale() {
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Runs `f` and gives the FatalError it throws.
template <typename F>
FatalError fatal_of(F f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e;
  }
  ADD_FAILURE() << "no FatalError";
  return FatalError("none", "");
}

}  // namespace tolvane::test_support
