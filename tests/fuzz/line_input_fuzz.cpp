// Fuzz target of the caller line input on the simulated platform: the link and
// the keyboard deliver arbitrary pieces at times taken from the input.
//
// Input: one flag byte (bit 0 dotted echo, bit 1 local-only, bit 2 a console
// that is not UTF-8, bit 3 junk waiting on the link and a key waiting at the
// keyboard before the call), then events of [kind and delay][length][bytes]:
// the kind byte's top bit chooses the keyboard, its low 6 bits the delay after
// the previous event in twentieths of a second (at least one). A keyboard event
// is one key (a two-byte extended key when its length is 2 or more); a link
// event is a piece the modem delivers at once. Events end before the 29th second,
// so that each one forms a piece of its own.
//
// The returned line, the caller's echo and the console transcript are compared
// with the piece rules applied to the scripted pieces (the line kept to its
// limit of characters), and the console must hold no raw control byte and
// nothing but valid text: a caller's bytes only ever reach the sysop's screen in
// their harmless form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "caller_io/caller_link.h"
#include "caller_io/line_input.h"
#include "common/console_text.h"
#include "sim/sim_platform.h"
#include "support/console_fault.h"
#include "support/fuzz_support.h"

namespace tolvane::fuzz {
namespace {

using test_support::console_fault;
using test_support::InputCursor;
using test_support::ScratchDir;
using test_support::shown;

using sim::SimPlatform;

struct Piece {
  bool from_keyboard = false;
  std::string bytes;
};

struct Expected {
  std::string line;
  std::string caller;
  std::string console;
  bool multi_byte_accepted = false;
};

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

// The pieces in the order the line input meets them, by its rules.
Expected expected_result(const std::vector<Piece>& pieces, bool masked, bool local_only,
                         bool utf8) {
  Expected e;
  for (const Piece& piece : pieces) {
    if (!piece.from_keyboard && local_only) {
      continue;
    }
    std::string bytes = piece.bytes;
    if (piece.from_keyboard && bytes == "\x7f") {
      bytes = "\b";  // the console's Backspace key
    }
    if (bytes == "\b" && !e.line.empty()) {
      e.line.pop_back();
      if (!local_only) {
        e.caller += "\b \b";
      }
      e.console += "\b \b";
    }
    if (bytes == "\r") {
      return e;
    }
    if (e.line.size() == kAnswerLimit) {
      continue;  // a full line takes nothing more, whatever the piece
    }
    bytes = upper(bytes);
    const auto first = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
    const bool accepted = (bytes.size() == 1 && first >= 32 && first <= 126) ||
                          (bytes.size() > 1 && first >= 31 && first <= 126);
    if (!accepted) {
      continue;
    }
    // A piece is judged whole and kept up to the line's limit.
    bytes.resize(std::min(bytes.size(), kAnswerLimit - e.line.size()));
    const std::string echo = masked ? "." : bytes;
    if (!local_only) {
      e.caller += echo;
    }
    e.console += harmless_typed_text(echo, utf8);
    e.line += bytes;
    e.multi_byte_accepted = e.multi_byte_accepted || bytes.size() > 1;
  }
  return e;
}

void run(const std::uint8_t* bytes, std::size_t size) {
  InputCursor input(bytes, size);
  const std::uint8_t flags = input.byte();
  const bool masked = flags & 1;
  const bool local_only = flags & 2;
  const bool utf8 = !(flags & 4);

  SimPlatform platform;
  platform.set_console_utf8(utf8);
  CallerLink link(platform, ScratchDir::get().path());
  if (local_only) {
    link.open_local_only();
  } else {
    link.open(1, 8, 0, 2400);
  }

  std::vector<Piece> pieces;
  if (flags & 8) {
    // Before the call: the link's junk is thrown away, the waiting key is kept.
    platform.peer_sends(1, "junk\r\x1b[2J");
    platform.press_key("k");
    pieces.push_back({true, "k"});
  }
  double at = 0;
  while (!input.empty()) {
    const std::uint8_t kind = input.byte();
    const double delay = 0.05 * (1 + (kind & 0x3f));
    if (at + delay >= 29) {
      break;
    }
    at += delay;
    const std::size_t length = 1 + input.byte() % 32;
    std::string piece(input.take(length));
    if (piece.empty()) {
      break;
    }
    const bool from_keyboard = kind & 0x80;
    if (from_keyboard && piece.size() > 1) {
      piece = std::string(1, '\0') + piece[1];
    }
    pieces.push_back({from_keyboard, piece});
    platform.after(delay, [from_keyboard, piece](SimPlatform& p) {
      if (from_keyboard) {
        p.press_key(piece);
      } else {
        p.peer_sends(1, piece);
      }
    });
  }

  const double start = platform.now_seconds();
  const std::string line = read_caller_line(link, masked ? Echo::kMasked : Echo::kAsTyped);
  const double elapsed = platform.now_seconds() - start;
  // The echo of the last keys may still be in the link's transmit queue when
  // the line is taken; the close lets it leave, as the door's next wait would.
  link.close();
  const Expected e = expected_result(pieces, masked, local_only, utf8);

  FUZZ_CHECK(elapsed <= kInputTimeoutSeconds,
             "the call ran past its time-out: " + std::to_string(elapsed));
  FUZZ_CHECK(line == e.line, "line \"" + shown(line) + "\", expected \"" + shown(e.line) + "\"");
  FUZZ_CHECK(platform.caller_received() == e.caller,
             "caller saw \"" + shown(platform.caller_received()) + "\", expected \"" +
                 shown(e.caller) + "\"");
  FUZZ_CHECK(platform.console_text() == e.console, "console \"" + shown(platform.console_text()) +
                                                       "\", expected \"" + shown(e.console) + "\"");
  const std::string bad = console_fault(platform.console_text(), utf8, false);
  FUZZ_CHECK(bad.empty(), "console: " + bad + " in \"" + shown(platform.console_text()) + "\"");
  if (!e.multi_byte_accepted) {
    for (char byte : line) {
      const auto c = static_cast<unsigned char>(byte);
      FUZZ_CHECK(c >= 32 && c <= 126,
                 "a line of single characters holds byte " + std::to_string(c));
    }
  }
  if (masked) {
    FUZZ_CHECK(platform.caller_received().find_first_not_of(".\b ") == std::string::npos &&
                   platform.console_text().find_first_not_of(".\b ") == std::string::npos,
               "dotted echo showed a typed character");
  }
}

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::run(data, size);
  return 0;
}
