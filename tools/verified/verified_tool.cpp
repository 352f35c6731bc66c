// tolvane-verified's command line: the two commands, their options and what
// each prints.
#include "verified_tool.h"

#include <optional>

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/text.h"
#include "door/door_config.h"
#include "tolvane_version.h"
#include "verified_list.h"

namespace tolvane::verified {

namespace {

// Turns a command line into one call of list_records or remove_number and prints what came back.
// run_verified answers --help and --version, checks the command, then loads the door's
// configuration to find the list and hands over to list or remove. Results go to one stream and
// complaints to the other, and the returned number is the exit status. FatalError and ListError
// are caught in that one place, so the two commands need no error handling of their own.
const char* const kUsageText =
    "usage: tolvane-verified CONFIG list [--since MM-DD-YYYY] [--csv]\n"
    "       tolvane-verified CONFIG remove AAA-PPP-SSSS\n";

// Stands before each message on the error stream.
const char* const kProgram = "tolvane-verified: ";

void print_help(std::ostream& out) {
  out << kUsageText
      << "Lists the door's verified numbers (zelkver in the door directory of line 1 of\n"
         "the configuration file CONFIG), or removes a number from the list, so that the\n"
         "caller can be verified again, while the doors go on running.\n"
         "\n"
         "  list               number, name and date of each record\n"
         "    --since DATE     only records of that date (mm-dd-yyyy) or later\n"
         "    --csv            comma-separated values with a header line\n"
         "  remove NUMBER      every record of NUMBER (AAA-PPP-SSSS), overwritten with\n"
         "                     hyphens in place under the doors' lock\n"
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

// AAA-PPP-SSSS with digits, as the door writes numbers into the list.
bool is_formatted_number(const std::string& text) {
  // "2125550123" has 10 characters and stops here. The length check also keeps the loop below to
  // the twelve known places.
  if (text.size() != 12)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Places 3 and 7 must be hyphens and the other ten digits. The "------------" of a removed
    // record thus fails at its first character and can't be asked for.
    const bool ok = i == 3 || i == 7 ? text[i] == '-' : text[i] >= '0' && text[i] <= '9';
    if (!ok)
      return false;
  }
  return true;
}

// Returns the status as well, so a caller can report and leave in one statement.
int usage(std::ostream& err, const std::string& why) {
  err << kProgram << why << "\n" << kUsageText;
  return kUsage;
}

int list(const std::string& path, const std::vector<std::string>& options, Platform& platform,
         std::ostream& out, std::ostream& err) {
  ListOptions how;
  // --since takes the next argument as its value. Given last, with no value, it falls through to
  // the final branch and is reported like an unknown option. If it is repeated, the last date
  // counts.
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == "--csv") {
      how.csv = true;
    } else if (options[i] == "--since" && i + 1 < options.size()) {
      if (!is_list_date(options[i + 1]))
        return usage(err,
                     "--since takes a date written mm-dd-yyyy, not \"" + options[i + 1] + "\"");
      how.since = options[++i];
    } else {
      return usage(err, "list takes --since MM-DD-YYYY and --csv, not \"" + options[i] + "\"");
    }
  }
  const ListResult result = list_records(path, how, platform);
  // Printed before the check for a list cut short, so the sysop still gets the records that could
  // be read.
  out << result.text;
  if (result.cut_short_line) {
    err << kProgram << error_text::kInputPastEnd << ": " << path << ": the list ends inside the "
        << "record of line " << *result.cut_short_line
        << " (the door ends every screening there)\n";
    return kFailed;
  }
  return kDone;
}

int remove(const DoorConfig& config, const std::string& path, const std::string& number,
           Platform& platform, std::ostream& out, std::ostream& err) {
  const RemovalResult result = remove_number(path, number, platform);
  if (result.removed.empty()) {
    err << kProgram << number << " is not listed in " << path << ": nothing was removed\n";
    return kFailed;
  }
  for (const RemovedRecord& record : result.removed) {
    // Padding after the name is dropped here, and control bytes are made visible so that a name
    // typed by a caller can't steer the sysop's terminal.
    out << "Removed " << number << " of " << readable(trim_right(record.name)) << ", verified "
        << readable(record.date) << " (line " << record.line << " of " << path << ").\n";
  }
  out << "The caller's security level in the host user file is unchanged: lower it in the host\n"
         "to the new-user level"
      << config.new_user_level() << " (configuration line 10) to have the caller verified again.\n";
  // The report is printed first, since the removal is done. A signal that came during the writes
  // then shows in the status: SIGTERM (15) gives 143.
  return result.pending_signal != 0 ? 128 + result.pending_signal : kDone;
}

}  // namespace

int run_verified(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
                 std::ostream& err) {
  // Taken only as the sole argument; with more arguments the first is the configuration path.
  if (args.size() == 1 && args[0] == "--help") {
    print_help(out);
    return kDone;
  }
  if (args.size() == 1 && args[0] == "--version") {
    out << "tolvane-verified " << kVersion << "\n";
    return kDone;
  }
  if (args.size() < 2)
    return usage(err, "a configuration file and a command are needed");
  const std::string& command = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  // Checked before the configuration is loaded, so a mistyped number is reported without touching
  // a file. The options of list are checked only after loading.
  if (command == "remove" && (rest.size() != 1 || !is_formatted_number(rest[0]))) {
    return usage(err, "remove takes one number written AAA-PPP-SSSS" +
                          (rest.size() == 1 ? ", not \"" + rest[0] + "\"" : std::string()));
  }
  if (command != "list" && command != "remove")
    return usage(err, "no command \"" + command + "\": list or remove");
  // The commands run inside this block too, so file errors from the configuration and from the
  // list end alike, with kFailed. Other exceptions pass on to the caller.
  try {
    const DoorConfig config = DoorConfig::load(door_path(args[0]));
    const std::string path = config.door_file("zelkver");
    if (command == "list")
      return list(path, rest, platform, out, err);
    return remove(config, path, rest[0], platform, out, err);
  } catch (const FatalError& error) {
    err << kProgram << error.text() << (error.subject().empty() ? "" : ": ") << error.subject()
        << "\n";
  } catch (const ListError& error) {
    err << kProgram << error.what() << "\n";
  }
  return kFailed;
}

}  // namespace tolvane::verified
