// tolvane-check, the sysop's checker: reads the door's configuration and every
// file the door would read, exactly as the door reads them, and reports each
// problem in compiler form ("FILE:LINE: error: ..."), then a summary line.
// Explain mode screens one number with the door's screening core and prints
// each step.
//
// The checker opens everything read-only and creates nothing.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "report.h"

namespace tolvane::check {

// Exit statuses.
inline constexpr int kClean = 0;      // no error (warnings allowed)
inline constexpr int kErrors = 1;     // at least one error
inline constexpr int kCannotRun = 2;  // no or bad arguments, unreadable configuration

// Every check, in the order the door meets the files: the configuration, the
// port link, the door-information file, the host user file, the activity log,
// then the door directory's files. Throws CannotRun when the configuration
// cannot be read. `config_path` is mapped as the door maps its command line.
CheckReport check_door(const std::string& config_path, Platform& platform);

// The command line without the program name: CONFIG, or CONFIG --explain
// AAA-PPP-SSSS Y|N [--at HH:MM]. Writes the diagnostics and the summary (or the
// explanation) to `out`, usage and start-up failures to `err`, and gives the
// exit status.
int run_checker(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
                std::ostream& err);

}  // namespace tolvane::check
