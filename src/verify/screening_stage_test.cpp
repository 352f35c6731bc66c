// Whole runs through number entry and screening: every way these two stages
// end the run, with the exact log entries and the exact texts the caller gets.
#include <gtest/gtest.h>

#include <string>

#include "common/date_time.h"
#include "sim/sim_platform.h"
#include "support/sample_bbs.h"

namespace tolvane {
namespace {

using sim::SimPlatform;
using test_support::SampleBbs;

const std::string kHeader = "*************************** Tolvane ***************************\r\n";
const std::string kName = "JOHN SMITH               \r\n";
const std::string kMenu = "(A)bort and return to PCBoard ";
const std::string kGoodbye = "\r\nReturning to PCBoard.";
const std::string kRefused = "Sorry, but the number you entered cannot be verified at this time.";

std::string line(int n) {
  return SampleBbs::zelktext_line(n);
}

// What the caller receives from the start of number entry to the reaction to
// the confirmation answer.
std::string entry_bytes(const std::string& a, const std::string& e, const std::string& l,
                        const std::string& ld, const std::string& choice) {
  return "\r\n" + line(3) + "\r\n" +     // introduction
         "\r\n" + line(5) + " " + a +    // area code
         "\r\n" + line(7) + " " + e +    // exchange
         "\r\n" + line(9) + " " + l +    // line number
         "\r\n" + line(10) + " " + ld +  // long distance
         "\r\n" + line(11) + " " + a + " " + e + " " + l + " " + line(ld == "Y" ? 12 : 13) +
         "\r\n" + line(14) + " " + choice + "\r\n";  // confirmation, question, reaction
}

class ScreeningRunTest : public ::testing::Test {
 protected:
  ScreeningRunTest() { sim.set_wall_clock({2026, 12, 23, 14, 0, 0, 0}); }

  // Scripts the caller through the pause, the menu and a whole number entry; the
  // wall clock when the confirmation's Enter is sent is kept in `confirmed`.
  void enter(const std::string& a, const std::string& e, const std::string& l,
             const std::string& ld, const std::string& choice) {
    test_support::caller_answers(sim, "Press any key to continue\r\n", "", 1.5);
    test_support::caller_answers(sim, kMenu, "C");
    test_support::caller_answers(sim, line(5) + " ", a);
    test_support::caller_answers(sim, line(7) + " ", e);
    test_support::caller_answers(sim, line(9) + " ", l);
    test_support::caller_answers(sim, line(10) + " ", ld);
    sim.when_caller_saw(line(14) + " ", 0.5, [choice](SimPlatform& p) { p.peer_sends(1, choice); });
    sim.after(0.2, [this](SimPlatform& p) {
      confirmed = p.wall_clock_now();
      p.peer_sends(1, "\r");
    });
  }
  // The caller's bytes after the menu answer.
  std::string after_menu() const {
    const std::string all = sim.caller_received();
    return all.substr(all.find(kMenu) + kMenu.size() + 1 + 2);  // "C", crlf of the set-up
  }
  std::string log() const { return SampleBbs::read_file(bbs.log_path); }
  std::string stamp() const { return date_text(confirmed) + " " + time_text(confirmed); }

  SimPlatform sim;
  SampleBbs bbs;
  WallClock confirmed;
};

TEST_F(ScreeningRunTest, AbortedAtTheConfirmation) {
  enter("212", "555", "1234", "N", "a");
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  EXPECT_EQ(after_menu(), entry_bytes("212", "555", "1234", "N", "A") + kGoodbye);
  EXPECT_EQ(log(), kHeader + kName + stamp() + " 212 555 1234 N Aborted\r\n");
}

TEST_F(ScreeningRunTest, BlockedPatternRefusesTheNumber) {
  bbs.write_door_file("zelknal", "900-???-????\r\n212-555-???? no calls to the office\r\n");
  enter("212", "555", "1234", "Y", "C");
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  EXPECT_EQ(after_menu(), entry_bytes("212", "555", "1234", "Y", "C") + kRefused + kGoodbye);
  EXPECT_EQ(log(),
            kHeader + kName + stamp() + " 212-555-1234 Y Found ZELKNAL match. Not dialed.\r\n");
  EXPECT_NE(sim.console_text().find("\n" + kRefused + "\n"), std::string::npos);
}

TEST_F(ScreeningRunTest, NoRuleWithAnOpenWindowRefusesTheNumber) {
  // The only rule's group 2 window opens at 18:00; the clock says 14:00.
  bbs.write_door_file("zelkal", "???-???-????,N,2,ATDT%01%02%003\r\n");
  bbs.write_door_file("zelktime", "2,18:00,23:00\r\n");
  enter("212", "555", "1234", "N", "C");
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  EXPECT_EQ(after_menu(), entry_bytes("212", "555", "1234", "N", "C") + kRefused + kGoodbye);
  EXPECT_EQ(log(), kHeader + kName + "212-555-1234 212-555-1234 " + stamp() +
                       " Illegal dial time. Not dialed\r\n");
}

TEST_F(ScreeningRunTest, AlreadyVerifiedNumberShowsLineSeventeen) {
  bbs.write_door_file("zelkver",
                      "\"313-555-0000\",\"MARY JONES\",\"01-02-2025\"\r\n"
                      "\"212-555-1234\",\"OLD USER\",\"05-06-2026\"\r\n");
  enter("212", "555", "1234", "N", "C");
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  EXPECT_EQ(after_menu(),
            entry_bytes("212", "555", "1234", "N", "C") + line(17) + "\r\n" + kGoodbye);
  EXPECT_EQ(log(), kHeader + kName + stamp() + " 212 555 1234 Number already verified\r\n");
  EXPECT_NE(sim.console_text().find("\n" + line(17) + "\n\n"), std::string::npos);
}

TEST_F(ScreeningRunTest, NumberOnlyInANameFieldIsNotVerified) {
  bbs.write_door_file("zelknal", "212-555-1234\r\n");  // refuse it, so the run ends here
  bbs.write_door_file("zelkver", "\"313-555-0000\",\"212-555-1234\",\"212-555-1234\"\r\n");
  enter("212", "555", "1234", "N", "C");
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  EXPECT_NE(log().find("Found ZELKNAL match"), std::string::npos);
}

TEST_F(ScreeningRunTest, ListErrorsEndTheRunWithoutTheCommonExit) {
  struct Case {
    std::string what;
    std::function<void(SampleBbs&)> change;
    std::string message;
  } cases[] = {
      {"missing blocked list", [](SampleBbs& b) { std::remove((b.door_dir + "/zelknal").c_str()); },
       "Tolvane: File not found: "},
      {"empty line after the last rule",
       [](SampleBbs& b) { b.write_door_file("zelkal", "???-???-????,N,1,ATDT%01%02%003\r\n\r\n"); },
       "Tolvane: Input past end of file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SampleBbs fresh;
    SimPlatform run_sim;
    c.change(fresh);
    test_support::caller_answers(run_sim, "Press any key to continue\r\n", "", 1.5);
    test_support::caller_answers(run_sim, kMenu, "C");
    test_support::caller_answers(run_sim, line(5) + " ", "212");
    test_support::caller_answers(run_sim, line(7) + " ", "555");
    test_support::caller_answers(run_sim, line(9) + " ", "1234");
    test_support::caller_answers(run_sim, line(10) + " ", "N");
    test_support::caller_answers(run_sim, line(14) + " ", "C");
    EXPECT_EQ(test_support::run_door(run_sim, fresh), 1);
    EXPECT_NE(run_sim.console_text().find(c.message), std::string::npos) << run_sim.console_text();
    EXPECT_EQ(run_sim.caller_received().find("Returning to PCBoard."), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvane
