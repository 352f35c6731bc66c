// The configuration's values as the door reads them, for every check of them.
#include "config_values.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"

namespace tolvane::check {

namespace {

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c); });
}

}  // namespace

std::string line_text(const DoorConfig& config, int n) {
  return quoted(config.line(n));
}

std::string as_written(const DoorConfig& config, int n) {
  // Dropping the first character needs a line of at least one: substr(1) throws on an empty line,
  // while a lone blank gives an empty text.
  return config.line(n).substr(1);
}

bool level_digits(const std::string& text) {
  // The length limit comes before std::stoi, so a long run of digits cannot overflow it. "0"
  // passes, "007" fails here, and "256" fails the range test below.
  if (!all_digits(text) || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
    return false;
  return std::stoi(text) <= 255;
}

std::optional<std::int16_t> rounded(const std::string& text) {
  return round_to_int16(number_from_text(text));
}

std::string seconds_text(double seconds) {
  char text[32];
  // %g drops trailing zeros, so 129.0 gives "129" and 9.5 gives "9.5".
  std::snprintf(text, sizeof text, "%.10g", seconds);
  return text;
}

int port_of(std::int16_t port_number) {
  const char last = number_text(port_number).back();
  // Only the last digit counts: 1 and 11 both give 1, 12 gives 2, and 10 gives 0.
  return last == '1' ? 1 : last == '2' ? 2 : 0;
}

std::string mapped_line_path(int n, const CheckContext& ctx) {
  switch (n) {
    case 1:
      return directory_of(ctx.door.welcome);
    case 4:
      return ctx.door.door_info;
    case 8:
      return ctx.door.user_file;
    default:
      return ctx.door.log;
  }
}

bool missing_for_a_trailing_blank(const DoorConfig& config, int n, const CheckContext& ctx) {
  const std::string& text = config.line(n);
  struct stat st {};
  // The file system is asked only when the line ends with a blank; any stat failure, not just
  // absence, counts as missing.
  return !text.empty() && text.back() == ' ' && ::stat(mapped_line_path(n, ctx).c_str(), &st) != 0;
}

bool relative_line(const DoorConfig& config, int n) {
  const std::string& text = config.line(n);
  // A byte-order mark before line 1 is told as such.
  if (text.empty() || (n == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0))
    return false;
  // The mapped path is judged, not the line as written.
  return map_path(text).front() != '/';
}

bool told_with_the_lines(const DoorConfig& config, int n, const CheckContext& ctx) {
  return missing_for_a_trailing_blank(config, n, ctx) || relative_line(config, n);
}

}  // namespace tolvane::check
