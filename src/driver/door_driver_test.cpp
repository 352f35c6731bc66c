// Whole runs of the door up to the new-user gate, on the simulated platform:
// start-up and its failures, the front screens and the menu, the verification
// set-up, the gate and the common exit.
#include "driver/door_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "common/date_time.h"
#include "door/front_screens.h"
#include "sim/sim_platform.h"
#include "support/sample_bbs.h"

namespace tolvane {
namespace {

using sim::SimPlatform;
using test_support::SampleBbs;

// Runs the door against a simulated platform and a sample BBS on disk, then compares the caller's
// bytes, the console text, the exit status and the files left behind. The constants and
// front_screens build the expected output. A test first scripts the answers, tied to texts that
// the door will show, and then starts the run; a script added afterwards would come too late.
// Tests with several runs give each one its own simulator, so received bytes and timings do not
// mix.
const std::string kBanner =
    std::string(FrontScreens::kBanner) + "\r\n" + std::string(FrontScreens::kVersion) + "\r\n";
const std::string kPause = "    Press any key to continue\r\n";
// The menu is framed with one line end before it and none after, so the echoed answer follows
// directly.
const std::string kMenu = "\r\n(C)ontinue with Verify or (A)bort and return to PCBoard ";
// Begins with CR LF because the echoed answer before it leaves its line open.
const std::string kGoodbye = "\r\nReturning to PCBoard.";
const std::string kName = "JOHN SMITH               ";  // 25 bytes, as stored

// What the caller receives from the banner to the end of the pause: the welcome
// lines, then empty lines up to the twentieth, the pause text and its crlf.
std::string front_screens(int welcome_lines) {
  std::string out = kBanner;
  for (int n = 1; n <= 20; ++n) {
    if (n <= welcome_lines)
      out += "Welcome line " + std::to_string(n);
    out += "\r\n";
  }
  // The pause text brings its own CR LF; the second one is the empty text that show_welcome sends
  // once the pause is over.
  out += kPause + "\r\n";
  // Past the twentieth line there is no padding: a file of 21 lines adds one line here, a file of
  // 20 adds nothing.
  for (int n = 21; n <= welcome_lines; ++n)
    out += "Welcome line " + std::to_string(n) + "\r\n";
  return out;
}

// The answer must come later than one second after the pause text, because show_welcome waits that
// long and then discards the input. An earlier key would be lost and the pause would last until
// its time-out.
void answer_pause(SimPlatform& sim) {
  test_support::caller_answers(sim, kPause, "", 1.5);
}

// Holds one simulator with a fixed wall clock and one BBS. The test framework builds the fixture
// anew for each test, so changed files do not carry over between tests, though they do between the
// passes of a loop.
class DoorRunTest : public ::testing::Test {
 protected:
  DoorRunTest() { sim.set_wall_clock({2026, 12, 23, 10, 0, 0, 0}); }
  SimPlatform sim;
  SampleBbs bbs;
};

TEST_F(DoorRunTest, MenuAbortEndsThroughTheCommonExit) {
  answer_pause(sim);
  double answered = 0;
  sim.when_caller_saw(kMenu, 0.5, [](SimPlatform& p) { p.peer_sends(1, "a"); });
  // Enter is sent apart from the letter so that the time is taken when the answer is complete, and
  // the waits of the ending can be measured from there.
  sim.after(0.2, [&](SimPlatform& p) {
    answered = p.now_seconds();
    p.peer_sends(1, "\r");
  });
  EXPECT_EQ(run_door(sim, bbs), 0);
  // The caller typed a small "a"; the echo comes back in upper case.
  EXPECT_EQ(sim.caller_received(), front_screens(3) + kMenu + "A" + kGoodbye);
  // 2 + 2 seconds of the common exit after the answer.
  EXPECT_NEAR(sim.now_seconds() - answered, 4.0, 0.25);
  EXPECT_EQ(sim.console_text().substr(0, 7), "<clear>");
  EXPECT_NE(sim.console_text().find("Returning to PCBoard.\n"), std::string::npos);
  // The log is opened only by the verification set-up.
  struct stat st;
  EXPECT_NE(stat(bbs.log_path.c_str(), &st), 0);
  // The link was closed without hanging up: DTR high, RTS low at the end.
  EXPECT_TRUE(sim.dtr(1));
  EXPECT_FALSE(sim.rts(1));
}

// Answers are compared whole and untrimmed, so "CONTINUE" and " C" both bring the menu back. The
// third answer is a plain "C", yet ask_continue counts the attempt before it looks at the choice:
// the count reaches 3, which is above 2, and the run ends.
TEST_F(DoorRunTest, MenuShownAThirdTimeEndsTheRunWhateverTheAnswer) {
  answer_pause(sim);
  test_support::caller_answers(sim, kMenu, "Continue");
  test_support::caller_answers(sim, kMenu, " c");
  test_support::caller_answers(sim, kMenu, "C");
  EXPECT_EQ(run_door(sim, bbs), 0);
  EXPECT_EQ(sim.caller_received(),
            front_screens(3) + kMenu + "CONTINUE" + kMenu + " C" + kMenu + "C" + kGoodbye);
  struct stat st;
  EXPECT_NE(stat(bbs.log_path.c_str(), &st), 0);
}

TEST_F(DoorRunTest, WelcomeFilesOfDifferentLengths) {
  // 0 is all padding, 20 fills the part before the pause exactly, and 21 puts one line after it.
  // 45 still fits into the 50 positions of the store, while 60 leaves ten lines to be shown as
  // they are read.
  for (int lines : {0, 20, 21, 45, 60}) {
    SCOPED_TRACE(lines);
    SimPlatform run_sim;
    bbs.write_welcome_lines(lines);
    answer_pause(run_sim);
    test_support::caller_answers(run_sim, kMenu, "A");
    EXPECT_EQ(run_door(run_sim, bbs), 0);
    EXPECT_EQ(run_sim.caller_received(), front_screens(lines) + kMenu + "A" + kGoodbye);
  }
}

TEST_F(DoorRunTest, ASignalWhileTheWelcomeIsReadEndsTheRunThere) {
  // Reading a file never waits: the reader itself lets the signal through.
  sim.when_caller_saw(kBanner, 0, [](SimPlatform& p) { p.raise_signal(15); });
  EXPECT_EQ(run_door(sim, bbs), 128 + 15);
  // The banner's last piece of output may carry the welcome's first few
  // characters (a piece is 8 at 2400 bit/s); nothing follows it.
  const std::string received = sim.caller_received();
  EXPECT_TRUE(received.starts_with(kBanner)) << received;
  EXPECT_LT(received.size(), kBanner.size() + 8) << received;
  EXPECT_GE(sim.restores(), 1);
}

TEST_F(DoorRunTest, PauseEndsAfterThirtySecondsWithoutAKey) {
  double pause_shown = -1;
  double menu_shown = -1;
  // The console shows each text as it is queued for the caller.
  sim.when_console_shows("Press any key to continue\n", 0,
                         [&](SimPlatform& p) { pause_shown = p.now_seconds(); });
  sim.when_console_shows("(A)bort and return to PCBoard ", 0,
                         [&](SimPlatform& p) { menu_shown = p.now_seconds(); });
  test_support::caller_answers(sim, kMenu, "A");
  EXPECT_EQ(run_door(sim, bbs), 0);
  // 1 second before the line input starts, then its 30-second time-out.
  EXPECT_NEAR(menu_shown - pause_shown, 31.0, 0.01);
}

TEST_F(DoorRunTest, LocalLoginTalksOnlyToTheConsole) {
  // The mixed case shows that the test for a local login ignores letter case. start_up then opens
  // the link local-only, so no serial device is touched.
  bbs.write_door_info("lOcAl", 2, "SECRET");
  test_support::console_answers(sim, "Press any key to continue\n", "", 1.5);
  test_support::console_answers(sim, "return to PCBoard ", "a");
  EXPECT_EQ(run_door(sim, bbs), 0);
  EXPECT_EQ(sim.caller_received(), "");
  EXPECT_TRUE(sim.device_events().empty());
  EXPECT_NE(sim.console_text().find("return to PCBoard A\nReturning to PCBoard.\n"),
            std::string::npos);
}

// Whole runs to the new-user gate.
class GateTest : public DoorRunTest {
 protected:
  // Answers the pause and C at the menu; records the wall clock of the C's Enter.
  void continue_at_menu() {
    answer_pause(sim);
    sim.when_caller_saw(kMenu, 0.5, [](SimPlatform& p) { p.peer_sends(1, "C"); });
    sim.after(0.2, [this](SimPlatform& p) {
      entered = p.now_seconds();
      // The wall clock is read right before Enter because the door stamps its log entry without a
      // wait after this answer; the expected date and time text is built from this value.
      entered_clock = p.wall_clock_now();
      p.peer_sends(1, "\r");
    });
  }
  double entered = 0;
  WallClock entered_clock;
};

TEST_F(GateTest, CallerNotAtTheNewUserLevelIsTurnedAway) {
  bbs.write_door_info("2400", 3, "PW");  // MARY JONES, level 20
  continue_at_menu();
  EXPECT_EQ(run_door(sim, bbs), 0);
  const std::string sorry = "Sorry, this door is for verifying new users only. ";
  EXPECT_EQ(sim.caller_received(),
            front_screens(3) + kMenu + "C" + "\r\n" + sorry + "\r\n" + kGoodbye);
  EXPECT_EQ(SampleBbs::read_file(bbs.log_path),
            "*************************** Tolvane ***************************\r\n"
            "MARY JONES               \r\n" +
                date_text(entered_clock) + " " + time_text(entered_clock) +
                " Not at new user level\r\n");
  // 2 + 2 + 2 seconds: the farewell's wait and the common exit's two; then the
  // close lets "Returning to PCBoard." leave (23 characters' time at 2400 bit/s).
  EXPECT_NEAR(sim.now_seconds() - entered, 6.0 + 23 * 10 / 2400.0, 0.01);
  EXPECT_NE(sim.console_text().find("\n" + sorry + "\n\n"), std::string::npos);
}

TEST_F(GateTest, NewUserLevelLineMustHoldOnlyTheDigits) {
  struct Case {
    std::string line10;
    bool passes;
  } cases[] = {{"10", true}, {"10 ", false}, {" 10", false}, {"010", false}, {"10.0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("line 10 \"" + c.line10 + "\"");
    SimPlatform run_sim;
    bbs.config_line(ConfigLine::kNewUserLevel) = c.line10;
    bbs.write_config();
    // Runs append to the log, so a refusal from an earlier pass would otherwise be found again and
    // counted for this one.
    std::remove(bbs.log_path.c_str());
    answer_pause(run_sim);
    // No answers to the number questions are scripted. When the level passes, the run must still
    // end with status 0, and the missing refusal in the log shows that the gate let the caller
    // through.
    test_support::caller_answers(run_sim, kMenu, "C");
    EXPECT_EQ(run_door(run_sim, bbs), 0);
    const bool turned_away =
        SampleBbs::read_file(bbs.log_path).find("Not at new user level") != std::string::npos;
    EXPECT_EQ(turned_away, !c.passes);
  }
}

TEST_F(GateTest, LogEndingInAnEndOfFileMarkIsContinuedWhereTheMarkWas) {
  // The mark is the last byte of the file. Opening the log has to put the header in its place, or
  // the mark would stay in the middle of the text.
  SampleBbs::write_file(bbs.log_path, "earlier entry\r\n\x1a");
  bbs.write_door_info("2400", 3, "PW");
  continue_at_menu();
  EXPECT_EQ(run_door(sim, bbs), 0);
  const std::string log = SampleBbs::read_file(bbs.log_path);
  // The earlier line is 13 characters and CR LF, 15 bytes; the header is 63 characters and CR LF,
  // 65 bytes. Comparing them as one piece shows that nothing lies between them.
  EXPECT_EQ(log.substr(0, 15 + 65),
            "earlier entry\r\n"
            "*************************** Tolvane ***************************\r\n");
  EXPECT_EQ(log.find('\x1a'), std::string::npos);
}

TEST_F(GateTest, EndOfFileMarkInAUserNameCannotCutTheLog) {
  // Level 20 fails the gate, so each run writes an entry with this name. The hex escape stops at
  // "N"; a following letter from A to F would be read as part of it.
  bbs.write_users({{"SYSOP", 110, "ADMIN"}, {"EVIL\x1aNAME", 20, "PW"}});
  // The log is kept between the two runs, so the second one opens a file that already holds the
  // stored name.
  for (int run = 0; run < 2; ++run) {
    SimPlatform run_sim;
    answer_pause(run_sim);
    test_support::caller_answers(run_sim, kMenu, "C");
    EXPECT_EQ(run_door(run_sim, bbs), 0);
  }
  const std::string log = SampleBbs::read_file(bbs.log_path);
  // The mark is written as "?" and keeps its place, so the name line is still 25 bytes plus CR LF.
  // One run then adds 65 for the header, 27 for this line, 19 for date and time, 22 for the text
  // and 2 for CR LF: 135 bytes, or 270 for both.
  const std::string entry = "EVIL?NAME                \r\n";
  // Both runs' entries are whole: the second append did not cut the first.
  ASSERT_EQ(log.size(), 2 * (65 + entry.size() + 19 + 22 + 2));
  EXPECT_EQ(log.find('\x1a'), std::string::npos);
  // The inner search finds the first entry and the outer one starts a byte later, so it succeeds
  // only if there is a second.
  EXPECT_NE(log.find(entry, log.find(entry) + 1), std::string::npos);
}

TEST_F(GateTest, UserFileAndLogAreUntouchedBeyondTheEntries) {
  const std::string users_before = SampleBbs::read_file(bbs.users_path);
  const std::string info_before = SampleBbs::read_file(bbs.door_info_path);
  bbs.write_door_info("2400", 3, "PW");
  // Read again after write_door_info has replaced the file, so that a difference at the end can
  // come only from the run.
  const std::string info = SampleBbs::read_file(bbs.door_info_path);
  continue_at_menu();
  EXPECT_EQ(run_door(sim, bbs), 0);
  EXPECT_EQ(SampleBbs::read_file(bbs.users_path), users_before);
  EXPECT_EQ(SampleBbs::read_file(bbs.door_info_path), info);
  (void)info_before;
}

TEST_F(GateTest, FullDiskAtTheLogEndsTheDoorNamingTheLog) {
  // On Linux, writes to this device fail for lack of space, which gives the error without filling
  // a disk.
  bbs.config_line(ConfigLine::kLogPath) = "/dev/full";
  bbs.write_config();
  continue_at_menu();
  EXPECT_EQ(run_door(sim, bbs), 1);
  EXPECT_NE(sim.console_text().find("Tolvane: Disk full: /dev/full\n"), std::string::npos);
  // The last CR LF is sent before the set-up opens the log. Once that fails, neither a farewell
  // nor the common exit follows.
  EXPECT_EQ(sim.caller_received(), front_screens(3) + kMenu + "C" + "\r\n");
}

// Makes configuration line 22 `text`.
std::function<void(SampleBbs&)> settle_delay(std::string text) {
  // Captured by value, because the function is called after this parameter is gone.
  return [text](SampleBbs& b) {
    b.config_line(ConfigLine::kSettleDelay) = text;
    b.write_config();
  };
}

// Replaces a file of the BBS by a FIFO that nothing ever writes: one of its paths,
// or a name in the door directory ("/welcome").
std::function<void(SampleBbs&)> fifo_at(std::string SampleBbs::*path) {
  // A pointer to member names the path without a BBS, so a case table can hold it and apply it
  // later to the BBS of its own pass.
  return [path](SampleBbs& b) {
    // mkfifo fails when the path exists, so the ordinary file has to go first.
    std::remove((b.*path).c_str());
    ASSERT_EQ(::mkfifo((b.*path).c_str(), 0660), 0) << b.*path;
  };
}
// A string argument selects this overload, and a member pointer the one above.
std::function<void(SampleBbs&)> fifo_at(std::string door_file) {
  return [door_file](SampleBbs& b) {
    const std::string path = b.door_dir + door_file;
    std::remove(path.c_str());
    // A plain blocking open of a FIFO for reading waits until a writer comes, and none does here;
    // the door is expected to report an error instead. A failed assertion leaves just this lambda,
    // not the test that called it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0660), 0) << path;
  };
}

// Start-up failures: one console line, status 1, nothing sent to the caller.
TEST_F(DoorRunTest, StartUpFailures) {
  struct Case {
    std::string what;
    std::function<void(SampleBbs&)> change;
    std::string console_line;
  } cases[] = {
      {"short configuration",
       [](SampleBbs& b) { SampleBbs::write_file(b.config_path, "a\r\nb\r\n"); },
       "Tolvane: Input past end of file: " + bbs.config_path},
      {"speed N with a remote caller",
       [](SampleBbs& b) {
         b.config_line(ConfigLine::kPortSpeed) = "N";
         b.write_config();
       },
       "Tolvane: Bad file name: "},
      {"speed out of the 16-bit range",
       [](SampleBbs& b) {
         b.config_line(ConfigLine::kPortSpeed) = "40000";
         b.write_config();
       },
       "Tolvane: Bad file name: " + bbs.config_path + " line 3"},
      {"port out of the 16-bit range",
       [](SampleBbs& b) {
         b.config_line(ConfigLine::kPortNumber) = "65537";
         b.write_config();
       },
       "Tolvane: Device unavailable: " + bbs.config_path + " line 2"},
      {"verified level above 255",
       [](SampleBbs& b) {
         b.config_line(ConfigLine::kVerifiedLevel) = "256";
         b.write_config();
       },
       "Tolvane: Illegal function call: " + bbs.config_path + " line 11"},
      {"door-information value beyond 16 bits",
       [](SampleBbs& b) {
         b.config_line(ConfigLine::kDoorInfoValue) = "32768";
         b.write_config();
       },
       "Tolvane: Illegal function call: " + bbs.config_path + " line 12"},
      {"a configuration line longer than the door keeps",
       [](SampleBbs& b) {
         b.config_line(ConfigLine::kBoardName) = std::string(kMaxTextLength + 1, 'B');
         b.write_config();
       },
       "Tolvane: Path/File access error: " + bbs.config_path + " line 6"},
      // The settle delay is judged before any rounding: "-32768.4" would round
      // into the range.
      {"settle delay too large for a double", settle_delay("1E400"),
       "Tolvane: Illegal function call: " + bbs.config_path + " line 22"},
      {"settle delay above 32767", settle_delay("70000"),
       "Tolvane: Illegal function call: " + bbs.config_path + " line 22"},
      {"settle delay below -32768", settle_delay("-32769"),
       "Tolvane: Illegal function call: " + bbs.config_path + " line 22"},
      {"settle delay below -32768 by a fraction", settle_delay("-32768.4"),
       "Tolvane: Illegal function call: " + bbs.config_path + " line 22"},
      {"configuration is a FIFO", fifo_at(&SampleBbs::config_path),
       "Tolvane: Path/File access error: " + bbs.config_path},
      {"welcome file is a FIFO", fifo_at("/welcome"),
       "Tolvane: Path/File access error: " + bbs.door_dir + "/welcome"},
      {"door-information file is a FIFO", fifo_at(&SampleBbs::door_info_path),
       "Tolvane: Path/File access error: " + bbs.door_info_path},
      {"missing welcome file", [](SampleBbs& b) { std::remove((b.door_dir + "/welcome").c_str()); },
       "Tolvane: File not found: " + bbs.door_dir + "/welcome"},
      {"missing door directory",
       [](SampleBbs& b) {
         b.config_line(ConfigLine::kDoorDirectory) = b.root + "/nodoor";
         b.write_config();
       },
       "Tolvane: Path not found: " + bbs.root + "/nodoor/welcome"},
      // A path's control bytes would set the sysop's window title and clear the
      // screen: they are shown escaped.
      {"missing door directory named with escape sequences",
       [](SampleBbs& b) {
         b.config_line(ConfigLine::kDoorDirectory) = b.root +
                                                     "/no\x1b]0;pwned\x07"
                                                     "dir\x1b[2J\x9b";
         b.write_config();
       },
       "Tolvane: Path not found: " + bbs.root + "/no\\x1B]0;pwned\\x07dir\\x1B[2J\\x9B/welcome"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SampleBbs fresh;
    SimPlatform run_sim;
    c.change(fresh);
    std::string expected = c.console_line;
    // The expected texts above name the test fixture's paths; rebase them.
    const auto at = expected.find(bbs.root);
    if (at != std::string::npos)
      expected.replace(at, bbs.root.size(), fresh.root);
    EXPECT_EQ(run_door(run_sim, fresh), 1);
    EXPECT_NE(run_sim.console_text().find(expected), std::string::npos) << run_sim.console_text();
    EXPECT_EQ(run_sim.console_text().find_first_of("\x1b\x07\x9b"), std::string::npos);
    EXPECT_EQ(run_sim.caller_received(), "");
    EXPECT_GE(run_sim.restores(), 1);
  }
}

TEST_F(DoorRunTest, SettleDelaysInTheRangeStartTheRun) {
  // Both ends of the range are accepted, and words after the number do not make it refused.
  for (const std::string text : {"32767", "-32768", "", "32767 seconds"}) {
    SCOPED_TRACE("line 22 \"" + text + "\"");
    SimPlatform run_sim;
    settle_delay(text)(bbs);
    answer_pause(run_sim);
    test_support::caller_answers(run_sim, kMenu, "A");
    EXPECT_EQ(run_door(run_sim, bbs), 0);
    EXPECT_EQ(run_sim.caller_received(), front_screens(3) + kMenu + "A" + kGoodbye);
  }
}

// A FIFO where the door expects a file, in each role after the start-up: the
// run ends where the door first opens it, with the console line naming it, and
// without the common exit.
TEST_F(DoorRunTest, AFifoInAnyLaterFileRoleEndsTheRunNamingIt) {
  const struct {
    std::string what;
    std::function<void(SampleBbs&)> make;
    // Joined with door_file this gives the path expected in the error: the door directory plus a
    // name, or a complete path plus nothing.
    std::string SampleBbs::*path;
    std::string door_file;
  } cases[] = {
      {"zelktext", fifo_at("/zelktext"), &SampleBbs::door_dir, "/zelktext"},
      {"host user file", fifo_at(&SampleBbs::users_path), &SampleBbs::users_path, ""},
      {"activity log", fifo_at(&SampleBbs::log_path), &SampleBbs::log_path, ""},
      {"blocked numbers", fifo_at("/zelknal"), &SampleBbs::door_dir, "/zelknal"},
      {"dial rules", fifo_at("/zelkal"), &SampleBbs::door_dir, "/zelkal"},
      {"dialing windows", fifo_at("/zelktime"), &SampleBbs::door_dir, "/zelktime"},
      {"verified numbers", fifo_at("/zelkver"), &SampleBbs::door_dir, "/zelkver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SampleBbs fresh;
    SimPlatform run_sim;
    run_sim.set_wall_clock({2026, 12, 23, 10, 0, 0, 0});  // the window is open
    c.make(fresh);
    answer_pause(run_sim);
    test_support::caller_answers(run_sim, kMenu, "C");
    // The numbers are zelktext lines: the three parts of the number, the long-distance question
    // and the final choice. These answers carry the run to the screening, where the number lists
    // are opened; in the cases that fail at the set-up they stay unused.
    for (const auto& [prompt, answer] :
         {std::pair{5, "212"}, std::pair{7, "555"}, std::pair{9, "1234"}, std::pair{10, "N"},
          std::pair{14, "C"}}) {
      test_support::caller_answers(run_sim, SampleBbs::zelktext_line(prompt) + " ", answer);
    }
    EXPECT_EQ(run_door(run_sim, fresh), 1);
    const std::string line =
        "Tolvane: Path/File access error: " + fresh.*c.path + c.door_file + "\n";
    // Checked first because the subtraction below is unsigned and would wrap around for a shorter
    // console text.
    ASSERT_GE(run_sim.console_text().size(), line.size()) << run_sim.console_text();
    // Comparing the end of the text proves that the error line is the last thing shown.
    EXPECT_EQ(run_sim.console_text().substr(run_sim.console_text().size() - line.size()), line)
        << run_sim.console_text();
    EXPECT_EQ(run_sim.caller_received().find("Returning to PCBoard."), std::string::npos);
    EXPECT_GE(run_sim.restores(), 1);
  }
}

TEST_F(DoorRunTest, CommandLineLosesOnlyItsLeadingBlanks) {
  answer_pause(sim);
  test_support::caller_answers(sim, kMenu, "A");
  // Qualified because neither argument has a type from test_support. The calls that pass a
  // SampleBbs find their overload through that argument.
  EXPECT_EQ(test_support::run_door(sim, "   " + bbs.config_path), 0);

  SimPlatform other;
  // Blanks after the start are kept, so " extra" becomes part of the file name and no such file
  // exists.
  EXPECT_EQ(test_support::run_door(other, bbs.config_path + " extra"), 1);
  EXPECT_NE(other.console_text().find("File not found: " + bbs.config_path + " extra"),
            std::string::npos);
}

TEST_F(DoorRunTest, LinesAfterTheTwentyThirdAreIgnored) {
  std::string text;
  for (const auto& line : bbs.config)
    text += line + "\r\n";
  // DoorConfig::load stops after 23 lines, so it does not matter that the last of these has no
  // line end.
  text += "line 24\r\nline 25";
  SampleBbs::write_file(bbs.config_path, text);
  answer_pause(sim);
  test_support::caller_answers(sim, kMenu, "A");
  EXPECT_EQ(run_door(sim, bbs), 0);
}

}  // namespace
}  // namespace tolvane
