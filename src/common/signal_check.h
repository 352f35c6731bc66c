// The pending-signal check of the door's long reads.
//
// Terminating signals are held everywhere except inside the platform's waits
// (platform/platform.h), so a read of a huge file, which never waits, would keep
// a SIGTERM pending until it ends. A reader given a SignalCheck asks the platform
// for a wait whose deadline has already passed, which delivers a pending signal
// as SignalEnd, at its first look and then whenever kIntervalNanos has passed.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace tolvane {

class SignalCheck {
 public:
  // The longest stretch of reading between two looks.
  static constexpr MonoTime kIntervalNanos = kNanosPerSecond / 10;

  // Looks for nothing: for the tools and tests that read without a platform.
  SignalCheck() = default;
  explicit SignalCheck(Platform& platform) : platform_(&platform) {}

  // Throws SignalEnd for a terminating signal that is pending and not held; does
  // nothing when the last look was less than kIntervalNanos ago. A clock reading
  // otherwise, so it may be called for every line.
  void look();

 private:
  Platform* platform_ = nullptr;
  std::optional<MonoTime> last_look_;
};

}  // namespace tolvane
