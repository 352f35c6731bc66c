// The door-information file as hosts write it: blank- and NUL-padded fields,
// "Local" in mixed case, record numbers of every byte value, and the commit
// write that changes bytes 78 and 79 only.
#include "host/door_info_file.h"

#include <gtest/gtest.h>

#include "common/fatal_error.h"
#include "support/fixed_field.h"
#include "support/temp_dir.h"
#include "support/thrown_error.h"

#ifdef TOLVANE_FIU
#include <fiu-control.h>

#include "common/failure_points.h"
#include "common/files.h"
#endif

namespace tolvane {
namespace {

using namespace std::string_literals;
using test_support::error_line;
using test_support::field;
using test_support::TempDir;

// Low byte first. The cast to 16 bits wraps negative values, so -12 becomes 0xFFF4 and is stored
// as F4 FF. The braces build the string from a list of two characters, so a zero byte is kept.
std::string le16(int value) {
  const auto bits = static_cast<std::uint16_t>(value);
  return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

// The 128-byte record a host writes for a caller on line; `pad` is the host's
// padding of text fields.
std::string door_info(const std::string& speed, int record_number, const std::string& password,
                      char pad = ' ') {
  // The pieces are joined in file order and must keep their widths, because the readers go by
  // offset alone: 13 bytes here and a 5-byte field put the connect speed at 18, the record number
  // at 23 and the password at 40 to 51.
  std::string r;
  r += "-1"
       " 0"
       "-1"
       " 0"
       " "
       "-1"
       "Y"
       "A";  // display .. node chat status
  r += field("38400", 5, pad);
  r += field(speed, 5, pad);
  r += le16(record_number);
  r += field("JOHN", 15, pad);
  r += field(password, 12, pad);
  r += le16(870) + le16(-12) + "14:30" + le16(60) + le16(32767);
  // One zero, two runs of five and a 16-bit zero make 13 bytes, 65 to 77, so that the next value
  // lands on offset 78.
  r += '\0' + std::string(5, '\x01') + std::string(5, '\x01') + le16(0);
  r += le16(0);  // credit minutes: what the door writes
  r += field("", 4, pad) + field("JOHN SMITH", 25, pad);
  // The hex escape needs a literal of its own: it takes in every hex digit that follows, and would
  // swallow the zeros of "00:00".
  r += le16(45) +
       "\x01"
       "00:00"
       " 0"
       " 0" +
       std::string(4, '\0') +
       "1"
       " " +
       '\0';
  // A piece of the wrong width shifts all fields after it, so a wrong total stops the test here
  // instead of showing up as a puzzling mismatch later.
  if (r.size() != DoorInfoFile::kRecordSize) {
    throw std::logic_error("door_info fixture is " + std::to_string(r.size()) + " bytes");
  }
  return r;
}

TEST(DoorInfoFile, IdentityAsHostsWriteIt) {
  // "Local" fills its 5 bytes, so in those rows the pad shows only in the password; the "2400"
  // rows are the ones that need a blank or a NUL trimmed from the speed. The speed loses trailing
  // padding only, while the password is cut at its first blank or NUL.
  const struct {
    std::string speed;
    std::string password;
    char pad;
    std::string connect_speed;
    std::string kept_password;
    bool local;
  } cases[] = {
      {"Local", "SECRET", ' ', "LOCAL", "SECRET", true},
      {"LOCAL", "SECRET", ' ', "LOCAL", "SECRET", true},
      {"local", "SECRET", '\0', "LOCAL", "SECRET", true},
      {"LoCaL", "SECRET", '\0', "LOCAL", "SECRET", true},
      {"2400", "SECRET", ' ', "2400", "SECRET", false},
      {"2400", "SECRET", '\0', "2400", "SECRET", false},
      {"14400", "PASSWORD1234", ' ', "14400", "PASSWORD1234", false},  // no blank in 12 bytes
      {"2400", " SECRET", ' ', "2400", "", false},                     // leading blank: empty
      {"2400", "secret", ' ', "2400", "secret", false},                // lower case kept
      {"2400", "TWO WORDS", ' ', "2400", "TWO", false},
      {"loc", "X", ' ', "LOC", "X", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.write("PCBOARD.SYS", door_info(c.speed, 7, c.password, c.pad));
    const CallerIdentity identity = DoorInfoFile::read_identity(path);
    EXPECT_EQ(identity.connect_speed, c.connect_speed) << c.speed;
    EXPECT_EQ(identity.password, c.kept_password) << c.password;
    // The whole trimmed field has to equal LOCAL, so a beginning such as "loc" does not count as a
    // local login.
    EXPECT_EQ(identity.local_login(), c.local) << c.speed;
  }
}

TEST(DoorInfoFile, RecordNumberIsRawLittleEndianSigned) {
  // 0x0D0A and 0x1A1A hold the bytes of CR, LF and the DOS end-of-file mark, which a text-mode
  // read could alter. From 0x8000 up the value turns negative: FF FF reads as -1.
  const struct {
    int stored;
    std::int16_t read;
  } cases[] = {{1, 1},     {26, 26},       {0x0D0A, 0x0D0A}, {0x1A1A, 0x1A1A}, {0, 0},
               {256, 256}, {32767, 32767}, {0xFFFF, -1},     {0x8000, -32768}};
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.write("pcboard.sys", door_info("2400", c.stored, "SECRET"));
    EXPECT_EQ(DoorInfoFile::read_record_number(path), c.read) << c.stored;
  }
}

// Both readers share one read of the head, so the record number needs all 52 bytes too, although
// its own bytes end at offset 24.
TEST(DoorInfoFile, ReadsNeedFiftyTwoBytes) {
  TempDir dir;
  const std::string record = door_info("Local", 3, "SECRET");
  const std::string path = dir.write("pcboard.sys", record.substr(0, 51));
  EXPECT_EQ(error_line([&] { DoorInfoFile::read_identity(path); }),
            "Tolvane: Input past end of file: " + path);
  EXPECT_EQ(error_line([&] { DoorInfoFile::read_record_number(path); }),
            "Tolvane: Input past end of file: " + path);

  // Exactly 52 bytes is the shortest file accepted: the password's last byte is at offset 51.
  dir.write("pcboard.sys", record.substr(0, 52));
  EXPECT_EQ(DoorInfoFile::read_identity(path).password, "SECRET");
  EXPECT_EQ(DoorInfoFile::read_record_number(path), 3);

  EXPECT_EQ(error_line([&] { DoorInfoFile::read_identity(dir.at("missing")); }),
            "Tolvane: File not found: " + dir.at("missing"));
}

// The bytes at which two files differ.
std::vector<std::size_t> differences(const std::string& a, const std::string& b) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // The length tests come first so that neither string is indexed past its end; a byte that only
    // the longer one has counts as a difference.
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
      at.push_back(i);
    }
  }
  return at;
}

TEST(DoorInfoFile, CommitWriteChangesBytes78And79Only) {
  // Text that is no number gives 0, and halves round to the even neighbour: 2.5 to 2, 3.5 to 4.
  // The s suffix is needed where the bytes hold a zero, since a plain literal would end there and
  // "\x07\x00" would shrink to one byte.
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {" 7", "\x07\x00"s},     {" -1", "\xFF\xFF"},    {" ", "\x00\x00"s},
      {" none", "\x00\x00"s},  {" 2.5", "\x02\x00"s},  {" 3.5", "\x04\x00"s},
      {" &H1234", "\x34\x12"}, {" 32767", "\xFF\x7F"}, {" -32768", "\x00\x80"s},
  };
  TempDir dir;
  // A newer host's longer record: bytes past 127 stay as they are.
  const std::string before = door_info("2400", 5, "SECRET") + std::string(16, 'Z');
  for (const auto& c : cases) {
    const std::string path = dir.write("PCBOARD.SYS", before);
    DoorInfoCommit::open(path, c.text).write();
    const std::string after = TempDir::read(path);
    EXPECT_EQ(after.substr(78, 2), c.bytes) << c.text;
    // The fixture holds zero in both bytes, so " 7" changes byte 78 alone and a zero value changes
    // nothing; the comparison above is what checks the value itself.
    for (const std::size_t at : differences(before, after)) {
      EXPECT_TRUE(at == 78 || at == 79) << c.text << " changed byte " << at;
    }
  }
}

// The write pads the 100 bytes it read with zeros to 128 and puts the whole record back, so the
// file grows by 28 zero bytes.
TEST(DoorInfoFile, CommitWriteOfAShortFileMakesIt128Bytes) {
  TempDir dir;
  const std::string before = door_info("2400", 5, "SECRET").substr(0, 100);
  const std::string path = dir.write("pcboard.sys", before);
  DoorInfoCommit::open(path, " 7").write();
  const std::string after = TempDir::read(path);
  // This has to stop the test on failure, because substr throws when its start lies past the end
  // of the string.
  ASSERT_EQ(after.size(), 128u);
  EXPECT_EQ(after.substr(0, 78), before.substr(0, 78));
  EXPECT_EQ(after.substr(78, 2), "\x07\x00"s);
  EXPECT_EQ(after.substr(80, 20), before.substr(80, 20));
  EXPECT_EQ(after.substr(100), std::string(28, '\0'));
}

TEST(DoorInfoFile, CommitWriteFailuresLeaveTheFileAlone) {
  TempDir dir;
  const std::string before = door_info("2400", 5, "SECRET");
  const std::string path = dir.write("pcboard.sys", before);
  // 40000 does not fit a signed 16-bit value, so open fails on the text before it touches the
  // file.
  EXPECT_EQ(error_line([&] { DoorInfoCommit::open(path, " 40000").write(); }),
            "Tolvane: Illegal function call: " + path);
  EXPECT_EQ(TempDir::read(path), before);

  // The host's file is never created by the door.
  EXPECT_EQ(error_line([&] { DoorInfoCommit::open(dir.at("missing"), " 7").write(); }),
            "Tolvane: File not found: " + dir.at("missing"));
  EXPECT_FALSE(std::filesystem::exists(dir.at("missing")));

#ifdef TOLVANE_FIU
  // With no flags set, the failure point fails each time it is reached until it is disabled. The
  // open still succeeds, so the error comes from the write step, and the file must keep its old
  // bytes.
  init_failure_points();
  ASSERT_EQ(fiu_enable(write_point::kDoorInfo, 1, nullptr, 0), 0);
  EXPECT_EQ(error_line([&] { DoorInfoCommit::open(path, " 7").write(); }),
            "Tolvane: Disk full: " + path);
  // Left enabled, the point would also fail door-information writes in tests run later in the same
  // process.
  fiu_disable(write_point::kDoorInfo);
  EXPECT_EQ(TempDir::read(path), before);
#endif
}

}  // namespace
}  // namespace tolvane
