// Whole runs of the door against hostile callers on the simulated platform.
//
// A hostile caller answers prompts with half a minute of random bytes at the
// pace of a 19200 bit/s line (1920 characters a second): escape sequences, NULs,
// deletes, backspaces and bytes 128 to 255 among them. Whatever the caller sends,
// only digits may reach a dial command, the sysop's console may show nothing of
// it raw, a typed password shows only as dots and never reaches the log, and the
// door ends through one of its planned endings. Line errors of the serial device
// at a prompt end the door at once with their named error.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "door/front_screens.h"
#include "sim/sim_platform.h"
#include "support/console_fault.h"
#include "support/sample_bbs.h"

namespace tolvane {
namespace {

using sim::LineError;
using sim::SimPlatform;
using test_support::SampleBbs;

constexpr double kPace = 1920;  // characters a second at 19200 bit/s
constexpr int kPort = 1;
const std::string kPassword = "ZQXJ7K";  // as the door-information file holds it

const std::string kPause = "    Press any key to continue\r\n";
const std::string kMenu = "(A)bort and return to PCBoard ";
const std::string kAreaCode = "Area code: ";
const std::string kExchange = "Exchange: ";
const std::string kLineNumber = "Line number: ";
const std::string kLongDistance = "Long distance (Y/N)? ";
const std::string kChoice = "(R)e-enter, (A)bort or (C)ontinue? ";
const std::string kPasswordPrompt = "Password:";
const std::string kDialCommand = "atDT2125551234\r";

// Bytes a hostile caller sends in `seconds` at the line's pace. The first bytes
// are printable, so that the answer they make can never be a valid one by
// chance (a first character Y, N, R, A or C, or a line erased to nothing);
// carriage returns, which end an answer, only with `with_returns`.
std::string hostile_bytes(std::mt19937& random, double seconds, bool with_returns) {
  static const std::vector<std::string> kSequences = {"\x1b[2J",
                                                      "\x1b]0;owned\x07",
                                                      "\x1b[6n",
                                                      "\x9b"
                                                      "31m",
                                                      std::string(3, '\0'),
                                                      "\x1b"
                                                      "c",
                                                      "\x7f",
                                                      "\x1bP+q544e\x1b\\",
                                                      "\x08\x08",
                                                      "\xff\xfe\x80\x9b",
                                                      std::string("\0H", 2),
                                                      "\x1b[1;2A"};
  const auto count = static_cast<std::size_t>(seconds * kPace);
  std::string out(16, '#');
  while (out.size() < count) {
    const auto r = static_cast<std::uint32_t>(random());
    if (r % 8 == 0) {
      out += kSequences[(r >> 8) % kSequences.size()];
      continue;
    }
    const auto byte = static_cast<char>((r >> 16) & 0xff);
    if (byte != '\r' || with_returns) {
      out.push_back(byte);
    }
  }
  out.resize(count);
  return out;
}

// Pieces that arrive whole in the middle of a flood: one led by a printable
// character, which the line input keeps whole with everything after it, and one
// led by an escape, which it drops.
const std::string kKeptBurst = std::string("x\x1b[2J\x1b]0;owned\x07\x9b") + "31m" +
                               std::string(1, '\0') + "\xff\r\n\x1b[6n\b\x7f";
const std::string kDroppedBurst = "\x1b[2J\x1b[3J\x1b]2;owned\x07";

// When the caller sees `prompt`, half a minute of hostile bytes follows, with the
// kept burst a twentieth of a second in, while the answer still has room for
// it, and the dropped one 15 seconds in; it ends before the answer's 30-second
// time-out, so that the next answer starts clean. The caller sees a prompt up
// to its line time (a quarter second at 2400 bit/s) after the answer began.
void floods(SimPlatform& sim, std::mt19937& random, const std::string& prompt, double delay = 0.1,
            bool with_returns = false) {
  const std::string bytes = hostile_bytes(random, 29.5 - delay, with_returns);
  sim.when_caller_saw(prompt, delay,
                      [bytes](SimPlatform& p) { p.peer_sends_paced(kPort, bytes, kPace); });
  // Half a character off the pace, so that each burst forms a piece of its own.
  sim.after(0.05 + 0.5 / kPace, [](SimPlatform& p) { p.peer_sends(kPort, kKeptBurst); });
  sim.after(14.95, [](SimPlatform& p) { p.peer_sends(kPort, kDroppedBurst); });
}

// Types `text` and a carriage return `delay` seconds after the previous step.
void types_after(SimPlatform& sim, double delay, const std::string& text) {
  bool first = true;
  for (char c : text + "\r") {
    sim.after(first ? delay : 0.2, [c](SimPlatform& p) { p.peer_sends(kPort, std::string(1, c)); });
    first = false;
  }
}

// The hostile caller of a whole verification: each question gets a flood
// first and the right answer only at its last try.
void hostile_caller_to_the_password(SimPlatform& sim, std::mt19937& random,
                                    const std::string& long_distance) {
  floods(sim, random, kPause, 1.1);
  floods(sim, random, kMenu);
  test_support::caller_answers(sim, kMenu, "c");
  floods(sim, random, kAreaCode);
  test_support::caller_answers(sim, kAreaCode, "212");
  floods(sim, random, kExchange);
  test_support::caller_answers(sim, kExchange, "555");
  floods(sim, random, kLineNumber);
  test_support::caller_answers(sim, kLineNumber, "1234");
  floods(sim, random, kLongDistance);
  test_support::caller_answers(sim, kLongDistance, long_distance);
  // The confirmation question is not shown again: the second answer is read at
  // once after the first one's time-out, 30.6 seconds after the question.
  floods(sim, random, kChoice);
  types_after(sim, 15.5, "c");
  sim.when_caller_saw(kDialCommand, 2,
                      [](SimPlatform& p) { p.peer_sends(kPort, "\r\nCONNECT 2400\r\n"); });
  floods(sim, random, kPasswordPrompt);
  test_support::caller_answers(sim, kPasswordPrompt, "zqxj7k");
}

// Every chunk the door handed to the modem that begins with "at" in any case: the
// modem's commands. Echoed typing never forms such a chunk, since the caller's
// bytes here arrive one at a time.
std::vector<std::string> modem_commands(const SimPlatform& sim) {
  std::vector<std::string> commands;
  for (const auto& s : sim.sent()) {
    if (s.bytes.size() >= 2 && (s.bytes[0] == 'a' || s.bytes[0] == 'A') &&
        (s.bytes[1] == 't' || s.bytes[1] == 'T')) {
      commands.push_back(s.bytes);
    }
  }
  return commands;
}

// Every command is "at", "DT", digits and a carriage return, and each is found
// whole in the stream the modem received.
void expect_only_digit_dial_commands(const SimPlatform& sim) {
  const std::string stream = sim.caller_received(kPort);
  std::size_t in_stream = 0;
  for (std::size_t p = stream.find("atDT"); p != std::string::npos;
       p = stream.find("atDT", p + 1)) {
    ++in_stream;
  }
  const std::vector<std::string> commands = modem_commands(sim);
  EXPECT_EQ(in_stream, commands.size());
  for (const std::string& command : commands) {
    ASSERT_GT(command.size(), 5u) << command;
    EXPECT_EQ(command.substr(0, 4), "atDT") << command;
    EXPECT_EQ(command.back(), '\r') << command;
    const std::string digits = command.substr(4, command.size() - 5);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << command;
  }
}

// The console's text with the version line's own PC character, the door's
// text, left out: the rest is judged for what a hostile caller could put there.
std::string without_version(std::string text) {
  const std::string version(FrontScreens::kVersion);
  for (std::size_t p = text.find(version); p != std::string::npos; p = text.find(version)) {
    text.erase(p, version.size());
  }
  return text;
}

// What follows each showing of `prompt` up to `end` holds only dots and erases.
void expect_only_dots_after(const std::string& screen, const std::string& prompt,
                            const std::string& end, const char* which) {
  std::size_t shown = 0;
  for (std::size_t p = screen.find(prompt); p != std::string::npos;
       p = screen.find(prompt, p + 1)) {
    ++shown;
    const std::size_t from = p + prompt.size();
    std::string echo = screen.substr(from, screen.find(end, from) - from);
    for (std::size_t e = echo.find("\b \b"); e != std::string::npos; e = echo.find("\b \b")) {
      echo.erase(e, 3);
    }
    EXPECT_EQ(echo.find_first_not_of('.'), std::string::npos)
        << which << " showed typed characters after the password prompt";
  }
  EXPECT_GT(shown, 0u) << which << " never showed the password prompt";
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

// The log: plain printable lines ended by CR LF, and never the password.
void expect_clean_log(const std::string& log) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    const auto c = static_cast<unsigned char>(log[i]);
    const bool line_end =
        log.compare(i, 2, "\r\n") == 0 || (i > 0 && log.compare(i - 1, 2, "\r\n") == 0);
    ASSERT_TRUE((c >= 32 && c < 127) || line_end)
        << "byte " << int{c} << " at " << i << " of the log";
  }
  EXPECT_EQ(upper(log).find(kPassword), std::string::npos) << "the password reached the log";
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
    ++n;
  }
  return n;
}

// The checks every hostile run must pass, whatever course it took.
void expect_harmless_run(const SimPlatform& sim, const SampleBbs& bbs, bool utf8) {
  expect_only_digit_dial_commands(sim);
  EXPECT_EQ(test_support::console_fault(without_version(sim.console_text()), utf8, true), "");
  const std::string both = upper(sim.console_text()) + upper(sim.caller_received());
  EXPECT_EQ(both.find(kPassword), std::string::npos) << "the password was shown";
  // A run that ends before the verification set-up has opened no log.
  if (std::filesystem::exists(bbs.log_path)) {
    expect_clean_log(SampleBbs::read_file(bbs.log_path));
  }
}

// The stages at which a caller can be made hostile, in the order of a run.
enum class Stage { kAtPause, kAtMenu, kAtAreaCode, kAtLongDistance, kAtChoice, kAtPassword };

// A caller who answers every question right up to `stage`, where `hostile`
// scripts what it does instead (the modem answers the callback's dial).
template <typename Hostile>
void polite_caller_until(SimPlatform& sim, Stage stage, Hostile hostile) {
  const auto at = [&](Stage s) {
    if (s == stage) {
      hostile();
    }
    return s < stage;
  };
  if (!at(Stage::kAtPause)) {
    return;
  }
  test_support::caller_answers(sim, kPause, "", 1.5);
  if (!at(Stage::kAtMenu)) {
    return;
  }
  test_support::caller_answers(sim, kMenu, "C");
  if (!at(Stage::kAtAreaCode)) {
    return;
  }
  test_support::caller_answers(sim, kAreaCode, "212");
  test_support::caller_answers(sim, kExchange, "555");
  test_support::caller_answers(sim, kLineNumber, "1234");
  if (!at(Stage::kAtLongDistance)) {
    return;
  }
  test_support::caller_answers(sim, kLongDistance, "N");
  if (!at(Stage::kAtChoice)) {
    return;
  }
  test_support::caller_answers(sim, kChoice, "C");
  sim.when_caller_saw(kDialCommand, 2,
                      [](SimPlatform& p) { p.peer_sends(kPort, "\r\nCONNECT 2400\r\n"); });
  at(Stage::kAtPassword);
}

const std::string& prompt_of(Stage stage) {
  switch (stage) {
    case Stage::kAtPause:
      return kPause;
    case Stage::kAtMenu:
      return kMenu;
    case Stage::kAtAreaCode:
      return kAreaCode;
    case Stage::kAtLongDistance:
      return kLongDistance;
    case Stage::kAtChoice:
      return kChoice;
    case Stage::kAtPassword:
      break;
  }
  return kPasswordPrompt;
}

// A sample BBS whose caller has a password no hostile flood will type by chance.
struct HostileRun {
  HostileRun() {
    sim.set_wall_clock({2026, 12, 23, 10, 0, 0, 0});
    bbs.write_door_info("2400", 2, kPassword);
  }
  SimPlatform sim;
  SampleBbs bbs;
};

TEST(HostileCallerTest, FloodAtEveryPromptStillVerifiesWithOnlyTheTypedDigits) {
  struct Case {
    const char* name;
    std::uint32_t seed;
    std::string long_distance;
    bool utf8_console;
    const char* log_end;
  };
  const Case cases[] = {
      {"local call, UTF-8 console", 1, "n", true, "Local call returned to PCBoard"},
      {"long distance, console without UTF-8", 2, "y", false, "Long distance call disconnected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileRun run;
    SimPlatform& run_sim = run.sim;
    const SampleBbs& run_bbs = run.bbs;
    run_sim.set_console_utf8(c.utf8_console);
    run_bbs.write_door_file(
        "zelkal", "???-???-????,N,1,ATDT%01%02%003\r\n???-???-????,Y,1,ATDT%01%02%003\r\n");
    std::mt19937 random(c.seed);
    hostile_caller_to_the_password(run_sim, random, c.long_distance);

    EXPECT_EQ(test_support::run_door(run_sim, run_bbs), 0);
    EXPECT_TRUE(run_sim.script_done());
    expect_harmless_run(run_sim, run_bbs, c.utf8_console);
    EXPECT_EQ(modem_commands(run_sim), std::vector<std::string>{kDialCommand});
    // The kept bursts reached the console in their harmless form, at each of the
    // seven questions answered with an echo.
    EXPECT_EQ(occurrences(run_sim.console_text(), "X^[[2J^[]0;OWNED^G"), 7u);
    EXPECT_EQ(occurrences(run_sim.caller_received(), "X\x1b[2J\x1b]0;OWNED\x07"), 7u);
    expect_only_dots_after(run_sim.caller_received(), kPasswordPrompt, "\r\n", "the caller");
    expect_only_dots_after(run_sim.console_text(), kPasswordPrompt + " ", "\n", "the console");

    // The flood's answer was a wrong password; the typed one verified the number.
    const std::string log = SampleBbs::read_file(run_bbs.log_path);
    EXPECT_EQ(occurrences(log, " Incorrect Password: "), 1u);
    EXPECT_EQ(occurrences(log, c.log_end), 1u);
    const std::string verified = SampleBbs::read_file(run_bbs.door_dir + "/zelkver");
    EXPECT_EQ(verified.rfind("\"212-555-1234\",\"JOHN SMITH\",\"12-23-2026\"\r\n", 0), 0u)
        << verified;
    EXPECT_EQ(SampleBbs::read_file(run_bbs.users_path)[400 + 107], 20);
  }
}

TEST(HostileCallerTest, RandomAnswersWithReturnsEndThroughAPlannedEnding) {
  struct Case {
    const char* name;
    Stage stage;
    std::uint32_t seed;
  };
  const Case cases[] = {
      {"from the welcome pause on", Stage::kAtPause, 11},
      {"at the menu", Stage::kAtMenu, 12},
      {"at the area code", Stage::kAtAreaCode, 13},
      {"at the long-distance question", Stage::kAtLongDistance, 14},
      {"at the confirmation", Stage::kAtChoice, 15},
      {"at the password", Stage::kAtPassword, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileRun run;
    SimPlatform& run_sim = run.sim;
    const SampleBbs& run_bbs = run.bbs;
    std::mt19937 random(c.seed);
    polite_caller_until(run_sim, c.stage, [&] {
      floods(run_sim, random, prompt_of(c.stage), c.stage == Stage::kAtPause ? 1.1 : 0.1, true);
    });

    EXPECT_EQ(test_support::run_door(run_sim, run_bbs), 0);
    expect_harmless_run(run_sim, run_bbs, true);
    EXPECT_LE(modem_commands(run_sim).size(), 10u);
    if (c.stage == Stage::kAtPassword) {
      expect_only_dots_after(run_sim.caller_received(), kPasswordPrompt, "\r\n", "the caller");
      expect_only_dots_after(run_sim.console_text(), kPasswordPrompt + " ", "\n", "the console");
    }
  }
}

TEST(HostileCallerTest, LineErrorsEndTheDoorAtOnceWithTheirNamedError) {
  struct Case {
    const char* name;
    LineError error;
    Stage stage;
    std::string text;
  };
  const Case cases[] = {
      {"overrun at the menu", LineError::kOverrun, Stage::kAtMenu, "Device I/O error"},
      {"framing error at the area code", LineError::kFraming, Stage::kAtAreaCode,
       "Device I/O error"},
      {"break at the confirmation", LineError::kBreak, Stage::kAtChoice, "Device I/O error"},
      {"lost input at the long-distance question", LineError::kLostInput, Stage::kAtLongDistance,
       "Communication-buffer overflow"},
      {"lost input at the password", LineError::kLostInput, Stage::kAtPassword,
       "Communication-buffer overflow"},
      {"device gone at the password", LineError::kHangUp, Stage::kAtPassword, "Device I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileRun run;
    SimPlatform& run_sim = run.sim;
    const SampleBbs& run_bbs = run.bbs;
    std::mt19937 random(21);
    double injected = -1;
    std::string log_then;  // the log when the error came (empty: none opened yet)
    polite_caller_until(run_sim, c.stage, [&] {
      floods(run_sim, random, prompt_of(c.stage));
      run_sim.after(2, [&, error = c.error](SimPlatform& p) {
        injected = p.now_seconds();
        if (std::filesystem::exists(run_bbs.log_path)) {
          log_then = SampleBbs::read_file(run_bbs.log_path);
        }
        p.inject(kPort, error);
      });
    });

    EXPECT_EQ(test_support::run_door(run_sim, run_bbs), 1);
    ASSERT_GE(injected, 0) << "the error was never injected";
    const std::string& console = run_sim.console_text();
    const std::string last_line = "Tolvane: " + c.text + ": " + run_bbs.node_dir + "/com1\n";
    ASSERT_GE(console.size(), last_line.size());
    EXPECT_EQ(console.substr(console.size() - last_line.size()), last_line);
    // Nothing more reaches the caller, the log or the modem lines.
    for (const auto& s : run_sim.sent()) {
      EXPECT_LE(s.time, injected) << "sent after the error: " << s.bytes;
    }
    for (const auto& w : run_sim.modem_control_writes()) {
      EXPECT_LE(w.time, injected) << "modem-control write after the error";
    }
    EXPECT_EQ(std::filesystem::exists(run_bbs.log_path) ? SampleBbs::read_file(run_bbs.log_path)
                                                        : std::string(),
              log_then);
    EXPECT_EQ(run_sim.restores(), 1);
  }
}

}  // namespace
}  // namespace tolvane
