// Conversions between numbers and texts, as the door's files write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// 16-bit integer to text: a blank for zero and positive values, a minus sign for
// negative ones, then the digits without leading zeros (0 gives " 0", -5 "-5").
std::string number_text(std::int32_t value);

// The value of the number at the start of the text, as a double. Leading blanks,
// tabs and line feeds are skipped; an optional sign, digits with at most one '.',
// an optional exponent (E or D, either case, optional sign, digits); blanks, tabs,
// CRs and LFs inside the number are ignored; &H hex and &O / & octal give whole
// numbers. The number ends at the first character that does not fit. A text that
// does not begin with a number gives 0. Values too large for a double give
// +/-infinity.
double number_from_text(std::string_view text);

// Nearest whole number, halves to the even neighbour; nothing when the value lies
// outside -32768..32767 (or is not a number).
std::optional<std::int16_t> round_to_int16(double value);

}  // namespace tolvane
