// The checker's order of checks and its command line.
#include "checker.h"

#include "common/fatal_error.h"
#include "common/files.h"
#include "config_checks.h"
#include "door/door_config.h"
#include "explain.h"
#include "list_checks.h"

namespace tolvane::check {

namespace {

const char* const kUsage =
    "usage: tolvane-check CONFIG\n"
    "       tolvane-check CONFIG --explain AAA-PPP-SSSS Y|N [--at HH:MM]\n";

// The configuration path as the door takes it from its command line: leading
// blanks removed, then mapped.
std::string door_path(const std::string& argument) {
  const auto first = argument.find_first_not_of(' ');
  return map_path(first == std::string::npos ? std::string() : argument.substr(first));
}

int explain(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
            std::ostream& err) {
  if (args.size() != 4 && !(args.size() == 6 && args[4] == "--at")) {
    err << kUsage;
    return kCannotRun;
  }
  const auto number = parse_explain_number(args[2], args[3]);
  if (!number) {
    err << "tolvane-check: the number must be written AAA-PPP-SSSS (digits) and the "
           "long-distance answer must be Y or N\n";
    return kCannotRun;
  }
  std::optional<std::string> at;
  if (args.size() == 6) {
    if (!is_hh_mm(args[5])) {
      err << "tolvane-check: --at takes a time written HH:MM\n";
      return kCannotRun;
    }
    at = args[5];
  }
  const std::string path = door_path(args[0]);
  try {
    const DoorConfig config = DoorConfig::load(path);
    return explain_screening(config, *number, at, platform, out);
  } catch (const FatalError& error) {
    err << "tolvane-check: cannot read the configuration: " << error.text() << ": "
        << error.subject() << "\n";
    return kCannotRun;
  }
}

}  // namespace

CheckReport check_door(const std::string& config_path, Platform& platform) {
  CheckReport report;
  const std::optional<DoorConfig> config = read_configuration(config_path, report);
  if (!config)
    return report;
  check_configuration_lines(*config, platform, report);
  const std::optional<std::int16_t> record_number = check_door_info(*config, report);
  check_user_file(*config, record_number, report);
  check_activity_log(*config, report);
  check_door_directory(*config, platform, report);
  return report;
}

int run_checker(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
                std::ostream& err) {
  if (args.empty() || args[0].empty() || args[0].rfind("--", 0) == 0) {
    err << kUsage;
    return kCannotRun;
  }
  if (args.size() > 1) {
    if (args[1] != "--explain") {
      err << kUsage;
      return kCannotRun;
    }
    return explain(args, platform, out, err);
  }
  try {
    const CheckReport report = check_door(door_path(args[0]), platform);
    for (const Diagnostic& d : report.diagnostics())
      out << d.text() << "\n";
    out << report.summary() << "\n";
    return report.errors() > 0 ? kErrors : kClean;
  } catch (const CannotRun& failure) {
    err << "tolvane-check: " << failure.message << "\n";
    return kCannotRun;
  }
}

}  // namespace tolvane::check
