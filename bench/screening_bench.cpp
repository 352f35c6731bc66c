// The screening benchmark's program: screens one number against the lists of a
// door directory on the real platform, as the door's screening does (keeping no
// trace), and prints the verdict; with "trace" last, it prints each step too, as
// the checker's explanation does. bench/screening_bench.py generates the
// lists, runs this program as a whole process and measures its time against
// grep on the same verified-numbers list.
//
// Last, the program prints its own peak resident memory ("peak-rss-kib N", the
// kernel's VmHWM): measured from outside, a child started by a large process
// would report the parent's high-water mark from before the exec.
//
//   screening_bench DOOR_DIRECTORY AAA-PPP-SSSS [Y|N] [hh:mm] [trace]
#include <cstdio>
#include <fstream>
#include <string>

#include "common/fatal_error.h"
#include "posix/posix_platform.h"
#include "verify/screening.h"

namespace {

// The VmHWM line of /proc/self/status, in KiB; 0 when it cannot be read.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[2]).size() != 12) {
    std::fprintf(stderr, "usage: %s DOOR_DIRECTORY AAA-PPP-SSSS [Y|N] [hh:mm] [trace]\n", argv[0]);
    return 2;
  }
  const std::string formatted = argv[2];
  const tolvane::PhoneNumber number{formatted.substr(0, 3), formatted.substr(4, 3),
                                    formatted.substr(8, 4), argc > 3 ? argv[3] : "N"};
  const std::string now = argc > 4 ? argv[4] : "12:00";
  try {
    tolvane::PosixPlatform platform;
    const bool trace = argc > 5 && std::string(argv[5]) == "trace";
    tolvane::ScreeningStepSink print_step;
    if (trace) {
      print_step = [](tolvane::ScreeningStep&& step) {
        std::printf("  %s\n", tolvane::describe_step(step).c_str());
      };
    }
    const tolvane::ScreeningResult result = tolvane::screen_against_lists(
        tolvane::ScreeningPaths::in_door_directory(argv[1]), number, platform,
        [&now] { return now; }, print_step);
    static const char* const kVerdicts[] = {"allowed", "blocked", "no dialing window",
                                            "already verified"};
    std::printf("%s\n", kVerdicts[static_cast<int>(result.verdict)]);
  } catch (const tolvane::FatalError& e) {
    std::fprintf(stderr, "%s\n", e.console_line().c_str());
    return 1;
  }
  std::printf("peak-rss-kib %ld\n", peak_rss_kib());
  return 0;
}
