// How a run ends, as a stage asks for it.
//
// No stage ends the run itself: each gives the driver one of these, and only the
// driver shows the farewell, hangs up and takes the common exit.
#pragma once

namespace tolvane {

enum class Ending {
  kCommonExit,          // 2 s, a blank line, 2 s, "Returning to PCBoard."
  kRefusedNumber,       // the refused-number farewell, then the common exit
  kNotNewUser,          // the not-new-user farewell, then the common exit
  kLongDistanceHangUp,  // DTR dropped to end a long-distance call, then the
                        // common exit
  kLostCarrier,         // the caller's carrier fell: "Loss of Carrier has been
                        // detected.", the `lost-carrier` entry, the link
                        // abandoned; no common exit
  kModemDidNotHangUp,   // carrier detect still high after the callback's
                        // hang-up: nothing dialled, the console line and the
                        // `modem-did-not-hang-up` entry, then the common exit
};

}  // namespace tolvane
