// Checks of the configuration lines: how the door reads the file, where its
// lines lie, and the value of each line the door uses.
#include "config_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/text_lines.h"
#include "config_values.h"
#include "file_scan.h"
#include "port_checks.h"
#include "verify/dialer.h"

namespace tolvane::check {

namespace {

// A settle delay longer than this is taken for a mistake: the caller waits it
// out with the modem set to answer.
constexpr double kLongestUsualSettleSeconds = 60;

// Ends with a blank because the configuration's path is appended straight after it, which gives a
// command the sysop can run. Both messages of read_configuration about a bare LF close with it.
const char* const kToCrLf = "; fix: convert the line ends to CR LF, as with unix2dos ";

void check_level_lines(const DoorConfig& config, const std::string& file, CheckReport& report) {
  const std::string level = as_written(config, 10);
  if (!level_digits(level)) {
    report.error(file, 10,
                 "line 10 " + quoted(level) +
                     " is not exactly the digits of a security level (0 to 255, no blank, no "
                     "leading zero): no caller's level ever equals it, so every caller is turned "
                     "away as not a new user; fix: write the host's new-user level on line 10 as "
                     "its bare digits, such as 10");
  }
  // Lines 11, 12 and 22 are judged by the door's own start-up check.
  const std::vector<ConfigLine> refused = refused_start_up_lines(config);
  const auto is_refused = [&](ConfigLine n) {
    return std::find(refused.begin(), refused.end(), n) != refused.end();
  };
  // Stands between the fault and the fix in three messages, hence the colon in front and no stop
  // at the end.
  const char* const kStops = ": the door ends at start-up with \"Illegal function call\"";
  if (is_refused(ConfigLine::kVerifiedLevel)) {
    report.error(
        file, 11,
        "line 11 " + line_text(config, 11) + " is not a verified level from 0 to 255" + kStops +
            "; fix: write the level verified callers get on line 11, from 0 to 255, such as 20");
  }
  if (is_refused(ConfigLine::kDoorInfoValue)) {
    report.error(file, 12,
                 "line 12 " + quoted(as_written(config, 12)) +
                     " lies outside the 16-bit range -32768 to 32767" + kStops +
                     "; fix: write a value from -32768 to 32767 on line 12");
  }
  if (is_refused(ConfigLine::kSettleDelay)) {
    report.error(file, 22,
                 "line 22 " + line_text(config, 22) +
                     " is not a finite number of seconds from -32768 to 32767" + kStops +
                     "; fix: write the seconds to add to the settle time on line 22, such as 0");
    // A refused value has had its message. Going on would judge the same text again: 99999, for
    // one, would also draw the warning for a delay of more than 60 seconds.
    return;
  }
  const double settle = number_from_text(config.settle_delay());
  // On the base of 9 seconds "-9" gives 0 and is warned of, while "-8.5" leaves half a second and
  // passes. The messages below spell the 9 out, so a change of Dialer::kSettleBaseSeconds has to
  // be carried into their text.
  if (settle + Dialer::kSettleBaseSeconds <= 0) {
    report.warning(file, 22,
                   "line 22 " + line_text(config, 22) +
                       " plus 9 seconds gives no wait between re-opening the port and dialing; "
                       "fix: write 0 on line 22, or the seconds the modem needs beyond 9");
  } else if (settle > kLongestUsualSettleSeconds) {
    // "61" comes here and is told as 61 + 9 = 70 seconds of waiting. "60" does not, because the
    // limit itself is still allowed.
    report.warning(file, 22,
                   "line 22 " + line_text(config, 22) + " adds " + seconds_text(settle) +
                       " seconds to the 9-second settle time: the door waits " +
                       seconds_text(settle + Dialer::kSettleBaseSeconds) +
                       " seconds after re-opening the port before it dials, while the caller "
                       "waits for the call; fix: write 0 on line 22, or the few seconds the "
                       "modem needs beyond 9");
  }
}

// A path line that ends with a blank the sysop did not mean: the file of that
// name, blank and all, does not exist. Told here, in place of what the missing
// file then does.
void report_trailing_blank(const DoorConfig& config, int n, CheckContext& ctx) {
  // The blank is looked for in the line as written, while the file is looked up, and quoted in the
  // message, under the mapped path.
  const std::string& text = config.line(n);
  const std::string path = mapped_line_path(n, ctx);
  struct stat st {};
  // The test for an empty line has to come first, as back() must not be called on an empty string.
  // When stat finds the path, blank included, the name is right as it stands and nothing is told.
  if (text.empty() || text.back() != ' ' || ::stat(path.c_str(), &st) == 0)
    return;
  const std::string head = "line " + std::to_string(n) + ": " + quoted(path) +
                           " ends with a blank, which the door keeps as part of the name: ";
  const std::string fix = "; fix: delete the blank at the end of line " + std::to_string(n);
  switch (n) {
    case 1:
      ctx.report.error(config.path(), 1,
                       head +
                           "no such door directory exists, and the door ends at start-up with "
                           "\"Path not found\"" +
                           fix);
      break;
    case 4:
      ctx.report.error(config.path(), 4,
                       head +
                           "no such door-information file exists, and the door ends at start-up "
                           "with \"File not found\"" +
                           fix);
      break;
    case 8:
      ctx.report.error(config.path(), 8,
                       head +
                           "no such user file exists, so the door creates it empty, every "
                           "caller's record reads as zeros, and every caller is turned away" +
                           fix);
      break;
    default:
      ctx.report.warning(config.path(), 9,
                         head + "the door creates and writes a new log of that name" + fix);
      break;
  }
}

// What a path with a drive prefix, relative for Linux, does in the directory
// the host starts the door in, where no name begins with a drive as a rule;
// and whether the door then fails (an error) or only works elsewhere than
// written (a warning, for a log it creates).
std::pair<std::string, bool> drive_consequence(int n, const std::string& mapped) {
  // Tells two failures apart: with a slash, as in C:/bbs/USERS, a directory on the way is missing
  // and the error is about the path, while a bare name such as C:USERS lacks only the file itself.
  const bool in_a_directory = mapped.find('/') != std::string::npos;
  switch (n) {
    case 1:
      return {
          "the door finds no door directory of that name and ends at start-up with \"Path "
          "not found\"",
          true};
    case 4:
      return {std::string("the door finds no door-information file of that name and ends at "
                          "start-up with ") +
                  (in_a_directory ? "\"Path not found\"" : "\"File not found\""),
              true};
    case 8:
      if (in_a_directory)
        return {
            "the door finds no user file of that name and ends with \"Path not found\" when "
            "the caller chooses to continue",
            true};
      return {
          "the door finds no user file of that name, creates it empty, and turns every caller "
          "away",
          true};
    default:
      if (in_a_directory)
        return {
            "the door finds no directory of that name for the log and ends with \"Path not "
            "found\" when the caller chooses to continue",
            true};
      return {
          "the door creates and writes a log of that name in the directory the host starts "
          "it in",
          false};
  }
}

// Gives each path line at most one message. The order of the tests decides which one: byte-order
// mark, empty line, drive prefix, then relative path. The first three end in a continue, so that a
// line already dealt with is not judged again by a later test.
void check_path_lines(const DoorConfig& config, const std::string& file, CheckReport& report) {
  for (int n : {1, 4, 8, 9}) {
    const std::string& text = config.line(n);
    // rfind from position 0 can match only at the very start of the text, so it serves as a test
    // for a prefix.
    if (n == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0)
      continue;  // a byte-order mark, told as such
    if (text.empty()) {
      if (n != 1) {
        report.error(file, static_cast<std::size_t>(n),
                     "line " + std::to_string(n) +
                         " is empty: it names no file, and the door ends with \"File not "
                         "found\" when it opens it; fix: write the path of " +
                         (n == 4   ? std::string("the host's door-information file (PCBOARD.SYS)")
                          : n == 8 ? std::string("the host's user file (USERS)")
                                   : std::string("the activity log, such as tolvane.log")) +
                         " on line " + std::to_string(n));
      }
      continue;
    }
    const std::string mapped = map_path(text);
    const std::size_t at = static_cast<std::size_t>(n);
    // The size is tested before text[1] is read, so a line of one character is no trouble. The
    // letter ranges are spelt out and do not depend on the locale, as isalpha does.
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
      // One mistake, one line: the drive makes the path relative, and the file
      // is not found.
      const auto [consequence, fails] = drive_consequence(n, mapped);
      const std::string message = "line " + std::to_string(n) + " " + quoted(text) +
                                  " begins with the drive " + quoted(text.substr(0, 2)) +
                                  ", which is not mapped: it stays part of a relative path, so " +
                                  consequence + "; fix: write the Linux path on line " +
                                  std::to_string(n) + ", beginning with /, without the drive";
      if (fails) {
        report.error(file, at, message);
      } else {
        report.warning(file, at, message);
      }
      continue;
    }
    // Reached only by a line that holds text and has no drive prefix. It is no error, because the
    // path may well be right from the directory the host uses.
    if (mapped.front() != '/') {
      report.warning(file, at,
                     "line " + std::to_string(n) + " " + quoted(text) +
                         " is a relative path: the door takes it from the directory the host "
                         "starts it in, so what it finds depends on that directory, which the "
                         "checker cannot know, and the file is not checked; fix: write the full "
                         "path, beginning with /, on line " +
                         std::to_string(n));
    }
  }
}

}  // namespace

// Goes through the file up to three times, opening it afresh: a look for wide characters, a count
// through the 23 lines, and DoorConfig::load for the values. An empty result means that the fault
// has already been reported, while a FatalError on the way leaves as CannotRun.
std::optional<DoorConfig> read_configuration(const std::string& config_path, CheckContext& ctx) {
  try {
    if (const auto wide = wide_text(open_for_reading(config_path))) {
      // The door drops the NULs between the characters: without a mark an
      // ASCII text reads as it would in the PC character set, while a mark
      // stays at the start of line 1.
      const std::string family = wide->encoding.substr(0, 6);
      // The command writes a new file and moves it over the old one only if iconv succeeds. With
      // the output sent straight to the same name, the shell would empty the file before iconv
      // could read it.
      const std::string fix = "; fix: convert it to the PC character set, as with iconv -f " +
                              wide->encoding + " -t CP437 " + config_path + " > " + config_path +
                              ".new && mv " + config_path + ".new " + config_path;
      if (!wide->mark.empty()) {
        ctx.report.error(config_path, 1,
                         "the file is written in " + family +
                             " (it begins with the byte-order mark " + wide->mark +
                             "): the door drops the NULs between its characters but reads the "
                             "mark as the start of line 1, so line 1 names no door directory" +
                             fix);
        return std::nullopt;
      }
      ctx.report.warning(config_path, 1,
                         "the file is written in " + family +
                             ": the door drops the NULs between its characters, so it reads the "
                             "lines as written only while every character is ASCII (any other "
                             "becomes another character)" +
                             fix);
    }
    ByteReader reader(open_for_reading(config_path), SignalCheck(ctx.platform));
    // Two counts run side by side: n counts lines as the door takes them, while line.line and
    // reader.line() give the place in the file. A bare LF makes them drift apart, so a report is
    // placed by the second and worded with the first. A first_lf_line of 0 means that no bare LF
    // has been met.
    std::size_t last_line_begun = 0;
    std::size_t first_lf_line = 0;
    int first_lf_config_line = 0;
    std::uint64_t lfs = 0;
    for (int n = 1; n <= DoorConfig::kLines; ++n) {
      // The end is looked for before line n is read, so n - 1 lines are whole: in a file of 22
      // lines it is met at n = 23, and "22 lines" is told.
      if (reader.at_end()) {
        // at_end also holds in front of a Ctrl-Z, which is still there to be peeked at, and so the
        // two kinds of end can be told apart.
        const bool marked = reader.peek() == kEndOfFileMark;
        const std::string lines = plural(static_cast<std::uint64_t>(n - 1), "line");
        const std::string consequence =
            ", fewer than the 23 the door reads" +
            std::string(marked ? " (a Ctrl-Z ends it on line " + std::to_string(reader.line()) + ")"
                               : "") +
            ": the door ends at start-up with \"Input past end of "
            "file\"";
        if (first_lf_line > 0) {
          // The short file is the bare LF's doing: one message, at the LF.
          ctx.report.error(config_path, first_lf_line,
                           "line " + std::to_string(first_lf_config_line) +
                               " holds a bare LF line end (no CR): the door reads the lines "
                               "around it as one, so the file has " +
                               lines + " for the door" + consequence +
                               (lfs > 1 ? " (" + plural(lfs, "bare LF line end") + " in it)" : "") +
                               kToCrLf + config_path);
        } else {
          ctx.report.error(config_path, marked ? reader.line() : last_line_begun,
                           "the configuration has " + lines + consequence +
                               (marked ? "; fix: delete the Ctrl-Z and write all 23 lines"
                                       : "; fix: write all 23 lines, each line the door does "
                                         "not use as an empty line"));
        }
        return std::nullopt;
      }
      // Only the length, the place and the bare LFs of the line are used here. Its text is read
      // later, by DoorConfig::load.
      const BoundedLine line = read_bounded_line(reader, 0);
      last_line_begun = line.line;
      // Keeps the place of the first bare LF only, while lfs goes on adding up the later ones for
      // the count in the message.
      if (line.first_lf && first_lf_line == 0) {
        first_lf_line = line.line;
        first_lf_config_line = n;
      }
      lfs += line.lfs;
      // A line of 4096 characters is still accepted and one of 4097 is refused.
      if (line.length > kMaxTextLength) {
        ctx.report.error(config_path, line.line,
                         "line " + std::to_string(n) + " is longer than " +
                             std::to_string(kMaxTextLength) +
                             " characters: the door ends at start-up with \"Path/File access "
                             "error\"; fix: shorten line " +
                             std::to_string(n) + " to at most " + std::to_string(kMaxTextLength) +
                             " characters");
        return std::nullopt;
      }
    }
    // All 23 lines were there in spite of the bare LF, so the error is reported and the values are
    // loaded and checked all the same.
    if (first_lf_line > 0) {
      ctx.report.error(
          config_path, first_lf_line,
          "line " + std::to_string(first_lf_config_line) +
              " holds a bare LF line end (no CR): the door reads the lines around it "
              "as one, and every later line moves up" +
              (lfs > 1 ? " (" + plural(lfs, "bare LF line end") + " in the 23 lines)" : "") +
              kToCrLf + config_path);
    }
    return DoorConfig::load(config_path);
  } catch (const FatalError& error) {
    // Drops the first nine characters of the console line. substr throws std::out_of_range on a
    // shorter text, so the 9 has to keep step with the form that console_line gives.
    std::string message = "cannot read the configuration: " + error.console_line().substr(9);
    if (const auto kind = refused_kind(config_path, FileKinds::kRegularOnly))
      message += " (" + *kind + ", not a plain file)";
    throw CannotRun{message};
  }
}

namespace {

// Tests the shape only and converts nothing: blanks, one optional sign, a run of digits and
// points, then blanks to the end. " -8.5 " passes, "1E400" does not.
bool number_text(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return false;
  std::size_t i = first;
  if (text[i] == '+' || text[i] == '-')
    ++i;
  const std::size_t digits = i;
  while (i < text.size() && (is_digit(text[i]) || text[i] == '.'))
    ++i;
  // At least one digit or point has to follow the sign, so "-" alone fails. Only blanks may come
  // after the run, so "10 20" fails at the 2.
  return i > digits && text.find_first_not_of(' ', i) == std::string::npos;
}

// Whatever exists and is not a directory counts, a device or a pipe included. stat follows
// symbolic links, so a link is judged by its target.
bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// How many of the lines whose values have a kind of their own hold a value of
// that kind: line 1 a directory, 2 and 12 whole numbers, 3 a speed, 4 and 8
// existing files, 9 a file or a place for one, 10 and 11 levels, 22 seconds.
// `lines` are the 23 lines as written, line 1 first.
int fitting_values(const std::vector<std::string>& lines) {
  // Turns a line number from 1 into an index from 0 with no check of the range, so the vector must
  // hold at least 22 lines. report_shift passes 23 each time.
  const auto at = [&](int n) -> const std::string& {
    return lines[static_cast<std::size_t>(n - 1)];
  };
  const auto whole = [](const std::string& t) {
    return number_text(t) && t.find('.') == std::string::npos;
  };
  // Ten tests follow, each adding 0 or 1, so the highest score is ten. kFewestFittingUndone is
  // measured against that, and a test added or taken away has to move it too.
  int fits = 0;
  fits += !at(1).empty() && is_directory(map_path(at(1))) ? 1 : 0;
  fits += whole(at(2)) ? 1 : 0;
  fits += at(3) == "N" || number_text(at(3)) ? 1 : 0;
  fits += !at(4).empty() && is_file(map_path(at(4))) ? 1 : 0;
  fits += !at(8).empty() && is_file(map_path(at(8))) ? 1 : 0;
  // A log yet to be created: a name without blanks, in a directory that exists.
  const std::string log = at(9).empty() ? std::string() : map_path(at(9));
  fits += !log.empty() && (is_file(log) || (at(9).find_first_of(" ;") == std::string::npos &&
                                            !number_text(at(9)) && is_directory(directory_of(log))))
              ? 1
              : 0;
  fits += level_digits(at(10)) ? 1 : 0;
  fits += level_digits(at(11)) ? 1 : 0;
  fits += whole(at(12)) ? 1 : 0;
  fits += number_text(at(22)) ? 1 : 0;
  return fits;
}

// The configuration's first lines as written, up to `count`.
std::vector<std::string> written_lines(const std::string& path, std::size_t count,
                                       CheckContext& ctx) {
  std::vector<std::string> lines;
  ByteReader reader(open_for_reading(path), SignalCheck(ctx.platform));
  // Stops early where the file ends, so fewer than `count` lines may come back. report_shift fills
  // up the rest itself.
  while (lines.size() < count && !reader.at_end())
    lines.push_back(read_bounded_line(reader, kMaxTextLength).head);
  return lines;
}

// The most values a shift by one line may leave in their places, and how many
// more must fit once it is undone, for the shift to be told.
constexpr int kFewestMoreFitting = 2;

// Nine of the ten values are asked for, not ten, because a missing line is put back empty. If it
// is one of the ten, its place still fails its test when the other nine are right again.
constexpr int kFewestFittingUndone = 9;

// Finds a shift by trial: for each of the 23 places it scores the lines once with that line taken
// out and once with an empty line put in before it. The repair that makes the most values fit is
// told, provided that it is clearly better than the file as it stands. The scoring looks up paths
// on the disk, so the answer depends on the files present.
bool report_shift(const DoorConfig& config, CheckContext& ctx) {
  std::vector<std::string> lines = written_lines(config.path(), DoorConfig::kLines + 1, ctx);
  lines.resize(DoorConfig::kLines + 1);
  const std::vector<std::string> as_read(lines.begin(), lines.begin() + DoorConfig::kLines);
  const int fitting = fitting_values(as_read);
  int best = fitting;
  int best_line = 0;
  bool inserted = false;
  for (int k = 1; k <= DoorConfig::kLines; ++k) {
    std::vector<std::string> without = lines;  // line k taken out
    without.erase(without.begin() + (k - 1));
    if (const int f = fitting_values(without); f > best) {
      best = f;
      best_line = k;
      inserted = true;
    }
    std::vector<std::string> with(as_read);  // a line put back before line k
    with.insert(with.begin() + (k - 1), std::string());
    with.resize(DoorConfig::kLines);
    if (const int f = fitting_values(with); f > best) {
      best = f;
      best_line = k;
      inserted = false;
    }
  }
  // A rise from 5 fitting values to 9 is told, one from 8 to 9 is not. A file in which nine
  // already fit is never called shifted, as 9 + 2 is more than the ten that can be reached.
  if (best_line == 0 || best < fitting + kFewestMoreFitting || best < kFewestFittingUndone)
    return false;
  const std::string n = std::to_string(best_line);
  if (inserted) {
    ctx.report.error(config.path(), static_cast<std::size_t>(best_line),
                     "the lines are shifted by one from here: line " + n + " " +
                         quoted(lines[static_cast<std::size_t>(best_line - 1)]) +
                         " looks inserted, for each later line holds the value meant for the "
                         "line before it, and the door reads every one of them in the wrong "
                         "place; fix: delete line " +
                         n + " (the door takes no remarks before line 24)");
  } else {
    ctx.report.error(config.path(), static_cast<std::size_t>(best_line),
                     "the lines are shifted by one from here: a line looks missing before line " +
                         n +
                         ", for each line from here holds the value meant for the line after it, "
                         "and the door reads every one of them in the wrong place; fix: insert the "
                         "missing line " +
                         n + " (an empty line where the door does not use it)");
  }
  return true;
}

}  // namespace

LinePlaces check_line_places(const DoorConfig& config, CheckContext& ctx) {
  const RawScan scan = scan_raw(open_for_reading(config.path()), SignalCheck(ctx.platform));
  const std::string& path = config.path();
  if (scan.cr_cr_lf > 0 && scan.first_cr_cr_lf_line < DoorConfig::kLines) {
    const std::string n = std::to_string(scan.first_cr_cr_lf_line);
    ctx.report.error(path, scan.first_cr_cr_lf_line,
                     "line " + n +
                         " ends with CR CR LF, as line ends converted to CR LF twice do: the door "
                         "reads an empty line after it, and every later line moves down (" +
                         plural(scan.cr_cr_lf, "such line end") +
                         " in the file); fix: convert the line ends back to CR LF, as with sed -i "
                         "'s/\\r\\r$/\\r/' " +
                         path);
    return LinePlaces::kShifted;
  }
  // Lines run together by a bare LF are told as they are read.
  const bool run_together = scan.bare_lf > 0 && scan.first_bare_lf_line <= DoorConfig::kLines;
  // With a bare LF among the 23 lines report_shift is not even called. read_configuration has
  // reported the cause, and the shifted values would only tell it again.
  if (!run_together && report_shift(config, ctx))
    return LinePlaces::kShifted;
  // Comes last, so a mark in a file that is also shifted is not told until the shift is mended.
  if (scan.byte_order_mark) {
    ctx.report.error(path, 1,
                     "the file begins with a UTF-8 byte-order mark (the bytes EF BB BF), which the "
                     "door reads as the start of line 1, so line 1 names no door directory; fix: "
                     "save the file without the mark, as with sed -i '1s/^\\xEF\\xBB\\xBF//' " +
                         path);
    return LinePlaces::kLineOneMarked;
  }
  return LinePlaces::kAsWritten;
}

void check_configuration_access(const std::string& config_path, CheckContext& ctx) {
  if (!ctx.access.other_account())
    return;
  // A refusal already marked as told gets no second message.
  if (const auto refusal = refused_access(ctx, config_path, true, false);
      refusal && !refusal->told) {
    ctx.report.error(config_path, 0,
                     refusal->words + " the configuration: the door ends at start-up with " +
                         quoted(refusal->door_text) + refusal->fix);
  }
}

void check_configuration_lines(const DoorConfig& config, CheckContext& ctx) {
  const std::string& file = config.path();
  check_path_lines(config, file, ctx.report);
  // An empty line, reported by check_path_lines just before, draws nothing more here. A relative
  // path that ends with a blank may draw a message from each of the two.
  for (int n : {1, 4, 8, 9})
    report_trailing_blank(config, n, ctx);
  check_port(config, ctx, file);
  check_level_lines(config, file, ctx.report);
}

}  // namespace tolvane::check
