// The serial device of the seam: the `com1`/`com2` device the caller's modem is
// on, and the modem-control lines of both ports.
//
// At most one device is open at a time; paths are the `com1`/`com2` links the
// caller link resolved. Nothing here blocks: bytes are handed over and taken as
// far as the device allows, and the platform's wait watches the open device.
// Errors end the door; each operation names the text it ends with, thrown with
// the device's path (platform/platform.h says how). The platform that hands
// the device out owns it and gives every device back at its end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// The modem's status lines as the serial device reports them. A device without
// modem lines (a pseudo-terminal), and the serial device while none is open,
// report none: DSR and CTS then count as high, and carrier detect is unknown,
// never high, so that it can show neither a call nor its end.
struct ModemLines {
  bool present = false;  // the device has modem lines, and these are their states
  bool dsr = true;
  bool cts = true;
  bool dcd = false;  // carrier detect: high while the modem has a call
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Whether the device exists on the machine (a character device, links
  // followed), without opening it: the first check of an open.
  virtual bool present(const std::string& device_path) = 0;
  // Opens the device raw, 8 data bits, no parity, 1 stop bit, at `speed` bits per
  // second (one of the listed speeds), without becoming the controlling terminal,
  // without waiting for carrier and with hang-up-on-close off; discards whatever
  // the device holds. "Device unavailable" when the device is absent, a dangling
  // link or not a terminal.
  virtual void open(const std::string& device_path, int speed) = 0;
  // Closes the open device as it is: no modem line is changed, pending output is
  // not waited for (the caller link does that first). Nothing when none is open.
  virtual void close() = 0;
  // The status lines of the open device, read now; none (`present` false) for
  // a device without modem lines and when no device is open.
  virtual ModemLines modem_lines() = 0;
  // Raises or lowers DTR and RTS of a device: on the open device when
  // `device_path` is the open one, else on that device opened for the moment.
  // False when the device is absent or cannot be opened: it is left alone, and
  // telling the sysop is the caller's part. A device without modem lines takes
  // the change as done; one that refuses it ends with "Device I/O error".
  [[nodiscard]] virtual bool set_modem_control(const std::string& device_path, bool dtr,
                                               bool rts) = 0;
  // Hands bytes to the open device without blocking; gives how many it took.
  virtual std::size_t write(std::string_view bytes) = 0;
  // Bytes handed to the open device that have not left it yet.
  virtual std::size_t output_pending() = 0;
  // Throws away the output that has not left the open device yet.
  virtual void discard_output() = 0;
  // Whether a received character waits. "Device I/O error" when the device has
  // hung up or reports an error.
  virtual bool input_pending() = 0;
  // Takes up to `max` received characters into `buffer` (which holds at least
  // `max`) without waiting; gives how many it took. A new overrun, framing error
  // or break since the last take is "Device I/O error", input the driver dropped
  // is "Communication-buffer overflow".
  virtual std::size_t read(char* buffer, std::size_t max) = 0;
};

}  // namespace tolvane
