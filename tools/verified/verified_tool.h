// tolvane-verified, the sysop's tool for the verified-numbers list (zelkver):
//
//   tolvane-verified CONFIG list [--since MM-DD-YYYY] [--csv]
//   tolvane-verified CONFIG remove AAA-PPP-SSSS
//
// The list is found as the door finds it: the door directory of line 1 of the
// configuration file CONFIG, with the door's path mapping. `list` prints each
// record's number, name and date; `remove` lets a caller be verified again, or
// undoes a wrong verification, while the doors go on running.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvane::verified {

// Exit statuses.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;  // a file error, a number not listed, a lock not granted
inline constexpr int kUsage = 2;   // a command line that names no command

// The command line without the program's name. Writes the records, or what was
// removed, to `out`, and each failure as one line naming its file to `err`;
// gives the exit status (128 plus the signal's number when a terminating signal
// ended the run). `utf8_output` tells whether the terminal's character set is
// UTF-8: the messages show paths, configuration values, list fields and
// command-line words with their control bytes as "\xHH", and on another
// character set the bytes 160 to 255 as '?'.
int run_verified(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
                 std::ostream& err, bool utf8_output = true);

}  // namespace tolvane::verified
