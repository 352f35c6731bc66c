// The callback dialer: notice, hang-up by DTR, re-open, settle, and the dial
// attempts with the search of the modem's replies for its result words.
#include "verify/dialer.h"

#include <algorithm>
#include <utility>

#include "caller_io/caller_link.h"
#include "common/deadline.h"
#include "common/numbers.h"
#include "common/text.h"
#include "door/activity_log.h"
#include "door/door_text.h"
#include "platform/console.h"
#include "verify/dial_string.h"

namespace tolvane {
namespace {

constexpr int kCycleLimit = 2;
constexpr int kAttemptsPerCycle = 5;
constexpr double kNoticeWaitSeconds = 15;
constexpr double kDtrLowSeconds = 3;
constexpr double kAfterFailedAttemptSeconds = 3;

// The most received characters taken between two looks at the clock and the
// signals: a modem that sends without pause is read in turns with them.
constexpr std::size_t kReplyChunk = 4096;

constexpr std::size_t longest_result_word() {
  std::size_t longest = 0;
  for (std::string_view word : kResultWords)
    longest = std::max(longest, word.size());
  return longest;
}

// What the reply search keeps of the reply read so far: a word split across
// reads has at most this many of its characters in the earlier ones.
constexpr std::size_t kWordOverlap = longest_result_word() - 1;

}  // namespace

std::optional<std::string_view> find_result_word(std::string_view response) {
  for (std::string_view word : kResultWords) {
    if (response.find(word) != std::string_view::npos) {
      return word;
    }
  }
  return std::nullopt;
}

Dialer::Dialer(DoorRun& run, PhoneNumber number, DialRule rule)
    : run_(run), number_(std::move(number)), rule_(std::move(rule)) {}

std::string Dialer::shown_number() const {
  return dial_string_.size() > 2 ? dial_string_.substr(2) : std::string();
}

CycleOutcome Dialer::begin_callback() {
  // With no port the link is local-only and no result word could ever arrive:
  // a caller on the modem would wait through five attempts of nothing.
  if (run_.link.local_only() && !run_.identity.local_login()) {
    run_.platform.console().show_line(
        "Cannot call back: configuration line 2 names no serial port.");
    return CycleOutcome::kRefused;
  }
  for (const DoorTextLine line : kNoticeLines)
    run_.show_both(run_.text(line));
  // The caller has been asked to hang up: from here on carrier may drop.
  run_.link.stop_watching_carrier();
  run_.link.wait_seconds(kNoticeWaitSeconds);
  // A template without its markers would dial a half-filled number.
  if (!dial_template_usable(rule_.dial_template)) {
    run_.platform.console().show_path("Dial template unusable: " +
                                      quoted_file_text(rule_.dial_template));
    run_.platform.console().line_end();
    run_.log_entry(log_entry::dial_template_unusable(run_.now(), rule_.dial_template));
    return CycleOutcome::kRefused;
  }
  dial_string_ = prepare_dial_string(rule_.dial_template, number_);
  cycle_counter_ = 1;
  return run_cycle();
}

CycleOutcome Dialer::run_cycle() {
  if (cycle_counter_ > kCycleLimit) {
    run_.log_entry(log_entry::no_answer(run_.now(), number_));
    return CycleOutcome::kEnd;
  }
  ++cycle_counter_;
  if (run_.identity.local_login()) {
    return CycleOutcome::kPasswordStage;
  }
  run_.platform.console().line_end();
  // Whether the modem showed the call that is now to be hung up: the caller's,
  // or in a second cycle that of the person called.
  const bool call_was_shown = run_.link.carrier_was_seen();
  hang_up_and_reopen();
  // The callback must reach the number dialled. Carrier detect is read after
  // the DTR drop, the re-open and the settle time, so a modem that hangs up has
  // long lowered it.
  if (call_was_shown && run_.link.carrier_high()) {
    return CycleOutcome::kModemDidNotHangUp;
  }
  const std::string shown = shown_number();
  run_.platform.console().show_path("Dialing: " + shown);
  run_.platform.console().line_end();
  run_.log_entry(log_entry::dial_start(run_.now(), shown));
  for (int attempt = 1; attempt <= kAttemptsPerCycle; ++attempt) {
    const std::string_view word = dial_once();
    if (word == "CONNECT") {
      // The person called is on the line from here until the next hang-up.
      run_.link.watch_carrier();
      drop_rest_of_result_line();
      run_.log->write_line(log_entry::dial_connect());
      return CycleOutcome::kPasswordStage;
    }
    run_.log->write_line(log_entry::dial_result(run_.now(), word));
    run_.link.wait_seconds(kAfterFailedAttemptSeconds);
  }
  return CycleOutcome::kEnd;
}

void Dialer::hang_up_and_reopen() {
  run_.link.close();
  // Closing leaves DTR raised; only lowering it makes the modem hang up. The
  // port whose DTR is lowered is chosen by the text of line 2, not by the port
  // opened.
  run_.link.choose_modem_control(run_.config.port_number());
  run_.link.drop_dtr();
  run_.link.wait_seconds(kDtrLowSeconds);
  run_.link.raise_dtr();
  run_.open_link();
  run_.link.wait_seconds(number_from_text(run_.config.settle_delay()) + kSettleBaseSeconds);
}

std::string_view Dialer::dial_once() {
  std::string command = "at";
  command += dial_string_;
  command += '\r';
  run_.link.send(command);
  // The modem's echo of the command is not part of its reply.
  run_.link.discard_input();
  // The end of the reply so far (kWordOverlap characters), then what arrived
  // since: no word can lie wholly in that end, or it would have been found, so
  // the first word in table order found here is the one the whole reply gives,
  // and each character is searched a bounded number of times.
  std::string reply;
  Platform& platform = run_.platform;
  const MonoTime deadline = deadline_after(platform.monotonic_now(), kResultWaitSeconds);
  WaitFor wake_for;
  wake_for.serial_input = true;
  for (;;) {
    std::size_t taken = 0;
    while (taken < kReplyChunk && run_.link.input_pending()) {
      reply.push_back(static_cast<char>(run_.link.receive_char()));
      ++taken;
    }
    // A word split over several reads is found once its last character is in.
    if (const auto word = find_result_word(reply)) {
      result_line_ended_ =
          reply.find_first_of("\r\n", reply.find(*word) + word->size()) != std::string::npos;
      return *word;
    }
    if (reply.size() > kWordOverlap) {
      reply.erase(0, reply.size() - kWordOverlap);
    }
    const MonoTime now = platform.monotonic_now();
    if (now >= deadline) {
      return kTimeoutWord;
    }
    // More may be waiting after a full chunk: then the wait only lets a
    // pending signal through.
    run_.link.wait_until(taken == kReplyChunk ? now : deadline, wake_for);
  }
}

void Dialer::drop_rest_of_result_line() {
  // A modem sends its result line at line speed: at 2400 bits per second
  // "CONNECT 2400" and its line end arrive a byte every 4 ms. What follows the
  // word is read and dropped through the line end, so that the password prompt
  // does not take " 2400" and the line end as the first answer.
  if (result_line_ended_) {
    return;
  }
  const MonoTime deadline = deadline_after(run_.platform.monotonic_now(), kResultLineWaitSeconds);
  for (;;) {
    std::size_t taken = 0;
    while (taken < kReplyChunk && run_.link.input_pending()) {
      const std::uint8_t c = run_.link.receive_char();
      if (c == '\r' || c == '\n') {
        return;
      }
      ++taken;
    }
    const MonoTime now = run_.platform.monotonic_now();
    if (now >= deadline) {
      return;
    }
    run_.link.wait_until(taken == kReplyChunk ? now : deadline, WaitFor{.serial_input = true});
  }
}

}  // namespace tolvane
