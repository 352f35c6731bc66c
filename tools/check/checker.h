// tolvane-check, the sysop's checker: reads the door's configuration and every
// file the door would read, exactly as the door reads them, and reports each
// problem in compiler form ("FILE:LINE: error: ..."), then a summary line per
// configuration. Access is judged as the door's account: the account the
// checker runs as, or the one root names with --user. Explain mode screens one
// number with the door's screening core and prints each step.
//
// The checker opens everything read-only, creates nothing and never opens a
// serial device. Whatever it prints from a file is clipped and made harmless
// for the terminal first (see shown_text and display_quoted).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "access_checks.h"
#include "platform/platform.h"
#include "report.h"
#include "role_checks.h"

namespace tolvane::check {

// Exit statuses; a run over several configurations gives the worst.
inline constexpr int kClean = 0;      // no error (warnings allowed); --help, --version
inline constexpr int kErrors = 1;     // at least one error
inline constexpr int kCannotRun = 2;  // bad arguments, an unreadable configuration, --user refused

// Every check of one configuration, in the order the door meets the files: the
// configuration, the port link, the door-information file, the host user file,
// the activity log, then the door directory's files; last, the directories on
// the paths of the files the door writes. Throws CannotRun when the
// configuration cannot be read. `config_path` is mapped as the door maps its
// command line. Every path is mapped as the door's account maps it.
// `nodes`, when given, holds what the configurations checked before this one
// use that no other node may; what this one shares with them is reported, and
// its own use added.
void check_door(const std::string& config_path, CheckContext& ctx,
                std::vector<NodeUse>* nodes = nullptr);

// The command line without the program name, options in any order:
//   [--user NAME] CONFIG...
//   CONFIG... --explain AAA-PPP-SSSS Y|N [--at HH:MM]
//   --help (-h) or --version, alone
// Writes the diagnostics, each configuration's summary and, for several, the
// total (or the explanations, or the help) to `out`; usage and start-up
// failures to `err`; every line in `form`. Gives the exit status.
int run_checker(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
                std::ostream& err, TextForm form = TextForm::kAscii);

}  // namespace tolvane::check
