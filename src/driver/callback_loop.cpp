// The loop between the dialer and the password check.
#include "driver/callback_loop.h"

#include "verify/dialer.h"
#include "verify/password_check.h"
#include "verify/verification_commit.h"

namespace tolvane {
namespace {

Ending after_failed_check(const PhoneNumber& number) {
  // A long-distance caller is hung up by DTR, so that the call costs no more.
  return number.long_distance == "Y" ? Ending::kLongDistanceHangUp : Ending::kCommonExit;
}

}  // namespace

Ending run_callback_loop(DoorRun& run, const PhoneNumber& number, const DialRule& rule) {
  Dialer dialer(run, number, rule);
  PasswordCheck check(run);
  CycleOutcome cycle = dialer.begin_callback();
  for (;;) {
    switch (cycle) {
      case CycleOutcome::kEnd:
        return Ending::kCommonExit;
      case CycleOutcome::kRefused:
        return Ending::kRefusedNumber;
      case CycleOutcome::kModemDidNotHangUp:
        return Ending::kModemDidNotHangUp;
      case CycleOutcome::kPasswordStage:
        break;
    }
    switch (check.ask()) {
      case PasswordAnswer::kEmpty:
        cycle = dialer.run_cycle();
        break;
      case PasswordAnswer::kWrong:
        break;
      case PasswordAnswer::kRight: {
        // A loss during the commit takes effect once it is complete.
        run.link.defer_carrier_loss(true);
        const Ending ending = VerificationCommit::run(run, number);
        run.link.defer_carrier_loss(false);
        return run.link.carrier_lost() ? Ending::kLostCarrier : ending;
      }
      case PasswordAnswer::kFailed:
        return after_failed_check(number);
    }
  }
}

}  // namespace tolvane
