// The program entry: joins the arguments into the command line and hands it to
// the driver on the real platform.
//
// Before anything touches the terminal, the command line is looked at for what
// a person types rather than a host: nothing at all (a usage line), or only
// --help or --version with no file of that name in the current directory (a host
// passes the sysop's configured path, never these).
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "common/failure_points.h"
#include "common/files.h"
#include "common/text.h"
#include "driver/door_driver.h"
#include "posix/posix_platform.h"
#include "tolvane_version.h"

namespace {

constexpr const char* kUsage = "usage: tolvane CONFIG\n";

void print_help() {
  std::printf(
      "%s"
      "The callback-verification door. The bulletin-board host starts it while a\n"
      "new caller is on line, with the path of the door's 23-line configuration\n"
      "file CONFIG; the serial port is the com1 (or com2) link beside that file.\n"
      "\n"
      "  tolvane --help      this text\n"
      "  tolvane --version   the version\n"
      "\n"
      "Exit status: 0 when the run ended normally, verified or not; 1 after a\n"
      "fatal error, shown on the console; 128 + N when signal N ended the run.\n"
      "\n"
      "See tolvane(1), tolvane-check(1), tolvane-verified(1) and the sysop guide,\n"
      "%s/sysop-guide.md.gz.\n",
      kUsage, tolvane::kDocDirectory);
}

// Whether the door would open a file by that name (after its path mapping).
bool names_a_file(std::string_view text) {
  struct stat st {};
  return ::lstat(tolvane::map_path(text).c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      command_line += ' ';
    command_line += argv[i];
  }
  // The command line as the door takes it: leading blanks removed.
  const std::string_view request = tolvane::trim_left(command_line);
  if (request.empty()) {
    std::fprintf(stderr, "Tolvane: missing argument: the path of the configuration file\n%s",
                 kUsage);
    return 1;
  }
  if ((request == "--help" || request == "--version") && !names_a_file(request)) {
    if (request == "--help") {
      print_help();
    } else {
      std::printf("tolvane %s\n", tolvane::kVersion);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::perror("Tolvane: standard output");
      return 1;
    }
    return 0;
  }

  tolvane::init_failure_points();
  tolvane::PosixPlatform platform;
  return tolvane::DoorDriver::run(platform, command_line);
}
