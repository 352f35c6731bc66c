// The caller link and the door's timed waits.
//
// The link's rules are kept here, above the platform seam, so that the
// simulation can exercise every one of them in virtual time: which port a 16-bit
// port number names, which speeds open, the order of the open's checks, the
// 10-second wait for DSR, the transmit queue fed piece by piece in every wait,
// gated by CTS and DSR and paced by the line time, its 1-second rule, output
// that is no longer gated once DTR was lowered on the open port, the close that
// drains the queue and gives up only on output that does not leave, and the
// console line for a modem-control write that found no device.
#include "caller_io/caller_link.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "common/deadline.h"
#include "common/fatal_error.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/console.h"

namespace tolvane {

namespace {

constexpr MonoTime kDsrWaitNanos = 10 * kNanosPerSecond;
// How long a character may wait for room in the full transmit queue, and how
// long CTS or DSR may hold the close's output.
constexpr MonoTime kOutputWaitNanos = 1 * kNanosPerSecond;
// What the close allows output beyond its line time before giving up on it.
constexpr MonoTime kCloseGiveUpNanos = 1 * kNanosPerSecond;
// How often the close looks at the device's pending output: the seam cannot wake
// for "output has left", only for "more output can be handed over".
constexpr MonoTime kDrainPollNanos = kNanosPerSecond / 100;
// A character is 10 bits on the line: a start bit, 8 data bits, a stop bit.
constexpr int kBitsPerCharacter = 10;
// A piece of output is this much line time: little enough that a modem
// lowering CTS receives at most two pieces more (16 characters at 2400 bit/s),
// enough that the door wakes no more than 30 times a second to feed the line.
constexpr int kPiecesPerSecond = 30;
// After the last character was handed over and has had its line time, the
// close allows it two more character times to leave the adapter.
constexpr int kLastCharacterTimes = 2;
// The most receive_waiting hands out at once.
constexpr std::size_t kPieceLimit = 16 * CallerLink::kReadChunk;

bool openable(double speed) {
  return std::find(std::begin(kOpenableSpeeds), std::end(kOpenableSpeeds), speed) !=
         std::end(kOpenableSpeeds);
}

// The port a port number names: the last character of its decimal text, "1" the
// first port, "2" the second; 0 for any other.
int port_of_number(std::int16_t port_number) {
  const std::string text = number_text(port_number);
  switch (text.back()) {
    case '1':
      return 1;
    case '2':
      return 2;
    default:
      return 0;
  }
}

}  // namespace

CallerLink::CallerLink(Platform& platform, std::string device_directory)
    : platform_(platform),
      serial_(platform.serial()),
      device_directory_(std::move(device_directory)) {}

CallerLink::~CallerLink() {
  if (platform_.output_feeder() == this) {
    platform_.set_output_feeder(nullptr);
  }
}

void CallerLink::feed(MonoTime& deadline, WaitFor& what) {
  const bool deferred = carrier_loss_deferred_;
  carrier_loss_deferred_ = true;
  feed_output();
  plan_feed(deadline, what);
  carrier_loss_deferred_ = deferred;
}

std::string CallerLink::device_path(int port) const {
  const std::string name = port == 1 ? "com1" : "com2";
  if (device_directory_.empty()) {
    return map_path(name);
  }
  if (device_directory_.back() == '/') {
    return map_path(device_directory_ + name);
  }
  return map_path(device_directory_ + "/" + name);
}

void CallerLink::open_local_only() {
  if (open_) {
    close();
  }
  local_only_ = true;
}

void CallerLink::open(std::int16_t port_number, std::int16_t data_bits, std::int16_t parity_code,
                      std::int16_t speed) {
  if (port_number == 0) {
    open_local_only();
    return;
  }
  if (open_) {
    close();
  }
  local_only_ = false;

  const int port = port_of_number(port_number);
  if (port == 0) {
    std::string number = number_text(port_number);
    if (number.front() == ' ') {
      number.erase(0, 1);
    }
    fail(error_text::kDeviceUnavailable, "port " + number);
  }
  const std::string path = device_path(port);
  if (!serial_.present(path))
    fail(error_text::kDeviceUnavailable, path);

  // Parity codes 1 (odd) and 2 (even) cannot go with 8 data bits. The device is
  // always run at 8 data bits without parity, which is what the door asks for.
  const bool parity = parity_code == 1 || parity_code == 2;
  if (parity && number_text(data_bits).back() == '8') {
    fail(error_text::kBadFileName, path);
  }
  // The speed's decimal text less its first character (the blank of a positive
  // value, the sign of a negative one): -2400 opens at 2400.
  const double bits_per_second = number_from_text(number_text(speed).substr(1));
  if (!openable(bits_per_second)) {
    fail(error_text::kBadFileName, path);
  }

  serial_.open(path, static_cast<int>(bits_per_second));
  open_ = true;
  open_port_ = port;
  open_path_ = path;
  dtr_lowered_on_open_port_ = false;
  transmit_.clear();
  bits_per_second_ = static_cast<MonoTime>(bits_per_second);
  piece_ = std::max<std::size_t>(
      1, static_cast<std::size_t>(bits_per_second) / (kBitsPerCharacter * kPiecesPerSecond));
  line_free_at_ = 0;
  lines_low_since_.reset();
  drop_received();

  set_modem_control(path, true, true);
  wait_for_dsr();
}

void CallerLink::wait_for_dsr() {
  const MonoTime deadline = platform_.monotonic_now() + kDsrWaitNanos;
  for (;;) {
    const ModemLines lines = serial_.modem_lines();
    // A device without modem lines (a pseudo-terminal) takes whole texts; one
    // with them is fed piece by piece.
    paced_ = lines.present;
    if (lines.dsr) {
      return;
    }
    if (platform_.monotonic_now() >= deadline) {
      // The door ends here; the device is given back so that nothing is left
      // open behind the link's back.
      serial_.close();
      open_ = false;
      fail(error_text::kDeviceTimeout, open_path_);
    }
    platform_.wait_until(deadline, WaitFor{.modem_lines = true});
  }
}

MonoTime CallerLink::line_time(std::size_t characters) const {
  return static_cast<MonoTime>(characters) * kBitsPerCharacter * kNanosPerSecond / bits_per_second_;
}

void CallerLink::close() {
  if (local_only_ || !open_) {
    return;
  }
  // Closing begins a hang-up (or ends the run): the caller is no longer watched.
  watching_carrier_ = false;
  if (!drain_output()) {
    discard_output();
  }
  close_device();
}

bool CallerLink::drain_output() {
  MonoTime now = platform_.monotonic_now();
  std::size_t left = transmit_.size() + serial_.output_pending();
  MonoTime moved_at = now;
  std::size_t left_when_moved = left;
  for (;;) {
    feed_output();
    now = platform_.monotonic_now();
    left = transmit_.size() + serial_.output_pending();
    // Everything handed over, taken by the device and given its line time.
    const MonoTime all_out_at = line_free_at_ + line_time(kLastCharacterTimes);
    if (left == 0 && (!paced_ || now >= all_out_at)) {
      return true;
    }
    const bool held = lines_low_since_ && !transmit_.empty();
    if (held) {
      // The modem holds the output: a pause, unless it lasts over a second.
      if (now - *lines_low_since_ > kOutputWaitNanos) {
        return false;
      }
      moved_at = now;
      left_when_moved = left;
    } else if (left < left_when_moved) {
      moved_at = now;
      left_when_moved = left;
    }
    MonoTime give_up_at = moved_at + line_time(left_when_moved) + kCloseGiveUpNanos;
    if (held) {
      give_up_at = std::min(give_up_at, *lines_low_since_ + kOutputWaitNanos + 1);
    }
    if (now >= give_up_at) {
      return false;
    }
    MonoTime deadline = give_up_at;
    WaitFor what;
    if (left == 0) {
      deadline = std::min(deadline, all_out_at);
    } else if (transmit_.empty()) {
      // Only the device holds output now; it cannot be waited for, only asked.
      deadline = std::min(deadline, now + kDrainPollNanos);
    }
    plan_feed(deadline, what);
    platform_.wait_until(deadline, what);
  }
}

void CallerLink::discard_output() {
  transmit_.clear();
  serial_.discard_output();
}

void CallerLink::close_device() {
  // The register write of a close: DTR stays raised, so closing never hangs the
  // modem up, and RTS is lowered.
  set_modem_control(open_path_, true, false);
  serial_.close();
  open_ = false;
  dtr_lowered_on_open_port_ = false;
  transmit_.clear();
  lines_low_since_.reset();
  drop_received();
}

void CallerLink::send(std::string_view text) {
  if (local_only_ || !open_ || text.empty()) {
    return;
  }
  check_carrier();
  if (carrier_lost_) {
    return;  // nothing more goes to a modem whose call has gone
  }
  if (dtr_lowered_on_open_port_) {
    // The modem was hung up on this line: what is sent now is only queued, and
    // the close gives up on what never leaves.
    transmit_ += text;
    platform_.set_output_feeder(this);
    feed_output();
    return;
  }
  platform_.set_output_feeder(this);
  MonoTime accepted_at = platform_.monotonic_now();
  for (;;) {
    const std::size_t room = kTransmitQueue - std::min(kTransmitQueue, transmit_.size());
    const std::size_t taken = std::min(room, text.size());
    if (taken > 0) {
      transmit_.append(text.substr(0, taken));
      text.remove_prefix(taken);
      accepted_at = platform_.monotonic_now();
    }
    feed_output();
    if (text.empty() || carrier_lost_) {
      return;
    }
    if (transmit_.size() < kTransmitQueue) {
      continue;
    }
    // The queue is full: the next character waits for room, at most a second.
    const MonoTime deadline = accepted_at + kOutputWaitNanos;
    if (platform_.monotonic_now() >= deadline) {
      fail(error_text::kDeviceTimeout, open_path_);
    }
    wait_until(deadline, WaitFor{});
  }
}

void CallerLink::feed_output() {
  if (!open_ || transmit_.empty() || carrier_lost_) {
    return;
  }
  if (!paced_) {
    transmit_.erase(0, serial_.write(transmit_));
    return;
  }
  const MonoTime now = platform_.monotonic_now();
  if (now < line_free_at_) {
    return;
  }
  if (!dtr_lowered_on_open_port_) {
    // Each piece is handed over only while CTS and DSR are high.
    const ModemLines lines = serial_.modem_lines();
    note_lines(lines);
    if (carrier_lost_) {
      return;
    }
    if (!lines.cts || !lines.dsr) {
      if (!lines_low_since_) {
        lines_low_since_ = now;
      }
      return;
    }
  }
  lines_low_since_.reset();
  // The line time paces the pieces; the device's own count of what it holds
  // bounds them further (some drivers count only whole transfers, so it cannot
  // pace them alone).
  if (serial_.output_pending() > piece_) {
    return;
  }
  const std::size_t taken = serial_.write(std::string_view(transmit_).substr(0, piece_));
  if (taken == 0) {
    return;
  }
  transmit_.erase(0, taken);
  line_free_at_ = now + line_time(taken);
}

void CallerLink::plan_feed(MonoTime& deadline, WaitFor& what) {
  if (!open_ || transmit_.empty() || carrier_lost_) {
    return;
  }
  if (!paced_) {
    // The device took what it had room for: its room is waited for.
    what.serial_output = true;
    return;
  }
  const MonoTime now = platform_.monotonic_now();
  if (now < line_free_at_) {
    deadline = std::min(deadline, line_free_at_);
    return;
  }
  // Held by the modem lines or by the device's own queue: neither can be
  // waited for, only looked at again.
  what.modem_lines = true;
}

bool CallerLink::input_pending() {
  if (local_only_ || !open_) {
    return false;
  }
  if (received_pos_ < received_size_) {
    return true;
  }
  // Taking what the device holds answers the question in one system call, and
  // the characters are then at hand for receive_char; a line error or a hang-up
  // surfaces here, at this take.
  take_from_device();
  return received_size_ > 0;
}

void CallerLink::drop_received() {
  ::explicit_bzero(received_.data(), received_size_);
  received_size_ = 0;
  received_pos_ = 0;
}

void CallerLink::take_from_device() {
  drop_received();
  received_size_ = serial_.read(received_.data(), received_.size());
  last_take_full_ = received_size_ == received_.size();
}

void CallerLink::receive_waiting(std::string& piece) {
  wipe(piece);
  if (local_only_ || !open_) {
    return;
  }
  // Room for the largest piece at once, so that it is never moved (leaving a
  // copy of what was typed behind) and a string passed again is not allocated.
  piece.reserve(kPieceLimit + kReadChunk);
  for (;;) {
    if (received_pos_ < received_size_) {
      piece.append(received_.data() + received_pos_, received_size_ - received_pos_);
      received_pos_ = received_size_;
    }
    // A flood that keeps every take full is handed out in parts, so that a piece
    // stays small and the line input keeps its time-out.
    if (!last_take_full_ || piece.size() >= kPieceLimit) {
      return;
    }
    take_from_device();
    if (received_size_ == 0) {
      return;
    }
  }
}

std::uint8_t CallerLink::receive_char() {
  if (local_only_ || !open_) {
    return 0;
  }
  while (received_pos_ >= received_size_) {
    take_from_device();
    if (received_size_ == 0) {
      wait_until(kForever, WaitFor{.serial_input = true});
    }
  }
  return static_cast<std::uint8_t>(received_[received_pos_++]);
}

void CallerLink::discard_input() {
  if (local_only_ || !open_) {
    return;
  }
  drop_received();
  while (serial_.input_pending()) {
    take_from_device();
  }
  drop_received();
}

void CallerLink::choose_modem_control(std::string_view line2_text) {
  // Compared as written: "01" and " 1" choose the second port.
  chosen_port_ = line2_text == "1" ? 1 : 2;
}

void CallerLink::set_modem_control(const std::string& path, bool dtr, bool rts) {
  if (serial_.set_modem_control(path, dtr, rts)) {
    return;
  }
  // A modem-control write to an absent port does nothing, and the sysop
  // learns why the hang-up had no effect. The path is shown as the machine
  // spells it, not as PC text.
  platform_.console().show("Tolvane: no modem-control on ");
  platform_.console().show_path(path);
  platform_.console().show(" (");
  platform_.console().show(error_text::kDeviceUnavailable);
  platform_.console().show_line(")");
}

void CallerLink::drop_dtr() {
  // Lowering DTR hangs the modem up: the caller is no longer watched.
  watching_carrier_ = false;
  if (!chosen_port_) {
    return;
  }
  set_modem_control(device_path(*chosen_port_), false, false);
  if (open_ && *chosen_port_ == open_port_) {
    dtr_lowered_on_open_port_ = true;
  }
}

void CallerLink::raise_dtr() {
  if (!chosen_port_) {
    return;
  }
  set_modem_control(device_path(*chosen_port_), true, true);
}

void CallerLink::watch_carrier() {
  if (local_only_ || !open_) {
    return;
  }
  watching_carrier_ = true;
  carrier_seen_high_ = false;
  // The first look is at once, so that a carrier already high counts.
  lines_read_at_ = platform_.monotonic_now() - kCarrierPollNanos;
  check_carrier();
}

void CallerLink::note_lines(const ModemLines& lines) {
  lines_read_at_ = platform_.monotonic_now();
  if (!watching_carrier_) {
    return;
  }
  if (lines.dcd) {
    carrier_seen_high_ = true;
  } else if (carrier_seen_high_) {
    // A device without modem lines, or a modem that holds DCD high, never
    // gets here: only a fall after a rise in this span is a loss.
    carrier_lost_ = true;
    watching_carrier_ = false;
  }
  if (carrier_lost_ && !carrier_loss_deferred_) {
    throw CarrierLost{};
  }
}

void CallerLink::check_carrier() {
  if (!watching_carrier_ || !open_) {
    if (carrier_lost_ && !carrier_loss_deferred_) {
      throw CarrierLost{};
    }
    return;
  }
  if (platform_.monotonic_now() - lines_read_at_ >= kCarrierPollNanos) {
    note_lines(serial_.modem_lines());
  }
}

bool CallerLink::carrier_lost() {
  if (watching_carrier_ && open_) {
    const bool deferred = carrier_loss_deferred_;
    carrier_loss_deferred_ = true;
    note_lines(serial_.modem_lines());
    carrier_loss_deferred_ = deferred;
  }
  return carrier_lost_;
}

bool CallerLink::carrier_high() {
  if (local_only_ || !open_) {
    return false;
  }
  const ModemLines lines = platform_.serial().modem_lines();
  lines_read_at_ = platform_.monotonic_now();
  return lines.present && lines.dcd;
}

void CallerLink::abandon() {
  watching_carrier_ = false;
  if (!local_only_ && open_) {
    discard_output();
    close_device();
  }
  transmit_.clear();
  drop_received();
}

void CallerLink::wait_until(MonoTime deadline, const WaitFor& what) {
  check_carrier();
  feed_output();
  if (watching_carrier_) {
    deadline = std::min(deadline, lines_read_at_ + kCarrierPollNanos);
  }
  WaitFor waiting = what;
  plan_feed(deadline, waiting);
  platform_.wait_until(deadline, waiting);
  check_carrier();
  feed_output();
}

void CallerLink::wait_seconds(double seconds) {
  const MonoTime deadline = deadline_after(platform_.monotonic_now(), seconds);
  const WaitFor nothing_else;
  while (platform_.monotonic_now() < deadline) {
    wait_until(deadline, nothing_else);
  }
}

}  // namespace tolvane
