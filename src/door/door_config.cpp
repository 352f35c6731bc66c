// Loading the door's 23-line configuration.
#include "door/door_config.h"

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/text_lines.h"

namespace tolvane {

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

}  // namespace tolvane
