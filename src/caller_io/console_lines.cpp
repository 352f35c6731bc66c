// The door's own console lines.
#include "caller_io/console_lines.h"
#include "platform/console.h"

namespace tolvane {

void console_line(Platform& platform, std::string_view pc_text) {
  platform.console().show_line(pc_text);
}

void console_blank_line(Platform& platform) {
  platform.console().line_end();
}

}  // namespace tolvane
