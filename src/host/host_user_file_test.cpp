// The host user file on a real file system: records as a host writes them,
// records beyond the end, writes that touch one record only, record numbers
// that name no record, and the new-user gate.
#include "host/host_user_file.h"

#include <gtest/gtest.h>

#include "common/fatal_error.h"
#include "support/fixed_field.h"
#include "support/temp_dir.h"
#include "support/thrown_error.h"

#ifdef TOLVANE_FIU
#include <fiu-control.h>

#include "common/failure_points.h"
#endif

namespace tolvane {
namespace {

using namespace std::string_literals;
using test_support::error_line;
using test_support::field;
using test_support::TempDir;

// A 400-byte user record laid out as the host writes it.
std::string user_record(const std::string& name, std::uint8_t level, char pad = ' ') {
  // The widths before the level add up to 107 and those before the second 30-byte text to 153, the
  // offsets UserRecord uses. A piece added or resized here moves both fields.
  std::string r;
  r += field(name, 25, pad) + field("ANYTOWN, USA", 24, pad) + field("SECRET", 12, pad);
  // The adjacent literals form one character array, so the zero byte is added as a string: adding
  // a plain character to an array would move a pointer instead of joining text.
  r += "555-555-1212 "
       "555-555-3434 "
       "240307"
       "14:30"
       "N"
       "Z" +
       std::string(1, '\0') + "240301";
  r += static_cast<char>(level);
  r += "\x05\x00"s + "\x17" + "\x02\x00"s + "\x01\x00"s + std::string(8, '\0');
  r += field("Welcome!", 30, pad) + field("", 30, pad);
  // The zero byte and the digits stay in separate literals, or the hex escape would take the
  // digits in as part of its own value.
  r += "\x0c\x00"s + "000000" + '\0' + '\0' + std::string(15, '\x01') + std::string(16, '\0');
  r += "N" + std::string(160, '\0') + std::string(4, '\0') + '\0' + std::string(8, ' ') + "\0\0"s;
  // Records are found by multiplying by 400, so a fixture of another size would misplace each
  // record after it.
  if (r.size() != UserRecord::kSize) {
    throw std::logic_error("user_record fixture is " + std::to_string(r.size()) + " bytes");
  }
  return r;
}

TEST(HostUserFile, ReadsRecordsAndZerosPastTheEnd) {
  TempDir dir;
  const std::string first = user_record("SYSOP", 110);
  const std::string second = user_record("JOHN SMITH", 10, '\0');
  // The file is 807 bytes long: record 1 at 0, record 2 at 400, and only 7 bytes of record 3 at
  // 800.
  const std::string path = dir.write("USERS", first + second + "partial");
  const HostUserFile users = HostUserFile::open(path);

  const UserRecord one = users.read_record(1);
  EXPECT_EQ(one.bytes(), first);
  EXPECT_EQ(one.user_name(), "SYSOP                    ");
  EXPECT_EQ(one.security_level(), 110);
  // Preset to the opposite of the expected answer, so the check passes only if the read sets it.
  RecordPlace place = RecordPlace::kBeyondEnd;
  const UserRecord two = users.read_record(2, &place);
  // The name comes back with its padding untouched, here 15 NULs; a caller comparing names has to
  // deal with either padding.
  EXPECT_EQ(two.user_name(), "JOHN SMITH" + std::string(15, '\0'));
  EXPECT_EQ(two.security_level(), 10);
  EXPECT_EQ(place, RecordPlace::kInside);

  const UserRecord three = users.read_record(3, &place);  // 7 bytes of it exist
  EXPECT_EQ(three.bytes(), "partial" + std::string(393, '\0'));
  EXPECT_EQ(place, RecordPlace::kBeyondEnd);
  place = RecordPlace::kInside;
  // The largest 16-bit record number starts at byte 32766 * 400 = 13106400, far past the end.
  // Reading there is no error and gives a record of zeros, with level 0.
  const UserRecord far = users.read_record(32767, &place);
  EXPECT_EQ(place, RecordPlace::kBeyondEnd);
  EXPECT_EQ(far.bytes(), std::string(400, '\0'));
  EXPECT_EQ(far.security_level(), 0);
  EXPECT_EQ(far.user_name(), std::string(25, '\0'));
}

TEST(HostUserFile, OpenCreatesAMissingFileEmpty) {
  TempDir dir;
  const HostUserFile users = HostUserFile::open(dir.at("users"));
  EXPECT_EQ(TempDir::read(dir.at("users")), "");
  // Reading beyond the end leaves the new file empty; only a write makes it grow.
  EXPECT_EQ(users.read_record(1).bytes(), std::string(400, '\0'));
  // Only the file itself is created, not a directory missing from its path.
  EXPECT_EQ(error_line([&] { HostUserFile::open(dir.at("nodir/users")); }),
            "Tolvane: Path not found: " + dir.at("nodir/users"));
}

TEST(HostUserFile, CommitWritesOneRecordInPlace) {
  TempDir dir;
  const std::string first = user_record("SYSOP", 110);
  const std::string second = user_record("JOHN SMITH", 10);
  const std::string path = dir.write("users", first + second);
  HostUserFile users = HostUserFile::open(path);

  // The record is read, changed and written back whole, so fields the door does not set return as
  // the host left them.
  UserRecord record = users.read_record(2);
  record.set_security_level(20);
  record.set_comment("212-555-1234 (REZOR10)");
  users.write_record(2, record);
  users.close();

  const std::string after = TempDir::read(path);
  ASSERT_EQ(after.size(), 800u);
  EXPECT_EQ(after.substr(0, 400), first);
  // Built from the original record with only the level and the comment changed, so a stray change
  // to another byte shows up. The 22-character comment is filled with 8 blanks.
  std::string expected = second;
  expected[107] = 20;
  expected.replace(153, 30, "212-555-1234 (REZOR10)        ");
  EXPECT_EQ(after.substr(400), expected);
}

TEST(HostUserFile, WritePastTheEndExtendsTheFile) {
  TempDir dir;
  const std::string two = user_record("SYSOP", 110) + user_record("JOHN SMITH", 10);
  const std::string path = dir.write("users", two);
  const HostUserFile users = HostUserFile::open(path);
  // Record 3 would start at byte 800, exactly the end of the file, so it reads as zeros and the
  // write brings the size to 1200.
  UserRecord record = users.read_record(3);
  record.set_security_level(20);
  record.set_comment("212-555-1234 (REZOR10)");
  users.write_record(3, record);
  const std::string after = TempDir::read(path);
  ASSERT_EQ(after.size(), 1200u);
  EXPECT_EQ(after.substr(0, 800), two);
  EXPECT_EQ(after.substr(800), record.bytes());

  // Record 5 goes to byte 1600, leaving bytes 1200 to 1599, the place of record 4, unwritten.
  users.write_record(5, record);  // a gap reads as zeros
  EXPECT_EQ(TempDir::read(path).substr(1200, 400), std::string(400, '\0'));
  EXPECT_EQ(users.read_record(5).bytes(), record.bytes());
}

TEST(HostUserFile, RecordNumbersBelowOneNameNoRecord) {
  TempDir dir;
  const std::string content = user_record("SYSOP", 110);
  const std::string path = dir.write("users", content);
  const HostUserFile users = HostUserFile::open(path);
  const UserRecord record = users.read_record(1);
  // Zero is the nearest invalid number and -32768 the lowest. The check runs before the offset is
  // computed, since a negative result cast to unsigned would become a huge position.
  for (const int value : {0, -1, -32768}) {
    const auto n = static_cast<std::int16_t>(value);
    const std::string expected =
        "Tolvane: Bad record number: " + path + " record " + std::to_string(n);
    EXPECT_EQ(error_line([&] { users.read_record(n); }), expected);
    EXPECT_EQ(error_line([&] { users.write_record(n, record); }), expected);
  }
  EXPECT_EQ(TempDir::read(path), content);

#ifdef TOLVANE_FIU
  // Record 2 would extend this one-record file, so the unchanged content shows that the failed
  // write did not make it grow either.
  init_failure_points();
  ASSERT_EQ(fiu_enable(write_point::kUserRecord, 1, nullptr, 0), 0);
  EXPECT_EQ(error_line([&] { users.write_record(2, record); }), "Tolvane: Disk full: " + path);
  fiu_disable(write_point::kUserRecord);
  EXPECT_EQ(TempDir::read(path), content);
#endif
}

TEST(UserRecord, FixedTextIsPaddedOrCut) {
  // Filled with x so that a byte written outside the intended field is noticed.
  UserRecord record(std::string(400, 'x'));
  record.put_fixed_text(0, 25, "JOHN SMITH");
  EXPECT_EQ(record.user_name(), "JOHN SMITH               ");
  record.set_comment(std::string(40, 'c'));
  EXPECT_EQ(record.bytes().substr(153, 30), std::string(30, 'c'));
  EXPECT_EQ(record.bytes().substr(183), std::string(217, 'x'));
  // Offset 390 plus width 10 ends exactly at 400, the last place allowed, and an empty text blanks
  // the whole field. At 395 only 5 bytes remain, so the call throws before copying anything.
  record.put_fixed_text(390, 10, "");
  EXPECT_EQ(record.bytes().substr(390), std::string(10, ' '));
  EXPECT_THROW(record.put_fixed_text(395, 10, "too far"), std::out_of_range);
}

TEST(NewUserGate, LevelTextMustMatchExactly) {
  // The gate compares text, not numbers: " 010" and " 10.0" fail for level 10, and a lone blank
  // fails for level 0. Level 255 stays unsigned, so " -1" does not match it.
  const struct {
    std::uint8_t level;
    const char* kept_line;  // configuration line 10 with the blank put in front
    bool passes;
  } cases[] = {
      {10, " 10", true},    {10, " 010", false}, {10, " 10 ", false}, {10, "  10", false},
      {10, " 10.0", false}, {10, "10", false},   {10, " 11", false},  {0, " 0", true},
      {0, " ", false},      {255, " 255", true}, {255, " -1", false},
  };
  for (const auto& c : cases) {
    std::string raw(400, '\0');
    raw[UserRecord::kLevelOffset] = static_cast<char>(c.level);
    // The level is widened to int so that a failure prints a number rather than a character.
    EXPECT_EQ(new_user_gate(UserRecord(raw), c.kept_line), c.passes)
        << int{c.level} << " vs \"" << c.kept_line << '"';
  }
}

}  // namespace
}  // namespace tolvane
