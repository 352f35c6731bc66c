// The entry of tolvane-verified: the command line goes to run_verified, with
// the real platform on /dev/null, so that the tool never touches the sysop's
// terminal; it needs the platform for the list's locks and for holding the
// terminating signals while it writes. Its messages are shown in UTF-8 when the
// locale's character set is UTF-8.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "posix/posix_platform.h"
#include "verified_tool.h"

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  const bool utf8_output = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    std::cerr << "tolvane-verified: cannot open /dev/null\n";
    return tolvane::verified::kFailed;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  int status = tolvane::verified::kFailed;
  try {
    tolvane::PosixPlatform platform(null_fd, null_fd);
    status = tolvane::verified::run_verified(args, platform, std::cout, std::cerr, utf8_output);
  } catch (const tolvane::SignalEnd& signal) {
    status = 128 + signal.signal_number;
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "tolvane-verified: cannot write to standard output\n";
    status = tolvane::verified::kFailed;
  }
  ::close(null_fd);
  return status;
}
