// Checks of the door directory's text files and lists.
#include "list_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/text.h"
#include "common/text_lines.h"
#include "door/door_text.h"
#include "door/front_screens.h"
#include "door/phone_number.h"
#include "file_scan.h"
#include "port_checks.h"
#include "verify/dial_string.h"
#include "verify/list_field_reader.h"
#include "verify/verified_record.h"

namespace tolvane::check {

namespace {

constexpr std::size_t kStorePositions = TextLineStore::kPositions;
// The most records of zelkal and zelktime, and zelknal patterns, kept for the
// checks across the lists, and the longest field kept: beyond them the lists
// are still checked record by record, but not against each other.
constexpr std::size_t kMostKeptRecords = 10000;
constexpr std::size_t kLongestKeptField = 4096;

// When the door opens each file, and so when a fault of it ends the door.
const std::map<std::string, std::string, std::less<>> kWhenOpened = {
    {"welcome", "the door ends at start-up"},
    {"zelktext", "the door ends when the caller chooses to continue"},
    {"zelknal", "the door ends when it screens a number"},
    {"zelkal", "the door ends when it screens a number"},
    {"zelktime", "the door ends when it screens a number"},
    {"zelkver", "the door ends when it screens a number"},
};

const char* const kZelkverWritten =
    " at the commit of each verification, before anything is written";

const char* const kEndsInRecord = "the door ends with \"Input past end of file\" ";

// When the door reads a comma list to its end.
const std::map<std::string, std::string, std::less<>> kWhenReadToEnd = {
    {"zelkal", "whenever no rule before it is chosen for a number"},
    {"zelktime", "whenever the rules' tries read that far"},
    {"zelkver", "at every screening that reaches zelkver, for every number a rule is chosen for"},
};

const char* const kToCrLf = "; fix: convert the line ends to CR LF, as with unix2dos ";

// ---- Raw bytes ------------------------------------------------------------

std::string bare_lf_message(const RawScan& scan, const std::string& lf_effect,
                            const std::string& path) {
  std::string message = "line ends with a bare LF (no CR): " + lf_effect;
  if (scan.bare_lf > 1)
    message += " (" + plural(scan.bare_lf, "bare LF line end") + " in the file)";
  return message + kToCrLf + path;
}

// What text after a Ctrl-Z costs, which the door never reads.
enum class AfterMark {
  kUnread,      // it holds what the door needs (records, lines it shows): an error
  kCutOff,      // the door's next append cuts the file at the mark: an error
  kNotes,       // it holds nothing the door needs: a warning
  kNothingSaid  // the welcome text: the door shows what comes before
};

// Reports text after a Ctrl-Z, which the door never reads.
void report_text_after_mark(const std::string& path, const RawScan& scan, CheckReport& report,
                            AfterMark after_mark = AfterMark::kUnread) {
  if (scan.mark_offset && scan.text_after_mark > 0 && after_mark != AfterMark::kNothingSaid) {
    const std::string head = "a Ctrl-Z (end-of-file mark) ends the file here for the door: the " +
                             plural(scan.text_after_mark, "character") + " after it are ";
    const std::string fix = "; fix: delete the Ctrl-Z (shown as ^Z in an editor) on line " +
                            std::to_string(scan.mark_line);
    if (after_mark == AfterMark::kNotes) {
      report.warning(path, scan.mark_line,
                     head + "never read, and hold nothing the door shows" + fix);
      return;
    }
    report.error(path, scan.mark_line,
                 head +
                     (after_mark == AfterMark::kCutOff
                          ? "never read, and the door's next append cuts the file at the Ctrl-Z, "
                            "so they are lost"
                          : "never read") +
                     fix);
  }
}

// Opens a file of the door directory; reports and gives nothing when the door
// could not open it. `written`: the door appends to it as well.
std::optional<File> open_door_file(const std::string& path, const std::string& name,
                                   CheckContext& ctx, bool written = false) {
  const std::string& when = kWhenOpened.at(name);
  bool refusal_told = false;
  if (!refused_kind(path, FileKinds::kRegularOnly) && ::access(path.c_str(), F_OK) == 0) {
    if (const auto refusal = refused_access(ctx, path, true, written)) {
      if (!refusal->told)
        ctx.report.error(
            path, 0,
            refusal->words + " this file: " +
                (refusal->read_refused
                     ? when + " with " + quoted(refusal->door_text)
                     : "the door ends with " + quoted(refusal->door_text) + kZelkverWritten) +
                refusal->fix);
      refusal_told = true;
      if (refusal->read_refused && !ctx.access.other_account())
        return std::nullopt;
    }
  }
  try {
    return open_for_reading(path);
  } catch (const FatalError& error) {
    if (refusal_told && error.text() == error_text::kPermissionDenied)
      return std::nullopt;
    std::string what = "cannot be opened";
    if (error.text() == error_text::kFileNotFound) {
      what = "does not exist";
    } else if (const auto kind = refused_kind(path, FileKinds::kRegularOnly)) {
      what = not_a_plain_file(*kind);
    }
    const std::string directory = directory_of(path);
    const bool unlisted = error.text() == error_text::kFileNotFound &&
                          ctx.access.check(directory, R_OK) != 0 &&
                          ctx.access.check(directory, X_OK) == 0;
    if (unlisted) {
      // The door finds another letter case only by listing the directory: the
      // directory is what to change, named once for all its files.
      if (ctx.unenterable_told.insert(directory + "/ (listed)").second) {
        struct stat st {};
        const std::string mode = ::stat(directory.c_str(), &st) == 0
                                     ? " (mode " + octal_mode(st.st_mode) + ")"
                                     : std::string();
        ctx.report.error(
            directory, 0,
            "the door's account " + ctx.access.name() + " cannot list this directory" + mode +
                ": the door finds each of its files only as its name is written, never in "
                "another letter case (WELCOME for welcome), and ends with \"File not found\" " +
                "at the first one it does not find; fix: name the door's files in lower case, or " +
                "let " + ctx.access.name() + " list the directory (chmod o+r " + directory + ")");
      }
      return std::nullopt;
    }
    ctx.report.error(path, 0,
                     what + ": " + when + " with " + quoted(error.text()) + "; fix: " +
                         (error.text() == error_text::kFileNotFound
                              ? "create " + name + " in the door directory of line 1"
                              : "make " + name + " a plain text file in the door directory"));
    return std::nullopt;
  }
}

// Runs one file's check; a read error on the way is what the door would meet
// too, and is reported as such.
void guarded(const std::string& path, CheckReport& report, const std::function<void()>& check) {
  try {
    check();
  } catch (const FatalError& error) {
    report.error(path, 0,
                 "cannot be read: the door ends with " + quoted(error.text()) +
                     "; fix: restore the file from a backup, or write it anew");
  }
}

// A file of the door directory opened as the door opens it, and what its raw
// bytes tell.
struct ScannedFile {
  File file;
  RawScan scan;
};

// What a bare LF does to a file, and how grave that is.
struct BareLf {
  Severity severity = Severity::kError;
  std::string effect;
};

// The beginning of every file's check: opens the file as open_door_file does
// (`written`: the door appends to it too, under its lock, which the scan takes
// as well so that a node appending is never seen half-way) and scans its raw
// bytes. Gives nothing when the door could not open it.
std::optional<ScannedFile> open_scanned(const std::string& path, const std::string& name,
                                        CheckContext& ctx, bool written = false) {
  auto file = open_door_file(path, name, ctx, written);
  if (!file)
    return std::nullopt;
  if (written)
    lock_for_reading(ctx.platform, *file);
  RawScan scan = scan_raw(*file, SignalCheck(ctx.platform));
  return ScannedFile{std::move(*file), scan};
}

// What to do about CR CR LF line ends.
std::string cr_cr_lf_fix(const std::string& path) {
  return "the line ends are CR CR LF, as line ends converted to CR LF twice leave: convert them "
         "back to CR LF, as with sed -i 's/\\r\\r$/\\r/' " +
         path;
}

// Reports what the raw bytes show: a bare LF (when `lf` says what it does; the
// comma lists tell it as they read), text after a Ctrl-Z, and, at `severity`, a
// UTF-8 byte-order mark and CR CR LF line ends. `shown`: the file is text the
// caller sees.
void report_raw(const std::string& path, const RawScan& scan, const std::optional<BareLf>& lf,
                CheckReport& report, Severity severity = Severity::kError, bool shown = false,
                AfterMark after_mark = AfterMark::kUnread) {
  if (scan.wide) {
    // One line for the file: the door drops the NULs between its characters.
    const std::string family = scan.wide->encoding.substr(0, 6);
    const std::string fix = "; fix: convert it to the PC character set, as with iconv -f " +
                            scan.wide->encoding + " -t CP437 " + path + " > " + path +
                            ".new && mv " + path + ".new " + path;
    if (scan.wide->mark.empty()) {
      report.warning(path, 1,
                     "the file is written in " + family +
                         ": the door drops the NULs between its characters, so it reads the text "
                         "as written only while every character is ASCII (any other becomes "
                         "another character)" +
                         fix);
    } else {
      report.add({path, 1, severity,
                  "the file is written in " + family + " (it begins with the byte-order mark " +
                      scan.wide->mark + "): the door drops the NULs between its characters, but " +
                      (shown ? "the caller sees the mark's bytes before the first line"
                             : "reads the mark as part of the first record, so that record never "
                               "matches") +
                      fix});
    }
    return;
  }
  if (lf && scan.bare_lf > 0) {
    report.add(
        {path, scan.first_bare_lf_line, lf->severity, bare_lf_message(scan, lf->effect, path)});
  }
  if (scan.byte_order_mark) {
    report.add({path, 1, severity,
                std::string("the file begins with a UTF-8 byte-order mark (the bytes EF BB BF), ") +
                    (shown ? "which the caller sees as " +
                                 display_quoted("\xEF\xBB\xBF", 3, report.form()) +
                                 " before the first line"
                           : "which the door reads as part of the first record, so that record "
                             "never matches") +
                    "; fix: save the file without the mark, as with sed -i "
                    "'1s/^\\xEF\\xBB\\xBF//' " +
                    path});
  }
  // In the lists an empty line is judged where it stands, as the empty line
  // that the CR CR LF leaves; zelknal passes empty lines over.
  if (scan.cr_cr_lf > 0 && shown) {
    report.add({path, scan.first_cr_cr_lf_line, severity,
                "line ends with CR CR LF, as line ends converted to CR LF twice do: the door "
                "reads an empty line after each such line (" +
                    plural(scan.cr_cr_lf, "such line end") +
                    " in the file), and the text moves "
                    "down" +
                    "; fix: convert the line ends back to CR LF, as with sed -i "
                    "'s/\\r\\r$/\\r/' " +
                    path});
  }
  report_text_after_mark(path, scan, report, after_mark);
}

// ---- Line files -----------------------------------------------------------

// What reading a text file's lines found: how many lines, and the lines longer
// than the door keeps (the first of them, and how many).
struct LineCount {
  std::size_t lines = 0;
  std::size_t long_lines = 0;
  std::size_t first_long_line = 0;
};

// Reads every line of a text file as the door does, keeping `keep` bytes of
// each; counts the lines and the long ones and calls `on_line` with each.
LineCount read_lines(File file, SignalCheck signals, std::size_t keep,
                     const std::function<void(const BoundedLine&)>& on_line) {
  ByteReader reader(std::move(file), signals);
  LineCount count;
  while (!reader.at_end()) {
    const BoundedLine line = read_bounded_line(reader, keep);
    ++count.lines;
    if (line.length > kMaxTextLength && count.long_lines++ == 0)
      count.first_long_line = line.line;
    if (on_line)
      on_line(line);
  }
  return count;
}

// Reports the lines longer than the door keeps; `effect` says what the door
// shows of them.
void report_long_lines(const std::string& path, const LineCount& count, const std::string& effect,
                       CheckReport& report) {
  if (count.long_lines == 0)
    return;
  std::string message =
      "line is longer than " + std::to_string(kMaxTextLength) + " characters: " + effect;
  if (count.long_lines > 1)
    message += " (" + plural(count.long_lines, "such line") + " in the file)";
  report.warning(path, count.first_long_line,
                 message + "; fix: split line " + std::to_string(count.first_long_line) +
                     " into lines of at most " + std::to_string(kMaxTextLength) + " characters");
}

// The line that holds the first character of three or more bytes, as the
// door's console shows it.
struct Utf8Sample {
  std::size_t wanted = 0;  // its physical line
  std::optional<BoundedLine> line;
  void offer(const BoundedLine& l) {
    if (wanted > 0 && l.line <= wanted)
      line = l;
  }
};

void report_utf8(const std::string& path, const RawScan& scan, const Utf8Sample& sample,
                 CheckReport& report) {
  if (!written_in_utf8(scan) || !sample.line)
    return;
  report.warning(path, scan.first_long_utf8_line,
                 "the file is written in UTF-8, but the door shows its text as code page 437: "
                 "each character of 3 or more bytes reaches the caller as that many PC "
                 "characters (this line shows as " +
                     display_quoted(sample.line->head, sample.line->length, report.form()) +
                     "); fix: convert it with iconv -f UTF-8 -t CP437 (sysop guide, section 3)");
}

void check_welcome(const std::string& path, CheckContext& ctx) {
  auto opened = open_scanned(path, "welcome", ctx);
  if (!opened)
    return;
  CheckReport& report = ctx.report;
  const RawScan& scan = opened->scan;
  report_raw(path, scan,
             BareLf{Severity::kWarning,
                    "the door shows the lines around it as one, and the caller's screen steps "
                    "down without returning to the left"},
             report, Severity::kWarning, true, AfterMark::kNothingSaid);
  Utf8Sample sample{scan.first_long_utf8_line, {}};
  const LineCount lines = read_lines(std::move(opened->file), SignalCheck(ctx.platform),
                                     kQuoteBound, [&](const BoundedLine& l) { sample.offer(l); });
  const std::size_t count = lines.lines;
  report_long_lines(
      path, lines,
      "the door shows its first " + std::to_string(kMaxTextLength) + " and drops the rest", report);
  report_utf8(path, scan, sample, report);
  if (count > kStorePositions) {
    report.warning(path, 0,
                   "the welcome text has " + plural(count, "line") + ", more than the " +
                       std::to_string(kStorePositions) +
                       " text positions: the door shows every line (lines past " +
                       std::to_string(FrontScreens::kLinesBeforePause) +
                       " after the pause) and keeps the first " + std::to_string(kStorePositions) +
                       " for the door text lines; fix: shorten the welcome text to " +
                       std::to_string(kStorePositions) + " lines");
  }
}

void check_zelktext(const std::string& path, CheckContext& ctx) {
  auto opened = open_scanned(path, "zelktext", ctx);
  if (!opened)
    return;
  CheckReport& report = ctx.report;
  const RawScan& scan = opened->scan;
  Utf8Sample sample{scan.first_long_utf8_line, {}};
  const LineCount lines = read_lines(std::move(opened->file), SignalCheck(ctx.platform),
                                     kQuoteBound, [&](const BoundedLine& l) { sample.offer(l); });
  const std::size_t count = lines.lines;
  report_long_lines(
      path, lines,
      "the door keeps its first " + std::to_string(kMaxTextLength) + " and drops the rest", report);
  const std::string last_shown = std::to_string(DoorText::kLastShownLine);
  const bool too_few = count < DoorText::kLastShownLine;
  // Lines that run together are what leaves the file short: one message.
  std::string effect =
      "the door reads the lines around it as one, and every later door text line moves up to "
      "the wrong number";
  if (too_few)
    effect += ", so the file has " + plural(count, "line") + " for the door, fewer than the " +
              last_shown + " it shows";
  // Text after a Ctrl-Z that ends the file before line 28 holds lines the door
  // shows; past line 28 it holds only notes.
  const bool cut_by_mark = too_few && scan.mark_offset && scan.text_after_mark > 0;
  report_raw(path, scan, BareLf{Severity::kError, effect}, report, Severity::kError, true,
             too_few ? AfterMark::kUnread : AfterMark::kNotes);
  report_utf8(path, scan, sample, report);
  if (too_few && scan.bare_lf == 0 && !cut_by_mark) {
    const std::string missing =
        count + 1 == DoorText::kLastShownLine
            ? "line " + last_shown + " shows"
            : "lines " + std::to_string(count + 1) + " to " + last_shown + " show";
    report.warning(path, 0,
                   "zelktext has " + plural(count, "line") + ", fewer than the " + last_shown +
                       " the door shows: " + missing +
                       " what the welcome text left in their places (its own lines there, or "
                       "empty text); fix: give zelktext all " +
                       last_shown + " lines, empty ones where nothing is to be shown");
  } else if (count > kStorePositions) {
    report.warning(path, 0,
                   "zelktext has " + plural(count, "line") + ", more than the " +
                       std::to_string(kStorePositions) + " text positions: lines past " +
                       last_shown + " are never shown; fix: delete the lines past " + last_shown +
                       ", or move their text into the first " + last_shown);
  }
}

// ---- Patterns ---------------------------------------------------------------

// ---- Comma lists ----------------------------------------------------------

const char* const kShifted = ", and every later record is read with shifted fields";

std::string field_name(std::size_t i) {
  return "field " + std::to_string(i + 1);
}

// The first fault of a record that does not lie on one line of its own, as the
// door's format wants it; nothing when it does. `count` is the record's field
// count.
std::optional<Diagnostic> misalignment(const std::string& path, const ListRecord& record,
                                       std::size_t count, bool cr_cr_lf) {
  for (std::size_t i = 0; i < count; ++i) {
    const ListField& field = record.fields[i];
    const bool last = i + 1 == count;
    switch (field.end) {
      case FieldEnd::kComma:
        if (last) {
          return Diagnostic{path, record.line(), Severity::kError,
                            "record has more than " + std::to_string(count) +
                                " fields on its line: the extra fields begin the next record" +
                                kShifted + "; fix: put " + std::to_string(count) +
                                " fields on line " + std::to_string(record.line()) +
                                ", in double quotes where a field holds a comma"};
        }
        break;
      case FieldEnd::kCrLf:
      case FieldEnd::kLoneCr:
      case FieldEnd::kEndOfFile:
        if (!last) {
          if (i == 0 && field.text.empty() && !field.quoted) {
            return Diagnostic{path, field.line, Severity::kError,
                              std::string("empty line between records: the door reads it as an "
                                          "empty field") +
                                  kShifted +
                                  (cr_cr_lf ? "; fix: " + cr_cr_lf_fix(path)
                                            : "; fix: delete line " + std::to_string(field.line))};
          }
          return Diagnostic{path, record.line(), Severity::kError,
                            "record has only " + plural(i + 1, "field") + " on its line, " +
                                std::to_string(count) +
                                " needed: it spans lines, taking its other fields from the next "
                                "line" +
                                kShifted + "; fix: write all " + std::to_string(count) +
                                " fields of the record on line " + std::to_string(record.line())};
        }
        break;
      case FieldEnd::kUnclosedQuote:
        return Diagnostic{path, field.line, Severity::kError,
                          field_name(i) +
                              " opens a double quote that is never closed: the field runs to the "
                              "end of the file; fix: close the quote on line " +
                              std::to_string(field.line)};
      case FieldEnd::kQuoteThenOther:
        return Diagnostic{path, field.line, Severity::kError,
                          "text follows the closing quote of " + field_name(i) +
                              " without a comma: it begins another field" + kShifted +
                              "; fix: end the quote after the whole field on line " +
                              std::to_string(field.line)};
    }
  }
  return std::nullopt;
}

// Adds `more` to what a message tells, before its "; fix: " part.
void add_before_fix(std::string& message, const std::string& more) {
  const std::size_t fix = message.rfind("; fix: ");
  message.insert(fix == std::string::npos ? message.size() : fix, more);
}

// Reads a comma list record by record as the door does and calls `on_record`
// for each complete record while the records still lie one to a line, and
// before any bare LF. The first misplaced field and the first bare LF are each
// told once, with what they do to the rest of the file (the file ending inside
// a record). Gives whether the list was read whole: no structural fault, no
// bare LF.
//
// `trailing_empty`, when given, takes the line of an empty line (or blanks)
// after the last record instead of its message: whether the door reads that far
// is for the caller to judge.
bool read_list(File file, SignalCheck signals, std::size_t count, const std::string& path,
               const std::string& name, const RawScan& scan, const std::string& lf_effect,
               const std::function<void(const ListRecord&)>& on_record, CheckReport& report,
               std::optional<std::size_t>* trailing_empty = nullptr) {
  ListFieldReader reader(std::move(file), signals);
  ListRecord record;
  const std::size_t lf_line =
      scan.bare_lf > 0 ? scan.first_bare_lf_line : std::numeric_limits<std::size_t>::max();
  std::optional<Diagnostic> fault;
  std::optional<Diagnostic> lf_fault;
  if (scan.bare_lf > 0)
    lf_fault = Diagnostic{path, lf_line, Severity::kError, bare_lf_message(scan, lf_effect, path)};
  const std::string ends_in_record = kEndsInRecord + kWhenReadToEnd.at(name);
  bool whole = scan.bare_lf == 0;
  while (!reader.at_end()) {
    reader.read_record(count, record);
    // A record that reaches past the bare LF is read from lines run together.
    const bool past_lf = reader.line() > lf_line || record.line() >= lf_line;
    if (record.cut_short) {
      whole = false;
      const std::string in_record =
          "the file then ends inside a record" +
          (record.fields_read > 0 ? " (" + std::to_string(record.fields_read) + " of " +
                                        std::to_string(count) + " fields)"
                                  : std::string()) +
          ", and " + ends_in_record;
      if (fault) {
        add_before_fix(fault->message, "; " + in_record);
      } else if (past_lf) {
        add_before_fix(lf_fault->message, "; " + in_record);
      } else {
        const bool empty =
            std::all_of(record.fields.begin(),
                        record.fields.begin() + static_cast<std::ptrdiff_t>(record.fields_read),
                        [](const ListField& f) { return f.text.empty() && !f.quoted; });
        if (empty && trailing_empty != nullptr) {
          *trailing_empty = record.line();
          whole = scan.bare_lf == 0;
        } else if (empty) {
          report.error(path, record.line(),
                       std::string("empty line (or blanks) after the last record: the door "
                                   "reads it as the start of another record, and ") +
                           ends_in_record + "; fix: delete the empty last line " +
                           std::to_string(record.line()));
        } else {
          report.error(path, record.line(),
                       "the file ends inside a record (" + std::to_string(record.fields_read) +
                           " of " + std::to_string(count) +
                           " fields): its field count is not a multiple of " +
                           std::to_string(count) + ", and " + ends_in_record +
                           "; fix: complete the last record's " + std::to_string(count) +
                           " fields on line " + std::to_string(record.line()) + ", or delete it");
        }
      }
      break;
    }
    if (fault || past_lf)
      continue;
    if (auto misplaced = misalignment(path, record, count, scan.cr_cr_lf > 0)) {
      fault = std::move(misplaced);
      whole = false;
      continue;
    }
    if (on_record)
      on_record(record);
  }
  if (fault)
    report.add(std::move(*fault));
  if (lf_fault)
    report.add(std::move(*lf_fault));
  return whole;
}

// Opens a comma list of `count` fields a record and reads it as `read_list`
// does. Gives nothing when it cannot be opened; else whether it was read whole.
std::optional<bool> check_list_file(const std::string& path, const std::string& name,
                                    std::size_t count, const std::string& lf_effect,
                                    const std::function<void(const ListRecord&)>& on_record,
                                    CheckContext& ctx, std::optional<std::size_t>* trailing_empty,
                                    std::string* trailing_fix) {
  auto opened = open_scanned(path, name, ctx);
  if (!opened)
    return std::nullopt;
  report_raw(path, opened->scan, std::nullopt, ctx.report);
  const bool whole =
      read_list(std::move(opened->file), SignalCheck(ctx.platform), count, path, name, opened->scan,
                lf_effect, on_record, ctx.report, trailing_empty);
  if (*trailing_empty && opened->scan.cr_cr_lf > 0)
    *trailing_fix = cr_cr_lf_fix(path);
  return whole;
}

bool fields_kept(const ListRecord& record, std::size_t count) {
  return std::all_of(record.fields.begin(),
                     record.fields.begin() + static_cast<std::ptrdiff_t>(count),
                     [](const ListField& f) { return f.text.size() <= kLongestKeptField; });
}

// ---- zelknal --------------------------------------------------------------

// Takes one line of zelknal: reports a pattern that never blocks or blocks
// every number, and keeps the pattern for the checks across the lists.
void take_pattern(const std::string& path, const BoundedLine& line, BlockedPatterns& blocked,
                  CheckReport& report) {
  if (line.length == 0)
    return;
  // Lines run together by a bare LF are told in the bare-LF message; what the sysop wrote
  // before the LF is judged as written.
  const std::string_view written =
      line.first_lf
          ? std::string_view(line.head).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                      *line.first_lf, line.head.size())))
          : std::string_view(line.head);
  const std::uint64_t written_length = line.first_lf ? *line.first_lf : line.length;
  if (written_length == 0)
    return;
  const std::string problem = pattern_problem(written);
  if (!problem.empty()) {
    report.error(path, line.line,
                 "pattern " + quoted(written, written_length) + " " + problem +
                     ": it never blocks anything; fix: write the pattern on line " +
                     std::to_string(line.line) +
                     " as AAA-PPP-SSSS, a digit or ? at each place of a digit");
    return;
  }
  if (matches_every_number(line.head)) {
    report.error(path, line.line,
                 "pattern " + quoted(line.head, line.length) +
                     " blocks every number: no caller can ever be verified; fix: delete line " +
                     std::to_string(line.line) + ", or give it the digits it is meant to block");
    blocked.every_number = true;
  }
  if (blocked.patterns.size() < kMostKeptRecords) {
    blocked.patterns.push_back(line.head.substr(0, kPatternWidth));
  } else {
    blocked.whole = false;
  }
}

void check_zelknal(const std::string& path, BlockedPatterns& blocked, CheckContext& ctx) {
  auto opened = open_scanned(path, "zelknal", ctx);
  if (!opened) {
    blocked.whole = false;
    return;
  }
  report_raw(path, opened->scan,
             BareLf{Severity::kError,
                    "the door reads the lines around it as one pattern, so the later of them "
                    "never blocks anything"},
             ctx.report);
  // A wide text's mark spoils the first pattern, which was told with the file.
  const bool marked = opened->scan.wide && !opened->scan.wide->mark.empty();
  read_lines(std::move(opened->file), SignalCheck(ctx.platform), kQuoteBound,
             [&](const BoundedLine& line) {
               if (!marked || line.line > 1)
                 take_pattern(path, line, blocked, ctx.report);
             });
}

// ---- zelkal and zelktime --------------------------------------------------

// The dial rules as zelkal is read: the rules kept, whether every rule was
// kept, and how many records were read.
struct RuleReading {
  RuleSet set;
  bool kept = true;
  std::size_t records = 0;
};

// Takes one record of zelkal: reports what keeps the rule from applying or its
// dial string from being sent as written, and keeps the rule for the checks
// across the lists.
void take_rule(const std::string& path, const ListRecord& record, RuleReading& reading,
               CheckReport& report) {
  ++reading.records;
  DialRule rule{record.fields[0].text, record.fields[1].text, record.fields[2].text,
                record.fields[3].text, record.line()};
  for (std::size_t i = 0; i < 4; ++i) {
    if (record.fields[i].cut) {
      report.error(path, record.fields[i].line,
                   field_name(i) + " is longer than " + std::to_string(kMaxTextLength) +
                       " characters: the door ends with \"Path/File access error\" when it "
                       "reads this rule; fix: shorten " +
                       field_name(i) + " on line " + std::to_string(record.fields[i].line) +
                       " to at most " + std::to_string(kMaxTextLength) + " characters");
      // The door ends there, so the rules are not screened against each
      // other.
      reading.kept = false;
      return;
    }
  }
  bool usable = true;
  const std::string problem = pattern_problem(rule.pattern);
  // The byte-order mark of a UTF-16 or UTF-32 file (its NULs dropped) spoils
  // the first pattern: told once, with the file's encoding.
  const bool wide_mark = rule.line == 1 && (rule.pattern.rfind("\xFF\xFE", 0) == 0 ||
                                            rule.pattern.rfind("\xFE\xFF", 0) == 0);
  if (!problem.empty() && wide_mark) {
    usable = false;
  } else if (!problem.empty()) {
    report.error(path, rule.line,
                 "pattern " + quoted(rule.pattern) + " " + problem +
                     ": the rule never applies; fix: write the pattern on line " +
                     std::to_string(rule.line) +
                     " as AAA-PPP-SSSS, a digit or ? at each place of a digit");
    usable = false;
  }
  if (rule.long_distance != "Y" && rule.long_distance != "N") {
    report.error(path, rule.line,
                 "long-distance flag " + quoted(rule.long_distance) +
                     " is neither Y nor N (upper case): the rule never applies; fix: write Y or N "
                     "as field 2 on line " +
                     std::to_string(rule.line));
    usable = false;
  }
  if (!dial_template_usable(rule.dial_template)) {
    report.error(path, rule.line,
                 "dial template " + quoted(rule.dial_template) +
                     " cannot be filled: it needs \"%02\" and \"%003\" after its first two "
                     "characters, and the door refuses the callback; fix: write the template on "
                     "line " +
                     std::to_string(rule.line) + " as, for example, ATDT%01%02%003");
  } else if (upper_case(rule.dial_template.substr(0, 2)) != "AT") {
    report.warning(path, rule.line,
                   "dial template " + quoted(rule.dial_template) +
                       " does not begin with AT: the door drops its first two characters, " +
                       quoted(rule.dial_template.substr(0, 2)) +
                       ", and sends \"at\" with the rest; fix: begin the template on line " +
                       std::to_string(rule.line) + " with AT");
  }
  if (reading.set.rules.size() < kMostKeptRecords && fields_kept(record, 4)) {
    reading.set.rules.push_back(std::move(rule));
    reading.set.usable.push_back(usable);
  } else {
    reading.kept = false;
  }
}

std::optional<RuleSet> check_zelkal(const std::string& path, CheckContext& ctx) {
  RuleReading reading;
  const std::optional<bool> whole = check_list_file(
      path, "zelkal", 4, std::string("the door reads the lines around it as one") + kShifted,
      [&](const ListRecord& record) { take_rule(path, record, reading, ctx.report); }, ctx,
      &reading.set.trailing_empty_line, &reading.set.trailing_fix);
  if (!whole)
    return std::nullopt;
  reading.set.whole = *whole && reading.kept;
  if (*whole && reading.records == 0)
    ctx.report.error(path, 0,
                     "zelkal holds no dial rule: every number is refused; fix: write a rule for "
                     "each kind of number to call, such as ???-???-????,N,1,ATDT%01%02%003");
  return std::move(reading.set);
}

std::optional<WindowSet> check_zelktime(const std::string& path, CheckContext& ctx) {
  WindowSet set;
  bool kept = true;
  const std::optional<bool> whole = check_list_file(
      path, "zelktime", 3,
      "the door reads the lines around it as one, and every later window is read with "
      "shifted fields",
      [&](const ListRecord& record) {
        if (set.windows.size() < kMostKeptRecords && fields_kept(record, 3)) {
          set.windows.push_back(
              {record.fields[0].text, record.fields[1].text, record.fields[2].text, record.line()});
        } else {
          kept = false;
        }
      },
      ctx, &set.trailing_empty_line, &set.trailing_fix);
  if (!whole)
    return std::nullopt;
  set.whole = *whole && kept;
  return set;
}

// ---- zelkver --------------------------------------------------------------

void check_zelkver(const std::string& path, CheckContext& ctx) {
  auto opened = open_scanned(path, "zelkver", ctx, true);
  if (!opened)
    return;
  CheckReport& report = ctx.report;
  RawScan& scan = opened->scan;
  if (scan.mark_offset && *scan.mark_offset + kEndOfFileMarkScan < scan.size) {
    report.error(path, scan.mark_line,
                 "a Ctrl-Z (end-of-file mark) lies before the last " +
                     std::to_string(kEndOfFileMarkScan) +
                     " bytes: the door appends each verified number after it, where it is never "
                     "read, so those numbers can be verified again; fix: delete the Ctrl-Z on "
                     "line " +
                     std::to_string(scan.mark_line) + " while no node runs the door");
    scan.text_after_mark = 0;
  }
  report_raw(path, scan, std::nullopt, report, Severity::kError, false, AfterMark::kCutOff);
  read_list(
      std::move(opened->file), SignalCheck(ctx.platform), 3, path, "zelkver", scan,
      std::string("the door reads the lines around it as one") + kShifted,
      [&](const ListRecord& record) {
        const ListField& number = record.fields[0];
        // A record removed with tolvane-verified (hyphens) is meant never to match.
        if (!is_formatted_number(number.text) && !is_removed_number(number.text)) {
          report.error(path, record.line(),
                       "number " + quoted(number.text) +
                           " is not written AAA-PPP-SSSS: it never matches an entered number; fix: "
                           "write it as AAA-PPP-SSSS on line " +
                           std::to_string(record.line()));
        }
        if (!std::all_of(record.fields.begin(), record.fields.begin() + 3,
                         [](const ListField& f) { return f.quoted; })) {
          report.warning(path, record.line(),
                         "record is not three quoted fields, as the door writes them: a comma in "
                         "an unquoted field would shift every later record; fix: put each field "
                         "of line " +
                             std::to_string(record.line()) + " in double quotes");
        }
      },
      report);
}

}  // namespace

std::string pattern_problem(std::string_view pattern) {
  if (!pattern.empty() && pattern.front() == ' ')
    return "begins with a blank";
  if (pattern.size() < kPatternWidth) {
    return "has " + plural(pattern.size(), "character") + ", fewer than the " +
           std::to_string(kPatternWidth) + " compared";
  }
  for (std::size_t i = 0; i < kPatternWidth; ++i) {
    const char c = pattern[i];
    const bool fits = c == '?' || (i == 3 || i == 7 ? c == '-' : is_digit(c));
    if (!fits) {
      return "has " + quoted(std::string(1, c)) + " at position " + std::to_string(i + 1) +
             ", where a number (AAA-PPP-SSSS) has " + (i == 3 || i == 7 ? "a hyphen" : "a digit");
    }
  }
  return {};
}

bool matches_every_number(std::string_view pattern) {
  if (!pattern_problem(pattern).empty())
    return false;
  for (std::size_t i = 0; i < kPatternWidth; ++i) {
    if (i != 3 && i != 7 && pattern[i] != '?')
      return false;
  }
  return true;
}

void check_door_directory(CheckContext& ctx) {
  CheckReport& report = ctx.report;
  const std::string& welcome = ctx.door.welcome;
  const std::string directory = directory_of(welcome);
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    report.error(directory, 0,
                 "the door directory of configuration line 1 does not exist: the door ends at "
                 "start-up with \"Path not found\"; fix: create it with the door's files, or "
                 "change line 1 to the door directory");
    return;
  }
  const ScreeningPaths& paths = ctx.door.lists;
  guarded(welcome, report, [&] { check_welcome(welcome, ctx); });
  const std::string& zelktext = ctx.door.zelktext;
  guarded(zelktext, report, [&] { check_zelktext(zelktext, ctx); });
  BlockedPatterns blocked;
  guarded(paths.blocked, report, [&] { check_zelknal(paths.blocked, blocked, ctx); });
  std::optional<RuleSet> rules;
  guarded(paths.rules, report, [&] { rules = check_zelkal(paths.rules, ctx); });
  std::optional<WindowSet> windows;
  guarded(paths.windows, report, [&] { windows = check_zelktime(paths.windows, ctx); });
  if (windows) {
    check_windows(paths, rules ? &*rules : nullptr, *windows, blocked, ctx);
  } else {
    report_trailing_lines(paths, rules ? &*rules : nullptr, nullptr, ctx.report);
  }
  guarded(paths.verified, report, [&] { check_zelkver(paths.verified, ctx); });
}

}  // namespace tolvane::check
