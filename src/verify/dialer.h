// The callback: the notice, the hang-up, and up to five dial attempts a cycle,
// at most two cycles a run.
#pragma once

#include <string>

#include "door/door_run.h"
#include "verify/phone_number.h"
#include "verify/screening.h"

namespace tolvane {

enum class CycleOutcome {
  kPasswordStage,  // the modem reported CONNECT, or the login is local
  kEnd,            // the dialer wrote its entries; the common exit follows
  kRefused,        // the number cannot be dialled (unusable template, no port):
                   // the refused-number farewell follows
};

class Dialer {
 public:
  // Each attempt waits at most this long for a result word.
  static constexpr double kResultWait = 90;

  Dialer(DoorRun& run, PhoneNumber number, DialRule rule);
  // The notice (lines 18..21), 15 seconds, the dial string, the first cycle.
  CycleOutcome begin_callback();
  // One cycle; a third start writes `no-answer` and gives kEnd.
  CycleOutcome run_cycle();
  int cycle_counter() const { return cycle_counter_; }

 private:
  DoorRun& run_;
  PhoneNumber number_;
  DialRule rule_;
  std::string dial_string_;
  int cycle_counter_ = 1;
};

}  // namespace tolvane
