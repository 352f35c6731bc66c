// Fuzz target of the host's files: an arbitrary door-information file and host
// user file, read as the door reads them, then the commit writes into both.
//
// Input: byte 0 is the length of the door-information file (0 to 255, so that
// files shorter than the 52 bytes the reads need come up), byte 1 the length of
// the commit value's text; then the door-information bytes, the text, and the
// user file. Reads of a short file must be "Input past end of file", a record
// number of 0 or below "Bad record number", a value beyond 16 bits "Illegal
// function call"; anything else must succeed and change exactly the bytes the
// door owns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/fatal_error.h"
#include "common/numbers.h"
#include "host/door_info_file.h"
#include "host/host_user_file.h"
#include "support/fuzz_support.h"

namespace tolvane::fuzz {
namespace {

using test_support::fault;
using test_support::InputCursor;
using test_support::ScratchDir;
using test_support::shown;

void check_identity(const std::string& info, const std::string& path) {
  const CallerIdentity id = DoorInfoFile::read_identity(path);
  // The field upper-cased, less its padding of blanks (or NULs).
  std::string field = info.substr(18, 5);
  for (char& c : field) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  FUZZ_CHECK(
      field.compare(0, id.connect_speed.size(), id.connect_speed) == 0 &&
          field.find_first_not_of(std::string_view(" \0", 2), id.connect_speed.size()) ==
              std::string::npos &&
          (id.connect_speed.empty() ||
           (id.connect_speed.back() != ' ' && id.connect_speed.back() != '\0')),
      "connect speed \"" + shown(id.connect_speed) + "\" from field \"" + shown(field) + "\"");
  FUZZ_CHECK(id.password.size() <= 12 && info.compare(40, id.password.size(), id.password) == 0,
             "password not the start of its field: " + shown(id.password));
  FUZZ_CHECK(id.password.find_first_of(std::string_view(" \0", 2)) == std::string::npos,
             "password holds its padding");
  const std::int16_t record = DoorInfoFile::read_record_number(path);
  FUZZ_CHECK(static_cast<std::uint16_t>(record) ==
                 (static_cast<std::uint8_t>(info[23]) | static_cast<std::uint8_t>(info[24]) << 8),
             "record number not the bytes at 23 and 24");
}

void check_commit_value(std::string info, const std::string& path, std::string_view text) {
  const auto value = round_to_int16(number_from_text(text));
  try {
    DoorInfoFile::write_commit_value(path, text);
    FUZZ_CHECK(value.has_value(), "a value beyond 16 bits was written");
  } catch (const FatalError& e) {
    FUZZ_CHECK(!value && e.text() == error_text::kIllegalFunctionCall,
               "commit write failed: " + e.console_line());
    FUZZ_CHECK(ScratchDir::read(path) == info, "a refused commit write changed the file");
    return;
  }
  if (info.size() < DoorInfoFile::kRecordSize) {
    info.resize(DoorInfoFile::kRecordSize, '\0');
  }
  const auto bits = static_cast<std::uint16_t>(*value);
  info[78] = static_cast<char>(bits & 0xff);
  info[79] = static_cast<char>(bits >> 8);
  FUZZ_CHECK(ScratchDir::read(path) == info, "the commit write changed more than bytes 78 and 79");
}

void check_user_record(const std::string& users, const std::string& path, std::int16_t number,
                       std::uint8_t level, std::string_view comment) {
  HostUserFile file = HostUserFile::open(path);
  UserRecord record;
  try {
    record = file.read_record(number);
  } catch (const FatalError& e) {
    FUZZ_CHECK(number <= 0 && e.text() == error_text::kBadRecordNumber,
               "record read failed: " + e.console_line());
    return;
  }
  FUZZ_CHECK(number > 0, "record number " + std::to_string(number) + " was read");
  const std::size_t offset = static_cast<std::size_t>(number - 1) * UserRecord::kSize;
  std::string expected = offset < users.size() ? users.substr(offset, UserRecord::kSize) : "";
  expected.resize(UserRecord::kSize, '\0');
  FUZZ_CHECK(record.bytes() == expected, "record " + std::to_string(number) + " read wrongly");
  FUZZ_CHECK(record.user_name() == expected.substr(0, 25), "user name not the first 25 bytes");
  FUZZ_CHECK(record.security_level() == static_cast<std::uint8_t>(expected[107]), "level byte");
  FUZZ_CHECK(new_user_gate(record, number_text(record.security_level())),
             "the gate refuses the record's own level text");

  record.set_security_level(level);
  record.set_comment(comment);
  expected[107] = static_cast<char>(level);
  std::string field(comment.substr(0, UserRecord::kCommentWidth));
  field.resize(UserRecord::kCommentWidth, ' ');
  expected.replace(UserRecord::kCommentOffset, UserRecord::kCommentWidth, field);
  FUZZ_CHECK(record.bytes() == expected, "the commit changed more than the level and the comment");
  file.write_record(number, record);
  file.close();

  const std::string after = ScratchDir::read(path);
  FUZZ_CHECK(after.size() == std::max(users.size(), offset + UserRecord::kSize), "user file size");
  FUZZ_CHECK(after.compare(offset, UserRecord::kSize, expected) == 0,
             "record not written in place");
  for (std::size_t i = 0; i < users.size(); ++i) {
    if ((i < offset || i >= offset + UserRecord::kSize) && after[i] != users[i]) {
      fault("the record write changed byte " + std::to_string(i) + " of another record");
    }
  }
  for (std::size_t i = users.size(); i < offset; ++i) {
    FUZZ_CHECK(after[i] == '\0', "the gap before a record written past the end is not zeros");
  }
}

void run(const std::uint8_t* bytes, std::size_t size) {
  InputCursor input(bytes, size);
  const std::size_t info_length = input.byte();
  const std::size_t text_length = input.byte() % 32;
  const std::string info(input.take(info_length));
  const std::string text(input.take(text_length));
  const std::string users(input.rest());

  const ScratchDir& dir = ScratchDir::get();
  const std::string info_path = dir.write("pcboard.sys", info);
  const std::string users_path = dir.write("users", users);

  std::int16_t record_number = 1;
  if (info.size() < DoorInfoFile::kBytesNeeded) {
    for (int read = 0; read < 2; ++read) {
      try {
        if (read == 0) {
          (void)DoorInfoFile::read_identity(info_path);
        } else {
          (void)DoorInfoFile::read_record_number(info_path);
        }
        fault("a door-information file of " + std::to_string(info.size()) + " bytes was read");
      } catch (const FatalError& e) {
        FUZZ_CHECK(e.text() == error_text::kInputPastEnd, "short file: " + e.console_line());
      }
    }
  } else {
    check_identity(info, info_path);
    record_number = DoorInfoFile::read_record_number(info_path);
  }
  check_commit_value(info, info_path, text);
  // Keep the file small: the record lies at most a few records past the end.
  if (record_number > 0) {
    record_number = static_cast<std::int16_t>(1 + (record_number - 1) % 8);
  }
  const std::uint8_t level = info.empty() ? 0 : static_cast<std::uint8_t>(info[0]);
  check_user_record(users, users_path, record_number, level, text);
}

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::run(data, size);
  return 0;
}
