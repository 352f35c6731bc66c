// The dial string: what the dialer sends after "at", made from the chosen dial
// rule's template (zelkal's fourth field) and the caller's number.
//
// A template is the modem command as the sysop writes it, "ATDT1-%01-%02-%003":
// its first two characters stand for the "at" the dialer sends itself, and the
// markers "%01", "%02" and "%003" are overwritten in place by the area code, the
// exchange and the line number. Kept apart from the dialer so that a sysop's
// checker can show the exact dial command without a run of the door.
#pragma once

#include <string>
#include <string_view>

#include "door/phone_number.h"

namespace tolvane {

// Whether a dial template can be made into a dial string: at least two
// characters, with "%02" and "%003" after the first two.
bool dial_template_usable(std::string_view dial_template);

// The dial string: the template without its first two characters, with "%01"
// (when present), "%02" and "%003", found before anything changes, overwritten
// by the area code, exchange and line number. An overwrite never goes past the
// end, so the string keeps its length; an absent marker is left alone (the
// dialer checks dial_template_usable first).
std::string prepare_dial_string(std::string_view dial_template, const PhoneNumber& number);

}  // namespace tolvane
