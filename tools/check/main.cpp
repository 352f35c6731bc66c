// The entry of tolvane-check: the command line (--help and --version too) goes
// to run_checker, with the real platform on /dev/null, so that the checker
// never touches the sysop's terminal; it needs the platform only for the shared
// lock on zelkver. What it
// prints is shown for a UTF-8 terminal when the locale's character set is
// UTF-8, else in plain ASCII.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "checker.h"
#include "posix/posix_platform.h"

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  const auto form = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0
                        ? tolvane::check::TextForm::kUtf8
                        : tolvane::check::TextForm::kAscii;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    std::cerr << "tolvane-check: cannot open /dev/null\n";
    return tolvane::check::kCannotRun;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  int status = tolvane::check::kCannotRun;
  try {
    tolvane::PosixPlatform platform(null_fd, null_fd);
    status = tolvane::check::run_checker(args, platform, std::cout, std::cerr, form);
  } catch (const tolvane::SignalEnd& signal) {
    status = 128 + signal.signal_number;
  }
  std::cout.flush();
  ::close(null_fd);
  if (!std::cout) {
    std::cerr << "tolvane-check: cannot write to standard output\n";
    return tolvane::check::kCannotRun;
  }
  return status;
}
