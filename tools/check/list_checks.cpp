// Checks of the door directory's text files and lists.
#include "list_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/text.h"
#include "common/text_lines.h"
#include "config_checks.h"
#include "door/door_text.h"
#include "door/front_screens.h"
#include "verify/dial_string.h"
#include "verify/list_field_reader.h"
#include "verify/verified_list.h"

namespace tolvane::check {

namespace {

constexpr std::size_t kStorePositions = TextLineStore::kPositions;
constexpr std::size_t kScanChunk = 64 * 1024;

// What the door does with a missing file, by file.
const std::map<std::string, std::string, std::less<>> kWhenMissing = {
    {"welcome", "the door ends at start-up"},
    {"zelktext", "the door ends when the caller chooses to continue"},
    {"zelknal", "the door ends when it screens a number"},
    {"zelkal", "the door ends when it screens a number"},
    {"zelktime", "the door ends when it screens a number"},
    {"zelkver", "the door ends when it screens a number"},
};

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// ---- Raw bytes ------------------------------------------------------------

// What only the bytes tell: bare LF line ends and a Ctrl-Z with text after it.
// Lines are counted as the readers count them (CR LF, a lone CR and a lone LF
// each end one); NULs are dropped, as the readers drop them.
struct RawScan {
  std::uint64_t size = 0;
  std::size_t bare_lf = 0;
  std::size_t first_bare_lf_line = 0;
  std::optional<std::uint64_t> mark_offset;
  std::size_t mark_line = 0;
  std::uint64_t text_after_mark = 0;  // bytes after the first mark other than CR, LF, NUL, Ctrl-Z
};

RawScan scan_raw(const File& file) {
  RawScan scan;
  scan.size = file.size();
  std::size_t line = 1;
  bool after_cr = false;
  for (std::uint64_t offset = 0; offset < scan.size; offset += kScanChunk) {
    const std::string chunk = read_at(file, offset, kScanChunk);
    if (chunk.empty())
      break;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const char c = chunk[i];
      if (scan.mark_offset) {
        if (c != '\r' && c != '\n' && c != '\0' && c != kEndOfFileMark)
          ++scan.text_after_mark;
        continue;
      }
      if (c == '\0')
        continue;
      if (c == kEndOfFileMark) {
        scan.mark_offset = offset + i;
        scan.mark_line = line;
        continue;
      }
      if (c == '\n' && !after_cr) {
        if (scan.bare_lf++ == 0)
          scan.first_bare_lf_line = line;
      }
      if (c == '\r' || (c == '\n' && !after_cr))
        ++line;
      after_cr = c == '\r';
    }
  }
  return scan;
}

// Reports the bare LF line ends and the text after a Ctrl-Z. `lf_effect` says
// what the door makes of the lines run together.
void report_raw(const std::string& path, const RawScan& scan, Severity lf_severity,
                const std::string& lf_effect, CheckReport& report) {
  if (scan.bare_lf > 0) {
    std::string message = "line ends with a bare LF (no CR): " + lf_effect;
    if (scan.bare_lf > 1)
      message += " (" + plural(scan.bare_lf, "bare LF line end") + " in the file)";
    report.add({path, scan.first_bare_lf_line, lf_severity, message});
  }
  if (scan.mark_offset && scan.text_after_mark > 0) {
    report.error(path, scan.mark_line,
                 "a Ctrl-Z (end-of-file mark) ends the file here for the door: the " +
                     plural(scan.text_after_mark, "character") + " after it are never read");
  }
}

// Opens a file of the door directory; reports and gives nothing when it cannot
// be opened.
std::optional<File> open_door_file(const std::string& path, const std::string& name,
                                   CheckReport& report) {
  try {
    return open_for_reading(path);
  } catch (const FatalError& error) {
    const auto when = kWhenMissing.find(name);
    std::string what = "cannot be opened";
    if (error.text() == error_text::kFileNotFound) {
      what = "does not exist";
    } else if (const auto kind = refused_kind(path, FileKinds::kRegularOnly)) {
      what = not_a_plain_file(*kind);
    }
    report.error(path, 0, what + ": " + when->second + " with " + quoted(error.text()));
    return std::nullopt;
  }
}

// Runs one file's check; a read error on the way is what the door would meet
// too, and is reported as such.
void guarded(const std::string& path, CheckReport& report, const std::function<void()>& check) {
  try {
    check();
  } catch (const FatalError& error) {
    report.error(path, 0, "cannot be read: the door ends with " + quoted(error.text()));
  }
}

// ---- Line files -----------------------------------------------------------

// What reading a text file's lines found: how many lines, and the lines longer
// than the door keeps (the first of them, and how many).
struct LineCount {
  std::size_t lines = 0;
  std::size_t long_lines = 0;
  std::size_t first_long_line = 0;
};

// Reads every line of a text file as the door does and calls `on_line` with
// each line and the line it began on.
LineCount read_lines(File file,
                     const std::function<void(const std::string&, std::size_t)>& on_line) {
  ByteReader reader(std::move(file));
  LineCount count;
  while (!reader.at_end()) {
    const std::size_t line = reader.line();
    bool cut = false;
    const std::string text = read_text_line(reader, &cut);
    ++count.lines;
    if (cut && count.long_lines++ == 0)
      count.first_long_line = line;
    if (on_line)
      on_line(text, line);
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
  report.warning(path, count.first_long_line, message);
}

void check_welcome(const std::string& path, CheckReport& report) {
  auto file = open_door_file(path, "welcome", report);
  if (!file)
    return;
  report_raw(path, scan_raw(*file), Severity::kWarning,
             "the door shows the lines around it as one, and the caller's screen steps down "
             "without returning to the left",
             report);
  const LineCount lines = read_lines(std::move(*file), {});
  const std::size_t count = lines.lines;
  report_long_lines(
      path, lines,
      "the door shows its first " + std::to_string(kMaxTextLength) + " and drops the rest", report);
  if (count > kStorePositions) {
    report.warning(path, 0,
                   "the welcome text has " + plural(count, "line") + ", more than the " +
                       std::to_string(kStorePositions) +
                       " text positions: the door shows every line (lines past " +
                       std::to_string(FrontScreens::kLinesBeforePause) +
                       " after the pause) and keeps the first " + std::to_string(kStorePositions) +
                       " for the door text lines");
  }
}

void check_zelktext(const std::string& path, CheckReport& report) {
  auto file = open_door_file(path, "zelktext", report);
  if (!file)
    return;
  report_raw(path, scan_raw(*file), Severity::kError,
             "the door reads the lines around it as one, and every later door text line "
             "moves up to the wrong number",
             report);
  const LineCount lines = read_lines(std::move(*file), {});
  const std::size_t count = lines.lines;
  report_long_lines(
      path, lines,
      "the door keeps its first " + std::to_string(kMaxTextLength) + " and drops the rest", report);
  const std::string last_shown = std::to_string(DoorText::kLastShownLine);
  if (count < DoorText::kLastShownLine) {
    const std::string missing =
        count + 1 == DoorText::kLastShownLine
            ? "line " + last_shown + " shows"
            : "lines " + std::to_string(count + 1) + " to " + last_shown + " show";
    report.warning(path, 0,
                   "zelktext has " + plural(count, "line") + ", fewer than the " + last_shown +
                       " the door shows: " + missing +
                       " what the welcome text left in their places (its own lines there, or "
                       "empty text)");
  } else if (count > kStorePositions) {
    report.warning(path, 0,
                   "zelktext has " + plural(count, "line") + ", more than the " +
                       std::to_string(kStorePositions) + " text positions: lines past " +
                       last_shown + " are never shown");
  }
}

// ---- Patterns and times ---------------------------------------------------

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool compatible(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < kPatternWidth; ++i) {
    if (a[i] != '?' && b[i] != '?' && a[i] != b[i])
      return false;
  }
  return true;
}

// The number a pattern that can match gives with each "?" filled: 0 in the
// digits, the hyphens where they stand.
std::string example_number(std::string_view pattern) {
  std::string number(pattern.substr(0, kPatternWidth));
  for (std::size_t i = 0; i < kPatternWidth; ++i) {
    if (number[i] == '?')
      number[i] = i == 3 || i == 7 ? '-' : '0';
  }
  return number;
}

PhoneNumber phone_number_of(const std::string& formatted, const std::string& long_distance) {
  return {formatted.substr(0, 3), formatted.substr(4, 3), formatted.substr(8, 4), long_distance};
}

const std::vector<std::string>& all_minutes() {
  static const std::vector<std::string> minutes = [] {
    std::vector<std::string> out;
    for (int h = 0; h < 24; ++h) {
      for (int m = 0; m < 60; ++m) {
        std::string t = "00:00";
        t[0] = static_cast<char>('0' + h / 10);
        t[1] = static_cast<char>('0' + h % 10);
        t[3] = static_cast<char>('0' + m / 10);
        t[4] = static_cast<char>('0' + m % 10);
        out.push_back(t);
      }
    }
    return out;
  }();
  return minutes;
}

std::string stretch_text(const std::string& from, const std::string& to) {
  return from == to ? "at " + from : "from " + from + " to " + to;
}

// ---- Comma lists ----------------------------------------------------------

const char* const kShifted = ", and every later record is read with shifted fields";

std::string field_name(std::size_t i) {
  return "field " + std::to_string(i + 1);
}

// Whether a record lies on one line of its own, as the door's format wants it;
// reports the first record that does not. `count` is the record's field count.
bool record_aligned(const std::string& path, const ListRecord& record, std::size_t count,
                    CheckReport& report) {
  for (std::size_t i = 0; i < count; ++i) {
    const ListField& field = record.fields[i];
    const bool last = i + 1 == count;
    switch (field.end) {
      case FieldEnd::kComma:
        if (last) {
          report.error(path, record.line(),
                       "record has more than " + std::to_string(count) +
                           " fields on its line: the extra fields begin the next record" +
                           kShifted);
          return false;
        }
        break;
      case FieldEnd::kCrLf:
      case FieldEnd::kLoneCr:
      case FieldEnd::kEndOfFile:
        if (!last) {
          if (i == 0 && field.text.empty() && !field.quoted) {
            report.error(path, field.line,
                         std::string("empty line between records: the door reads it as an "
                                     "empty field") +
                             kShifted);
          } else {
            report.error(path, record.line(),
                         "record has only " + plural(i + 1, "field") + " on its line, " +
                             std::to_string(count) +
                             " needed: it spans lines, taking its other fields from the next "
                             "line" +
                             kShifted);
          }
          return false;
        }
        break;
      case FieldEnd::kUnclosedQuote:
        report.error(path, field.line,
                     field_name(i) +
                         " opens a double quote that is never closed: the field runs to the end "
                         "of the file");
        return false;
      case FieldEnd::kQuoteThenOther:
        report.error(path, field.line,
                     "text follows the closing quote of " + field_name(i) +
                         " without a comma: it begins another field" + kShifted);
        return false;
    }
  }
  return true;
}

// Reads a comma list record by record as the door does and calls `on_record`
// for each complete record while the records still lie one to a line. Gives
// whether the list was read without a structural fault.
bool read_list(File file, std::size_t count, const std::string& path,
               const std::function<void(const ListRecord&)>& on_record, CheckReport& report) {
  ListFieldReader reader(std::move(file));
  ListRecord record;
  bool aligned = true;
  bool clean = true;
  while (!reader.at_end()) {
    reader.read_record(count, record);
    if (record.cut_short) {
      const bool empty =
          std::all_of(record.fields.begin(),
                      record.fields.begin() + static_cast<std::ptrdiff_t>(record.fields_read),
                      [](const ListField& f) { return f.text.empty() && !f.quoted; });
      const std::string consequence =
          "the door ends with \"Input past end of file\" whenever it reads this far";
      if (empty) {
        report.error(path, record.line(),
                     "empty line (or blanks) after the last record: the door reads it as the "
                     "start of another record, and " +
                         consequence);
      } else {
        report.error(path, record.line(),
                     "the file ends inside a record (" + std::to_string(record.fields_read) +
                         " of " + std::to_string(count) +
                         " fields): its field count is not a multiple of " + std::to_string(count) +
                         ", and " + consequence);
      }
      return false;
    }
    if (aligned && !record_aligned(path, record, count, report)) {
      aligned = false;
      clean = false;
    }
    if (aligned && on_record)
      on_record(record);
  }
  return clean;
}

// Opens a comma list of `count` fields a record, reports its raw faults (`lf_effect`:
// what the door makes of lines run together) and reads it as `read_list` does.
// Gives nothing when it cannot be opened; else whether it is clean: read without
// a structural fault and free of bare LF line ends.
std::optional<bool> check_list_file(const std::string& path, const std::string& name,
                                    std::size_t count, const std::string& lf_effect,
                                    const std::function<void(const ListRecord&)>& on_record,
                                    CheckReport& report) {
  auto file = open_door_file(path, name, report);
  if (!file)
    return std::nullopt;
  const RawScan scan = scan_raw(*file);
  report_raw(path, scan, Severity::kError, lf_effect, report);
  const bool clean = read_list(std::move(*file), count, path, on_record, report);
  return clean && scan.bare_lf == 0;
}

// ---- zelknal --------------------------------------------------------------

void check_zelknal(const std::string& path, CheckReport& report) {
  auto file = open_door_file(path, "zelknal", report);
  if (!file)
    return;
  report_raw(path, scan_raw(*file), Severity::kError,
             "the door reads the lines around it as one pattern, so the later of them never "
             "blocks anything",
             report);
  read_lines(std::move(*file), [&](const std::string& text, std::size_t line) {
    if (text.empty())
      return;
    const std::string problem = pattern_problem(text);
    if (!problem.empty())
      report.error(path, line,
                   "pattern " + quoted(text) + " " + problem + ": it never blocks anything");
  });
}

// ---- zelkal and zelktime --------------------------------------------------

struct RuleList {
  bool read = false;
  bool clean = false;
  std::vector<DialRule> rules;
  std::vector<bool> usable;  // pattern and flag can apply to some caller
};

RuleList check_zelkal(const std::string& path, CheckReport& report) {
  RuleList list;
  const std::optional<bool> clean = check_list_file(
      path, "zelkal", 4, std::string("the door reads the lines around it as one") + kShifted,
      [&](const ListRecord& record) {
        DialRule rule{record.fields[0].text, record.fields[1].text, record.fields[2].text,
                      record.fields[3].text, record.line()};
        for (std::size_t i = 0; i < 4; ++i) {
          if (record.fields[i].cut) {
            report.error(path, record.fields[i].line,
                         field_name(i) + " is longer than " + std::to_string(kMaxTextLength) +
                             " characters: the door ends with \"Path/File access error\" "
                             "when it reads this rule");
            list.rules.push_back(std::move(rule));
            list.usable.push_back(false);
            return;
          }
        }
        bool usable = true;
        const std::string problem = pattern_problem(rule.pattern);
        if (!problem.empty()) {
          report.error(
              path, rule.line,
              "pattern " + quoted(rule.pattern) + " " + problem + ": the rule never applies");
          usable = false;
        }
        if (rule.long_distance != "Y" && rule.long_distance != "N") {
          report.error(path, rule.line,
                       "long-distance flag " + quoted(rule.long_distance) +
                           " is neither Y nor N (upper case): the rule never applies");
          usable = false;
        }
        if (!dial_template_usable(rule.dial_template)) {
          report.error(path, rule.line,
                       "dial template " + quoted(rule.dial_template) +
                           " cannot be filled: it needs \"%02\" and \"%003\" after its first two "
                           "characters, and the door refuses the callback");
        } else if (upper_case(rule.dial_template.substr(0, 2)) != "AT") {
          report.warning(path, rule.line,
                         "dial template " + quoted(rule.dial_template) +
                             " does not begin with AT: the door drops its first two characters, " +
                             quoted(rule.dial_template.substr(0, 2)) +
                             ", and sends \"at\" with the rest");
        }
        list.rules.push_back(std::move(rule));
        list.usable.push_back(usable);
      },
      report);
  list.read = clean.has_value();
  list.clean = clean.value_or(false);
  if (list.clean && list.rules.empty()) {
    report.warning(path, 0, "zelkal holds no dial rule: every number is refused");
  }
  return list;
}

struct WindowList {
  bool read = false;
  bool clean = false;
  std::vector<DialingWindow> windows;
};

WindowList check_zelktime(const std::string& path, CheckReport& report) {
  WindowList list;
  const std::optional<bool> clean = check_list_file(
      path, "zelktime", 3,
      "the door reads the lines around it as one, and every later window is read with "
      "shifted fields",
      [&](const ListRecord& record) {
        DialingWindow window{record.fields[0].text, record.fields[1].text, record.fields[2].text,
                             record.line()};
        for (const auto& [what, text] : {std::pair{"start", window.start}, {"end", window.end}}) {
          if (!is_hh_mm(text)) {
            report.error(path, window.line,
                         std::string(what) + " " + quoted(text) +
                             " is not written hh:mm (two digits 00 to 24, a colon, two digits "
                             "00 to 59): the door compares times as text");
          }
        }
        if (open_minutes(window).empty()) {
          report.error(path, window.line,
                       "the window of group " + quoted(window.time_group) + " from " +
                           quoted(window.start) + " to " + quoted(window.end) +
                           " is never open: no time hh:mm lies strictly between its start and "
                           "its end");
        }
        list.windows.push_back(std::move(window));
      },
      report);
  list.read = clean.has_value();
  list.clean = clean.value_or(false);
  return list;
}

void check_rule_groups(const std::string& path, const RuleList& rules, const WindowList& windows,
                       CheckReport& report) {
  for (std::size_t i = 0; i < rules.rules.size(); ++i) {
    const DialRule& rule = rules.rules[i];
    if (!rules.usable[i])
      continue;
    const bool named =
        std::any_of(windows.windows.begin(), windows.windows.end(),
                    [&](const DialingWindow& w) { return w.time_group == rule.time_group; });
    if (!named) {
      report.error(path, rule.line,
                   "time group " + quoted(rule.time_group) +
                       " is named by no window of zelktime: the rule is never chosen");
    }
  }
}

void check_window_traps(const ScreeningPaths& paths, const RuleList& rules,
                        const WindowList& windows, Platform& platform, CheckReport& report) {
  for (std::size_t i = 0; i < rules.rules.size(); ++i) {
    if (!rules.usable[i])
      continue;
    const DialRule& rule = rules.rules[i];
    for (const WindowTrap& trap :
         find_window_traps(paths, rules.rules, i, windows.windows, platform)) {
      const std::string cause =
          trap.window.line == 0
              ? "the earlier rules' tries have used up zelktime, so its try finds the time list "
                "ended"
              : "its try reads the " + describe_window(trap.window) + ", closed then";
      report.warning(
          paths.rules, rule.line,
          "rule " + quoted(rule.pattern) + " (" + rule.long_distance + ", group " +
              quoted(rule.time_group) + ") is not chosen " + stretch_text(trap.from, trap.to) +
              " although a window of its group is open then: for " + trap.number + " " + cause);
    }
  }
}

// ---- zelkver --------------------------------------------------------------

bool is_formatted_number(std::string_view text) {
  if (text.size() != kPatternWidth)
    return false;
  for (std::size_t i = 0; i < kPatternWidth; ++i) {
    if (i == 3 || i == 7 ? text[i] != '-' : !is_digit(text[i]))
      return false;
  }
  return true;
}

void check_zelkver(const std::string& path, Platform& platform, CheckReport& report) {
  auto file = open_door_file(path, "zelkver", report);
  if (!file)
    return;
  // A node appending a verified number is never seen half-way.
  lock_whole_file(platform, *file, false);
  RawScan scan = scan_raw(*file);
  if (scan.mark_offset && *scan.mark_offset + kEndOfFileMarkScan < scan.size) {
    report.error(path, scan.mark_line,
                 "a Ctrl-Z (end-of-file mark) lies before the last " +
                     std::to_string(kEndOfFileMarkScan) +
                     " bytes: the door appends each verified number after it, where it is never "
                     "read, so those numbers can be verified again");
    scan.text_after_mark = 0;
  }
  report_raw(path, scan, Severity::kError,
             std::string("the door reads the lines around it as one") + kShifted, report);
  read_list(
      std::move(*file), 3, path,
      [&](const ListRecord& record) {
        const ListField& number = record.fields[0];
        // A record removed with tolvane-verified (hyphens) is meant never to match.
        if (!is_formatted_number(number.text) && !is_removed_number(number.text)) {
          report.error(path, record.line(),
                       "number " + quoted(number.text) +
                           " is not written AAA-PPP-SSSS: it never matches an entered number");
        }
        if (!std::all_of(record.fields.begin(), record.fields.begin() + 3,
                         [](const ListField& f) { return f.quoted; })) {
          report.warning(path, record.line(),
                         "record is not three quoted fields, as the door writes them: a comma in "
                         "an unquoted field would shift every later record");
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

bool is_hh_mm(std::string_view text) {
  if (text.size() != 5 || text[2] != ':' || !is_digit(text[0]) || !is_digit(text[1]) ||
      !is_digit(text[3]) || !is_digit(text[4]))
    return false;
  return text.substr(0, 2) <= "24" && text[3] <= '5';
}

std::vector<std::string> open_minutes(const DialingWindow& window) {
  std::vector<std::string> out;
  for (const std::string& minute : all_minutes()) {
    if (window_open(window, minute))
      out.push_back(minute);
  }
  return out;
}

std::vector<WindowTrap> find_window_traps(const ScreeningPaths& paths,
                                          const std::vector<DialRule>& rules, std::size_t index,
                                          const std::vector<DialingWindow>& windows,
                                          Platform& platform) {
  const DialRule& rule = rules[index];
  std::vector<WindowTrap> traps;
  if (!pattern_problem(rule.pattern).empty())
    return traps;
  // A number that matches the rule and every earlier rule of the same flag that
  // can match together with it: the patterns are merged in file order, so the
  // number is one a caller can really enter.
  std::string merged = rule.pattern.substr(0, kPatternWidth);
  for (std::size_t j = 0; j < index; ++j) {
    const DialRule& earlier = rules[j];
    if (earlier.long_distance != rule.long_distance || !pattern_problem(earlier.pattern).empty() ||
        !compatible(earlier.pattern, merged))
      continue;
    for (std::size_t k = 0; k < kPatternWidth; ++k) {
      if (merged[k] == '?')
        merged[k] = earlier.pattern[k];
    }
  }
  const std::string formatted = example_number(merged);
  const PhoneNumber number = phone_number_of(formatted, rule.long_distance);

  // Minutes at which the same windows are open screen alike: one screening per
  // set of open windows. nullopt: the rule is chosen or not tried, or no window
  // of its group is open.
  std::map<std::vector<bool>, std::optional<DialingWindow>> outcomes;
  std::optional<WindowTrap> current;
  std::string previous;
  auto close_stretch = [&] {
    if (current) {
      current->to = previous;
      traps.push_back(*current);
      current.reset();
    }
  };
  for (const std::string& minute : all_minutes()) {
    if (minute == "00:00")
      continue;
    std::vector<bool> open;
    bool group_open = false;
    for (const DialingWindow& w : windows) {
      open.push_back(window_open(w, minute));
      group_open = group_open || (open.back() && w.time_group == rule.time_group);
    }
    std::optional<DialingWindow> cause;
    if (group_open) {
      auto found = outcomes.find(open);
      if (found == outcomes.end()) {
        std::optional<DialingWindow> result;
        // The last try of this rule that failed names what stopped it.
        screen_against_lists(
            paths, number, platform, [&minute] { return minute; },
            [&](ScreeningStep&& step) {
              if (step.rule.line != rule.line)
                return;
              if (step.kind == ScreeningStepKind::kWindowClosed) {
                result = step.window;
              } else if (step.kind == ScreeningStepKind::kTimeListEnded) {
                result = DialingWindow{};
              }
            });
        found = outcomes.emplace(open, result).first;
      }
      cause = found->second;
    }
    const bool same = current && cause && current->window.line == cause->line;
    if (!same) {
      close_stretch();
      if (cause)
        current = WindowTrap{minute, minute, *cause, formatted};
    }
    previous = minute;
  }
  close_stretch();
  return traps;
}

void check_door_directory(const DoorConfig& config, Platform& platform, CheckReport& report) {
  const std::string welcome = config.door_file("welcome");
  const std::string directory = directory_of(welcome);
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    report.error(directory, 0,
                 "the door directory of configuration line 1 does not exist: the door ends at "
                 "start-up with \"Path not found\"");
    return;
  }
  const ScreeningPaths paths = ScreeningPaths::in_door_directory(config.door_directory());
  guarded(welcome, report, [&] { check_welcome(welcome, report); });
  const std::string zelktext = config.door_file("zelktext");
  guarded(zelktext, report, [&] { check_zelktext(zelktext, report); });
  guarded(paths.blocked, report, [&] { check_zelknal(paths.blocked, report); });
  RuleList rules;
  guarded(paths.rules, report, [&] { rules = check_zelkal(paths.rules, report); });
  WindowList windows;
  guarded(paths.windows, report, [&] { windows = check_zelktime(paths.windows, report); });
  if (rules.read && windows.read && windows.clean) {
    check_rule_groups(paths.rules, rules, windows, report);
    if (rules.clean) {
      try {
        check_window_traps(paths, rules, windows, platform, report);
      } catch (const FatalError&) {
        // A fault of zelkver met on the way is reported by its own check.
      }
    }
  }
  guarded(paths.verified, report, [&] { check_zelkver(paths.verified, platform, report); });
}

}  // namespace tolvane::check
