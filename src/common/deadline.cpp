// Turning a wait in seconds into a monotonic deadline.
#include "common/deadline.h"

#include <cmath>

namespace tolvane {

MonoTime deadline_after(MonoTime start, double seconds) {
  if (!(seconds > 0)) {
    return start;
  }
  const double nanos = std::ceil(seconds * static_cast<double>(kNanosPerSecond));
  // Anything that would pass the clock's end is a wait that never ends.
  if (nanos >= static_cast<double>(kForever - start)) {
    return kForever;
  }
  return start + static_cast<MonoTime>(nanos);
}

}  // namespace tolvane
