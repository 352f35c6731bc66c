// The date and time texts of the activity log and the verified-numbers list.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tolvane {

// mm-dd-yyyy, 10 characters.
std::string date_text(const WallClock& now);
// hh:mm:ss, 8 characters, 24-hour; the seconds rounded from the hundredths (50 or
// more round up, carrying into minutes and hours), so that from 23:59:59.50 to
// midnight the text reads 24:00:00.
std::string time_text(const WallClock& now);
// The first five characters of time_text: hh:mm.
std::string time_hh_mm(const WallClock& now);

}  // namespace tolvane
