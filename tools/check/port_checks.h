// Checks of the port the configuration names (line 2, and the speed of line 3)
// and of its com1/com2 link beside the configuration, and the terminal test
// by a device's numbers, which also tells what kind of file the door refuses.
//
// The serial device is never opened.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access_checks.h"
#include "common/files.h"
#include "door/door_config.h"

namespace tolvane::check {

// Line 2 and, for a port, line 3 and the link of the port line 2 names; `file`
// is the configuration's path, as diagnostics name it.
void check_port(const DoorConfig& config, CheckContext& ctx, const std::string& file);

// The ports the door uses for line 2 (the port it opens, and com2 where only
// that is hung up before the callback), each with its link's path as the door's
// account finds it; none for a node without a port.
std::vector<std::pair<int, std::string>> port_links(const DoorConfig& config, CheckContext& ctx);

// Whether a character device is a terminal, told without opening it (opening a
// serial device raises its DTR, which must not happen to a line in use): from
// sysfs when it is mounted, else from the kernel's list of tty drivers
// (/proc/tty/drivers) by the device's major and minor number; when neither can
// be read, the checker cannot tell.
enum class TerminalAnswer { kTerminal, kNotTerminal, kCannotTell };
TerminalAnswer terminal_device(dev_t device);

// When `path` names a file the door refuses where it expects a file of `kinds`
// ("Path/File access error"), what it is: "a FIFO", "a socket", "a terminal", "a
// directory", ...; nothing when it is usable or cannot be looked at. Told from
// stat and the door's own is_usable_file alone: nothing is opened.
std::optional<std::string> refused_kind(const std::string& path, FileKinds kinds);

// The diagnostic's words for such a file: "is a FIFO, not a plain file".
std::string not_a_plain_file(const std::string& kind);

}  // namespace tolvane::check
