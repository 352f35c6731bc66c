// The FatalError an action throws, as its console line or as the error itself.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/fatal_error.h"

namespace tolvane::test_support {

// The console line of the FatalError that `action` throws; empty when none.
inline std::string error_line(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& e) {
    return e.console_line();
  }
  return "";
}

// Runs `f` and gives the FatalError it throws.
template <typename F>
FatalError fatal_of(F f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e;
  }
  ADD_FAILURE() << "no FatalError";
  return FatalError("none", "");
}

}  // namespace tolvane::test_support
