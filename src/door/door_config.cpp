// Loading the door's 23-line configuration.
#include "door/door_config.h"

#include <cmath>
#include <optional>

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text_lines.h"

namespace tolvane {

namespace {

// The number value of a configuration line, rounded to 16 bits; nothing when it
// does not fit.
std::optional<std::int16_t> rounded_number(const std::string& text) {
  return round_to_int16(number_from_text(text));
}

}  // namespace

DoorConfig DoorConfig::load(const std::string& path, SignalCheck signals) {
  DoorConfig config;
  config.path_ = path;
  ByteReader reader(open_for_reading(path), signals);
  // The configuration is read without testing for the end first: a short file
  // ends with "Input past end of file" from the line reader itself.
  for (int n = 1; n <= kLines; ++n) {
    bool cut = false;
    config.lines_[static_cast<std::size_t>(n) - 1] = read_text_line(reader, &cut);
    // A path or number cut short would be used as a different one.
    if (cut)
      fail(error_text::kPathFileAccess, config.line_subject(static_cast<ConfigLine>(n)));
  }
  reader.close();
  // Lines 10 and 12 are kept with one blank in front: the new-user level is then
  // compared with the decimal text of a level, which begins with a blank, and the
  // door-information value is shown as the number would print.
  for (const ConfigLine n : {ConfigLine::kNewUserLevel, ConfigLine::kDoorInfoValue}) {
    config.lines_[static_cast<std::size_t>(n) - 1].insert(0, 1, ' ');
  }
  return config;
}

std::string DoorConfig::line_subject(ConfigLine n) const {
  return path_ + " line " + std::to_string(static_cast<int>(n));
}

std::string DoorConfig::mapped(ConfigLine n) const {
  return map_path(line(n));
}

std::string DoorConfig::door_file(std::string_view name) const {
  return map_path(door_directory() + "\\" + std::string(name));
}

std::vector<ConfigLine> refused_start_up_lines(const DoorConfig& config) {
  std::vector<ConfigLine> refused;
  const auto level = rounded_number(config.verified_level());
  if (!level || *level < 0 || *level > 255) {
    refused.push_back(ConfigLine::kVerifiedLevel);
  }
  if (!rounded_number(config.door_info_value())) {
    refused.push_back(ConfigLine::kDoorInfoValue);
  }
  // The dialer waits the value as it stands, so it is judged unrounded.
  const double settle = number_from_text(config.settle_delay());
  if (!std::isfinite(settle) || settle < -32768.0 || settle > 32767.0) {
    refused.push_back(ConfigLine::kSettleDelay);
  }
  return refused;
}

std::uint8_t check_start_up_lines(const DoorConfig& config) {
  const std::vector<ConfigLine> refused = refused_start_up_lines(config);
  if (!refused.empty()) {
    fail(error_text::kIllegalFunctionCall, config.line_subject(refused.front()));
  }
  return static_cast<std::uint8_t>(*rounded_number(config.verified_level()));
}

}  // namespace tolvane
