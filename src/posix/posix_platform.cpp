// The real platform's parts joined: their construction, and the wait, the one
// place where the console, the serial device and the terminating signals meet.
#include "posix/posix_platform.h"

#include <unistd.h>

#include <utility>

#include "posix/uucp_lock.h"

namespace tolvane {

PosixPlatform::PosixPlatform() : PosixPlatform(STDIN_FILENO, STDOUT_FILENO) {}

PosixPlatform::PosixPlatform(int console_in, int console_out)
    : PosixPlatform(console_in, console_out, system_lock_directory()) {}

PosixPlatform::PosixPlatform(int console_in, int console_out, std::string lock_directory)
    : serial_(console_in, console_out, std::move(lock_directory),
              [this](std::string_view line) {
                console_.show_path(line);
                console_.line_end();
              }),
      console_(console_in, console_out) {}

PosixPlatform::~PosixPlatform() {
  // Done here rather than by the members' destructors so that a lock which
  // cannot be removed is still named on the console.
  console_.restore();
  serial_.give_back();
  console_.flush();
}

namespace {

// While the console is suspended in the background, how often a wait looks
// whether the door has the terminal again.
constexpr MonoTime kForegroundPollNanos = kNanosPerSecond / 4;

}  // namespace

void PosixPlatform::follow_job_control() {
  // A stop (Ctrl-Z, or a background read or write of the terminal): the
  // terminal gets its mode and flags back, then the door stops. Deadlines go on
  // counting on the monotonic clock meanwhile.
  if (const int stop = signals_.take_stop(); stop != 0) {
    console_.suspend();
    signals_.stop_process(stop);
  }
  // Continued (after our stop, or after a SIGSTOP the door could not see):
  // the console mode is taken again once the door has the terminal.
  if (signals_.take_continued() || console_.suspended())
    console_.resume_if_foreground();
}

void PosixPlatform::wait_until(MonoTime deadline, const WaitFor& what) {
  signals_.throw_if_recorded();
  follow_job_control();
  console_.flush();
  if (what.console_key && console_.key_waiting())
    return;

  WaitSet set(deadline, read_monotonic_clock());
  if (console_.suspended())
    set.wake_by(set.now() + kForegroundPollNanos);
  const ConsoleWatch console_watch = console_.watch(set, what.console_key);
  const WaitSlot serial_slot = serial_.watch(set, what);
  if (!set.wait(signals_.mask_for_wait(), timer_)) {
    signals_.throw_if_recorded();
    follow_job_control();
    return;
  }
  console_.after_wait(set, console_watch, what.console_key);
  serial_.after_wait(set, serial_slot);
  signals_.throw_if_recorded();
}

}  // namespace tolvane
