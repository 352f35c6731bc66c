// Number texts: the conversions the configuration, the gate and the commit rely on.
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvane {
namespace {

TEST(NumberText, BlankOrMinusThenDigits) {
  // The range ends are both six characters long: 32767 gets the blank where -32768 has its sign.
  const struct {
    std::int32_t value;
    const char* text;
  } cases[] = {{0, " 0"},     {5, " 5"},         {-5, "-5"},        {10, " 10"},
               {255, " 255"}, {32767, " 32767"}, {-32768, "-32768"}};
  for (const auto& c : cases) {
    EXPECT_EQ(number_text(c.value), c.text) << c.value;
  }
}

TEST(NumberFromText, ValueOfTheNumberAtTheStart) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // In the case with 400 zeros after the point, one integer digit, 401 leading zeros and the
  // exponent 400 give a scale of 1 - 401 + 400 = 0, so the value is exactly 0.1. "12DB" takes the
  // D as an exponent marker, finds no digits and stays 12.
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"", 0},
      {"12", 12},
      {" \t\n12", 12},
      {"\r12", 0},  // a CR before the number is not skipped
      {"1 2", 12},
      {"1\t2\r\n3", 123},
      {"- 5", -5},
      {"+7", 7},
      {"12AB", 12},
      {"ABC", 0},
      {"-", 0},
      {".", 0},
      {"3.25", 3.25},
      {"1.2.3", 1.2},
      {".5", 0.5},
      {"0.1", 0.1},
      {"00012", 12},
      {"1E3", 1000},
      {"1d3", 1000},
      {"2.5e-1", 0.25},
      {"1 E + 2", 100},
      {"1E", 1},
      {"1e+", 1},
      {"12DB", 12},
      {"&H1F", 31},
      {"&hff", 255},
      {"&H 1 0", 16},
      {"&O17", 15},
      {"&17", 15},
      {"&18", 1},
      {"&H", 0},
      {"&HG", 0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1" + std::string(400, '0'), kInf},
      {"1e99999999999999999999999", kInf},
      {"1e-400", 0},
      {"0." + std::string(400, '0') + "1e400", 0.1},
      {"0e99999", 0},
      {"&H" + std::string(300, 'F'), kInf},
  };
  for (const auto& c : cases) {
    // Exact comparison is right here: the conversion rounds correctly, so it must give the same
    // double as the literal.
    EXPECT_EQ(number_from_text(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(RoundToInt16, NearestWithHalvesToEven) {
  // -2.5 has the floor -3, which is odd, so it goes up to -2; -3.5 has the even floor -4 and stays
  // there. At the ends, 32767.5 would become 32768 and is refused, while -32768.5 goes up to
  // -32768 and fits.
  const struct {
    double value;
    std::optional<std::int16_t> rounded;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {1.5, 2},
      {2.4999, 2},
      {2.5001, 3},
      {-0.4, 0},
      {32767.4, 32767},
      {32767.5, std::nullopt},
      {-32768.5, -32768},
      {-32768.6, std::nullopt},
      {40000, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Optionals are compared, so a refused value is not taken for a rounded 0.
    EXPECT_EQ(round_to_int16(c.value), c.rounded) << c.value;
  }
}

}  // namespace
}  // namespace tolvane
