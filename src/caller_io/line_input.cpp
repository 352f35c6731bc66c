// The caller line input: one answer from the caller's modem or the local
// keyboard, built piece by piece in one loop that blocks in the platform's wait
// between pieces, so a caller who types nothing costs no processor time.
//
// A piece is one console key, or everything the link had waiting taken together.
// Pieces are judged whole: only a piece that is exactly one backspace erases,
// only one that is exactly one carriage return ends the line, and a piece is
// accepted (upper-cased, echoed and kept) by its first byte. Characters are
// counted as they are taken: the line never grows past kAnswerLimit, so a caller
// who keeps typing costs neither memory nor echo once it is full.
#include "caller_io/line_input.h"

#include <string.h>

#include <optional>
#include <string_view>

#include "common/deadline.h"
#include "common/text.h"
#include "platform/console.h"

namespace tolvane {

namespace {

constexpr char kBackspace = 8;
constexpr char kCarriageReturn = 13;

// Whether a piece is kept: it must sort after the one-character text of code 31
// and before that of code 127, byte by byte as unsigned codes, a text sorting
// before a longer one that begins with it. So a single character of 32..126 is
// kept, and a longer piece whose first byte is 31..126; an empty piece is not.
bool accepted(std::string_view piece) {
  constexpr std::string_view kLowBound = "\x1f";
  constexpr std::string_view kHighBound = "\x7f";
  // char_traits<char> compares bytes as unsigned char, which is the order wanted.
  return piece.compare(kLowBound) > 0 && piece.compare(kHighBound) < 0;
}

}  // namespace

std::string read_caller_line(CallerLink& link, Echo echo) {
  Platform& platform = link.platform();
  std::string line;
  // Room for the longest answer at once, so the line is never moved (and copies
  // of a password left behind) as it grows.
  line.reserve(kAnswerLimit);
  const MonoTime start = platform.monotonic_now();
  const MonoTime deadline = deadline_after(start, kInputTimeoutSeconds);
  const auto timed_out = [&] { return platform.monotonic_now() >= deadline; };
  // Whatever the modem sent before the question is thrown away; keys already
  // waiting at the local keyboard are kept.
  link.discard_input();
  WaitFor wake_for;
  wake_for.console_key = true;
  wake_for.serial_input = !link.local_only();

  // Set when the last piece came from the link and ended because nothing more
  // was waiting: the wait itself then tells whether anything has come since,
  // which saves asking the device twice in a row.
  bool link_just_emptied = false;
  // One piece at a time, its storage reused from piece to piece and cleared
  // after each: a flood of answers allocates nothing per take.
  std::string piece;
  for (;;) {
    if (timed_out()) {
      return line;
    }

    // Wait for a key or a received character. The keyboard is read first in
    // each pass, so a key is handled before characters waiting on the link.
    std::optional<Key> key;
    for (;;) {
      key = platform.console().read_key();
      if (timed_out() || key) {
        break;
      }
      if (!link_just_emptied && link.input_pending()) {
        break;
      }
      link_just_emptied = false;
      link.wait_until(deadline, wake_for);
    }

    if (key) {
      wipe(piece);
      piece += key->bytes;
    } else {
      // Characters that arrive close together from the modem form one piece:
      // everything the link had waiting.
      link.receive_waiting(piece);
      link_just_emptied = !piece.empty() && !timed_out();
    }

    if (piece.size() == 1 && piece[0] == kBackspace && !line.empty()) {
      link.send("\b \b");
      line.pop_back();
      // The console erase is always backspace, blank, backspace: the door never
      // asks the terminal where the cursor stands. When the cursor is in the
      // first column (the echo has just wrapped) the terminal ignores the
      // backspace, so the erased character stays visible at the end of the row
      // above; the line and the caller's screen are right either way.
      platform.console().erase_left();
    }

    if (piece.size() == 1 && piece[0] == kCarriageReturn) {
      return line;
    }

    // A full line takes nothing more: the piece is dropped unseen without being
    // looked at further, so a flood costs no more than its reading.
    if (line.size() == kAnswerLimit) {
      wipe(piece);
      continue;
    }
    for (char& c : piece) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    if (!accepted(piece)) {
      wipe(piece);
      continue;
    }
    // A piece that crosses the limit is kept up to it; only the kept part is
    // echoed.
    const std::size_t room = kAnswerLimit - line.size();
    if (piece.size() > room) {
      ::explicit_bzero(piece.data() + room, piece.size() - room);
      piece.resize(room);
    }
    const std::string_view shown =
        echo == Echo::kMasked ? std::string_view(".") : std::string_view(piece);
    link.send(shown);
    platform.console().show_typed(shown);
    line += piece;
    // What was typed is not left behind in freed memory (a password).
    wipe(piece);
  }
}

}  // namespace tolvane
