// Checks of the host's files the configuration names: the door-information
// file, the host user file and the activity log, each also for the door's
// account: whether it may read and write what the door does.
//
// Everything is opened read-only and nothing is created: the host user file in
// particular is read with open_for_reading, never with the door's own open,
// which would create a missing file.
#pragma once

#include <cstdint>
#include <optional>

#include "access_checks.h"
#include "door/door_config.h"

namespace tolvane::check {

// The door-information file (line 4): access, size and the caller's record
// number, which it gives back when it could be read.
std::optional<std::int16_t> check_door_info(const DoorConfig& config, CheckContext& ctx);

// The host user file (line 8): access, and whether the caller's record lies in
// it.
void check_user_file(const DoorConfig& config, std::optional<std::int16_t> record_number,
                     CheckContext& ctx);

// The activity log (line 9): a file the door's account can open for appending,
// or one it can create in an existing directory.
void check_activity_log(const DoorConfig& config, CheckContext& ctx);

}  // namespace tolvane::check
