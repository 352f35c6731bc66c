// The host user file: fixed 400-byte records, no header; record n (from 1) at
// byte (n-1)*400. The door reads the caller's record once and writes it back at
// most once, touching no other record.
//
// Fields the door uses (offsets within the record):
//     0  25 bytes  user name, text padded with blanks
//   107   1 byte   security level, 0..255
//   153  30 bytes  comment (sysop's comment 2): written at the commit
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/files.h"

namespace tolvane {

class UserRecord {
 public:
  static constexpr std::size_t kSize = 400;
  static constexpr std::size_t kNameOffset = 0;
  static constexpr std::size_t kNameWidth = 25;
  static constexpr std::size_t kLevelOffset = 107;
  static constexpr std::size_t kCommentOffset = 153;
  static constexpr std::size_t kCommentWidth = 30;

  UserRecord() { bytes_.fill(0); }
  explicit UserRecord(std::string_view raw);  // up to 400 bytes; the rest reads as 0

  // The 25 bytes at offset 0, exactly as stored.
  std::string user_name() const;
  std::uint8_t security_level() const { return bytes_[kLevelOffset]; }
  void set_security_level(std::uint8_t level) { bytes_[kLevelOffset] = level; }
  // put_fixed_text at offset 153, width 30.
  void set_comment(std::string_view text);
  // Copies the text into the field from its first byte, blank-padded when
  // shorter, cut when longer; no terminator.
  void put_fixed_text(std::size_t offset, std::size_t width, std::string_view text);
  std::string_view bytes() const;

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

// Where a record lay when it was read: wholly inside the file, or wholly or
// partly beyond its end (the missing bytes read as 0).
enum class RecordPlace { kInside, kBeyondEnd };

class HostUserFile {
 public:
  // Opens the file for reading and writing by record; an empty file is created
  // when none exists.
  static HostUserFile open(const std::string& path);
  // The 400 bytes of record n; bytes beyond the end of the file read as 0, and
  // `place`, when given, tells whether there were any. A record number of 0 or
  // below names no record: "Bad record number".
  UserRecord read_record(std::int16_t record_number, RecordPlace* place = nullptr) const;
  // Writes exactly the 400 bytes of the record at its place in one positioned
  // write (extending the file when needed), then flushes to stable storage.
  void write_record(std::int16_t record_number, const UserRecord& record) const;

  // For the commit, which must write into the record as the host has it now:
  // when the file was replaced at its path since it was opened (the host renamed
  // a new one over it), the file now there is opened in its place; a missing
  // file is not created ("File not found").
  void follow_replacement();
  // Whether the path names another file than the one opened, asked of the file
  // system itself (File::replaced_at).
  bool replaced() const { return file_.replaced_at(file_.path()); }
  // Takes the exclusive record lock on record n's 400 bytes, waiting up to 10
  // seconds ("Permission denied"). It lasts until the file is closed.
  void lock_record(Platform& platform, std::int16_t record_number) const;
  void close() { file_.close(); }
  const std::string& path() const { return file_.path(); }

 private:
  explicit HostUserFile(File file) : file_(std::move(file)) {}
  File file_;
};

// Passes exactly when number_text of the record's level equals the kept
// new-user level text (configuration line 10 with one blank in front).
bool new_user_gate(const UserRecord& record, std::string_view new_user_level_text);

}  // namespace tolvane
