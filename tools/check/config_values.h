// The configuration's values as the door reads them, shared by the checks of
// the configuration lines, the port and the host's files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "access_checks.h"
#include "door/door_config.h"

namespace tolvane::check {

// Line n as written, quoted for a diagnostic.
std::string line_text(const DoorConfig& config, int n);

// Line 10 and line 12 are kept with the blank the door puts in front; the sysop
// wrote what follows it.
std::string as_written(const DoorConfig& config, int n);

// The text a security level has in the user record's decimal form, without the
// blank in front: digits, no leading zero, 0 to 255.
bool level_digits(const std::string& text);

// A line's number as the door rounds it to 16 bits; nothing outside that range.
std::optional<std::int16_t> rounded(const std::string& text);

// Seconds as a sysop writes them: 129, or 9.5.
std::string seconds_text(double seconds);

// The port number's port: the last character of its decimal text.
int port_of(std::int16_t port_number);

// The path the door opens for line 1 (the door directory), 4, 8 or 9, mapped as
// the door's account maps it.
std::string mapped_line_path(int n, const CheckContext& ctx);

// Whether path line n (1, 4, 8, 9) ends with a blank and names no file with
// it: told with the configuration lines, not again by the file's own check.
bool missing_for_a_trailing_blank(const DoorConfig& config, int n, const CheckContext& ctx);

// Whether path line n (1, 4, 8, 9) is a relative path, a drive prefix such as
// "C:" included: the door takes it from the directory the host starts it in,
// which the checker cannot know, so the line's warning (or error) is all that
// is said of it, and the file's own check is left out.
bool relative_line(const DoorConfig& config, int n);

// Whether what the door meets at path line n was told with the configuration
// lines (a trailing blank, a relative path), not by the file's own check.
bool told_with_the_lines(const DoorConfig& config, int n, const CheckContext& ctx);

}  // namespace tolvane::check
