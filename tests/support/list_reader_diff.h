// The door's list field reader and the reference reader side by side over one
// file: the same reading steps on both, every answer compared (the fields with
// their text, line, quoting, cut mark, end and file offsets, the records, the
// found records, the errors, the reader's line), over each stop-byte scanner
// path the processor runs. The reference finds stops a byte at a time and takes
// no whole-field or whole-record step. Used by the differential fuzz target and
// the reader's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/fatal_error.h"
#include "common/files.h"
#include "support/reference_list_reader.h"
#include "support/scan_path_label.h"
#include "verify/list_field_reader.h"
#include "verify/stop_scanner.h"

namespace tolvane::test_support {

// A list's bytes from tokens, one token a byte of `tokens`: the bytes the field
// rules care about, blanks, tabs, CR LF pairs, text (also bytes above 127), and
// runs of text long enough to cross 64-byte blocks, small buffers and the
// 4096-character limit of a field, and whole records of three fields, in each
// form a list may hold them (record_in_form), whose first is kWanted or text
// much like it.
inline constexpr std::string_view kWanted = "212-555-1234";
// kWanted with its quotes, as the text of an unquoted field that begins with a
// quote: the first field of each record after the first in a list of quoted
// fields whose lines end with a bare LF.
inline constexpr std::string_view kWantedWithQuotes = "\"212-555-1234\"";

// The forms of a record of three fields that lists are written in.
enum class RecordForm : std::uint8_t {
  kCommon,              // "n","name","date" CR LF
  kBlankBeforeComma,    // "n" ,"name" ,"date" CR LF
  kBlankAfterComma,     // "n", "name", "date" CR LF
  kBlanksBefore,        //   "n",  "name",  "date" CR LF
  kQuotedLf,            // "n","name","date" LF
  kUnquotedCrLf,        // n,name,date CR LF
  kUnquotedLf,          // n,name,date LF
  kLoneCr,              // "n","name","date" CR
  kUnquotedLoneCr,      // n,name,date CR
  kUnquotedTrimmed,     // TAB n ,name  , date  CR LF
  kBlankBeforeLineEnd,  // "n","name","date"  CR LF
  kUnquotedLfCrLf,      // n,name,date LF CR LF (a list whose line ends were changed twice)
  kCount,
};

inline std::string record_in_form(RecordForm form, std::string_view first, std::string_view name) {
  const std::string f(first);
  const std::string n(name);
  const std::string date = "01-02-2003";
  switch (form) {
    case RecordForm::kCommon:
    case RecordForm::kCount:
      break;
    case RecordForm::kBlankBeforeComma:
      return '"' + f + "\" ,\"" + n + "\" ,\"" + date + "\"\r\n";
    case RecordForm::kBlankAfterComma:
      return '"' + f + "\", \"" + n + "\", \"" + date + "\"\r\n";
    case RecordForm::kBlanksBefore:
      return "  \"" + f + "\",  \"" + n + "\",  \"" + date + "\"\r\n";
    case RecordForm::kQuotedLf:
      return '"' + f + "\",\"" + n + "\",\"" + date + "\"\n";
    case RecordForm::kUnquotedCrLf:
      return f + "," + n + "," + date + "\r\n";
    case RecordForm::kUnquotedLf:
      return f + "," + n + "," + date + "\n";
    case RecordForm::kLoneCr:
      return '"' + f + "\",\"" + n + "\",\"" + date + "\"\r";
    case RecordForm::kUnquotedLoneCr:
      return f + "," + n + "," + date + "\r";
    case RecordForm::kUnquotedTrimmed:
      return "\t" + f + " ," + n + "  , " + date + "  \r\n";
    case RecordForm::kUnquotedLfCrLf:
      return f + "," + n + "," + date + "\n\r\n";
    case RecordForm::kBlankBeforeLineEnd:
      return '"' + f + "\",\"" + n + "\",\"" + date + "\"  \r\n";
  }
  return '"' + f + "\",\"" + n + "\",\"" + date + "\"\r\n";
}

inline std::string list_from_tokens(std::string_view tokens) {
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto t = static_cast<unsigned char>(tokens[i]);
    // The byte after a run's token gives its length, when there is one.
    const auto next = [&] {
      return i + 1 < tokens.size() ? static_cast<unsigned char>(tokens[++i]) : 0U;
    };
    switch (t % 24) {
      case 0:
      case 1:
        out += '"';
        break;
      case 2:
      case 3:
        out += ',';
        break;
      case 4:
        out += '\r';
        break;
      case 5:
        out += '\n';
        break;
      case 6:
        out += "\r\n";
        break;
      case 7:
        out += '\0';
        break;
      case 8:
        out += '\x1a';
        break;
      case 9:
      case 10:
        out += ' ';
        break;
      case 11:
        out += '\t';
        break;
      case 12:
        out.append(1 + next() % 70, 'b');  // across 64-byte blocks
        break;
      case 13:
        out.append(kMaxTextLength - 4 + next() % 9, 'c');  // about the limit
        break;
      case 14:
        out.append(next() % 8, ' ');  // blanks trimmed, or a field of blanks
        break;
      case 15:
        out.append(static_cast<std::size_t>(next()) * 40, 'd');  // up to 10 KiB
        break;
      case 16: {  // a record of the common form, its first field kWanted or not
        const unsigned form = next();
        std::string first(kWanted);
        if (form % 4 == 1)
          first[form / 4 % first.size()] = 'x';
        else if (form % 4 == 2)
          first.resize(form / 4 % first.size());
        else if (form % 4 == 3)
          first += 'x';
        out += '"' + first + "\",\"" + std::string(form % 7, 'n') + "\",\"01-02-2003\"\r\n";
        break;
      }
      case 17: {  // a record in one of the forms, its first field kWanted or not
        const unsigned form = next();
        std::string first(kWanted);
        if (form % 4 == 1)
          first[form / 4 % first.size()] = 'x';
        else if (form % 4 == 2)
          first += ' ';  // trimmed when unquoted
        else if (form % 4 == 3)
          first.insert(form / 4 % first.size(), 1, '\n');  // dropped when unquoted
        out += record_in_form(
            static_cast<RecordForm>(form / 4 % static_cast<unsigned>(RecordForm::kCount)), first,
            std::string(form % 5, 'n'));
        break;
      }
      default:
        out += static_cast<char>(t < 128 ? 'a' + t % 26 : t);
        break;
    }
  }
  return out;
}

// One reading step, done alike on both readers.
enum class Step : std::uint8_t {
  kReadField,
  kSkipField,
  kReadRecord,      // three fields
  kWholeRecord,     // two fields, a record cut short an error
  kNextField,       // a field cut short an error
  kRefuseCut,       // a record of two fields, a cut field an error
  kFindRecord,      // records of three fields up to one whose first is kWanted
  kFindWithQuotes,  // the same up to one whose first is kWantedWithQuotes
  kCount,
};

inline std::string shown_bytes(std::string_view bytes) {
  std::string out;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 32 && c < 127 && c != '\\') {
      out.push_back(byte);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    }
  }
  return out;
}

inline std::string described(const ListField& f) {
  return "\"" + shown_bytes(f.text) + "\" line " + std::to_string(f.line) +
         (f.quoted ? " quoted" : "") + (f.cut ? " cut" : "") + " end " +
         std::to_string(static_cast<int>(f.end)) + " bytes " + std::to_string(f.text_begin) + "-" +
         std::to_string(f.text_end);
}

inline std::string described(const ListRecord& r) {
  std::string out = "record of " + std::to_string(r.fields_read) +
                    (r.cut_short ? " cut short" : "") + " end line " + std::to_string(r.end_line) +
                    " line " + std::to_string(r.line()) + ":";
  for (std::size_t i = 0; i < r.fields_read; ++i)
    out += " [" + described(r.fields[i]) + "]";
  return out;
}

// What one step gave on one reader, as text; the reader's field and record are
// kept between steps, as callers keep theirs.
template <typename Reader>
std::string do_step(Reader& reader, Step step, ListField& field, ListRecord& record) {
  std::string out;
  try {
    switch (step) {
      case Step::kReadField:
        out = reader.read_field(field) ? "field " : "none ";
        out += described(field);
        break;
      case Step::kSkipField:
        out = reader.skip_field() ? "skipped" : "none";
        break;
      case Step::kReadRecord:
        reader.read_record(3, record);
        out = described(record);
        break;
      case Step::kWholeRecord:
        reader.read_whole_record(2, record);
        out = described(record);
        break;
      case Step::kNextField:
        out = "text \"" + shown_bytes(reader.next_field()) + "\"";
        break;
      case Step::kRefuseCut:
        reader.read_record(2, record);
        out = described(record);
        reader.refuse_cut_fields(record);
        break;
      case Step::kFindRecord:
        out = "found at line " + std::to_string(reader.find_record(kWanted, 3));
        break;
      case Step::kFindWithQuotes:
        out = "found at line " + std::to_string(reader.find_record(kWantedWithQuotes, 3));
        break;
      case Step::kCount:
        break;
    }
  } catch (const FatalError& e) {
    out += " error " + e.console_line();
  }
  return out + " at line " + std::to_string(reader.line());
}

// Reads the file at `path` with the reader (through `buffer` bytes; 0 for its
// default) and the reference (through `reference_buffer`), taking the steps
// `steps` names in turn (each byte one step), until both are at the end; then
// once more a field and a record, which must find nothing. Gives "" when the two
// agreed on everything, else the first difference.
inline std::string first_difference(const std::string& path, std::size_t buffer,
                                    std::size_t reference_buffer, std::string_view steps) {
  ListFieldReader reader(open_for_reading(path),
                         buffer == 0 ? ListFieldReader::kBufferSize : buffer);
  ReferenceListReader reference(open_for_reading(path), reference_buffer == 0
                                                            ? ListFieldReader::kBufferSize
                                                            : reference_buffer);
  ListField field;
  ListField reference_field;
  ListRecord record;
  ListRecord reference_record;
  const std::string where = std::string(" (scanner ") + scan_path_label(current_scan_path()) +
                            ", buffer " + std::to_string(buffer) + "/" +
                            std::to_string(reference_buffer) + ")";
  const auto compare = [&](Step step, std::size_t n) -> std::string {
    const std::string a = do_step(reader, step, field, record);
    const std::string b = do_step(reference, step, reference_field, reference_record);
    if (a == b)
      return "";
    // The answers from a little before where they part (long texts made short).
    std::size_t same = 0;
    while (same < a.size() && same < b.size() && a[same] == b[same])
      ++same;
    const std::size_t from = same > 60 ? same - 60 : 0;
    return "step " + std::to_string(n) + " (" + std::to_string(static_cast<int>(step)) +
           "), from character " + std::to_string(from) + ": reader " + a.substr(from, 160) +
           "; reference " + b.substr(from, 160) + where;
  };
  for (std::size_t n = 0;; ++n) {
    const bool end = reader.at_end();
    if (end != reference.at_end())
      return "at_end " + std::to_string(end) + " at step " + std::to_string(n) + where;
    if (end)
      break;
    const auto step = steps.empty()
                          ? Step::kReadField
                          : static_cast<Step>(static_cast<unsigned char>(steps[n % steps.size()]) %
                                              static_cast<int>(Step::kCount));
    if (std::string d = compare(step, n); !d.empty())
      return d;
  }
  if (std::string d = compare(Step::kReadField, 0); !d.empty())
    return "after the end: " + d;
  if (std::string d = compare(Step::kReadRecord, 0); !d.empty())
    return "after the end: " + d;
  return "";
}

// Restores the scanner path readers use after a test has picked others.
class ScanPathRestorer {
 public:
  ScanPathRestorer() = default;
  ScanPathRestorer(const ScanPathRestorer&) = delete;
  ScanPathRestorer& operator=(const ScanPathRestorer&) = delete;
  ~ScanPathRestorer() { pick_scan_path_for_testing(saved_); }

 private:
  ScanPath saved_ = current_scan_path();
};

}  // namespace tolvane::test_support
