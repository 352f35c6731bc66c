// Whole runs on the simulated platform around the callback's hang-up: the door
// dials only once the modem has shown that the caller's call ended. A modem that
// keeps the call (it ignores DTR, or the hang-up went to the other port's
// device) ends the run with "Modem did not hang up", no dial command and nothing
// committed; a modem that hangs up, one that never showed a call, and a device
// without modem lines call back as before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/callback_test.h"

namespace tolvane {
namespace {

using sim::SimPlatform;
using test_support::kName;
using test_support::SampleBbs;

const std::string kNotHungUpLine =
    "Modem did not hang up: carrier is still high after DTR was lowered (set the modem to &D2 "
    "and &C1).\n";
const std::string kVerifiedLine = "\"212-555-1234\",\"JOHN SMITH\",\"03-05-2024\"\r\n";

class ModemHangUpTest : public test_support::CallbackTest {
 protected:
  // The caller asks for a callback; should the door dial, the modem connects
  // (its carrier rising with the call) and the person called gives the password.
  int run_to_the_callback() {
    caller_asks_for_callback("N");
    sim.when_caller_saw(test_support::kDialCommand, 2, [](SimPlatform& p) {
      p.set_dcd(1, true);
      p.peer_sends(1, "\r\nCONNECT 2400\r\n");
    });
    test_support::caller_answers(sim, "Password:", "SECRET");
    return test_support::run_door(sim, bbs);
  }

  // No dial command after the hang-up (`dials` before it), the new ending shown
  // right after `shown_before` and logged, the common exit, nothing committed.
  void expect_not_hung_up(int status, std::size_t dials = 0,
                          const std::string& shown_before = "Notice four.\n\n") {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dial_count(), dials);
    const std::string& console = sim.console_text();
    EXPECT_NE(console.find(shown_before + kNotHungUpLine), std::string::npos) << console;
    EXPECT_EQ(console.find("Dialing: ", console.find("Dialing: ") + 1), std::string::npos)
        << "dialled twice";
    if (dials == 0) {
      EXPECT_EQ(console.find("Dialing: "), std::string::npos);
    }
    EXPECT_TRUE(console.ends_with(kNotHungUpLine + "\n" + "Returning to PCBoard.\n")) << console;
    EXPECT_TRUE(sim.caller_received().ends_with("\r\nReturning to PCBoard."));
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], kName);
    EXPECT_EQ(lines.back().substr(0, 11) + lines.back().substr(19),
              "03-05-2024  Modem did not hang up");
    EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), "");
    EXPECT_EQ(SampleBbs::read_file(bbs.users_path), users_before);
  }

  void expect_called_back(int status) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dial_count(), 1u);
    EXPECT_EQ(sim.console_text().find("Modem did not hang up"), std::string::npos);
    EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), kVerifiedLine);
    EXPECT_TRUE(sim.script_done());
  }

  std::string users_before = SampleBbs::read_file(bbs.users_path);
};

struct LineCase {
  const char* name;
  std::function<void(SimPlatform&)> set_up;
  bool dialled;
};

class ModemHangUpCases : public ModemHangUpTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ModemHangUpCases, TheDoorDialsOnlyOnceTheModemShowedTheCallEnded) {
  GetParam().set_up(sim);
  const int status = run_to_the_callback();
  if (GetParam().dialled)
    expect_called_back(status);
  else
    expect_not_hung_up(status);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ModemHangUpCases,
    ::testing::Values(LineCase{"the_modem_hangs_up_at_the_DTR_drop", [](SimPlatform&) {}, true},
                      LineCase{"the_modem_keeps_the_call",
                               [](SimPlatform& p) { p.set_modem_ignores_dtr(1, true); }, false},
                      LineCase{"the_modem_never_showed_a_call",
                               [](SimPlatform& p) { p.set_dcd(1, false); }, true},
                      LineCase{"a_device_without_modem_lines",
                               [](SimPlatform& p) {
                                 p.set_modem_lines(1, false);
                                 p.set_modem_ignores_dtr(1, true);
                               },
                               true}),
    [](const ::testing::TestParamInfo<LineCase>& param) { return param.param.name; });

TEST_F(ModemHangUpTest, AHangUpOnTheOtherPortLeavesTheCallUp) {
  // "01" opens port 1 but names port 2's register: the modem on port 1 never
  // sees DTR fall.
  bbs.config_line(ConfigLine::kPortNumber) = "01";
  bbs.write_config();
  expect_not_hung_up(run_to_the_callback());
  bool dropped_on_2 = false;
  for (const auto& w : sim.modem_control_writes()) {
    EXPECT_FALSE(w.port == 1 && !w.dtr) << "DTR fell on port 1 at " << w.time;
    dropped_on_2 = dropped_on_2 || (w.port == 2 && !w.dtr);
  }
  EXPECT_TRUE(dropped_on_2);
}

TEST_F(ModemHangUpTest, TheSecondCycleChecksTheCallOfThePersonCalled) {
  // The first callback connects; the person called gives no answer, and this
  // time the modem keeps the call through the second hang-up.
  caller_asks_for_callback("N");
  sim.when_caller_saw(test_support::kDialCommand, 2, [](SimPlatform& p) {
    p.set_dcd(1, true);
    p.set_modem_ignores_dtr(1, true);
    p.peer_sends(1, "\r\nCONNECT 2400\r\n");
  });
  test_support::caller_answers(sim, "Password:", "");
  expect_not_hung_up(test_support::run_door(sim, bbs), 1, "Password: \n");
}

}  // namespace
}  // namespace tolvane
