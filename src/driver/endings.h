// The endings of a run that goes through the common exit: the two farewells, the
// long-distance hang-up, and the common exit itself. Only the driver takes them.
#pragma once

#include "door/door_run.h"
#include "door/ending.h"

namespace tolvane {

// Takes the ending a stage asked for; gives the exit status, 0.
int end_run(DoorRun& run, Ending ending);

// 2 s, blank line / crlf, 2 s, "Returning to PCBoard.", every file and the link
// closed, the console given back. Gives 0.
int common_exit(DoorRun& run);

}  // namespace tolvane
