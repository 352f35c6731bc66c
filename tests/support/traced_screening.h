// A screening with its steps kept, in order, for the tests that look at them
// afterwards: the screening core run with a step sink that keeps each step.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "door/phone_number.h"
#include "platform/platform.h"
#include "verify/screening.h"

namespace tolvane::test_support {

struct TracedScreening : ScreeningResult {
  std::vector<ScreeningStep> trace;
};

inline TracedScreening screen_keeping_steps(const ScreeningPaths& paths, const PhoneNumber& number,
                                            Platform& platform,
                                            const std::function<std::string()>& now_hh_mm) {
  TracedScreening traced;
  static_cast<ScreeningResult&>(traced) =
      screen_against_lists(paths, number, platform, now_hh_mm,
                           [&traced](ScreeningStep&& step) { traced.trace.push_back(step); });
  return traced;
}

}  // namespace tolvane::test_support
