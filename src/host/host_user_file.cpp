// The caller's record of the host user file, read and written in place, and
// the new-user gate.
#include "host/host_user_file.h"

#include <algorithm>
#include <stdexcept>

#include "common/fatal_error.h"
#include "common/numbers.h"

namespace tolvane {

namespace {

// Record n's place in the file. A number of 0 or below names no record, and
// reading or writing "before" the first one would touch bytes that are not
// the caller's.
std::uint64_t record_offset(std::int16_t record_number, const std::string& path) {
  if (record_number <= 0) {
    fail(error_text::kBadRecordNumber, path + " record " + std::to_string(record_number));
  }
  return static_cast<std::uint64_t>(record_number - 1) * UserRecord::kSize;
}

}  // namespace

UserRecord::UserRecord(std::string_view raw) {
  bytes_.fill(0);
  std::copy_n(raw.begin(), std::min(raw.size(), kSize), bytes_.begin());
}

std::string UserRecord::user_name() const {
  return std::string(bytes().substr(kNameOffset, kNameWidth));
}

void UserRecord::set_comment(std::string_view text) {
  put_fixed_text(kCommentOffset, kCommentWidth, text);
}

void UserRecord::put_fixed_text(std::size_t offset, std::size_t width, std::string_view text) {
  if (offset > kSize || width > kSize - offset) {
    throw std::out_of_range("UserRecord field lies outside the record");
  }
  const std::size_t taken = std::min(text.size(), width);
  std::copy_n(text.begin(), taken, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset + taken), width - taken, ' ');
}

std::string_view UserRecord::bytes() const {
  return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
}

HostUserFile HostUserFile::open(const std::string& path) {
  return HostUserFile(open_for_update(path, true));
}

UserRecord HostUserFile::read_record(std::int16_t record_number, RecordPlace* place) const {
  const std::uint64_t offset = record_offset(record_number, file_.path());
  const std::string bytes = read_at(file_, offset, UserRecord::kSize);
  if (place != nullptr) {
    *place = bytes.size() == UserRecord::kSize ? RecordPlace::kInside : RecordPlace::kBeyondEnd;
  }
  return UserRecord(bytes);
}

void HostUserFile::write_record(std::int16_t record_number, const UserRecord& record) const {
  const std::uint64_t offset = record_offset(record_number, file_.path());
  write_at(file_, offset, record.bytes(), write_point::kUserRecord);
  sync_file(file_, write_point::kUserRecord);
}

void HostUserFile::follow_replacement() {
  const std::string path = file_.path();
  if (file_.replaced_at(path)) {
    // The old descriptor goes first; the new file is opened as it is, never
    // created.
    file_.close();
    file_ = open_for_update(path, false);
  }
}

void HostUserFile::lock_record(Platform& platform, std::int16_t record_number) const {
  const std::uint64_t offset = record_offset(record_number, file_.path());
  lock_range(platform, file_, offset, UserRecord::kSize);
}

bool new_user_gate(const UserRecord& record, std::string_view new_user_level_text) {
  return number_text(record.security_level()) == new_user_level_text;
}

}  // namespace tolvane
