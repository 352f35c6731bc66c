// Checks of a port's locks, read as the door judges them before its first open
// of the line, without opening the device (an open raises DTR): the UUCP lock
// files of the device and of the links on the way in the lock directory, and
// the flocks on the device in the kernel's table (posix/uucp_lock.h,
// posix/device_flock.h).
//
// A lock the door never shares and cannot replace turns every caller on the
// modem away: one naming process 1, one whose file belongs to neither root nor
// the account of the process it names, a stale one the door's account may not
// remove, and one that cannot be read or is no plain file. These are errors. A
// live process's lock or flock is a warning naming the process: a getty or a
// dial-out may be using the line at this moment.
#pragma once

#include <string>

#include "access_checks.h"

namespace tolvane::check {

// The locks of the device that `link` (a com1/com2 link, as the door's account
// finds it) leads to, in `lock_directory` (empty: the system has none).
void check_port_locks(const std::string& link, const std::string& lock_directory,
                      CheckContext& ctx);

}  // namespace tolvane::check
