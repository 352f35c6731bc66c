// The banner, the welcome text with its one pause, and the continue/abort menu.
#include "door/front_screens.h"

#include "caller_io/line_input.h"
#include "common/text.h"
#include "common/text_lines.h"
#include "platform/console.h"

namespace tolvane {
namespace {

constexpr std::string_view kPause = "    Press any key to continue";
constexpr std::string_view kMenuPrompt = "(C)ontinue with Verify or (A)bort and return to PCBoard ";

void show_position(DoorRun& run, std::size_t n) {
  run.show_both(run.store.line(n));
}

}  // namespace

void FrontScreens::show_welcome(DoorRun& run) {
  // The file is opened before anything is shown, so a missing welcome file ends
  // the run before the banner.
  ByteReader welcome(open_for_reading(run.config.door_file("welcome")), SignalCheck(run.platform));
  run.show_both(kBanner);
  run.show_both(kVersion);
  // The first 50 lines stay in the store, where door text lines that zelktext
  // does not overwrite show them; the file stays open after them.
  const std::size_t count = run.store.load_positions(welcome);
  // Always twenty lines before the pause: a short file is followed by empty ones.
  for (std::size_t n = 1; n <= kLinesBeforePause; ++n)
    show_position(run, n);
  run.show_both(kPause);
  run.link.wait_seconds(1);
  run.link.discard_input();
  (void)read_caller_line(run.link);
  run.show_both("");
  for (std::size_t n = kLinesBeforePause + 1; n <= count; ++n)
    show_position(run, n);
  // The lines past the store's positions are shown as they are read, so a
  // welcome file of any length costs the memory of one line.
  SignalCheck signals(run.platform);
  while (!welcome.at_end()) {
    run.show_both(read_text_line(welcome));
    // Showing a line at the console does not wait, so a file of many short
    // lines would otherwise go from one buffer refill to the next unchecked.
    signals.look();
  }
  welcome.close();
}

MenuOutcome FrontScreens::ask_continue(DoorRun& run) {
  int attempts = 0;
  for (;;) {
    run.show_both(kMenuPrompt, {.before = 1, .ended = false}, {.before = 1, .ended = false});
    run.link.discard_input();
    const std::string answer = read_caller_line(run.link);
    // The third showing ends the run whatever the answer.
    if (++attempts > 2)
      return MenuOutcome::kEndRun;
    const std::string choice = upper_case(answer);
    if (choice == "A")
      return MenuOutcome::kEndRun;
    if (choice == "C")
      return MenuOutcome::kContinue;
  }
}

}  // namespace tolvane
