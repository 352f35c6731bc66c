// The date and time texts, with the rounding of the hundredths into the seconds.
#include "common/date_time.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// The date ignores the rounding, so at 23:59:59.50 the time reads 24:00:00 while the date stays
// 03-07-2024.
TEST(DateTimeText, FieldsAndRounding) {
  const struct {
    // Filled in the order year, month, day, hour, minute, second, hundredths.
    WallClock at;
    const char* date;
    const char* time;
  } cases[] = {
      {{2024, 3, 7, 9, 5, 3, 0}, "03-07-2024", "09:05:03"},
      {{1999, 12, 31, 0, 0, 0, 0}, "12-31-1999", "00:00:00"},
      {{2024, 3, 7, 9, 5, 3, 49}, "03-07-2024", "09:05:03"},
      {{2024, 3, 7, 9, 5, 3, 50}, "03-07-2024", "09:05:04"},
      {{2024, 3, 7, 12, 59, 59, 99}, "03-07-2024", "13:00:00"},
      {{2024, 3, 7, 23, 59, 59, 50}, "03-07-2024", "24:00:00"},
      {{2024, 3, 7, 23, 59, 59, 49}, "03-07-2024", "23:59:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_text(c.at), c.date);
    EXPECT_EQ(time_text(c.at), c.time);
    // The expected text is cut from the rounded time, so 12:59:59.99 must give 13:00, not 12:59.
    EXPECT_EQ(time_hh_mm(c.at), std::string(c.time).substr(0, 5));
  }
}

}  // namespace
}  // namespace tolvane
