// The checker's order of checks and its command line.
#include "checker.h"

#include <algorithm>
#include <optional>
#include <set>

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/text.h"
#include "config_checks.h"
#include "config_values.h"
#include "door/door_config.h"
#include "explain.h"
#include "host_file_checks.h"
#include "list_checks.h"
#include "mount_checks.h"
#include "port_checks.h"
#include "role_checks.h"
#include "tolvane_version.h"
#include "window_checks.h"

namespace tolvane::check {

namespace {

// Ends with a newline like each block given to Printer::text. It serves both as the tail of a
// usage error on the error stream and as the head of the help on standard output.
const char* const kUsage =
    "usage: tolvane-check [--user NAME] CONFIG...\n"
    "       tolvane-check CONFIG... --explain AAA-PPP-SSSS Y|N [--at HH:MM]\n"
    "       tolvane-check --help | -h | --version\n";

// Begins with a newline because it is appended straight to kUsage: the empty first line is what
// separates the two in the help.
const char* const kHelp =
    "\n"
    "Checks a Tolvane door installation: each configuration file CONFIG and every\n"
    "file it names, read as the door reads them, and the door account's access to\n"
    "them. Each problem is one line, FILE:LINE: error|warning: message; each\n"
    "configuration ends with its count of errors and warnings, several with a\n"
    "total. Nothing is written, created or opened for writing, and the serial\n"
    "device is never opened.\n"
    "\n"
    "options (in any order):\n"
    "  --user NAME            check access as the account NAME, the one the door\n"
    "                         runs under (root only; without it, as the account\n"
    "                         running the checker)\n"
    "  --explain NUMBER Y|N   show how the door screens NUMBER (AAA-PPP-SSSS) with\n"
    "                         that long-distance answer, step by step\n"
    "  --at HH:MM             with --explain: at this time of day instead of now\n"
    "  -h, --help             show this help (alone)\n"
    "  --version              show the version (alone)\n"
    "  --                     what follows are configuration files\n"
    "\n"
    "exit status: 0 no error (warnings allowed), 1 errors, 2 the checker could not\n"
    "run (a bad command line, a configuration it cannot read, --user refused)\n";

// The configuration path as the door takes it from its command line: leading
// blanks removed, then mapped.
std::string door_path(const std::string& argument) {
  return map_path(trim_left(argument));
}

// The same as the door's account maps it.
std::string door_path(const std::string& argument, AccessProbe& access) {
  return access.map(trim_left(argument));
}

// The command line as parsed, with values still raw. The explain pair is the number and the Y|N
// answer, which explain_all parses; the form of `at` is checked at the end of run_checker. An
// option given twice keeps its last value.
struct Options {
  std::vector<std::string> configs;
  std::optional<std::pair<std::string, std::string>> explain;
  std::optional<std::string> at;
  std::optional<std::string> user;
};

// Writes whole lines, each made safe for the terminal.
class Printer {
 public:
  // Keeps a reference, so the stream must outlive the printer.
  Printer(std::ostream& stream, TextForm form) : stream_(stream), form_(form) {}
  TextForm form() const { return form_; }
  void line(const std::string& text) { stream_ << shown_text(text, form_) << "\n"; }
  // Splits at newlines so that each line goes through shown_text by itself. "a\nb\n" prints "a"
  // and "b": after the second newline start equals the size and the loop ends, so a final newline
  // adds no empty line. Without a final newline, `end` is npos and substr clamps the oversized
  // count to the rest of the text.
  void text(const std::string& lines) {
    std::size_t start = 0;
    while (start < lines.size()) {
      const std::size_t end = lines.find('\n', start);
      line(lines.substr(start, end - start));
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
  }

 private:
  std::ostream& stream_;
  TextForm form_;
};

// A bad command line: the problem, then the usage.
int usage_error(Printer& err, const std::string& problem) {
  // An empty problem prints the usage alone, as when no configuration was named.
  if (!problem.empty())
    err.line("tolvane-check: " + problem);
  err.text(kUsage);
  return kCannotRun;
}

int explain_all(const Options& options, Platform& platform, Printer& out, Printer& err) {
  // Parsed once ahead of the loop, so a malformed number is reported a single time and no
  // configuration is loaded for it.
  const auto number = parse_explain_number(options.explain->first, options.explain->second);
  if (!number) {
    err.line(
        "tolvane-check: the number must be written AAA-PPP-SSSS (digits) and the "
        "long-distance answer must be Y or N");
    return kCannotRun;
  }
  int status = kClean;
  const bool several = options.configs.size() > 1;
  for (const std::string& argument : options.configs) {
    const std::string path = door_path(argument);
    if (several)
      out.line(clipped(path, kPathBound) + ":");
    try {
      const DoorConfig config = DoorConfig::load(path);
      // std::max gives the worst result because the exit statuses are ordered by gravity: 0, 1, 2.
      // A later clean configuration cannot lower an earlier error.
      status = std::max(status, explain_screening(config, *number, options.at, platform,
                                                  [&out](const std::string& l) { out.line(l); }));
    } catch (const FatalError& error) {
      err.line("tolvane-check: cannot read the configuration: " + error.text() + ": " +
               clipped(error.subject(), kPathBound));
      // Already the highest status, so plain assignment is enough. The loop goes on, and the other
      // configurations are still explained.
      status = kCannotRun;
    }
  }
  return status;
}

int check_all(const Options& options, Platform& platform, Printer& out, Printer& err) {
  // Optional so that the probe can be built inside the try block and still live after it.
  // AccessProbe has no public default constructor and no assignment, so emplace moves the new
  // probe in.
  std::optional<AccessProbe> access;
  try {
    access.emplace(options.user ? AccessProbe::account(*options.user)
                                : AccessProbe::current_account());
  } catch (const AccountProblem& problem) {
    err.line("tolvane-check: " + problem.message);
    return kCannotRun;
  }
  const bool several = options.configs.size() > 1;
  // What one configuration has shown is not shown again for the next one that
  // shares the file (nodes sharing one door directory).
  std::set<std::string> shown;
  // What the nodes checked so far use that no other node may.
  std::vector<NodeUse> nodes;
  std::size_t total_errors = 0;
  std::size_t total_warnings = 0;
  std::size_t unreadable = 0;
  int status = kClean;
  for (const std::string& argument : options.configs) {
    const std::string path = door_path(argument, *access);
    // Counted afresh for each configuration; they are what the totals leave out.
    std::size_t repeated_errors = 0;
    std::size_t repeated_warnings = 0;
    CheckReport report(
        [&](const Diagnostic& d) {
          std::string text = d.text();
          // insert(...).second is false when the same text was printed before. With a single
          // configuration the test stops at `several`, so nothing is held back there.
          if (several && !shown.insert(text).second) {
            repeated_errors += d.severity == Severity::kError ? 1 : 0;
            repeated_warnings += d.severity == Severity::kWarning ? 1 : 0;
            return;
          }
          out.line(text);
        },
        out.form());
    // The report and context are new for each configuration, while the probe, `shown` and `nodes`
    // last for the whole run.
    CheckContext ctx{platform, *access, report, {}};
    try {
      check_door(path, ctx, &nodes);
    } catch (const CannotRun& failure) {
      err.line("tolvane-check: " + failure.message);
      status = kCannotRun;
      ++unreadable;
      // Skips the summary and the totals for this configuration. It still counts in the number of
      // configurations on the total line, which adds how many could not be read.
      continue;
    } catch (const AccountProblem& problem) {
      err.line("tolvane-check: " + problem.message);
      // Ends the whole run without a total, unlike an unreadable configuration: the one probe
      // serves every configuration, so the next could not be judged either.
      return kCannotRun;
    }
    std::string summary = counts_text(report.errors(), report.warnings());
    if (several) {
      const std::size_t repeated = repeated_errors + repeated_warnings;
      summary = clipped(path, kPathBound) + ": " + summary +
                (repeated > 0 ? " (" + std::to_string(repeated) + " of them shown above)" : "");
    }
    out.line(summary);
    // The summary keeps the full count and the total takes each finding once. If a second
    // configuration has 3 errors and 2 were already shown, its summary says 3 errors with 2 of
    // them shown above, and the total grows by 1. The subtraction is unsigned, so it relies on the
    // report counting every diagnostic it hands to the callback.
    total_errors += report.errors() - repeated_errors;
    total_warnings += report.warnings() - repeated_warnings;
    // Tests the full count, repeats included. std::max keeps a kCannotRun left by an earlier
    // configuration.
    if (report.errors() > 0)
      status = std::max(status, kErrors);
  }
  if (several) {
    out.line("total: " + counts_text(total_errors, total_warnings) + " in " +
             plural(options.configs.size(), "configuration") +
             (unreadable > 0 ? " (" + std::to_string(unreadable) + " could not be read)" : ""));
  }
  // Left out when no configuration could be read, since no access result then needs the caution.
  // It goes to the error stream, apart from the diagnostics.
  if (access->root_for_itself() && unreadable < options.configs.size()) {
    err.line(
        "tolvane-check: note: run as root, which may read and write nearly every file; check "
        "the access of the door's account by running as it, or with --user NAME");
  }
  return status;
}

}  // namespace

DoorPaths door_paths(const DoorConfig& config, AccessProbe& access) {
  const std::string& directory = config.door_directory();
  // Directory and name are joined DOS-style first and mapped as one path, so the name's letter
  // case is looked up in that directory as the account sees it.
  const auto in_directory = [&](const char* name) { return access.map(directory + "\\" + name); };
  // Filled by position: the order here must stay that of the members of DoorPaths, with zelkver
  // last in the inner list.
  return {access.map(config.line(ConfigLine::kDoorInfoPath)),
          access.map(config.line(ConfigLine::kUserFilePath)),
          access.map(config.line(ConfigLine::kLogPath)),
          in_directory("welcome"),
          in_directory("zelktext"),
          {in_directory("zelknal"), in_directory("zelkal"), in_directory("zelktime"),
           in_directory("zelkver")}};
}

void check_door(const std::string& config_path, CheckContext& ctx, std::vector<NodeUse>* nodes) {
  const std::optional<DoorConfig> config = read_configuration(config_path, ctx);
  check_configuration_access(config_path, ctx);
  // A configuration that gave no lines is treated as shifted. In both cases no line can be trusted
  // to hold its own value, so every check that follows the paths is skipped.
  const LinePlaces places = config ? check_line_places(*config, ctx) : LinePlaces::kShifted;
  if (config && places != LinePlaces::kShifted) {
    // Must come before the checks below: several get only ctx and take the mapped paths from it,
    // as do node_use and the list of written files.
    ctx.door = door_paths(*config, ctx.access);
    check_configuration_lines(*config, ctx);
    // The caller's record number found here is what check_user_file looks up in the user file; it
    // is empty when none was obtained.
    const std::optional<std::int16_t> record_number = check_door_info(*config, ctx);
    check_user_file(*config, record_number, ctx);
    check_activity_log(*config, ctx);
    if (places == LinePlaces::kAsWritten && !told_with_the_lines(*config, 1, ctx)) {
      check_door_directory(ctx);
      check_roles(*config, ctx);
    }
    if (nodes != nullptr) {
      NodeUse use = node_use(*config, port_links(*config, ctx), ctx.door);
      // Compared before being added, so that a node is never reported as sharing with itself. The
      // move comes last because it empties `use`.
      check_shared(use, *nodes, ctx.report);
      nodes->push_back(std::move(use));
    }
    // The files whose directories are examined next. A path left empty in the configuration names
    // no file and is left out; zelkver has no line of its own and is always listed.
    std::vector<WrittenFile> written;
    if (!config->line(ConfigLine::kDoorInfoPath).empty())
      written.push_back({ctx.door.door_info, "the door-information file"});
    if (!config->line(ConfigLine::kUserFilePath).empty())
      written.push_back({ctx.door.user_file, "the host user file"});
    if (!config->line(ConfigLine::kLogPath).empty())
      written.push_back({ctx.door.log, "the activity log"});
    written.push_back({ctx.door.lists.verified, "zelkver"});
    check_planted_links(directory_of(config_path), ctx);
    check_open_directories(written, ctx.report);
    check_network_mounts(written, ctx.report);
  }
  // Also reached when the lines are shifted or there is no configuration; only an exception
  // bypasses it.
  ctx.report.finish();
}

int run_checker(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
                std::ostream& err, TextForm form) {
  Printer out_lines(out, form);
  Printer err_lines(err, form);
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Whether n more arguments follow the current one. For CONFIG --explain 212-555-1234, i is 1
    // and the size 3: 1 + 2 < 3 is false, so the missing answer is noticed before args[i + 2] is
    // read.
    const auto values = [&](std::size_t n) { return i + n < args.size(); };
    if (a == "--") {
      // Everything after "--" is taken as it stands, so a configuration whose name begins with a
      // dash can be given.
      options.configs.insert(options.configs.end(),
                             args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a == "--help" || a == "-h" || a == "--version") {
      // As with the door and tolvane-verified: answered only as the whole
      // command line.
      if (args.size() != 1)
        return usage_error(err_lines, quoted(a) + " goes alone");
      if (a == "--version") {
        out_lines.line(std::string("tolvane-check ") + kVersion);
      } else {
        out_lines.text(std::string(kUsage) + kHelp + "\nSee tolvane-check(1) and " + kDocDirectory +
                       "/tolvane-check.md.gz.\n");
      }
      return kClean;
    }
    if (a == "--explain") {
      if (!values(2))
        return usage_error(err_lines, "--explain needs a number and a long-distance answer");
      options.explain = {args[i + 1], args[i + 2]};
      // Steps over the two values; the loop's own ++i then moves to the next argument.
      i += 2;
    } else if (a == "--at") {
      if (!values(1))
        return usage_error(err_lines, "--at needs a time of day HH:MM");
      options.at = args[++i];
    } else if (a == "--user") {
      if (!values(1))
        return usage_error(err_lines, "--user needs the name of an account");
      // A lone "-" is not an option and falls through to be taken as a configuration path.
      options.user = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error(err_lines, "unknown option " + quoted(a));
    } else if (a.empty()) {
      return usage_error(err_lines, "an empty configuration path");
    } else {
      options.configs.push_back(a);
    }
  }
  if (options.configs.empty())
    return usage_error(err_lines, "");
  // Can be judged only after the loop, since --at may stand ahead of --explain.
  if (options.at && !options.explain)
    return usage_error(err_lines, "--at goes with --explain");
  // Needs two-digit hours: "8:00" is refused, "08:00" is the accepted form.
  if (options.at && !is_hh_mm(*options.at)) {
    err_lines.line("tolvane-check: --at takes a time written HH:MM");
    return kCannotRun;
  }
  if (options.explain)
    return explain_all(options, platform, out_lines, err_lines);
  return check_all(options, platform, out_lines, err_lines);
}

}  // namespace tolvane::check
