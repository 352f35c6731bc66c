// Small helpers the unit tests share: the console line of the FatalError an
// action throws, a fixed-width text field as the host files hold them, and a
// function run in a forked child whose result comes back through a pipe (for
// a user id or a resource limit that must not touch the test process).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>

#include "common/fatal_error.h"

namespace tolvane::test_support {

// The console line of the FatalError that `action` throws; empty when none.
inline std::string error_line(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& e) {
    return e.console_line();
  }
  return "";
}

// `text` cut or padded with `pad` to exactly `width` bytes.
inline std::string field(const std::string& text, std::size_t width, char pad = ' ') {
  std::string out = text.substr(0, width);
  out.resize(width, pad);
  return out;
}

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

}  // namespace tolvane::test_support
