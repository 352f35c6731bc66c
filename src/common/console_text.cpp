// Harmless display of caller-typed bytes and the console's key decoder.
#include "common/console_text.h"

#include <array>

namespace tolvane {

namespace {

// Code page 437, codes 128..255, as Unicode code points.
constexpr std::array<std::uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr char kEscape = 27;
// A sequence longer than this is no key a terminal sends; it is cut off so that
// a stream of stray bytes cannot grow the decoder without bound.
constexpr std::size_t kLongestSequence = 32;

Key plain_key(unsigned char byte) {
  // A Linux terminal's Backspace key sends 127; the door knows backspace as 8.
  if (byte == 127)
    byte = 8;
  return Key{std::string(1, static_cast<char>(byte))};
}

Key extended(std::uint8_t code) {
  Key key;
  key.bytes.push_back('\0');
  key.bytes.push_back(static_cast<char>(code));
  return key;
}

// The code of a cursor or function key by the final byte of its sequence
// ("ESC [ A", "ESC O P"); other final bytes are their own code.
std::uint8_t code_of_final(char final_byte) {
  using namespace extended_key;
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF1 + 1;
    case 'R':
      return kF1 + 2;
    case 'S':
      return kF1 + 3;
    case 'Z':
      return kShiftTab;
    default:
      return static_cast<std::uint8_t>(final_byte);
  }
}

// The code of "ESC [ n ~" by its first parameter n.
std::uint8_t code_of_tilde(std::string_view params) {
  using namespace extended_key;
  int n = 0;
  for (char c : params) {
    if (c < '0' || c > '9')
      break;
    n = n * 10 + (c - '0');
    if (n > 1000)
      break;
  }
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kInsert;
    case 3:
      return kDelete;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPageUp;
    case 6:
      return kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<std::uint8_t>(kF1 + (n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<std::uint8_t>(kF1 + 5 + (n - 17));
    case 23:
      return kF11;
    case 24:
      return kF12;
    default:
      return static_cast<std::uint8_t>('~');
  }
}

// The length of the well-formed UTF-8 character at the start of `bytes` whose
// code point is U+00A0 or above; 0 when there is none.
std::size_t printable_utf8_length(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead == 0xC2) {
    length = 2;
    low = 0xA0;  // U+0080..U+009F are the C1 controls
  } else if (lead >= 0xC3 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0;  // no overlong forms
    if (lead == 0xED)
      high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() < length || at(1) < low || at(1) > high)
    return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF)
      return 0;
  }
  return length;
}

}  // namespace

std::string cp437_to_utf8(std::uint8_t code) {
  std::uint32_t cp = code < 128 ? code : kCp437High[static_cast<std::size_t>(code - 128)];
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::string harmless_message_text(std::string_view bytes, bool utf8_console) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (utf8_console && byte >= 0xC2) {
      if (const std::size_t length = printable_utf8_length(bytes.substr(i))) {
        out.append(bytes.substr(i, length));
        i += length;
        continue;
      }
    }
    if (byte < 32 || (byte >= 127 && byte < 160)) {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else if (byte < 128 || utf8_console) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back('?');
    }
    ++i;
  }
  return out;
}

std::string harmless_typed_text(std::string_view bytes, bool utf8_console) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32) {
      out.push_back('^');
      out.push_back(static_cast<char>(byte + 64));
    } else if (byte == 127) {
      out += "^?";
    } else if (byte < 128) {
      out.push_back(c);
    } else if (utf8_console) {
      out += cp437_to_utf8(byte);
    } else {
      out.push_back('?');
    }
  }
  return out;
}

void ConsoleKeyDecoder::feed(std::string_view bytes) {
  pending_.append(bytes);
}

std::optional<Key> ConsoleKeyDecoder::next_key(bool more_may_follow) {
  if (pending_.empty())
    return std::nullopt;
  auto take = [this](std::size_t count, Key key) {
    pending_.erase(0, count);
    return std::optional<Key>(std::move(key));
  };
  const auto first = static_cast<unsigned char>(pending_[0]);
  if (first != kEscape)
    return take(1, plain_key(first));
  if (pending_.size() == 1) {
    if (more_may_follow)
      return std::nullopt;
    return take(1, plain_key(first));
  }
  const char introducer = pending_[1];
  if (introducer == 'O') {
    if (pending_.size() < 3) {
      if (more_may_follow)
        return std::nullopt;
      return take(pending_.size(), extended(static_cast<std::uint8_t>('O')));
    }
    return take(3, extended(code_of_final(pending_[2])));
  }
  if (introducer != '[')
    return take(1, plain_key(first));  // escape, then a key of its own

  // The Linux console sends F1..F5 as "ESC [ [ A" .. "ESC [ [ E".
  if (pending_.size() >= 3 && pending_[2] == '[') {
    if (pending_.size() < 4) {
      if (more_may_follow)
        return std::nullopt;
      return take(pending_.size(), extended(static_cast<std::uint8_t>('[')));
    }
    const char f = pending_[3];
    if (f >= 'A' && f <= 'E') {
      return take(4, extended(static_cast<std::uint8_t>(extended_key::kF1 + (f - 'A'))));
    }
    return take(4, extended(static_cast<std::uint8_t>(f)));
  }
  // CSI: parameter bytes 0x30..0x3F, intermediate bytes 0x20..0x2F, one final
  // byte 0x40..0x7E.
  std::size_t i = 2;
  for (; i < pending_.size() && i < kLongestSequence; ++i) {
    const auto b = static_cast<unsigned char>(pending_[i]);
    if (b >= 0x40 && b <= 0x7E) {
      const std::string_view params(pending_.data() + 2, i - 2);
      const std::uint8_t code =
          b == '~' ? code_of_tilde(params) : code_of_final(static_cast<char>(b));
      return take(i + 1, extended(code));
    }
    if (b < 0x20 || b > 0x3F) {
      // Not part of a sequence: what came so far is one (unknown) key, and this
      // byte starts the next one.
      return take(i, extended(static_cast<std::uint8_t>('[')));
    }
  }
  if (i < kLongestSequence && more_may_follow)
    return std::nullopt;
  return take(i, extended(static_cast<std::uint8_t>('[')));
}

}  // namespace tolvane
