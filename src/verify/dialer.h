// The callback: the notice, the hang-up, and up to five dial attempts a cycle,
// at most two cycles a run.
//
// A cycle closes the link, holds DTR low for 3 seconds on the port that
// configuration line 2 names as text, re-opens the link with the start-up
// settings, waits the settle time and dials. On a device with modem lines whose
// carrier detect was seen high while the caller was on, it must be low by
// then: a modem that kept the call (it ignores DTR, or holds carrier detect
// high) would hand the dial command to the caller, who could answer the
// callback himself, so such a cycle dials nothing. Each attempt sends "at", the dial
// string and a carriage return, then reads the modem's replies until one of the
// result words occurs in them, or until kResultWaitSeconds has passed. A local login
// gets the notice and the cycle count, but no hang-up and no dialing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "door/door_run.h"
#include "door/phone_number.h"
#include "verify/screening.h"

namespace tolvane {

enum class CycleOutcome {
  kPasswordStage,      // the modem reported CONNECT, or the login is local
  kEnd,                // the dialer wrote its entries; the common exit follows
  kRefused,            // the number cannot be dialled (unusable template, no port):
                       // the refused-number farewell follows
  kModemDidNotHangUp,  // carrier detect was still high after the hang-up: the
                       // modem kept the call, so nothing was dialled
};

// The result words in the order they are searched; the first one that occurs
// anywhere in the reply (a plain substring search, letter case as written)
// decides. Only "CONNECT" is a connection.
inline constexpr std::string_view kResultWords[] = {
    "BUSY", "CONNECT", "NO CARRIER", "NO DIALTONE", "NO DIAL TONE",
    "RING", "ERROR",   "NO ANSWER",  "VOICE",
};

// The first result word, in table order, that occurs in `response`; nothing when
// none does.
std::optional<std::string_view> find_result_word(std::string_view response);

class Dialer {
 public:
  // Each attempt waits at most this long, in seconds, for a result word; then it
  // has failed with the word kTimeoutWord.
  static constexpr double kResultWaitSeconds = 90;
  static constexpr std::string_view kTimeoutWord = "TIMEOUT";
  // After CONNECT the rest of the modem's result line is awaited this long, in
  // seconds, at most.
  static constexpr double kResultLineWaitSeconds = 1;
  // After re-opening the port the dialer waits configuration line 22's settle
  // delay plus this many seconds before dialing.
  static constexpr double kSettleBaseSeconds = 9;

  Dialer(DoorRun& run, PhoneNumber number, DialRule rule);
  // The notice (lines 18..21), 15 seconds, the dial string, the first cycle. A
  // caller on the modem while the link is local-only (line 2 names no port) is
  // refused before the notice; a template that cannot be made into a dial string
  // is refused at the dial-string step with the `dial_template_unusable` entry.
  CycleOutcome begin_callback();
  // One cycle; a third start writes `no-answer` and gives kEnd. Five failed
  // attempts give kEnd with no further entry. Carrier detect still high after
  // the hang-up gives kModemDidNotHangUp before the "Dialing: " line.
  CycleOutcome run_cycle();
  // The dial string as prepared by begin_callback, and what is shown of it
  // (without its first two characters).
  const std::string& dial_string() const { return dial_string_; }
  std::string shown_number() const;

 private:
  // Closes the link, DTR low for 3 seconds, re-opens, waits the settle time.
  void hang_up_and_reopen();
  // One attempt: the dial command, then the replies until a result word or the
  // time limit. Gives the word.
  std::string_view dial_once();
  // Reads and drops what is left of the result line after the word, through its
  // CR or LF, waiting at most kResultLineWaitSeconds in all.
  void drop_rest_of_result_line();

  DoorRun& run_;
  PhoneNumber number_;
  DialRule rule_;
  std::string dial_string_;
  int cycle_counter_ = 1;
  bool result_line_ended_ = false;  // the last reply held a line end after its word
};

}  // namespace tolvane
