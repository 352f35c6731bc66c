// Named failure points on the door's file writes, and on the lookups that
// confirm a commit's files, for the fault tests.
//
// A build that finds libfiu defines TOLVANE_FIU: each write helper then asks
// libfiu whether its point (a `write_point` name, or that name with "/fsync";
// a `confirm_point` name for the lookups) is to fail, and a test enables points by name, in process
// or with fiu-run on the real binary. Without libfiu the points compile to nothing and the door
// neither needs nor links the library.
#pragma once

#ifdef TOLVANE_FIU
#ifndef FIU_ENABLE
#define FIU_ENABLE 1
#endif
#include <fiu.h>

#include <cerrno>
#include <cstdint>
#endif

namespace tolvane {

// Prepares libfiu; called once at start, before any file is written. Does
// nothing in a build without failure points.
inline void init_failure_points() {
#ifdef TOLVANE_FIU
  fiu_init(0);
#endif
}

// The errno a write should fail with when the named point is enabled, 0 when
// it is not (always 0 without libfiu). The errno is the point's failinfo, or
// ENOSPC when the point was enabled without one.
inline int failure_at([[maybe_unused]] const char* point) {
#ifdef TOLVANE_FIU
  if (fiu_fail(point) != 0) {
    const int info = static_cast<int>(reinterpret_cast<std::intptr_t>(fiu_failinfo()));
    return info != 0 ? info : ENOSPC;
  }
#endif
  return 0;
}

}  // namespace tolvane
