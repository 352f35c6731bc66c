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

void PosixPlatform::wait_until(MonoTime deadline, const WaitFor& what) {
  signals_.throw_if_recorded();
  console_.flush();
  if (what.console_key && console_.key_waiting())
    return;

  WaitSet set(deadline, read_monotonic_clock());
  const ConsoleWatch console_watch = console_.watch(set, what.console_key);
  const WaitSlot serial_slot = serial_.watch(set, what);
  if (!set.wait(signals_.mask_for_wait())) {
    signals_.throw_if_recorded();
    return;
  }
  console_.after_wait(set, console_watch, what.console_key);
  serial_.after_wait(set, serial_slot);
  signals_.throw_if_recorded();
}

}  // namespace tolvane
