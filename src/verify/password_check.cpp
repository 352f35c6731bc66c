// The password check after the callback: greeting, prompt, the masked read and
// the comparison.
#include "verify/password_check.h"

#include <string>

#include "caller_io/caller_link.h"
#include "caller_io/line_input.h"
#include "common/text.h"
#include "door/activity_log.h"
#include "platform/console.h"

namespace tolvane {
namespace {

void show_greeting(DoorRun& run) {
  const std::string greeting = run.text(DoorTextLine::kGreeting) + " " + run.config.board_name();
  run.show_both(greeting, {.before = 1, .after = 1}, {.before = 1, .after = 1});
}

void show_prompt(DoorRun& run) {
  // The console shows a blank after the prompt; the caller gets the line alone.
  const std::string& prompt = run.text(DoorTextLine::kPasswordPrompt);
  run.show_both(prompt + " ", prompt, {.ended = false}, {.ended = false});
}

void show_wrong(DoorRun& run) {
  const std::string& wrong = run.text(DoorTextLine::kWrongPassword);
  run.show_both(wrong, {.before = 1}, {.before = 1});
  run.log_entry(log_entry::wrong_password(run.now()));
}

void show_failed(DoorRun& run) {
  const std::string& failed = run.text(DoorTextLine::kPasswordFailed);
  run.show_both(failed, {.before = 1, .after = 1}, {.before = 1});
  run.log_entry(log_entry::password_fail(run.now()));
}

}  // namespace

PasswordAnswer PasswordCheck::ask() {
  show_greeting(run_);
  show_prompt(run_);
  std::string answer = read_caller_line(run_.link, Echo::kMasked);
  if (answer.empty()) {
    return PasswordAnswer::kEmpty;
  }
  ++answers_;
  if (answers_ > kComparedAnswers) {
    // The third answer is read but never compared, even when it is right.
    wipe(answer);
    show_failed(run_);
    return PasswordAnswer::kFailed;
  }
  std::string typed = upper_case(answer);
  wipe(answer);
  const bool matches = typed == run_.identity.password;
  wipe(typed);
  if (matches) {
    return PasswordAnswer::kRight;
  }
  show_wrong(run_);
  return PasswordAnswer::kWrong;
}

}  // namespace tolvane
