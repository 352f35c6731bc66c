// The entry of tolvane-check: the command line goes to run_checker, with the
// real platform on /dev/null, so that the checker never touches the sysop's
// terminal; it needs the platform only for the shared lock on zelkver.
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "checker.h"
#include "posix/posix_platform.h"

int main(int argc, char** argv) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    std::cerr << "tolvane-check: cannot open /dev/null\n";
    return tolvane::check::kCannotRun;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  int status = tolvane::check::kCannotRun;
  try {
    tolvane::PosixPlatform platform(null_fd, null_fd);
    status = tolvane::check::run_checker(args, platform, std::cout, std::cerr);
  } catch (const tolvane::SignalEnd& signal) {
    status = 128 + signal.signal_number;
  }
  std::cout.flush();
  ::close(null_fd);
  return status;
}
