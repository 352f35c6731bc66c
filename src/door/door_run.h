// The state of one run of the door, owned by the driver and handed by reference
// to each stage, which takes what it needs and returns an outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "caller_io/caller_link.h"
#include "common/text_lines.h"
#include "door/activity_log.h"
#include "door/door_config.h"
#include "door/door_text.h"
#include "host/door_info_file.h"
#include "host/host_user_file.h"
#include "platform/platform.h"

namespace tolvane {

// How a text is framed on one side: line ends before it, whether its own
// line is ended, and blank line ends after it.
struct Framing {
  int before = 0;
  bool ended = true;
  int after = 0;
};

struct DoorRun {
  DoorRun(Platform& p, DoorConfig c, std::string device_directory)
      : platform(p), config(std::move(c)), link(p, std::move(device_directory)) {}

  Platform& platform;
  DoorConfig config;
  CallerIdentity identity;
  // The port number and speed of configuration lines 2 and 3 as 16-bit values;
  // nothing when the line's value lies outside the 16-bit range (such a
  // configuration opens no port).
  std::optional<std::int16_t> port_number;
  std::optional<std::int16_t> port_speed;
  // The verified level of configuration line 11, checked at start-up.
  std::uint8_t verified_level = 0;
  CallerLink link;
  TextLineStore store;  // the welcome text, then the door text lines
  std::optional<ActivityLog> log;
  std::optional<HostUserFile> users;
  std::int16_t record_number = 0;
  UserRecord record;

  // Opens the caller link for the modem with the start-up settings (port number,
  // 8 data bits, no parity, port speed). An out-of-range line 2 is "Device
  // unavailable", an out-of-range line 3 "Bad file name", naming the
  // configuration file.
  void open_link();
  // A door text line by its role.
  const std::string& text(DoorTextLine role) const { return DoorText::line(store, role); }
  // The date and time now, from the wall clock.
  WallClock now() { return platform.wall_clock_now(); }
  // Writes a log entry with the caller's name line.
  void log_entry(std::string_view event_line) { log->write_entry(record.user_name(), event_line); }

  // The door's one way to show a text to the sysop and the caller: on the
  // console first, then to the caller (crlf for each line end), each side
  // framed as given; by default a line of its own on both. An empty text is a
  // blank line.
  void show_both(std::string_view text, Framing on_console = {}, Framing to_caller = {}) {
    show_both(text, text, on_console, to_caller);
  }
  // As above, where the console's text differs from the caller's.
  void show_both(std::string_view console_text, std::string_view caller_text, Framing on_console,
                 Framing to_caller);
};

}  // namespace tolvane
