// A small BBS in a fresh temporary directory, for whole-run tests of the door:
// a node directory with the configuration file, a door directory with the text
// and list files, and the host's door-information and user files. Everything is
// written the way sysops and hosts write it (CR LF line ends, 128-byte
// door-information record, 400-byte user records).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "door/door_config.h"
#include "sim/sim_platform.h"

namespace tolvane::test_support {

// One user record of the host user file.
struct SampleUser {
  std::string name;  // padded to 25 with blanks (or NULs with nul_padding)
  std::uint8_t level = 10;
  std::string password;  // padded to 12
  bool nul_padding = false;
};

class SampleBbs {
 public:
  SampleBbs();  // a fresh directory with the defaults below, all files written
  // The same in a fresh directory under `parent` (runs as another user need a
  // place that user can reach, whatever the temporary directory is).
  explicit SampleBbs(const std::string& parent);
  ~SampleBbs();
  SampleBbs(const SampleBbs&) = delete;
  SampleBbs& operator=(const SampleBbs&) = delete;

  // Paths.
  std::string root;            // the temporary directory
  std::string node_dir;        // root/node: the configuration file (and com1 links)
  std::string door_dir;        // root/door
  std::string config_path;     // node_dir/tolvane.cfg
  std::string door_info_path;  // root/host/pcboard.sys
  std::string users_path;      // root/host/users
  std::string log_path;        // root/host/tolvane.log

  // Configuration lines 1..23 (index 0 is line 1), written by write_config.
  std::array<std::string, 23> config;
  std::string& config_line(ConfigLine n) { return config.at(static_cast<std::size_t>(n) - 1); }
  void write_config() const;

  // Door-directory files.
  void write_door_file(const std::string& name, const std::string& content) const;
  // The zelktext lines: line n is zelktext_line(n).
  static std::string zelktext_line(int n);
  void write_welcome_lines(int count) const;  // "Welcome line 1" ... CR LF each

  // Door-information file: a 128-byte record for the caller.
  void write_door_info(const std::string& connect_speed, std::int16_t record_number,
                       const std::string& password, bool nul_padding = false) const;
  // Host user file.
  void write_users(const std::vector<SampleUser>& users) const;

  static std::string read_file(const std::string& path);
  static void write_file(const std::string& path, const std::string& content);
};

// Runs the door on the simulated platform with the BBS's configuration path as
// the command line (or the given command line).
int run_door(sim::SimPlatform& platform, const SampleBbs& bbs);
int run_door(sim::SimPlatform& platform, const std::string& command_line);

// Script helpers: `first_delay` seconds after the caller (or the console) saw
// `prompt`, type `text` one key at a time, 0.2 s apart, then a carriage return.
// (The welcome pause discards what arrives in its first second: answer it with a
// first delay above 1.)
void caller_answers(sim::SimPlatform& platform, const std::string& prompt, const std::string& text,
                    double first_delay = 0.5, int port = 1);
void console_answers(sim::SimPlatform& platform, const std::string& prompt, const std::string& text,
                     double first_delay = 0.5);

}  // namespace tolvane::test_support
