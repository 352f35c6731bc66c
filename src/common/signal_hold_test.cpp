// The signal hold's two ways of ending after the work and its one after a
// failure, with and without a signal that came while it was held.
#include "common/signal_hold.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/sim_platform.h"

namespace tolvane {
namespace {

enum class WayOut { kRelease, kReleaseAndReport, kFailure };

TEST(SignalHold, EachWayOutReleasesAndSettlesASignalAsItsCallerNeeds) {
  struct Case {
    WayOut way_out;
    int signal;             // raised while held; 0: none
    int ends_with_signal;   // SignalEnd's number; 0: none thrown
    int reported;           // what release_and_report gives
    bool failure_survives;  // the work's own exception reaches the caller
  };
  const Case cases[] = {
      {WayOut::kRelease, 0, 0, 0, false},          {WayOut::kRelease, 15, 15, 0, false},
      {WayOut::kReleaseAndReport, 0, 0, 0, false}, {WayOut::kReleaseAndReport, 1, 0, 1, false},
      {WayOut::kFailure, 0, 0, 0, true},           {WayOut::kFailure, 2, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.way_out) * 100 + c.signal);
    sim::SimPlatform sim;
    int ended_with = 0;
    int reported = 0;
    bool failure_survived = false;
    try {
      SignalHold hold(sim);
      EXPECT_EQ(sim.holds(), 1);
      if (c.signal != 0)
        sim.raise_signal(c.signal);
      // A wait while held leaves the signal pending.
      sim.wait_until(sim.monotonic_now(), {});
      if (c.way_out == WayOut::kFailure)
        throw std::runtime_error("write failed");
      if (c.way_out == WayOut::kRelease)
        hold.release();
      else
        reported = hold.release_and_report();
    } catch (const SignalEnd& signal) {
      ended_with = signal.signal_number;
    } catch (const std::runtime_error&) {
      failure_survived = true;
    }
    EXPECT_EQ(sim.holds(), 0);
    EXPECT_EQ(ended_with, c.ends_with_signal);
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(failure_survived, c.failure_survives);
    // Nothing is left pending for a later wait to deliver.
    EXPECT_NO_THROW(sim.wait_until(sim.monotonic_now(), {}));
  }
}

}  // namespace
}  // namespace tolvane
