// The checker's test fixture, shared by the tests of each of its source files:
// a clean sample board in a fresh temporary directory with its com1 link on a
// pseudo-terminal, the checker run in-process over it, and the table of cases
// that CheckerCases.ReportsExactly runs, instantiated beside the checks each
// table covers: each case differs from the clean board by one problem, and the
// test asserts the exact diagnostics, the exit status, and that nothing on disk
// changed.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker.h"
#include "posix/posix_platform.h"
#include "support/pty.h"
#include "support/sample_bbs.h"

namespace tolvane::check {

namespace fs = std::filesystem;
using test_support::SampleBbs;
using ::testing::ElementsAreArray;

// Every file under a directory with its bytes (link targets for links).
inline std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (entry.is_symlink()) {
      files[path] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[path] = SampleBbs::read_file(path);
    } else {
      files[path] = "<dir>";
    }
  }
  return files;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The door's 23 configuration lines, each ended as given (CR LF unless told).
inline std::string config_text(const std::array<std::string, 23>& lines,
                               std::string_view line_end = "\r\n") {
  std::string text;
  for (const auto& line : lines)
    text.append(line).append(line_end);
  return text;
}

class CheckerTest : public ::testing::Test {
 protected:
  CheckerTest() : null_fd_(::open("/dev/null", O_RDWR | O_CLOEXEC)), platform_(null_fd_, null_fd_) {
    fs::create_symlink(pty_.slave_path, bbs_.node_dir + "/com1");
  }
  ~CheckerTest() override { ::close(null_fd_); }

  // Runs the checker in-process; gives the lines written to standard output.
  std::vector<std::string> run(const std::vector<std::string>& args, int& status) {
    std::ostringstream out;
    std::ostringstream err;
    status = run_checker(args, platform_, out, err);
    err_ = err.str();
    return lines_of(out.str());
  }

  std::vector<std::string> check(int& status) { return run({bbs_.config_path}, status); }

  // Replaces the fixture's names in an expected line: {cfg} the configuration,
  // {node} its directory, {door} the door directory, {info} the
  // door-information file, {users} the host user file, {log} the activity log,
  // {root} the fixture's directory, {cwd} the working directory.
  std::string expand(std::string text) const {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"{cfg}", bbs_.config_path},  {"{node}", bbs_.node_dir},
        {"{door}", bbs_.door_dir},    {"{info}", bbs_.door_info_path},
        {"{users}", bbs_.users_path}, {"{log}", bbs_.log_path},
        {"{root}", bbs_.root},        {"{cwd}", fs::current_path().string()}};
    for (const auto& [key, value] : names) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
        text.replace(at, key.size(), value);
    }
    return text;
  }

  void set_config(int n, const std::string& text) {
    bbs_.config[static_cast<std::size_t>(n - 1)] = text;
    bbs_.write_config();
  }

  test_support::Pty pty_;
  SampleBbs bbs_;
  int null_fd_;
  PosixPlatform platform_;
  std::string err_;
};

// One problem per row, made in the clean fixture; the exact diagnostics follow,
// then the summary line. `needs`, when given, names what the case needs and
// this run lacks (empty when it has it): the case is skipped, naming it.
struct Case {
  std::string name;
  std::function<void(SampleBbs&)> make;
  std::vector<std::string> expected;
  std::function<std::string()> needs = {};
};

// A case whose device only root may read and write on most systems: for
// anyone else the checker rightly adds that the door's account cannot open it.
inline std::function<std::string()> needs_access(std::string device) {
  return [device] {
    if (::access(device.c_str(), R_OK | W_OK) == 0)
      return std::string();
    return "needs read and write access to " + device + ", which uid " +
           std::to_string(::geteuid()) + " lacks (root has it)";
  };
}

// A case that makes a device node, which needs root (mknod).
inline std::function<std::string()> needs_root(std::string what) {
  return [what] {
    if (::geteuid() == 0)
      return std::string();
    return "needs root to " + what + " (the tests run as uid " + std::to_string(::geteuid()) + ")";
  };
}

inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

inline std::function<void(SampleBbs&)> config_line(int n, std::string text) {
  return [n, text](SampleBbs& b) {
    b.config[static_cast<std::size_t>(n - 1)] = text;
    b.write_config();
  };
}

inline std::function<void(SampleBbs&)> door_file(std::string name, std::string content) {
  return [name, content](SampleBbs& b) { b.write_door_file(name, content); };
}

inline std::function<void(SampleBbs&)> com1_link(std::string target) {
  return [target](SampleBbs& b) {
    fs::remove(b.node_dir + "/com1");
    if (!target.empty())
      fs::create_symlink(target, b.node_dir + "/com1");
  };
}

// Every error and warning ends with what to do.
inline void expect_a_fix_in_each(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const bool finding = line.find(": error: ") != std::string::npos ||
                         line.find(": warning: ") != std::string::npos;
    EXPECT_TRUE(!finding || line.find("; fix: ") != std::string::npos) << line;
  }
}

class CheckerCases : public CheckerTest, public ::testing::WithParamInterface<Case> {};

template <typename T>
inline std::string name_of(const ::testing::TestParamInfo<T>& info) {
  std::string name;
  for (char ch : info.param.name)
    name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
  return name;
}

inline const std::string kRule = "???-???-????,N,1,ATDT%01%02%003\r\n";

inline const std::string kEndsInRecord = "the door ends with \"Input past end of file\" ";

// Puts a FIFO that nothing writes, a bound Unix socket, or a symbolic link in
// place of one of the fixture's files: one of its paths, or a name in the door
// directory.
inline std::function<void(SampleBbs&)> fifo_in_place(std::string SampleBbs::*path) {
  return [path](SampleBbs& b) {
    fs::remove(b.*path);
    if (::mkfifo((b.*path).c_str(), 0660) != 0)
      throw std::runtime_error("mkfifo " + b.*path);
  };
}

inline std::function<void(SampleBbs&)> fifo_door_file(std::string name) {
  return [name](SampleBbs& b) {
    const std::string path = b.door_dir + "/" + name;
    fs::remove(path);
    if (::mkfifo(path.c_str(), 0660) != 0)
      throw std::runtime_error("mkfifo " + path);
  };
}

inline const std::string kNoAccess = "\"Path/File access error\"";

// How the installed-to-be binary is run: which copy, in which locale, as whom.
struct BinaryRun {
  std::string program = TOLVANE_CHECK_BINARY;
  std::string locale;                           // LC_ALL for the run; empty: the tests' own
  std::optional<std::pair<uid_t, gid_t>> user;  // its ids, without supplementary groups
};

// Runs the binary as a process; gives its exit status and standard output.
inline std::pair<int, std::string> run_binary(const std::vector<std::string>& args,
                                              const BinaryRun& how = {}) {
  int out[2];
  if (::pipe(out) != 0)
    throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (!how.locale.empty())
      ::setenv("LC_ALL", how.locale.c_str(), 1);
    if (how.user && (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 ||
                     ::setgid(how.user->second) != 0 || ::setuid(how.user->first) != 0))
      ::_exit(126);
    std::vector<char*> argv;
    std::string program = how.program;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  return {WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, text};
}

}  // namespace tolvane::check
