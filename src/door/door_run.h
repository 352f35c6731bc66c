// The state of one run of the door, owned by the driver and handed by reference
// to each stage, which takes what it needs and returns an outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "caller_io/caller_link.h"
#include "caller_io/line_input.h"
#include "common/text_lines.h"
#include "door/activity_log.h"
#include "door/door_config.h"
#include "host/door_info_file.h"
#include "host/host_user_file.h"
#include "platform/platform.h"

namespace tolvane {

struct DoorRun {
  DoorRun(Platform& p, DoorConfig c, std::string device_directory)
      : platform(p), config(std::move(c)), link(p, std::move(device_directory)) {}

  Platform& platform;
  DoorConfig config;
  CallerIdentity identity;
  std::int16_t port_number = 0;
  std::int16_t port_speed = 0;
  CallerLink link;
  LineInput input;
  TextLineStore store;  // the welcome text, then the door text lines
  std::optional<ActivityLog> log;
  std::optional<HostUserFile> users;
  std::int16_t record_number = 0;
  UserRecord record;

  // Shows a text as a line on the console and sends it to the caller followed by
  // crlf (the common form of most of the door's texts).
  void show_line_both(std::string_view text);
  // Shows a text as a line on the console and sends it with no line end.
  void show_line_caller_open(std::string_view text);
};

}  // namespace tolvane
