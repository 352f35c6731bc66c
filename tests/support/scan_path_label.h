// The stop-byte scanner paths by name, for the tests and fuzz targets that run
// each path the processor runs and say which one a difference came from.
#pragma once

#include "verify/stop_scanner.h"

namespace tolvane::test_support {

// "scalar", "sse2", "avx2".
inline const char* scan_path_label(ScanPath path) {
  switch (path) {
    case ScanPath::kScalar:
      return "scalar";
    case ScanPath::kSse2:
      return "sse2";
    case ScanPath::kAvx2:
      return "avx2";
  }
  return "?";
}

}  // namespace tolvane::test_support
