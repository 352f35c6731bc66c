// Fuzz target of number_from_text and round_to_int16: arbitrary bytes as the
// text of a configuration line or a door-information value.
//
// Nothing may crash or read past the text; the value is never NaN; a text that
// does not begin with a number gives 0; a plain decimal text gives what the C
// library's strtod gives for it; and the rounding stays within half a unit, or
// says the value does not fit.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/numbers.h"
#include "common/text.h"
#include "support/fuzz_support.h"

namespace tolvane::fuzz {
namespace {

using test_support::shown;

// Whether the whole text is [+-]digits[.digits][(E|D)[+-]digits] with at least
// one mantissa digit and no blank anywhere: the form strtod reads the same way.
bool plain_decimal(std::string_view t) {
  std::size_t p = 0;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) {
    ++p;
  }
  std::size_t mantissa = 0;
  while (p < t.size() && is_digit(t[p])) {
    ++p;
    ++mantissa;
  }
  if (p < t.size() && t[p] == '.') {
    ++p;
    while (p < t.size() && is_digit(t[p])) {
      ++p;
      ++mantissa;
    }
  }
  if (mantissa == 0) {
    return false;
  }
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E' || t[p] == 'd' || t[p] == 'D')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) {
      ++p;
    }
    std::size_t exponent = 0;
    while (p < t.size() && is_digit(t[p])) {
      ++p;
      ++exponent;
    }
    if (exponent == 0) {
      return false;
    }
  }
  return p == t.size();
}

void run(const std::uint8_t* bytes, std::size_t size) {
  // A copy of exactly the input's bytes, so that the sanitizer sees any read
  // beyond the text's end.
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  const double value = number_from_text(std::string_view(text.data(), text.size()));
  FUZZ_CHECK(!std::isnan(value), "NaN from \"" + shown(text) + "\"");

  const std::size_t first = text.find_first_not_of(" \t\n");
  const char lead = first == std::string::npos ? '\0' : text[first];
  if (!(is_digit(lead) || lead == '+' || lead == '-' || lead == '.' || lead == '&')) {
    FUZZ_CHECK(value == 0,
               "a text not beginning with a number gave a value: \"" + shown(text) + "\"");
  }

  if (plain_decimal(text)) {
    std::string c_form = text;
    for (char& c : c_form) {
      if (c == 'd' || c == 'D') {
        c = 'e';
      }
    }
    const double reference = std::strtod(c_form.c_str(), nullptr);
    const double magnitude = std::fabs(reference);
    // Values below the normal range are left out: whether they flush to 0 is
    // a choice, not a fault.
    if (magnitude == 0 || magnitude >= DBL_MIN) {
      FUZZ_CHECK(value == reference || (value == 0 && reference == 0),
                 "\"" + shown(text) + "\" gave " + std::to_string(value) + ", strtod " +
                     std::to_string(reference));
    }
  }

  const auto rounded = round_to_int16(value);
  if (value >= -32768.5 && value < 32767.5) {
    FUZZ_CHECK(rounded.has_value(),
               "a value within 16 bits was not rounded: " + std::to_string(value));
    FUZZ_CHECK(std::fabs(value - *rounded) <= 0.5, "rounded further than half a unit");
    if (std::fabs(value - *rounded) == 0.5) {
      FUZZ_CHECK(*rounded % 2 == 0, "a half did not go to the even neighbour");
    }
  } else {
    FUZZ_CHECK(!rounded.has_value(),
               "a value outside 16 bits was rounded: " + std::to_string(value));
  }
}

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::run(data, size);
  return 0;
}
