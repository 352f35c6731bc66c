// The host's door-information file (PCBOARD.SYS layout), which describes the
// caller now on line. The door reads three fields and writes one.
//
// Layout used by the door (offsets from 0, integers 16-bit little-endian):
//   18  5 bytes  connect speed, text ("2400 ", "Local"; any case of LOCAL marks
//                a local login)
//   23  2 bytes  the caller's record number in the host user file (signed)
//   40 12 bytes  the caller's password, up to the first blank (hosts that pad
//                with NUL: up to the first NUL as well)
//   78  2 bytes  the value the door writes on a successful verification
// The reads need bytes 0..51; the commit write handles 128 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/files.h"

namespace tolvane {

struct CallerIdentity {
  std::string connect_speed;  // upper-cased, trailing blanks removed
  std::string password;       // 0 to 12 characters, as stored
  bool local_login() const { return connect_speed == "LOCAL"; }
};

// The door-information file opened for the commit's write, with the value to
// write: opened and read before anything of the commit is written, so that a
// file that is missing, refused or unreadable ends the run with nothing
// committed.
class DoorInfoCommit {
 public:
  // Checks that the rounded number value of `text` fits 16 bits (checked at
  // start-up too), opens the file for reading and writing (never creating it)
  // and reads its record.
  static DoorInfoCommit open(const std::string& path, std::string_view text);
  // Whether the path names another file than the one opened, asked of the file
  // system itself (File::replaced_at).
  bool replaced() const { return file_.replaced_at(file_.path()); }
  // Follows the path once, before the commit's writes: a file renamed over it
  // since the open is opened in its place (never created) and read; one removed
  // is "File not found", so the value never goes into a file no longer at the
  // path.
  void follow_replacement();
  // Reads the 128 bytes again (zeros past the end), puts the value into bytes
  // 78 and 79 and writes the 128 bytes back, flushed to stable storage, all
  // through the descriptor held: the path is not looked at again, so a file
  // removed or replaced meanwhile no longer matters to the write.
  void write();
  const std::string& path() const { return file_.path(); }

 private:
  DoorInfoCommit(File file, std::int16_t value) : file_(std::move(file)), value_(value) {}
  File file_;
  std::int16_t value_;
};

struct DoorInfoFile {
  static constexpr std::size_t kRecordSize = 128;
  static constexpr std::size_t kBytesNeeded = 52;
  // Each takes the mapped path of configuration line 4, opens, reads or writes,
  // and closes. A file shorter than 52 bytes is "Input past end of file".
  static CallerIdentity read_identity(const std::string& path);
  static std::int16_t read_record_number(const std::string& path);
};

}  // namespace tolvane
