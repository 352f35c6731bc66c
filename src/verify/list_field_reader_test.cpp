// Tests of the comma lists' field reader over real files in a fresh temporary
// directory: the field rules as tables of byte contents, records cut short, and
// long lists whose fields straddle the reader's buffer.
#include "verify/list_field_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "support/list_reader_diff.h"
#include "support/temp_dir.h"
#include "verify/stop_scanner.h"

namespace tolvane {
namespace {

class ListFieldReaderTest : public ::testing::Test {
 protected:
  ListFieldReader reader_of(const std::string& content,
                            std::size_t buffer_size = ListFieldReader::kBufferSize) {
    const std::string path = dir_ + "/list";
    std::ofstream(path, std::ios::binary) << content;
    return ListFieldReader(open_for_reading(path), buffer_size);
  }

  test_support::TempDir temp_;
  std::string dir_ = temp_.path();
};

struct Expected {
  std::string text;
  std::size_t line;
  FieldEnd end;
};

struct FieldCase {
  const char* name;
  std::string content;
  std::vector<Expected> fields;  // read one after the other; the file is at its end after them
};

TEST_F(ListFieldReaderTest, FieldRules) {
  using E = FieldEnd;
  const std::vector<FieldCase> cases = {
      {"quoted commas",
       "\"212-555-1234\",\"Doe, John\",\"01-02-2024\"\r\n",
       {{"212-555-1234", 1, E::kComma}, {"Doe, John", 1, E::kComma}, {"01-02-2024", 1, E::kCrLf}}},
      {"bare LF lines run together",
       "a,b,c\nd,e,f\n",
       {{"a", 1, E::kComma},
        {"b", 1, E::kComma},
        {"cd", 1, E::kComma},
        {"e", 2, E::kComma},
        {"f", 2, E::kEndOfFile}}},
      {"an LF takes a CR directly after it along", "ab\n\rcd\r\n", {{"abcd", 1, E::kCrLf}}},
      {"quoted fields with bare LF: the LF begins the next field",
       "\"a\"\n\"b\"\r\n",
       {{"a", 1, E::kQuoteThenOther}, {"\"b\"", 1, E::kCrLf}}},
      {"Ctrl-Z in the middle ends the file",
       "\"a\",\"b\",\"c\"\r\n\x1a\"d\",\"e\",\"f\"\r\n",
       {{"a", 1, E::kComma}, {"b", 1, E::kComma}, {"c", 1, E::kCrLf}}},
      {"Ctrl-Z inside quotes ends field and file",
       std::string("\"ab\x1a"
                   "cd\",x\r\n"),
       {{"ab", 1, E::kUnclosedQuote}}},
      {"Ctrl-Z inside an unquoted field",
       std::string("ab\x1a"
                   "cd\r\n"),
       {{"ab", 1, E::kEndOfFile}}},
      {"NULs dropped everywhere, trailing NULs included",
       std::string("\"21\0"
                   "2\",\0a\0b\0,c\r\0\n\0\0",
                   19),
       {{"212", 1, E::kComma}, {"ab", 1, E::kComma}, {"c", 1, E::kCrLf}}},
      {"a quote followed by other text",
       "\"ab\"cd,e\r\n",
       {{"ab", 1, E::kQuoteThenOther}, {"cd", 1, E::kComma}, {"e", 1, E::kCrLf}}},
      {"blanks around fields, tabs only at the start of unquoted ones",
       "  \"a b\"  ,  b c  ,\t d\t\r\n",
       {{"a b", 1, E::kComma}, {"b c", 1, E::kComma}, {"d\t", 1, E::kCrLf}}},
      {"a tab before a quote makes the field unquoted",
       "\t\"a\",b\r\n",
       {{"\"a\"", 1, E::kComma}, {"b", 1, E::kCrLf}}},
      {"a lone CR ends a field and a line", "a\rb\r\n", {{"a", 1, E::kLoneCr}, {"b", 2, E::kCrLf}}},
      {"empty fields from commas and an empty line",
       ",,\r\n\r\n",
       {{"", 1, E::kComma}, {"", 1, E::kComma}, {"", 1, E::kCrLf}, {"", 2, E::kCrLf}}},
      {"a quoted field keeps commas, blanks and line ends",
       "\" a,\r\nb \",c",
       {{" a,\r\nb ", 1, E::kComma}, {"c", 2, E::kEndOfFile}}},
      {"an unclosed quote runs to the end of the file",
       "\"abc\r\n",
       {{"abc\r\n", 1, E::kUnclosedQuote}}},
      {"a lone CR after a closing quote",
       "\"a\" \rb",
       {{"a", 1, E::kLoneCr}, {"b", 2, E::kEndOfFile}}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    ListFieldReader reader = reader_of(c.content);
    ListField field;
    for (const Expected& e : c.fields) {
      ASSERT_FALSE(reader.at_end());
      ASSERT_TRUE(reader.read_field(field));
      EXPECT_EQ(field.text, e.text);
      EXPECT_EQ(field.line, e.line);
      EXPECT_EQ(field.end, e.end);
    }
    EXPECT_TRUE(reader.at_end());
    EXPECT_FALSE(reader.read_field(field));
  }
}

// The file offsets of each field's text: the bytes from text_begin to text_end
// are the text with only the bytes the rules drop among them.
TEST_F(ListFieldReaderTest, TextOffsets) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> ranges;  // the bytes from text_begin to text_end, field by field
  };
  const std::vector<Case> cases = {
      {"quoted fields",
       "\"212-555-1234\",\"DANA\",\"12-23-2026\"\r\n",
       {"212-555-1234", "DANA", "12-23-2026"}},
      {"unquoted fields: from after the blanks to the comma or line end",
       "  212-555-1234  ,\t DANA ,12-23-2026\r\n",
       {"212-555-1234  ", "\t DANA ", "12-23-2026"}},
      {"NULs inside and around",
       std::string("\"21\0\0"
                   "2\",\0a\0,\0\"b\0\"\0\0",
                   18),
       {std::string("21\0\0"
                    "2",
                    5),
        std::string("a\0", 2), std::string("b\0", 2)}},
      {"a bare LF inside an unquoted field", "ab\n\rcd,e", {"ab\n\rcd", "e"}},
      {"an unclosed quote and a mark",
       "\"ab\x1a"
       "cd",
       {"ab"}},
      {"a quote followed by other text", "\"ab\"cd\r\n", {"ab", "cd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t size : {ListFieldReader::kBufferSize, std::size_t{1}}) {
      ListFieldReader reader = reader_of(c.content, size);
      ListField field;
      for (const std::string& range : c.ranges) {
        ASSERT_TRUE(reader.read_field(field));
        ASSERT_LE(field.text_begin, field.text_end);
        EXPECT_EQ(c.content.substr(field.text_begin, field.text_end - field.text_begin), range)
            << "buffer " << size;
      }
      EXPECT_TRUE(reader.at_end());
    }
  }
}

TEST_F(ListFieldReaderTest, RecordsCutShort) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t whole_records;
    std::size_t fields_read;  // of the record cut short
    std::size_t end_line;
  };
  const std::vector<Case> cases = {
      {"an empty line after the last record", "\"x\",\"y\",\"z\"\r\n\r\n", 1, 1, 3},
      {"a record of two fields", "\"x\",\"y\",\"z\"\r\n\"a\",\"b\"\r\n", 1, 2, 3},
      {"only blanks after a comma", "a,b,   ", 0, 2, 1},
      {"bare LF ends: the second record lacks its third field", "a,b,c\nd,e,f\n", 1, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListFieldReader reader = reader_of(c.content);
    ListRecord record;
    for (std::size_t i = 0; i < c.whole_records; ++i) {
      reader.read_record(3, record);
      ASSERT_FALSE(record.cut_short);
    }
    ASSERT_FALSE(reader.at_end());
    reader.read_record(3, record);
    EXPECT_TRUE(record.cut_short);
    EXPECT_EQ(record.fields_read, c.fields_read);
    EXPECT_EQ(record.end_line, c.end_line);
  }

  // The door's form of the same: the fatal error naming the file.
  ListFieldReader reader = reader_of("\"x\",\"y\"\r\n");
  ListRecord record;
  try {
    reader.read_whole_record(3, record);
    FAIL() << "no error for a record cut short";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.text(), error_text::kInputPastEnd);
    EXPECT_EQ(e.subject(), dir_ + "/list");
  }
  ListFieldReader empty = reader_of("");
  EXPECT_TRUE(empty.at_end());
  EXPECT_THROW(empty.next_field(), FatalError);
}

// Many records, so that fields, quotes and CR LF pairs fall on every kind of
// boundary of the reader's buffer; and one field far longer than the buffer.
TEST_F(ListFieldReaderTest, LongListsAcrossTheBuffer) {
  std::string content;
  const std::size_t records = 20000;
  for (std::size_t i = 0; i < records; ++i) {
    content += "\"" + std::to_string(i) + "\", name " + std::to_string(i % 7) + " ,\"" +
               std::string(i % 13, 'x') + "\"\r\n";
  }
  const std::string huge(300000, 'h');
  content += "\"" + huge + "\"," + huge + " ,z";

  ListFieldReader reader = reader_of(content);
  ListRecord record;
  for (std::size_t i = 0; i < records; ++i) {
    reader.read_record(3, record);
    ASSERT_FALSE(record.cut_short) << i;
    ASSERT_EQ(record.fields[0].text, std::to_string(i));
    ASSERT_EQ(record.fields[0].line, i + 1);
    ASSERT_EQ(record.fields[1].text, "name " + std::to_string(i % 7));
    ASSERT_EQ(record.fields[2].text, std::string(i % 13, 'x'));
    ASSERT_EQ(record.fields[2].end, FieldEnd::kCrLf);
  }
  reader.read_record(3, record);
  ASSERT_FALSE(record.cut_short);
  EXPECT_EQ(record.fields[0].text, huge.substr(0, kMaxTextLength + 1));
  EXPECT_EQ(record.fields[1].text, huge.substr(0, kMaxTextLength + 1));
  EXPECT_TRUE(record.fields[1].cut);
  EXPECT_EQ(record.fields[2].text, "z");
  EXPECT_FALSE(record.fields[2].cut);
  EXPECT_TRUE(reader.at_end());

  // Skipping follows the same rules: the same list skipped field by field ends
  // at the same place.
  ListFieldReader skipper = reader_of(content);
  std::size_t skipped = 0;
  while (!skipper.at_end()) {
    ASSERT_TRUE(skipper.skip_field());
    ++skipped;
  }
  EXPECT_EQ(skipped, 3 * (records + 1));
  EXPECT_EQ(skipper.line(), records + 1);
}

// The limit applies to a field's text as the rules give it: an unquoted field's
// blanks and tabs in front and blanks behind, NULs and dropped LFs do not count;
// a quoted field's blanks do. A longer text keeps one character more than the
// limit. The one-pass reading and the byte-by-byte rules (a buffer of 7) agree.
TEST_F(ListFieldReaderTest, FieldsLongerThanTheLimit) {
  const std::size_t limit = kMaxTextLength;
  const std::string a(limit, 'a');
  const std::string blanks(5000, ' ');
  const struct {
    const char* name;
    std::string content;
    std::string text;
    bool cut;
  } cases[] = {
      {"unquoted at the limit", a + ",next\r\n", a, false},
      {"unquoted over it", a + "b,next\r\n", a + "b", true},
      {"unquoted, trimmed to the limit", "\t" + blanks + a + blanks + ",next\r\n", a, false},
      {"unquoted, NULs and an LF dropped",
       "a" + std::string(9000, '\0') + "\n" + a.substr(1) + ",next\r\n", a, false},
      {"quoted at the limit", "\"" + a + "\",next\r\n", a, false},
      {"quoted blanks count", "\"" + a + " \",next\r\n", a + " ", true},
      {"a million characters", std::string(1'000'000, 'm') + ",next\r\n",
       std::string(limit + 1, 'm'), true},
  };
  for (const auto& c : cases) {
    for (const std::size_t size : {ListFieldReader::kBufferSize, std::size_t{7}}) {
      ListFieldReader reader = reader_of(c.content, size);
      ListField field;
      ASSERT_TRUE(reader.read_field(field)) << c.name;
      EXPECT_EQ(field.text, c.text) << c.name << ", buffer " << size;
      EXPECT_EQ(field.cut, c.cut) << c.name << ", buffer " << size;
      ASSERT_TRUE(reader.read_field(field)) << c.name;
      EXPECT_EQ(field.text, "next") << c.name << ", buffer " << size;
      EXPECT_FALSE(field.cut);
      EXPECT_TRUE(reader.at_end()) << c.name;
    }
  }
}

TEST_F(ListFieldReaderTest, CutFieldsAreRefusedWhereFieldsAreUsedAsTheyStand) {
  const std::string content = "ok,\"" + std::string(kMaxTextLength, 'b') + "\"\r\nc," +
                              std::string(kMaxTextLength + 1, 'd') + "\r\n";
  ListFieldReader reader = reader_of(content);
  ListRecord record;
  reader.read_whole_record(2, record);
  reader.refuse_cut_fields(record);  // nothing cut
  reader.read_whole_record(2, record);
  try {
    reader.refuse_cut_fields(record);
    ADD_FAILURE() << "a cut field was taken";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.console_line(), "Tolvane: Path/File access error: " + dir_ + "/list line 2");
  }
}

// Everything the reader tells about a file, field by field, in one text.
std::string read_all(ListFieldReader& reader) {
  std::ostringstream out;
  ListField field;
  while (!reader.at_end()) {
    if (!reader.read_field(field)) {
      out << "cut short at " << field.line;
      break;
    }
    out << "[" << field.text << "] " << field.line << " " << static_cast<int>(field.end) << " "
        << field.quoted << " @" << field.text_begin << "-" << field.text_end << "\n";
  }
  out << "end at " << reader.line();
  return out.str();
}

// The one-pass reading of whole fields in the buffer and the byte-by-byte rules
// must agree: a tiny buffer leaves almost every field to the byte-by-byte rules.
TEST_F(ListFieldReaderTest, BufferSizeChangesNothing) {
  const std::string alphabet(
      "\"\",,  \t\r\n\r\n\0\x1a"
      "ab12",
      16);
  std::mt19937 random(20240229);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 40);
  for (int i = 0; i < 400; ++i) {
    std::string content;
    for (std::size_t n = length(random); n > 0; --n) {
      // Ctrl-Z rarely, so that most files are read well past their start.
      const char c = alphabet[pick(random)];
      if (c == '\x1a' && pick(random) % 4 != 0)
        continue;
      content += c;
    }
    ListFieldReader whole = reader_of(content);
    const std::string expected = read_all(whole);
    for (const std::size_t size : {1U, 2U, 3U, 7U}) {
      ListFieldReader small = reader_of(content, size);
      ASSERT_EQ(read_all(small), expected)
          << "buffer " << size << ", content " << ::testing::PrintToString(content);
    }
  }
}

// The reader and the reference reader give the same answers, on
// every scanner path the processor runs, over random lists of the bytes the rules
// care about, blanks, tabs, text and long runs, with buffers that put block and
// refill boundaries everywhere, read by random mixes of the reading calls.
TEST_F(ListFieldReaderTest, SameAnswersAsTheReferenceReader) {
  const test_support::ScanPathRestorer restorer;
  std::mt19937 random(20250611);
  const std::string path = dir_ + "/list";
  for (int round = 0; round < 150; ++round) {
    std::string tokens;
    for (std::size_t n = random() % 120; n > 0; --n)
      tokens.push_back(static_cast<char>(random() % 256));
    std::string steps;
    for (std::size_t n = random() % 6; n > 0; --n)
      steps.push_back(static_cast<char>(random() % 256));
    const std::string content = test_support::list_from_tokens(tokens);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    for (const ScanPath scan_path : runnable_scan_paths()) {
      ASSERT_TRUE(pick_scan_path_for_testing(scan_path));
      for (const std::size_t size : {1U, 5U, 63U, 64U, 65U, 200U, 0U}) {
        ASSERT_EQ(test_support::first_difference(path, size, size == 0 ? 7 : size, steps), "")
            << "tokens " << ::testing::PrintToString(tokens) << ", steps "
            << ::testing::PrintToString(steps);
      }
    }
  }
}

// find_record in every form a list may hold its records in: the reader finds
// what the reference finds, with the same line and the reader's line after it,
// over lists short and long, read whole and through buffers that cut records
// anywhere; where the form keeps one record a line, the wanted record is found
// on its own line (its near misses, a changed character and a trailing blank,
// are not it unless the form trims that blank).
TEST_F(ListFieldReaderTest, FindRecordInEveryForm) {
  using test_support::kWanted;
  using test_support::RecordForm;
  const test_support::ScanPathRestorer restorer;
  const std::string path = dir_ + "/list";
  const std::string find_only(1, static_cast<char>(test_support::Step::kFindRecord));
  const std::string find_with_quotes(1, static_cast<char>(test_support::Step::kFindWithQuotes));
  for (unsigned f = 0; f < static_cast<unsigned>(RecordForm::kCount); ++f) {
    const auto form = static_cast<RecordForm>(f);
    SCOPED_TRACE(::testing::PrintToString(test_support::record_in_form(form, "N", "NAME")));
    const bool trims = form == RecordForm::kUnquotedCrLf || form == RecordForm::kUnquotedLf ||
                       form == RecordForm::kUnquotedLoneCr || form == RecordForm::kUnquotedTrimmed;
    const bool runs_together = form == RecordForm::kQuotedLf || form == RecordForm::kUnquotedLf ||
                               form == RecordForm::kUnquotedLfCrLf;
    for (const std::size_t records : {4U, 3000U}) {
      std::string near(kWanted);
      near[4] = 'x';
      std::string content;
      for (std::size_t i = 1; i < records; ++i) {
        const std::string other = "3" + std::to_string(100 + i % 900) + "-555-0000";
        // Some names long enough that a record ends past 64 bytes of its start.
        content += test_support::record_in_form(
            form, i % 2 ? near : other,
            i % 7 == 3 ? std::string(40 + i % 40, 'N') : std::string("JOHN DOE"));
      }
      content += test_support::record_in_form(form, std::string(kWanted) + " ", "NEAR");
      content += test_support::record_in_form(form, kWanted, "WANTED");
      std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
      if (!runs_together) {
        ListFieldReader reader(open_for_reading(path));
        EXPECT_EQ(reader.find_record(kWanted, 3), trims ? records : records + 1) << records;
      }
      if (form == RecordForm::kQuotedLf) {
        // Each record after the first begins with the LF that ends the line
        // before, and its first field is unquoted, its quotes part of its text.
        ListFieldReader reader(open_for_reading(path));
        EXPECT_EQ(reader.find_record(test_support::kWantedWithQuotes, 3), records) << records;
      }
      for (const ScanPath scan_path : runnable_scan_paths()) {
        ASSERT_TRUE(pick_scan_path_for_testing(scan_path));
        for (const std::size_t size : {0U, 7U, 64U, 333U, 4096U}) {
          for (const std::string& steps : {find_only, find_with_quotes}) {
            ASSERT_EQ(test_support::first_difference(path, size, size == 0 ? 4096 : size, steps),
                      "")
                << records << " records";
          }
        }
      }
    }
  }
  // An unquoted first field of several runs (an LF dropped inside it, with a
  // CR after it) is compared whole, trimmed, also with more runs than the
  // whole-record step holds; the lines are those of the rules.
  struct Odd {
    std::string content;
    std::size_t line;
  };
  for (const Odd& odd : {
           Odd{"a,b,c\r\n212-555-\n1234,A,B\r\n", 2},
           Odd{"a,b,c\r\n \t212-\n\r555-1234 \n ,A,B\r\n", 2},
           Odd{"a,b,c\r\n\n\r\n212-555-1234,A,B\r\n", 2},
           Odd{"a,b,c\r\n212-555-\n1234x,A,B\r\n\"212-555-1234\",A,B\r\n", 4},
           Odd{"a,b,c\r\n21\n2-5\n55-\n1234,A,B\r\n", 2},
           Odd{"a,b,c\r\n2\n1\n2-\n555-\n1234 \n ,A,B\r\n", 2},
           // Unquoted fields between quoted ones on one line.
           Odd{"a,b,c\r\n\"Z\",b\",x\",\"c\"\r\n\"Q\",\"R\"\r\n\"212-555-1234\",\"A\",\"B\"\r\n",
               4},
       }) {
    SCOPED_TRACE(::testing::PrintToString(odd.content));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << odd.content;
    ListFieldReader reader(open_for_reading(path));
    EXPECT_EQ(reader.find_record(kWanted, 3), odd.line);
    EXPECT_EQ(test_support::first_difference(path, 0, 3, find_only), "");
  }
  // Records that begin with the LF after a closing quote: their unquoted first
  // field is compared whole, with its quotes, trimmed, and ends at the first
  // comma, also one between its quotes.
  for (const Odd& odd : {
           Odd{"\"a\",\"b\",\"c\"\n\"212-555-1234\",\"A\",\"B\"\n", 1},
           Odd{"\"a\",\"b\",\"c\"\n\"x\",\"A\",\"B\"\n\"212-555-1234\" ,\"A\",\"B\"\n", 2},
           Odd{"\"a\",\"b\",\"c\"\n \"212-555-1234\",\"A\",\"B\"\n", 1},
           Odd{"\"a\",\"b\",\"c\"\n\"212-555-1234\"x,\"A\",\"B\"\n\"212-555-1234\",\"A\",\"B\"\n",
               2},
           Odd{"\"a\",\"b\",\"c\"\n\"212,555-1234\",\"A\",\"B\"\n\"Q\",\"R\"\n"
               "\"212-555-1234\",\"A\",\"B\"\n",
               3},
           Odd{"\"a\",\"b\",\"c\"\n\"Z\",b\",x\",\"c\"\n\"Q\",\"R\"\n\"212-555-1234\",\"A\","
               "\"B\"\n",
               3},
       }) {
    SCOPED_TRACE(::testing::PrintToString(odd.content));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << odd.content;
    ListFieldReader reader(open_for_reading(path));
    EXPECT_EQ(reader.find_record(test_support::kWantedWithQuotes, 3), odd.line);
    for (const std::size_t size : {0U, 3U})
      EXPECT_EQ(test_support::first_difference(path, size, 3, find_with_quotes), "");
  }
}

}  // namespace
}  // namespace tolvane
