// The pending-signal check: a wait with its deadline passed, at most every
// kIntervalNanos.
#include "common/signal_check.h"

namespace tolvane {

void SignalCheck::look() {
  if (platform_ == nullptr)
    return;
  const MonoTime now = platform_->monotonic_now();
  if (last_look_ && now - *last_look_ < kIntervalNanos)
    return;
  last_look_ = now;
  // Watching nothing with a deadline of now returns at once, after the signals
  // have had their moment (and queued console output its write).
  platform_->wait_until(now, WaitFor{});
}

}  // namespace tolvane
