// After the callback: the greeting, the password prompt with dotted echo, and
// the judgement of each answer.
//
// Non-empty answers are counted over the whole run, across callback cycles: the
// first two are compared (upper-cased) with the caller's password, a third is
// read but never compared and fails the check. The typed answer is never logged
// or shown, and is wiped as soon as it has been compared.
#pragma once

#include "door/door_run.h"

namespace tolvane {

enum class PasswordAnswer {
  kEmpty,   // nothing typed (or the input timed out): another callback cycle
  kWrong,   // line 26 shown and `wrong-password` logged; the caller may try again
  kRight,   // the password matched: the commit follows
  kFailed,  // the third answer: line 27 shown and `password-fail` logged
};

class PasswordCheck {
 public:
  explicit PasswordCheck(DoorRun& run) : run_(run) {}
  // The greeting with the board name, the prompt, one masked read, and what the
  // answer was.
  PasswordAnswer ask();

 private:
  static constexpr int kComparedAnswers = 2;

  DoorRun& run_;
  int answers_ = 0;  // non-empty answers over the whole run
};

}  // namespace tolvane
