// The simulated platform: a virtual clock that jumps from event to event, two
// serial devices with scriptable modem lines, a recorded console and a script of
// steps that plays the caller, the modem and the sysop.
//
// Nothing here sleeps or spins: a wait advances the virtual clock to the earlier
// of its deadline and the next scripted event, so minutes of the door's waits
// cost microseconds. Misuse that the real machine would answer with a hang
// (a wait for ever with nothing to come) or that is a bug of the door (reading a
// device that is not open) is thrown as an exception naming what happened.
#include "sim/sim_platform.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "common/console_text.h"
#include "common/fatal_error.h"

namespace tolvane::sim {

namespace {

// Zero, negative and NaN inputs all fail the comparison and give 0, so a nonsense delay means "at
// once" and never schedules anything in the past.
MonoTime nanos_of(double seconds) {
  if (!(seconds > 0)) {
    return 0;
  }
  return static_cast<MonoTime>(std::llround(seconds * static_cast<double>(kNanosPerSecond)));
}

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lowered;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the very end of the counted year. 2026-12-23 gives era 5, yoe 26, doy 297 and doe 9793, so the
  // result is 5 * 146097 + 9793 - 719468 = 20810.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // Integer division truncates towards zero, so negative day counts are shifted first to round
  // down. Day 20810 becomes 740278, which is era 5 with doe 9793, and leads back to 2026-12-23.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March as 0, so 10 and 11 are January and February; the next line adds
  // back the year that days_from_civil took off for them.
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

constexpr std::int64_t kHundredthsPerDay = 24LL * 60 * 60 * 100;
constexpr MonoTime kNanosPerHundredth = kNanosPerSecond / 100;

}  // namespace

SimPlatform::SimPlatform() : devices_(2) {}

// ---- Set-up ---------------------------------------------------------------

void SimPlatform::set_wall_clock(const WallClock& at_start) {
  wall_start_ = at_start;
}

void SimPlatform::set_device_present(int port, bool present) {
  device(port).present = present;
}

void SimPlatform::set_console_utf8(bool utf8) {
  utf8_console_ = utf8;
}

// ---- Script ---------------------------------------------------------------

SimPlatform& SimPlatform::step(Trigger trigger, double delay, Action action) {
  steps_.push_back(Step{std::move(trigger), delay, std::move(action)});
  // A step is armed here only when every earlier one has fired; otherwise process_due arms it in
  // its turn. Its delay or its search for text therefore starts at the previous step's firing, not
  // at the time it was scripted.
  if (steps_.size() - 1 == next_step_) {
    arm_next();
  }
  return *this;
}

// The bytes are readable at once, whether or not the device is open, but a later open of the port
// discards what is still unread.
void SimPlatform::peer_sends(int port, const std::string& bytes) {
  device(port).input += bytes;
}

void SimPlatform::peer_sends_paced(int port, const std::string& bytes, double per_second) {
  // Written as a negation so that NaN is refused along with zero and negative paces.
  if (!(per_second > 0)) {
    throw std::logic_error("peer_sends_paced: the pace must be above 0 characters a second");
  }
  device(port);  // checks the port number
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each time is computed from the index instead of by adding up intervals, so rounding never
    // accumulates. The first byte is due now; at 1920 a second, byte 1 is due after 520833 ns and
    // byte 1920 after exactly one second.
    const MonoTime at = now_ + nanos_of(static_cast<double>(i) / per_second);
    // Keep the deliveries ordered by time; equal times stay in scheduling order.
    const auto pos = std::upper_bound(deliveries_.begin(), deliveries_.end(), at,
                                      [](MonoTime t, const Timed& d) { return t < d.at; });
    deliveries_.insert(pos, Timed{at, port, std::string(1, bytes[i])});
  }
}

// One call queues one Key, however many bytes it holds, so a multi-byte key sequence is read back
// as a single press.
void SimPlatform::press_key(const std::string& key_bytes) {
  // The console reports its Backspace key (127) as code 8.
  keys_.push_back(Key{key_bytes == "\x7f" ? std::string("\b") : key_bytes});
}

void SimPlatform::set_dsr(int port, bool high) {
  device(port).dsr = high;
}

void SimPlatform::set_cts(int port, bool high) {
  device(port).cts = high;
}

void SimPlatform::set_dcd(int port, bool high) {
  device(port).dcd = high;
}

void SimPlatform::set_modem_lines(int port, bool present) {
  device(port).modem_lines = present;
}

void SimPlatform::set_modem_ignores_dtr(int port, bool ignores) {
  device(port).ignores_dtr = ignores;
}

void SimPlatform::set_taking_output(int port, bool taking) {
  device(port).taking_output = taking;
  // Output queued while the line was stopped leaves at the present virtual time, and may arm a
  // step that waits for the caller to see it.
  if (taking) {
    drain_output(port);
  }
}

void SimPlatform::inject(int port, LineError error) {
  // A device holds one error at a time, so a second one injected before the first is reported
  // replaces it.
  device(port).error = error;
}

void SimPlatform::raise_signal(int signal_number) {
  // Nothing is thrown here: the signal surfaces in the next wait_until or in the outermost
  // release_signals, and a second one raised before that replaces the first.
  pending_signal_ = signal_number;
}

bool SimPlatform::script_done() const {
  return next_step_ == steps_.size();
}

void SimPlatform::arm_next() {
  armed_fire_at_.reset();
  // Searches start at the current end of both records, so text shown before the previous step
  // fired cannot satisfy this one. A prompt scripted twice must really be shown twice.
  caller_scan_ = all_sent_.size();
  console_scan_ = console_.size();
  if (next_step_ >= steps_.size()) {
    return;
  }
  const Step& s = steps_[next_step_];
  // An empty text is treated as a pure delay; check_trigger relies on this, since its size() - 1
  // would wrap around for an empty text.
  if (s.trigger.kind == Trigger::kNone || s.trigger.text.empty()) {
    armed_fire_at_ = now_ + nanos_of(s.delay);
  }
}

void SimPlatform::check_trigger(Trigger::Kind source) {
  // Once a step is armed, seeing its text again does not restart the delay.
  if (next_step_ >= steps_.size() || armed_fire_at_) {
    return;
  }
  const Step& s = steps_[next_step_];
  if (s.trigger.kind != source) {
    return;
  }
  const std::string& seen = source == Trigger::kCallerSaw ? all_sent_ : console_;
  std::size_t& scan = source == Trigger::kCallerSaw ? caller_scan_ : console_scan_;
  if (seen.find(s.trigger.text, scan) != std::string::npos) {
    armed_fire_at_ = now_ + nanos_of(s.delay);
    return;
  }
  // The text may still be completed by the next output: search again from the
  // last place where its beginning could stand.
  const std::size_t keep = s.trigger.text.size() - 1;
  // The condition keeps the unsigned subtraction from wrapping and moves scan only forward. For a
  // 10-character text and 100 characters seen from scan 0, the next search starts at 91, where the
  // first 9 characters could already stand.
  if (seen.size() > scan + keep) {
    scan = seen.size() - keep;
  }
}

// A step still waiting for text adds no time here, because only further output can arm it. With no
// delivery and no armed step the result is kForever, which wait_until uses to detect a stall.
MonoTime SimPlatform::next_event_time() const {
  MonoTime next = kForever;
  if (!deliveries_.empty()) {
    next = deliveries_.front().at;
  }
  if (armed_fire_at_ && *armed_fire_at_ < next) {
    next = *armed_fire_at_;
  }
  return next;
}

void SimPlatform::process_due() {
  // Actions call back into the platform (a query from an action must not fire
  // the next step in the middle of this one).
  if (in_process_) {
    return;
  }
  in_process_ = true;
  // The destructor clears the flag even when an action throws; otherwise no later event would ever
  // be processed.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{in_process_};

  // Repeats until nothing is due, since an action may schedule bytes for this same instant and a
  // following step with delay 0 is due immediately.
  for (;;) {
    const bool delivery_due = !deliveries_.empty() && deliveries_.front().at <= now_;
    const bool step_due = armed_fire_at_ && *armed_fire_at_ <= now_;
    if (!delivery_due && !step_due) {
      return;
    }
    // Deliveries first at equal times: they were scheduled before the step.
    if (delivery_due && (!step_due || deliveries_.front().at <= *armed_fire_at_)) {
      Timed d = std::move(deliveries_.front());
      deliveries_.pop_front();
      device(d.port).input += d.bytes;
      continue;
    }
    // The next step is armed before the action runs, so output the action causes
    // (queued output it lets leave) counts for the next step's trigger.
    const Action action = steps_[next_step_].action;
    // Advancing before the action runs also lets the action script further steps: step() then
    // compares against the right index and arms a new step if it is the next one.
    ++next_step_;
    arm_next();
    if (action) {
      action(*this);
    }
  }
}

// Used in the stall message, where the current step is one whose text never appeared; steps are
// numbered from 1 for the reader.
std::string SimPlatform::describe_script() const {
  std::ostringstream text;
  text << "at " << now_seconds() << " s, ";
  if (next_step_ >= steps_.size()) {
    text << "all " << steps_.size() << " steps have fired";
  } else {
    const Step& s = steps_[next_step_];
    text << "step " << next_step_ + 1 << " of " << steps_.size();
    if (s.trigger.kind == Trigger::kCallerSaw) {
      text << " waits for the caller to see \"" << s.trigger.text << "\"";
    } else if (s.trigger.kind == Trigger::kConsoleSaw) {
      text << " waits for the console to show \"" << s.trigger.text << "\"";
    }
  }
  return text.str();
}

// ---- Records --------------------------------------------------------------

double SimPlatform::now_seconds() const {
  return static_cast<double>(now_) / static_cast<double>(kNanosPerSecond);
}

std::string SimPlatform::caller_received(int port) const {
  std::string received;
  for (const SentBytes& s : sent_) {
    // Port 0 stands for both ports, joined in the order the bytes were sent.
    if (port == 0 || s.port == port) {
      received += s.bytes;
    }
  }
  return received;
}

bool SimPlatform::dtr(int port) const {
  return device(port).dtr;
}

bool SimPlatform::rts(int port) const {
  return device(port).rts;
}

// ---- Clock and waiting ----------------------------------------------------

MonoTime SimPlatform::monotonic_now() {
  process_due();
  return now_;
}

WallClock SimPlatform::wall_clock_now() {
  process_due();
  const WallClock& w = wall_start_;
  const std::int64_t start_day = days_from_civil(w.year, w.month, w.day);
  const std::int64_t start_of_day =
      ((static_cast<std::int64_t>(w.hour) * 60 + w.minute) * 60 + w.second) * 100 + w.hundredths;
  // Everything is added up in hundredths of a second, so midnight, month and year ends carry over
  // by themselves. A start at 23:59:59.50 plus 0.75 s is 8640025 hundredths into the start day,
  // which reads as 00:00:00.25 on the next.
  const std::int64_t total =
      start_day * kHundredthsPerDay + start_of_day + now_ / kNanosPerHundredth;
  std::int64_t day = total / kHundredthsPerDay;
  std::int64_t in_day = total % kHundredthsPerDay;
  // Division truncates towards zero, so a moment before 1970 leaves a negative remainder;
  // borrowing one day brings it back into range.
  if (in_day < 0) {
    in_day += kHundredthsPerDay;
    --day;
  }
  WallClock now;
  civil_from_days(day, now.year, now.month, now.day);
  now.hundredths = static_cast<int>(in_day % 100);
  now.second = static_cast<int>(in_day / 100 % 60);
  now.minute = static_cast<int>(in_day / 6000 % 60);
  now.hour = static_cast<int>(in_day / 360000);
  return now;
}

bool SimPlatform::ready(const WaitFor& what) const {
  if (what.console_key && !keys_.empty()) {
    return true;
  }
  // Without an open device only a key or the deadline can end a wait.
  if (open_port_ == 0) {
    return false;
  }
  const Device& d = device(open_port_);
  // A line error alone wakes nothing: like the real device's counters it is
  // reported by the next take, which the door makes when a character waits.
  if (what.serial_input && !d.input.empty()) {
    return true;
  }
  return what.serial_output && (d.taking_output || d.output_queue.size() < kOutputRoom);
}

void SimPlatform::throw_if_hung_up(const WaitFor& what) const {
  // A wait for keys or time alone goes on after a hang-up. The error is not cleared here, so each
  // later wait that watches the device fails the same way.
  const bool watches_device = what.serial_input || what.serial_output || what.modem_lines;
  if (watches_device && open_port_ != 0 && device(open_port_).error == LineError::kHangUp) {
    throw FatalError(error_text::kDeviceIoError, open_path_);
  }
}

void SimPlatform::wait_until(MonoTime deadline, const WaitFor& what) {
  for (;;) {
    process_due();
    // A signal comes before a hang-up, ready input and the deadline. While signals are held it
    // stays pending and the wait carries on. It is cleared before the throw so that it is
    // delivered once.
    if (pending_signal_ && hold_depth_ == 0) {
      const int number = *pending_signal_;
      pending_signal_.reset();
      throw SignalEnd{number};
    }
    throw_if_hung_up(what);
    // Readiness is tested even when the deadline has already passed, so a deadline of now works as
    // a poll that still runs the events due.
    if (ready(what) || now_ >= deadline) {
      return;
    }
    const MonoTime next = next_event_time();
    if (next == kForever && deadline == kForever) {
      throw SimStalled("the door waits for ever and nothing is scripted to happen (" +
                       describe_script() + ")");
    }
    // An event exactly at the deadline is not skipped: it takes the path below and is processed
    // before the wait returns. With a deadline at 15 s and a delivery at 12 s, the clock stops at
    // 12 first and goes on to 15 only if that did not satisfy the wait.
    if (next > deadline) {
      now_ = deadline;
      continue;
    }
    now_ = next;
    process_due();
    // Modem lines cannot be watched, only re-read: any event may have changed
    // them, so the wait ends with it.
    if (what.modem_lines) {
      if (pending_signal_ && hold_depth_ == 0) {
        continue;  // thrown at the top of the loop
      }
      throw_if_hung_up(what);
      return;
    }
  }
}

void SimPlatform::hold_signals() {
  ++hold_depth_;
}

void SimPlatform::release_signals() {
  if (hold_depth_ == 0) {
    throw std::logic_error("release_signals without hold_signals");
  }
  --hold_depth_;
  // Holds nest, so only the outermost release delivers a signal that came in meanwhile. Callers
  // must expect this function to throw.
  if (hold_depth_ == 0 && pending_signal_) {
    const int number = *pending_signal_;
    pending_signal_.reset();
    throw SignalEnd{number};
  }
}

// ---- Console --------------------------------------------------------------

void SimConsole::record(std::string_view shown) {
  // The text is appended before the trigger is checked, so a trigger can match text put together
  // from several calls.
  sim_.console_ += shown;
  sim_.check_trigger(SimPlatform::Trigger::kConsoleSaw);
}

void SimConsole::clear() {
  // Clearing adds a marker and keeps the earlier text, since the scan positions index into this
  // record.
  record("<clear>");
}

void SimConsole::show(std::string_view pc_text) {
  record(pc_text);
}

void SimConsole::show_typed(std::string_view caller_bytes) {
  record(harmless_typed_text(caller_bytes, sim_.utf8_console_));
}

void SimConsole::show_path(std::string_view path) {
  record(harmless_message_text(path, sim_.utf8_console_));
}

void SimConsole::line_end() {
  record("\n");
}

void SimConsole::show_line(std::string_view pc_text) {
  show(pc_text);
  line_end();
}

void SimConsole::erase_left() {
  record("\b \b");
}

// Never waits: an empty queue gives nullopt, and the caller uses wait_until to let time pass until
// a key comes.
std::optional<Key> SimConsole::read_key() {
  sim_.process_due();
  if (sim_.keys_.empty()) {
    return std::nullopt;
  }
  Key key = std::move(sim_.keys_.front());
  sim_.keys_.pop_front();
  return key;
}

void SimConsole::restore() {
  ++sim_.restores_;
}

// ---- Serial devices -------------------------------------------------------

SimPlatform::Device& SimPlatform::device(int port) {
  if (port != 1 && port != 2) {
    throw std::logic_error("the simulation has ports 1 and 2, not " + std::to_string(port));
  }
  return devices_[static_cast<std::size_t>(port - 1)];
}

const SimPlatform::Device& SimPlatform::device(int port) const {
  if (port != 1 && port != 2) {
    throw std::logic_error("the simulation has ports 1 and 2, not " + std::to_string(port));
  }
  return devices_[static_cast<std::size_t>(port - 1)];
}

SimPlatform::Device& SimPlatform::open_device(const char* operation) {
  if (open_port_ == 0) {
    throw std::logic_error(std::string(operation) + " with no serial device open");
  }
  return device(open_port_);
}

// Only the last path component counts, in any case: "node/COM1" is port 1. Any other name gives 0,
// which callers treat as a device that does not exist.
int SimPlatform::port_of_path(const std::string& path) const {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = lower_case(slash == std::string::npos ? path : path.substr(slash + 1));
  if (name == "com1") {
    return 1;
  }
  if (name == "com2") {
    return 2;
  }
  return 0;
}

void SimPlatform::record_sent(int port, std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  const double time = now_seconds();
  Device& d = device(port);
  const bool line_busy = !sent_.empty() && sent_.back().port == port && now_ <= d.line_busy_until;
  if (line_busy) {
    sent_.back().bytes += bytes;
  } else {
    sent_.push_back(SentBytes{time, port, std::string(bytes)});
  }
  const MonoTime start = line_busy ? d.line_busy_until : now_;
  d.line_busy_until =
      start + static_cast<MonoTime>(bytes.size()) * 10 * kNanosPerSecond / std::max(1, d.speed);
  all_sent_ += bytes;
  check_trigger(Trigger::kCallerSaw);
}

void SimPlatform::drain_output(int port) {
  Device& d = device(port);
  // The queue is emptied before the bytes are recorded, so they cannot be sent twice.
  std::string leaving = std::move(d.output_queue);
  d.output_queue.clear();
  record_sent(port, leaving);
}

bool SimSerialDevice::present(const std::string& device_path) {
  const int port = sim_.port_of_path(device_path);
  return port != 0 && sim_.device(port).present;
}

void SimSerialDevice::open(const std::string& device_path, int speed) {
  sim_.process_due();
  if (sim_.open_port_ != 0) {
    throw std::logic_error("open of " + device_path + " while " + sim_.open_path_ + " is open");
  }
  const int port = sim_.port_of_path(device_path);
  if (port == 0 || !sim_.device(port).present) {
    throw FatalError(error_text::kDeviceUnavailable, device_path);
  }
  SimPlatform::Device& d = sim_.device(port);
  d.input.clear();
  d.output_queue.clear();
  d.error.reset();
  d.speed = speed;
  // Input already scheduled for the device still arrives after the open; only
  // what it held before is gone.
  sim_.open_port_ = port;
  sim_.open_path_ = device_path;
  sim_.device_events_.push_back("open com" + std::to_string(port) + " " + std::to_string(speed));
}

void SimSerialDevice::close() {
  // Closing twice is harmless, and only a real close is logged as a device event. The DTR and RTS
  // states are left as they were.
  if (sim_.open_port_ == 0) {
    return;
  }
  // Output the door did not wait for never leaves.
  sim_.device(sim_.open_port_).output_queue.clear();
  sim_.device_events_.push_back("close com" + std::to_string(sim_.open_port_));
  sim_.open_port_ = 0;
  sim_.open_path_.clear();
}

ModemLines SimSerialDevice::modem_lines() {
  sim_.process_due();
  // As the real device: none while no device is open, none on one without them.
  if (sim_.open_port_ == 0) {
    return {};
  }
  const SimPlatform::Device& d = sim_.device(sim_.open_port_);
  sim_.modem_line_reads_.push_back(sim_.now_seconds());
  if (!d.modem_lines) {
    return {};
  }
  return ModemLines{.present = true, .dsr = d.dsr, .cts = d.cts, .dcd = d.dcd};
}

bool SimSerialDevice::set_modem_control(const std::string& device_path, bool dtr, bool rts) {
  sim_.process_due();
  const int port = sim_.port_of_path(device_path);
  if (port == 0 || !sim_.device(port).present) {
    return false;
  }
  SimPlatform::Device& d = sim_.device(port);
  if (!d.modem_lines) {
    return true;  // the write does nothing, as on a pseudo-terminal
  }
  d.dtr = dtr;
  d.rts = rts;
  if (!dtr && !d.ignores_dtr) {
    d.dcd = false;  // the modem hangs up
  }
  sim_.control_writes_.push_back(ModemControlWrite{sim_.now_seconds(), port, dtr, rts});
  return true;
}

std::size_t SimSerialDevice::write(std::string_view bytes) {
  sim_.process_due();
  SimPlatform::Device& d = sim_.open_device("write");
  if (d.taking_output) {
    sim_.record_sent(sim_.open_port_, bytes);
    return bytes.size();
  }
  // A stopped line accepts only what fits and returns that count, 0 when the queue is full; the
  // caller must offer the rest again. With room for 10 bytes, a write of 25 takes the first 10.
  // The inner min keeps the subtraction from wrapping.
  const std::size_t room =
      SimPlatform::kOutputRoom - std::min(SimPlatform::kOutputRoom, d.output_queue.size());
  const std::size_t taken = std::min(room, bytes.size());
  d.output_queue.append(bytes.substr(0, taken));
  return taken;
}

std::size_t SimSerialDevice::output_pending() {
  sim_.process_due();
  return sim_.open_device("output_pending").output_queue.size();
}

void SimSerialDevice::discard_output() {
  sim_.process_due();
  sim_.open_device("discard_output").output_queue.clear();
}

bool SimSerialDevice::input_pending() {
  sim_.process_due();
  const SimPlatform::Device& d = sim_.open_device("input_pending");
  // Only a hang-up is reported here, and it stays set; the other errors are left for read.
  if (d.error == LineError::kHangUp) {
    throw FatalError(error_text::kDeviceIoError, sim_.open_path_);
  }
  return !d.input.empty();
}

std::size_t SimSerialDevice::read(char* buffer, std::size_t max) {
  sim_.process_due();
  SimPlatform::Device& d = sim_.open_device("read");
  if (d.error) {
    const LineError error = *d.error;
    d.error.reset();
    throw FatalError(
        error == LineError::kLostInput ? error_text::kBufferOverflow : error_text::kDeviceIoError,
        sim_.open_path_);
  }
  const std::size_t taken = std::min(max, d.input.size());
  d.input.copy(buffer, taken);
  d.input.erase(0, taken);
  return taken;
}

}  // namespace tolvane::sim
