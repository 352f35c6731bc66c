// The entry of tolvane-check: --help and --version alone are answered here;
// any other command line goes to run_checker, with the real platform on
// /dev/null, so that the checker never touches the sysop's terminal; it needs
// the platform only for the shared lock on zelkver.
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "checker.h"
#include "posix/posix_platform.h"
#include "tolvane_version.h"

namespace {

// --help or --version as the only argument: the text on standard output.
bool answer_help_or_version(const std::vector<std::string>& args) {
  if (args.size() != 1)
    return false;
  if (args[0] == "--version") {
    std::cout << "tolvane-check " << tolvane::kVersion << "\n";
    return true;
  }
  if (args[0] != "--help")
    return false;
  std::cout << "usage: tolvane-check CONFIG\n"
               "       tolvane-check CONFIG --explain AAA-PPP-SSSS Y|N [--at HH:MM]\n"
               "Checks a Tolvane door installation: the configuration file CONFIG and every\n"
               "file the door would read, read as the door reads them. With --explain,\n"
               "screens one number as the door would and prints each step.\n"
               "\n"
               "Exit status: 0 no error (warnings allowed), 1 errors found, 2 could not run.\n"
               "\n"
               "See tolvane-check(1) and "
            << tolvane::kDocDirectory << "/tolvane-check.md.gz.\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (answer_help_or_version({argv + 1, argv + argc})) {
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "tolvane-check: cannot write to standard output\n";
      return tolvane::check::kCannotRun;
    }
    return 0;
  }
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
