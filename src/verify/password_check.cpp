// The password check after the callback, the commit of a verification, and the
// long-distance hang-up that ends both a verified and a refused long-distance
// call.
#include "verify/password_check.h"

#include <algorithm>
#include <cstring>

#include "caller_io/caller_link.h"
#include "caller_io/line_input.h"
#include "common/date_time.h"
#include "common/fatal_error.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "door/activity_log.h"
#include "driver/door_driver.h"
#include "door/door_text.h"
#include "host/door_info_file.h"
#include "host/host_user_file.h"

namespace tolvane {
namespace {

constexpr std::size_t kGreetingLine = 22;
constexpr std::size_t kPromptLine = 25;
constexpr std::size_t kWrongLine = 26;
constexpr std::size_t kFailedLine = 27;
constexpr std::size_t kLongDistanceLine = 28;
constexpr int kComparedAnswers = 2;
constexpr double kBeforeDrop = 5;
constexpr double kAfterDrop = 15;
constexpr std::string_view kLocalSuccess = "You are now verified! Enjoy the system...";

const std::string& text_line(const DoorRun& run, std::size_t n) {
  return DoorText::line(run.store, n);
}

// Dotted echo for exactly the one read, on every way out of it.
class MaskedEcho {
 public:
  explicit MaskedEcho(LineInput& input) : input_(input) { input_.mask_echo = true; }
  MaskedEcho(const MaskedEcho&) = delete;
  MaskedEcho& operator=(const MaskedEcho&) = delete;
  ~MaskedEcho() { input_.mask_echo = false; }

 private:
  LineInput& input_;
};

// Holds the terminating signals over the commit's writes. A failed write ends
// the run with its own error: a signal that came meanwhile must not replace it,
// so on that way out the release swallows it.
class CommitSignalHold {
 public:
  explicit CommitSignalHold(Platform& platform) : platform_(platform) { platform_.hold_signals(); }
  CommitSignalHold(const CommitSignalHold&) = delete;
  CommitSignalHold& operator=(const CommitSignalHold&) = delete;
  ~CommitSignalHold() {
    if (!released_) {
      try {
        platform_.release_signals();
      } catch (const SignalEnd&) {
      }
    }
  }
  // The normal release, after the last write; a signal that came while held
  // ends the run here (SignalEnd), with the commit complete.
  void release() {
    released_ = true;
    platform_.release_signals();
  }

 private:
  Platform& platform_;
  bool released_ = false;
};

void show_greeting(DoorRun& run) {
  const std::string greeting = text_line(run, kGreetingLine) + " " + run.config.line(6);
  console_blank_line(run.platform);
  console_line(run.platform, greeting);
  console_blank_line(run.platform);
  run.link.send(crlf);
  run.link.send(greeting);
  run.link.send(crlf);
  run.link.send(crlf);
}

void show_prompt(DoorRun& run) {
  // The console shows a blank after the prompt; the caller gets the line alone.
  run.platform.console_show(text_line(run, kPromptLine) + " ");
  run.link.send(text_line(run, kPromptLine));
}

// The ending that a dialer outcome other than the password stage asks for.
int end_after_dialer(DoorRun& run, CycleOutcome outcome) {
  if (outcome == CycleOutcome::kRefused) {
    return DoorDriver::refused_number_farewell(run);
  }
  return DoorDriver::common_exit(run);
}

int password_failed(DoorRun& run, const PhoneNumber& number) {
  console_blank_line(run.platform);
  console_line(run.platform, text_line(run, kFailedLine));
  console_blank_line(run.platform);
  run.link.send(crlf);
  run.link.send(text_line(run, kFailedLine));
  run.link.send(crlf);
  run.log_entry(log_entry::password_fail(run.now()));
  if (number.long_distance == "Y") {
    return long_distance_hang_up(run);
  }
  return DoorDriver::common_exit(run);
}

}  // namespace

int run_callback(DoorRun& run, const PhoneNumber& number, const DialRule& rule) {
  Dialer dialer(run, number, rule);
  const CycleOutcome outcome = dialer.begin_callback();
  if (outcome != CycleOutcome::kPasswordStage) {
    return end_after_dialer(run, outcome);
  }
  return PasswordCheck::run(run, dialer, number);
}

int PasswordCheck::run(DoorRun& run, Dialer& dialer, const PhoneNumber& number) {
  int answers = 0;  // non-empty answers over the whole run
  for (;;) {
    show_greeting(run);
    show_prompt(run);
    std::string answer;
    {
      const MaskedEcho masked(run.input);
      answer = read_caller_line(run.link, run.input);
    }
    if (answer.empty()) {
      const CycleOutcome outcome = dialer.run_cycle();
      if (outcome != CycleOutcome::kPasswordStage) {
        return end_after_dialer(run, outcome);
      }
      continue;
    }
    ++answers;
    if (answers > kComparedAnswers) {
      // The third answer is read but never compared, even when it is right.
      wipe(answer);
      return password_failed(run, number);
    }
    std::string typed = upper_case(answer);
    wipe(answer);
    const bool matches = typed == run.identity.password;
    wipe(typed);
    if (matches) {
      return VerificationCommit::run(run, number);
    }
    console_blank_line(run.platform);
    console_line(run.platform, text_line(run, kWrongLine));
    run.link.send(crlf);
    run.link.send(text_line(run, kWrongLine));
    run.link.send(crlf);
    run.log_entry(log_entry::wrong_password(run.now()));
  }
}

std::string verified_numbers_line(const PhoneNumber& number, std::string_view user_name,
                                  const WallClock& now) {
  std::string name = replace_end_of_file_marks(trim_right(user_name));
  // A quote inside the field would end it early and shift every later record
  // of the list by one field.
  std::replace(name.begin(), name.end(), '"', '\'');
  std::string line;
  line.append("\"").append(number.formatted()).append("\",\"");
  line.append(name).append("\",\"").append(date_text(now)).append("\"");
  line.append(crlf);
  return line;
}

int VerificationCommit::run(DoorRun& run, const PhoneNumber& number) {
  // Everything the writes need is settled before the first one, so that a value
  // that cannot be stored stops the commit before it has begun.
  const auto level = round_to_int16(number_from_text(run.config.line(11)));
  if (!level || *level < 0 || *level > 255) {
    fail(error_text::kIllegalFunctionCall, run.config.path() + " line 11");
  }
  const std::string verified_list = run.config.door_file("zelkver");
  const std::string door_info = run.config.path_line(4);

  run.link.send(crlf);
  run.link.send(crlf);
  console_blank_line(run.platform);
  console_line(run.platform, "Updating user record.  ");

  CommitSignalHold hold(run.platform);
  {
    const File list = open_for_appending(verified_list);
    append_record(run.platform, list,
                  verified_numbers_line(number, run.record.user_name(), run.now()),
                  write_point::kVerifiedList, true);
  }
  console_line(run.platform, "Upgrading User File Security Level");
  run.record.set_security_level(static_cast<std::uint8_t>(*level));
  run.record.set_comment(number.formatted() + std::string(kCommentTag));
  run.users->write_record(run.record_number, run.record);
  run.users->close();
  DoorInfoFile::write_commit_value(door_info, run.config.line(12));
  hold.release();

  console_line(run.platform, run.config.line(12));
  if (number.long_distance == "Y") {
    console_line(run.platform, text_line(run, kLongDistanceLine));
    run.link.send(text_line(run, kLongDistanceLine));
    run.link.send(crlf);
    run.log_entry(log_entry::verified_long_distance(run.now()));
    return long_distance_hang_up(run);
  }
  console_line(run.platform, kLocalSuccess);
  console_blank_line(run.platform);
  run.link.send(kLocalSuccess);
  run.link.send(crlf);
  run.log_entry(log_entry::verified_local(run.now()));
  return DoorDriver::common_exit(run);
}

int long_distance_hang_up(DoorRun& run) {
  wait_seconds(run.platform, kBeforeDrop);
  console_line(run.platform, "Dropping DTR");
  run.link.drop_dtr();
  console_line(run.platform, "Hanging up");
  wait_seconds(run.platform, kAfterDrop);
  return DoorDriver::common_exit(run);
}

}  // namespace tolvane
