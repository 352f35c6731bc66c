// The door's own console lines.
#include "caller_io/console_lines.h"

namespace tolvane {

void console_line(Platform& platform, std::string_view pc_text) {
  platform.console_show_line(pc_text);
}

void console_blank_line(Platform& platform) {
  platform.console_line_end();
}

}  // namespace tolvane
