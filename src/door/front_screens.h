// What the caller meets first: the banner, the sysop's welcome text with one
// pause after its first 20 lines, and the continue/abort menu.
#pragma once

#include <string_view>

#include "door/door_run.h"

namespace tolvane {

enum class MenuOutcome { kContinue, kEndRun };

struct FrontScreens {
  static constexpr std::string_view kBanner = "Tolvane callback verification door";
  static constexpr std::string_view kVersion = "Version 1.00\xE1";
  static void show_welcome(DoorRun& run);
  static MenuOutcome ask_continue(DoorRun& run);
};

}  // namespace tolvane
