// Helpers of the run state shared by the stages.
#include "door/door_run.h"

#include "common/fatal_error.h"
#include "common/text.h"
#include "platform/console.h"

namespace tolvane {

// Passes the run's stored port settings to the caller link, and frames a text separately for
// console and caller, finishing the console side before the first byte goes to the link.
void DoorRun::open_link() {
  if (!port_number)
    fail(error_text::kDeviceUnavailable, config.line_subject(ConfigLine::kPortNumber));
  // An empty optional fails here, while a speed of 0, which start_up stores for "N", passes on to
  // the link.
  if (!port_speed)
    fail(error_text::kBadFileName, config.line_subject(ConfigLine::kPortSpeed));
  link.open(*port_number, 8, 0, *port_speed);
}

void DoorRun::show_both(std::string_view console_text, std::string_view caller_text,
                        Framing on_console, Framing to_caller) {
  Console& console = platform.console();
  for (int i = 0; i < on_console.before; ++i)
    console.line_end();
  if (on_console.ended)
    console.show_line(console_text);
  else
    console.show(console_text);
  for (int i = 0; i < on_console.after; ++i)
    console.line_end();

  for (int i = 0; i < to_caller.before; ++i)
    link.send(crlf);
  link.send(caller_text);
  if (to_caller.ended)
    link.send(crlf);
  for (int i = 0; i < to_caller.after; ++i)
    link.send(crlf);
}

}  // namespace tolvane
