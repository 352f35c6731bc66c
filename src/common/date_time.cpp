// The date and time texts, built from the wall clock's fields.
#include "common/date_time.h"

#include <cstdio>

namespace tolvane {

std::string date_text(const WallClock& now) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", now.month, now.day, now.year);
  return buffer;
}

std::string time_text(const WallClock& now) {
  // The seconds are rounded from the hundredths; the carry may run through the
  // minutes into the hours, so the last half second of a day reads 24:00:00.
  long total = now.hour * 3600L + now.minute * 60L + now.second + (now.hundredths >= 50 ? 1 : 0);
  const long hours = total / 3600;
  total %= 3600;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", hours, total / 60, total % 60);
  return buffer;
}

std::string time_hh_mm(const WallClock& now) {
  return time_text(now).substr(0, 5);
}

}  // namespace tolvane
