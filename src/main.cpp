// The program entry: joins the arguments into the command line and hands it to
// the driver on the real platform.
#include <string>

#include "common/failure_points.h"
#include "driver/door_driver.h"
#include "posix/posix_platform.h"

int main(int argc, char** argv) {
  tolvane::init_failure_points();
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      command_line += ' ';
    command_line += argv[i];
  }
  tolvane::PosixPlatform platform;
  return tolvane::DoorDriver::run(platform, command_line);
}
