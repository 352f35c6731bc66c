// Number texts as the door's configuration and host files hold them.
//
// number_from_text collects the digits of the number first and leaves the
// conversion to std::from_chars, which rounds correctly and ignores the locale;
// the decimal point is always '.'.
#include "common/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/text.h"

namespace tolvane {

namespace {

// The value of a hexadecimal or octal digit, or -1.
int radix_digit(int c, int base) {
  int value = -1;
  if (is_digit(c)) {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value < base ? value : -1;
}

class NumberScanner {
 public:
  explicit NumberScanner(std::string_view text) : text_(text) {}

  double scan() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n') {
      ++pos_;
    }
    if (peek() == '&') {
      ++pos_;
      return scan_radix();
    }
    return scan_decimal();
  }

 private:
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  // Blanks, tabs, CRs and LFs inside a number are ignored.
  void skip_inside() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n') {
      ++pos_;
    }
  }

  // After '&': H and hexadecimal digits, or O (or nothing) and octal digits.
  double scan_radix() {
    int base = 8;
    if (peek() == 'H' || peek() == 'h') {
      base = 16;
      ++pos_;
    } else if (peek() == 'O' || peek() == 'o') {
      ++pos_;
    }
    double value = 0;  // grows to infinity, never past it
    for (;;) {
      skip_inside();
      const int digit = radix_digit(peek(), base);
      if (digit < 0) {
        return value;
      }
      value = value * base + digit;
      ++pos_;
    }
  }

  double scan_decimal() {
    bool negative = false;
    bool started = false;  // a sign, digit or point has begun the number
    if (peek() == '+' || peek() == '-') {
      negative = peek() == '-';
      started = true;
      ++pos_;
    }
    std::string digits;
    std::size_t integer_digits = 0;
    bool point = false;
    for (;; started = true) {
      if (started) {
        skip_inside();
      }
      const int c = peek();
      if (is_digit(c)) {
        digits += static_cast<char>(c);
        if (!point) {
          ++integer_digits;
        }
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
      ++pos_;
    }
    if (digits.empty()) {
      return 0;
    }
    const std::int64_t exponent = scan_exponent();

    const std::size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) {
      return 0;
    }
    // The value is 0.<significant digits> times ten to `scale`.
    const std::int64_t scale =
        static_cast<std::int64_t>(integer_digits) - static_cast<std::int64_t>(lead) + exponent;
    const std::string normal = "0." + digits.substr(lead) + "e" + std::to_string(scale);
    double value = 0;
    const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
      value = scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
  }

  // E or D in either case, an optional sign and digits; 0 when there is none.
  std::int64_t scan_exponent() {
    skip_inside();
    const int marker = peek();
    if (marker != 'E' && marker != 'e' && marker != 'D' && marker != 'd') {
      return 0;
    }
    ++pos_;
    skip_inside();
    bool negative = false;
    if (peek() == '+' || peek() == '-') {
      negative = peek() == '-';
      ++pos_;
    }
    // Far beyond any double's range, yet far from overflowing the sum it goes into.
    constexpr std::int64_t kCap = 1'000'000'000'000;
    std::int64_t value = 0;
    for (;;) {
      skip_inside();
      if (!is_digit(peek())) {
        break;
      }
      if (value < kCap) {
        value = value * 10 + (peek() - '0');
      }
      ++pos_;
    }
    return negative ? -value : value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string number_text(std::int32_t value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

double number_from_text(std::string_view text) {
  return NumberScanner(text).scan();
}

std::optional<std::int16_t> round_to_int16(double value) {
  // Also false for NaN. -32768.5 still rounds (to the even -32768).
  if (!(value >= -32768.5 && value < 32767.5)) {
    return std::nullopt;
  }
  const double below = std::floor(value);
  const double fraction = value - below;  // exact in this range
  double rounded = below;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) {
    rounded = below + 1;
  }
  return static_cast<std::int16_t>(rounded);
}

}  // namespace tolvane
