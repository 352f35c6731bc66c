// The real platform with a pipe pair for its console, away from the test's own
// terminal.
#pragma once

#include "posix/posix_platform.h"
#include "support/pipe.h"

namespace tolvane::test_support {

// A platform whose console is a pipe pair, away from the test's own terminal.
struct PipeConsole {
  Pipe in;
  Pipe out;
  PosixPlatform platform{in.fds[0], out.fds[1]};
};

}  // namespace tolvane::test_support
