// The hold of the terminating signals around a write that must land whole.
//
// A file write, the commit and the list tool's removals hold SIGHUP, SIGINT and
// SIGTERM while they change files, so that a signal never leaves a record half
// written. How the hold ends depends on the way out: after the work, a signal
// that came meanwhile ends the run (or is reported, by a caller that still has
// something to say first); after a failure, the failure is what ends the run, so
// a signal that came meanwhile is dropped in its favour.
#pragma once

#include "platform/platform.h"

namespace tolvane {

class SignalHold {
 public:
  // Holds the terminating signals (holds nest).
  explicit SignalHold(Platform& platform) : platform_(platform) { platform_.hold_signals(); }
  // Unless released: releases, dropping a signal that came meanwhile (the way
  // out is an error, which is what ends the run).
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  // Releases after the work is done; a signal that came meanwhile ends the run
  // here (SignalEnd).
  void release();
  // Releases after the work is done and gives the number of a signal that came
  // meanwhile, 0 when none did, for a caller that reports before it ends.
  [[nodiscard]] int release_and_report();

 private:
  Platform& platform_;
  bool released_ = false;
};

}  // namespace tolvane
