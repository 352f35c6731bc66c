// Reading the caller's identity and record number from the door-information
// file, and writing the commit value into it.
#include "host/door_info_file.h"

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"

namespace tolvane {

namespace {

constexpr std::size_t kConnectSpeedOffset = 18;
constexpr std::size_t kConnectSpeedWidth = 5;
constexpr std::size_t kRecordNumberOffset = 23;
constexpr std::size_t kPasswordOffset = 40;
constexpr std::size_t kPasswordWidth = 12;
constexpr std::size_t kCommitValueOffset = 78;

// The bytes 0..51 the reads need.
std::string read_head(const std::string& path) {
  const File file = open_for_reading(path);
  std::string head = read_at(file, 0, DoorInfoFile::kBytesNeeded);
  if (head.size() < DoorInfoFile::kBytesNeeded) {
    fail(error_text::kInputPastEnd, path);
  }
  return head;
}

std::uint8_t byte_at(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint8_t>(bytes[offset]);
}

}  // namespace

CallerIdentity DoorInfoFile::read_identity(const std::string& path) {
  const std::string head = read_head(path);
  CallerIdentity identity;
  // Hosts pad the field with blanks or with NULs; either padding goes.
  std::string speed = upper_case(head.substr(kConnectSpeedOffset, kConnectSpeedWidth));
  const std::size_t end = speed.find_last_not_of(std::string_view(" \0", 2));
  speed.resize(end == std::string::npos ? 0 : end + 1);
  identity.connect_speed = std::move(speed);

  const std::string field = head.substr(kPasswordOffset, kPasswordWidth);
  identity.password = field.substr(0, field.find_first_of(std::string_view(" \0", 2)));
  return identity;
}

std::int16_t DoorInfoFile::read_record_number(const std::string& path) {
  const std::string head = read_head(path);
  const auto value = static_cast<std::uint16_t>(byte_at(head, kRecordNumberOffset) |
                                                byte_at(head, kRecordNumberOffset + 1) << 8);
  return static_cast<std::int16_t>(value);
}

DoorInfoCommit DoorInfoCommit::open(const std::string& path, std::string_view text) {
  const std::optional<std::int16_t> value = round_to_int16(number_from_text(text));
  if (!value) {
    // The start-up check turns such a configuration away before any caller is served.
    fail(error_text::kIllegalFunctionCall, path);
  }
  File file = open_for_update(path, false);
  (void)read_at(file, 0, DoorInfoFile::kRecordSize);
  return DoorInfoCommit(std::move(file), *value);
}

void DoorInfoCommit::follow_replacement() {
  const std::string path = file_.path();
  if (file_.replaced_at(path)) {
    file_.close();
    file_ = open_for_update(path, false);
    (void)read_at(file_, 0, DoorInfoFile::kRecordSize);
  }
}

void DoorInfoCommit::write() {
  // Read again at the write, so that whatever the host changed in the record
  // meanwhile goes back as it now is.
  std::string record = read_at(file_, 0, DoorInfoFile::kRecordSize);
  record.resize(DoorInfoFile::kRecordSize, '\0');  // a short file reads as if zeros followed
  const auto bits = static_cast<std::uint16_t>(value_);
  record[kCommitValueOffset] = static_cast<char>(bits & 0xFF);
  record[kCommitValueOffset + 1] = static_cast<char>(bits >> 8);
  write_at(file_, 0, record, write_point::kDoorInfo);
  sync_file(file_, write_point::kDoorInfo);
}

}  // namespace tolvane
