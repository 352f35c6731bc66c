// The door's only way of asking for an answer: one line from the caller's modem
// or the local keyboard, echoed to both screens as it grows, with backspace,
// upper-casing and a 30-second time-out from the call's start.
#pragma once

#include <cstddef>
#include <string>

#include "caller_io/caller_link.h"

namespace tolvane {

inline constexpr double kInputTimeoutSeconds = 30.0;
// The longest answer, in characters. Every answer the door asks for is far
// shorter; the bound keeps a caller who never presses Enter (a flood from a
// telnet bridge or a virtual modem) from growing the line and the echo without
// end.
inline constexpr std::size_t kAnswerLimit = 255;

// How accepted pieces are echoed: upper-cased as typed, or as one "." each
// (the password read).
enum class Echo { kAsTyped, kMasked };

// Reads one answer from the caller's modem or the local keyboard and gives it
// upper-cased (a-z only), without echoing a line end. Input the link held before
// the call is discarded. Returns at a piece that is exactly one carriage return,
// or 30 seconds after the call began, with what the line holds then. A piece is
// one key, or everything the link had waiting: exactly one backspace erases the
// last character; a piece whose first byte is 32..126 (or 31, when it is longer)
// is kept whole and echoed to both screens; anything else is dropped unseen.
// The line holds at most kAnswerLimit characters: of an accepted piece only what
// fits is kept and echoed (masked: one "." when anything fits), and once the
// line is full, accepted pieces are dropped unseen until a backspace makes
// room, the carriage return or the time-out.
// Errors of the link (FatalError) and terminating signals (SignalEnd) pass on.
std::string read_caller_line(CallerLink& link, Echo echo = Echo::kAsTyped);

}  // namespace tolvane
