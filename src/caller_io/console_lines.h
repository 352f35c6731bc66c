// The door's own lines on the local console: a text as a line of its own, and
// a blank line. Texts are in the PC character set; the platform translates them
// for the console.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace tolvane {

void console_line(Platform& platform, std::string_view pc_text);
void console_blank_line(Platform& platform);

}  // namespace tolvane
