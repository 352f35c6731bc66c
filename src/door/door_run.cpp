// Helpers of the run state shared by the stages.
#include "door/door_run.h"

#include "caller_io/console_lines.h"
#include "common/fatal_error.h"
#include "common/text.h"

namespace tolvane {

void DoorRun::open_link() {
  if (!port_number)
    fail(error_text::kDeviceUnavailable, config.line_subject(ConfigLine::kPortNumber));
  if (!port_speed)
    fail(error_text::kBadFileName, config.line_subject(ConfigLine::kPortSpeed));
  link.open(*port_number, 8, 0, *port_speed);
}

void DoorRun::show_line_both(std::string_view text) {
  console_line(platform, text);
  link.send(text);
  link.send(crlf);
}

void DoorRun::show_line_caller_open(std::string_view text) {
  console_line(platform, text);
  link.send(text);
}

}  // namespace tolvane
