// tolvane-verified's command line: the two commands, their options and what
// each prints.
#include "verified_tool.h"

#include <optional>

#include "common/console_text.h"
#include "common/fatal_error.h"
#include "common/files.h"
#include "common/text.h"
#include "door/door_config.h"
#include "door/phone_number.h"
#include "tolvane_version.h"
#include "verified_list.h"

namespace tolvane::verified {

namespace {

// Shared by print_help, which sends it to standard output's stream, and usage, which sends it to
// the error stream. Its second line is indented to the width of "usage: ", as is the line
// print_help adds after it.
const char* const kUsageText =
    "usage: tolvane-verified CONFIG list [--since MM-DD-YYYY] [--csv]\n"
    "       tolvane-verified CONFIG remove AAA-PPP-SSSS\n";

const std::string kProgram = "tolvane-verified: ";

void print_help(std::ostream& out) {
  out << kUsageText << "       tolvane-verified --help | -h | --version\n"
      << "Lists the door's verified numbers (zelkver in the door directory of line 1 of\n"
         "the configuration file CONFIG), or removes a number from the list, so that the\n"
         "caller can be verified again, while the doors go on running.\n"
         "\n"
         "  list               number, name and date of each record\n"
         "    --since DATE     only records of that date (mm-dd-yyyy) or later\n"
         "    --csv            comma-separated values with a header line\n"
         "  remove NUMBER      every record of NUMBER (AAA-PPP-SSSS), overwritten with\n"
         "                     hyphens in place under the doors' lock\n"
         "  --help, -h         this text\n"
         "  --version          the version\n"
         "\n"
         "In messages a control byte of a path, a value or a field is shown as \\xHH.\n"
         "\n"
         "Exit status: 0 done, 1 a file error, a number not listed or a lock not\n"
         "granted, 2 a wrong command line.\n"
         "\n"
         "See tolvane-verified(1) and "
      << kDocDirectory << "/sysop-guide.md.gz.\n";
}

// The configuration path as the door takes it from its command line: leading
// blanks removed, then mapped.
std::string door_path(const std::string& argument) {
  return map_path(trim_left(argument));
}

// Where the tool's messages go, and how the sysop's texts in them are shown:
// each line through harmless_message_text, so that no control byte of a path,
// a configuration value, a list field or a command-line word reaches the
// terminal. The tool's own words are ASCII, which that leaves as they are.
struct Output {
  // References, so both streams must outlive the Output; run_verified builds one for the length of
  // its own call.
  std::ostream& out;
  std::ostream& err;
  bool utf8 = true;

  // The lines of `text`, each ended by '\n'.
  void say(std::ostream& stream, std::string_view text) const {
    // The condition finds the next line end and the step drops that line together with its '\n',
    // so "ab\ncd" writes "ab" and a line end here and leaves "cd" for the statement after the
    // loop. Splitting first keeps the message's own line ends from being treated as control bytes.
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
         text.remove_prefix(end + 1))
      stream << harmless_message_text(text.substr(0, end), utf8) << '\n';
    // What follows the last '\n' gets no line end, so a caller that wants one must end its text
    // with it.
    stream << harmless_message_text(text, utf8);
  }
  // A field of the list, which is text in code page 437: in its UTF-8 form on
  // a UTF-8 terminal, as `list` shows it.
  std::string field(std::string_view list_text) const {
    if (!utf8)
      return std::string(list_text);
    std::string shown;
    // Converted byte by byte. The cast matters where char is signed: byte 0x82 would otherwise be
    // -126 instead of 130.
    for (const char c : list_text)
      shown += cp437_to_utf8(static_cast<std::uint8_t>(c));
    return shown;
  }
};

// Gives kUsage back so that a caller can report and leave in one return statement. `why` may quote
// a command-line word and so goes through say; the usage text is fixed and is written directly.
int usage(const Output& output, const std::string& why) {
  output.say(output.err, kProgram + why + "\n");
  output.err << kUsageText;
  return kUsage;
}

// Checks every option before list_records is called, so a wrong option prints no records. A
// repeated --since replaces the earlier date.
int list(const std::string& path, const std::vector<std::string>& options, Platform& platform,
         const Output& output) {
  ListOptions how;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == "--csv") {
      // A --since that is the last word has no date to take, fails this test and is reported below
      // as a word that list does not take.
      how.csv = true;
    } else if (options[i] == "--since" && i + 1 < options.size()) {
      if (!is_list_date(options[i + 1]))
        return usage(output,
                     "--since takes a date written mm-dd-yyyy, not \"" + options[i + 1] + "\"");
      // The increment steps over the date, which the loop would otherwise take for an option and
      // refuse.
      how.since = options[++i];
    } else {
      return usage(output, "list takes --since MM-DD-YYYY and --csv, not \"" + options[i] + "\"");
    }
  }
  const ListResult result = list_records(path, how, platform);
  output.out << result.text;
  // The text in the result has already been written by now, so a list that ends inside a record
  // still shows its output, and the status alone tells a script that it is incomplete.
  if (result.cut_short_line) {
    output.say(output.err, kProgram + std::string(error_text::kInputPastEnd) + ": " + path +
                               ": the list ends inside the record of line " +
                               std::to_string(*result.cut_short_line) +
                               " (the door ends every screening there)\n");
    return kFailed;
  }
  return kDone;
}

// `config` serves only the closing advice; the list itself is reached through `path`.
int remove(const DoorConfig& config, const std::string& path, const std::string& number,
           Platform& platform, const Output& output) {
  const RemovalResult result = remove_number(path, number, platform);
  if (result.removed.empty()) {
    output.say(output.err,
               kProgram + number + " is not listed in " + path + ": nothing was removed\n");
    return kFailed;
  }
  // One number can have several records, and each gets its own line with its place in the list.
  for (const RemovedRecord& record : result.removed) {
    output.say(output.out, "Removed " + number + " of " +
                               output.field(quoted_file_text(trim_right(record.name))) +
                               ", verified " + output.field(record.date) + " (line " +
                               std::to_string(record.line) + " of " + path + ").\n");
  }
  output.say(output.out,
             "The caller's security level in the host user file is unchanged: lower it in the "
             "host\nto the new-user level" +
                 config.new_user_level() +
                 " (configuration line 10) to have the caller verified again.\n");
  // The signal is turned into the exit status only after the removal has been reported: with
  // signal 15 pending the status is 143.
  return result.pending_signal != 0 ? 128 + result.pending_signal : kDone;
}

}  // namespace

int run_verified(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
                 std::ostream& err, bool utf8_output) {
  const Output output{out, err, utf8_output};
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    print_help(out);
    return kDone;
  }
  if (args.size() == 1 && args[0] == "--version") {
    out << "tolvane-verified " << kVersion << "\n";
    return kDone;
  }
  if (args.size() < 2)
    return usage(output, "a configuration file and a command are needed");
  const std::string& command = args[1];
  // Needs the size check above: with fewer than two words, begin() + 2 would lie past the end.
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  // Tested before the configuration is loaded, so a malformed number touches no file. The size
  // comparison comes first and guards rest[0]; the message quotes the word only when there is
  // exactly one. The options of list are checked later, in list(), after the configuration has
  // loaded.
  if (command == "remove" && (rest.size() != 1 || !is_formatted_number(rest[0]))) {
    return usage(output, "remove takes one number written AAA-PPP-SSSS" +
                             (rest.size() == 1 ? ", not \"" + rest[0] + "\"" : std::string()));
  }
  if (command != "list" && command != "remove")
    return usage(output, "no command \"" + command + "\": list or remove");
  try {
    // Loading, finding the list and running the command share one try block, so a FatalError or
    // ListError from any of them becomes one message and kFailed. Other exceptions pass to the
    // caller.
    const DoorConfig config = DoorConfig::load(door_path(args[0]));
    const std::string path = config.door_file("zelkver");
    if (command == "list")
      return list(path, rest, platform, output);
    return remove(config, path, rest[0], platform, output);
  } catch (const FatalError& error) {
    output.say(err, kProgram + error.text() + (error.subject().empty() ? "" : ": ") +
                        error.subject() + "\n");
  } catch (const ListError& error) {
    output.say(err, kProgram + std::string(error.what()) + "\n");
  }
  // Reached only from the two handlers, as both commands return from inside the try block.
  return kFailed;
}

}  // namespace tolvane::verified
