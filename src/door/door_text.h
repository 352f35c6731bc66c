// The door's text lines: the table of the lines the door shows, by their role,
// in the text-line store that zelktext is loaded into over the welcome text
// (TextLineStore::load).
//
// Every stage names the lines it shows through `DoorTextLine`; the checker and
// the tests use the same table, so a line's number is written down once. The
// positions between the named ones (1, 2, 4, 6, 8, 15, 16, 23, 24) are never
// shown: sysops keep remarks there.
#pragma once

#include <cstddef>
#include <string>

#include "common/text_lines.h"

namespace tolvane {

enum class DoorTextLine : std::size_t {
  kIntroduction = 3,    // before the first number question
  kAreaCodePrompt = 5,  // the three questions of the number
  kExchangePrompt = 7,
  kLineNumberPrompt = 9,
  kLongDistancePrompt = 10,
  kConfirmationHead = 11,  // the confirmation: head, number, tail
  kLongDistanceTail = 12,
  kLocalTail = 13,
  kChoiceQuestion = 14,   // re-enter, abort or continue
  kAlreadyVerified = 17,  // the screening's refusal of a listed number
  kNotice1 = 18,          // the callback notice, four lines
  kNotice2 = 19,
  kNotice3 = 20,
  kNotice4 = 21,
  kGreeting = 22,  // after CONNECT, followed by the board name
  kPasswordPrompt = 25,
  kWrongPassword = 26,
  kPasswordFailed = 27,
  kLongDistanceVerified = 28,
};

struct DoorText {
  // The highest line the door shows; a zelktext with fewer lines leaves the
  // welcome text's lines (or empty text) in the later places.
  static constexpr std::size_t kLastShownLine =
      static_cast<std::size_t>(DoorTextLine::kLongDistanceVerified);

  static const std::string& line(const TextLineStore& store, DoorTextLine role) {
    return store.line(static_cast<std::size_t>(role));
  }
};

// The callback notice, in the order it is shown.
inline constexpr DoorTextLine kNoticeLines[] = {DoorTextLine::kNotice1, DoorTextLine::kNotice2,
                                                DoorTextLine::kNotice3, DoorTextLine::kNotice4};

}  // namespace tolvane
