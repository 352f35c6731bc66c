// The hold of the terminating signals and its two ways of ending.
#include "common/signal_hold.h"

namespace tolvane {

SignalHold::~SignalHold() {
  if (released_)
    return;
  try {
    platform_.release_signals();
  } catch (const SignalEnd&) {
  }
}

void SignalHold::release() {
  released_ = true;
  platform_.release_signals();
}

int SignalHold::release_and_report() {
  released_ = true;
  try {
    platform_.release_signals();
  } catch (const SignalEnd& signal) {
    return signal.signal_number;
  }
  return 0;
}

}  // namespace tolvane
