// Deadlines on the monotonic clock from waits given in seconds.
//
// Every timed wait of the door (the fixed pauses, the settle time, the input
// time-out, the dialer's result wait) is given in seconds, often from a
// configuration line; this is the one place where such a length becomes a
// deadline, rounded up so that no wait ends early.
#pragma once

#include "platform/platform.h"

namespace tolvane {

// `start` plus `seconds`, rounded up to the next nanosecond. Zero, a negative
// length or one that is not a number gives `start`; a length longer than the
// monotonic clock can count gives kForever.
MonoTime deadline_after(MonoTime start, double seconds);

}  // namespace tolvane
