// Number entry: the caller types the voice number in three parts, answers the
// long-distance question and confirms, re-enters or aborts.
#pragma once

#include <optional>

#include "door/door_run.h"
#include "door/phone_number.h"

namespace tolvane {

// Gives the confirmed number, or nothing when the run ends: the caller aborted
// (the `aborted` entry is written) or a question ran out of tries (nothing is
// logged). Re-entering starts afresh inside. Only digits ever reach a part.
std::optional<PhoneNumber> enter_phone_number(DoorRun& run);

}  // namespace tolvane
