// What the caller meets first: the banner, the sysop's welcome text with one
// pause after its first 20 lines, and the continue/abort menu.
#pragma once

#include <cstddef>
#include <string_view>

#include "door/door_run.h"

namespace tolvane {

enum class MenuOutcome { kContinue, kEndRun };

struct FrontScreens {
  static constexpr std::string_view kBanner = "Tolvane callback verification door";
  static constexpr std::string_view kVersion = "Version 1.00\xE1";
  // The welcome text's positions shown before the pause, whatever its length: a
  // shorter text is followed by empty lines up to the pause.
  static constexpr std::size_t kLinesBeforePause = 20;
  static void show_welcome(DoorRun& run);
  static MenuOutcome ask_continue(DoorRun& run);
};

}  // namespace tolvane
