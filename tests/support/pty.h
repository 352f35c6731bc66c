// A real pseudo-terminal pair whose slave stands for the serial device or the
// console, or for a terminal named where a file belongs.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tolvane::test_support {

// A pseudo-terminal pair; the slave stands for the serial device or the console.
struct Pty {
  Pty() {
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    slave_path = name;
    remove_stale_locks();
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

 private:
  // A pseudo-terminal's number is reused as soon as it is free, so a new pair
  // may get the number of one whose door was killed, and whose lock file
  // (LCK..N, or LCK..pts_N by its path below /dev) still names that door. The
  // process it names is gone, so the lock is stale: it is removed, as a door
  // would replace it, so that a test judging the line's locks starts from a
  // line that nobody holds. A lock naming a live process is left alone.
  void remove_stale_locks() const {
    const std::string prefix = "/dev/pts/";
    if (slave_path.compare(0, prefix.size(), prefix) != 0)
      return;
    const std::string number = slave_path.substr(prefix.size());
    for (const char* dir : {"/run/lock", "/var/lock"}) {
      for (const std::string& name : {"LCK.." + number, "LCK..pts_" + number}) {
        const std::string path = std::string(dir) + "/" + name;
        std::ifstream in(path);
        long pid = 0;
        if (!(in >> pid) || pid <= 0)
          continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
          continue;
        std::remove(path.c_str());
      }
    }
  }
};

}  // namespace tolvane::test_support
