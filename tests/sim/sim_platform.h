// The simulated platform of the unit tests.
//
// A virtual monotonic clock that jumps to the next scripted event instead of
// sleeping (so the door's 2-, 3-, 15- and 30-second waits cost nothing), a
// settable wall clock (hundredths included), two serial devices ("com1" and
// "com2", found by the last path component, any letter case) with scriptable
// modem lines, line errors and a peer that sends bytes, a console that records
// what is shown and replays scripted keys, and terminating signals.
//
// A device has modem lines by default, with a modem behind it that has a call
// (carrier detect high) and hangs it up when DTR is lowered, as a modem set to
// &D2 and &C1 does: carrier detect falls with DTR, and rises only when a test
// says so. Either kind can be asked for: a modem that keeps its call whatever
// DTR does, and a device without modem lines (a pseudo-terminal), which reports
// none and on which modem-control writes do nothing.
//
// It behaves like the real machine where the door can tell: output handed to a
// device that takes it has left at once; a device that stops taking output keeps
// it queued (output_pending); a wait with nothing scripted to come and no
// deadline is a test bug and throws SimStalled instead of hanging.
//
// Scripts are a sequence of steps. Each step is armed when the one before it has
// fired (the first when it is appended); it fires `delay` seconds after its
// trigger holds (no trigger: after it was armed). Triggers look at what left the
// devices for the caller, or what was shown on the console, after the step was
// armed; a trigger holds from the moment the text is complete. Due steps and
// deliveries are processed at every query of the platform, so a step due "now"
// is seen at once, and a wait jumps the virtual clock straight to the next event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/serial_device.h"

namespace tolvane::sim {

// Thrown when the door would wait for ever: nothing is scripted to happen and the
// wait has no deadline.
struct SimStalled : std::logic_error {
  using std::logic_error::logic_error;
};

// One modem-control write as the device saw it.
struct ModemControlWrite {
  double time;  // virtual seconds since the simulation started
  int port;     // 1 or 2
  bool dtr;
  bool rts;
};

// Bytes the door handed to a device, with the virtual time they began to
// leave. Bytes handed over while the line is still busy with those before them
// (within the line time of what went before, 10 bits a character at the open
// speed) continue the same entry: an entry is one unbroken stretch of output,
// whatever pieces the door handed it over in.
struct SentBytes {
  double time;
  int port;
  std::string bytes;
};

enum class LineError { kOverrun, kFraming, kBreak, kLostInput, kHangUp };

class SimPlatform;

// The simulated console: records what is shown in the platform's transcript and
// hands out the scripted keys. Its state is the platform's, where the script's
// triggers and the waits see it.
class SimConsole final : public Console {
 public:
  explicit SimConsole(SimPlatform& sim) : sim_(sim) {}
  void clear() override;
  void show(std::string_view pc_text) override;
  void show_line(std::string_view pc_text) override;
  void show_typed(std::string_view caller_bytes) override;
  void show_path(std::string_view path) override;
  void line_end() override;
  void erase_left() override;
  std::optional<Key> read_key() override;
  void restore() override;

 private:
  void record(std::string_view shown);
  SimPlatform& sim_;
};

// The simulated serial devices "com1" and "com2", as the seam's one serial
// device: at most one of them open, both reached by modem-control writes. Their
// state is the platform's, where the script and the waits see it.
class SimSerialDevice final : public SerialDevice {
 public:
  explicit SimSerialDevice(SimPlatform& sim) : sim_(sim) {}
  bool present(const std::string& device_path) override;
  void open(const std::string& device_path, int speed) override;
  void close() override;
  ModemLines modem_lines() override;
  [[nodiscard]] bool set_modem_control(const std::string& device_path, bool dtr, bool rts) override;
  std::size_t write(std::string_view bytes) override;
  std::size_t output_pending() override;
  void discard_output() override;
  bool input_pending() override;
  std::size_t read(char* buffer, std::size_t max) override;

 private:
  SimPlatform& sim_;
};

class SimPlatform : public Platform {
 public:
  // What a device that does not take output accepts before it refuses more.
  static constexpr std::size_t kOutputRoom = 512;

  SimPlatform();
  // The console and the device refer to the platform they belong to.
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  // ---- Set-up -------------------------------------------------------------
  // The wall clock at virtual time 0; it advances with the virtual clock.
  void set_wall_clock(const WallClock& at_start);
  // Whether port 1 or 2 exists (both do by default).
  void set_device_present(int port, bool present);
  // A console that is not UTF-8 (caller-typed bytes 128..255 shown as '?').
  void set_console_utf8(bool utf8);

  // ---- Script -------------------------------------------------------------
  struct Trigger {
    enum Kind { kNone, kCallerSaw, kConsoleSaw } kind = kNone;
    std::string text;
  };
  using Action = std::function<void(SimPlatform&)>;
  // Appends a step; returns *this so steps chain. A negative delay counts as 0.
  SimPlatform& step(Trigger trigger, double delay, Action action);
  // Shorthands.
  SimPlatform& when_caller_saw(const std::string& text, double delay, Action action) {
    return step({Trigger::kCallerSaw, text}, delay, std::move(action));
  }
  SimPlatform& when_console_shows(const std::string& text, double delay, Action action) {
    return step({Trigger::kConsoleSaw, text}, delay, std::move(action));
  }
  SimPlatform& after(double delay, Action action) { return step({}, delay, std::move(action)); }

  // Actions (call them from steps, or directly before the run).
  // Bytes arrive on the device now. Opening the device drops what it holds, as
  // the real open does; bytes scheduled for later still arrive after an open.
  void peer_sends(int port, const std::string& bytes);
  // Bytes arrive one by one, `per_second` of them a second, starting now.
  void peer_sends_paced(int port, const std::string& bytes, double per_second);
  // One key (2 bytes for an extended key). The Backspace key, 127, is read back
  // as code 8, as the console reports it.
  void press_key(const std::string& key_bytes);
  void set_dsr(int port, bool high);
  void set_cts(int port, bool high);
  void set_dcd(int port, bool high);
  // false: the device has no modem lines (a pseudo-terminal).
  void set_modem_lines(int port, bool present);
  // true: the modem keeps its call, and carrier detect, when DTR is lowered
  // (&D0, or &C0 holding carrier detect high).
  void set_modem_ignores_dtr(int port, bool ignores);
  // false: output handed over stays queued (up to kOutputRoom bytes, then the
  // device takes no more); true: the queue leaves at once.
  void set_taking_output(int port, bool taking);
  // Surfaces at the next read of the open device (kHangUp already at
  // input_pending and in waits on the device). Opening clears it.
  void inject(int port, LineError error);
  // SignalEnd from the next wait, or from the release of the last hold.
  void raise_signal(int signal_number);
  // Whether every scripted step has fired.
  bool script_done() const;

  // ---- Records ------------------------------------------------------------
  double now_seconds() const;
  // Every byte that left a device, in order (port 0: both ports).
  std::string caller_received(int port = 0) const;
  const std::vector<SentBytes>& sent() const { return sent_; }
  // The console transcript: shown text raw, typed text in its harmless form,
  // paths raw, line ends as "\n", the erase as "\b \b", a clear as "<clear>".
  const std::string& console_text() const { return console_; }
  // The writes that reached a device with modem lines.
  const std::vector<ModemControlWrite>& modem_control_writes() const { return control_writes_; }
  // The modem lines each device drives (after the last modem-control write).
  bool dtr(int port) const;
  bool rts(int port) const;
  // Open/close history of the devices: "open com1 2400", "close com1".
  const std::vector<std::string>& device_events() const { return device_events_; }
  int holds() const { return hold_depth_; }
  // How often the door read the modem lines, and when (virtual seconds).
  const std::vector<double>& modem_line_reads() const { return modem_line_reads_; }

  // ---- Platform -----------------------------------------------------------
  MonoTime monotonic_now() override;
  WallClock wall_clock_now() override;
  void wait_until(MonoTime deadline, const WaitFor& what) override;
  void hold_signals() override;
  void release_signals() override;
  SimConsole& console() override { return console_device_; }
  SimSerialDevice& serial() override { return serial_device_; }

  // How often the console was restored.
  int restores() const { return restores_; }

 private:
  friend class SimConsole;
  friend class SimSerialDevice;

  struct Device {
    bool present = true;
    bool dsr = true;
    bool cts = true;
    bool dcd = true;
    bool modem_lines = true;
    bool ignores_dtr = false;
    bool dtr = true;
    bool rts = false;
    bool taking_output = true;
    std::string input;              // received, not yet read by the door
    std::string output_queue;       // handed over, not yet left
    int speed = 2400;               // bits per second, as last opened
    MonoTime line_busy_until = -1;  // when the last entry's bytes have had their line time
    std::optional<LineError> error;
  };
  struct Step {
    Trigger trigger;
    double delay;
    Action action;
  };
  struct Timed {
    MonoTime at;
    int port;
    std::string bytes;  // serial input
  };

  void process_due();  // fire every step and delivery due at now_
  void arm_next();
  void check_trigger(Trigger::Kind source);
  MonoTime next_event_time() const;  // kForever when nothing is due to happen
  bool ready(const WaitFor& what) const;
  void throw_if_hung_up(const WaitFor& what) const;
  int port_of_path(const std::string& path) const;  // 1, 2 or 0
  Device& device(int port);
  const Device& device(int port) const;
  Device& open_device(const char* operation);  // logic_error when none is open
  void record_sent(int port, std::string_view bytes);
  void drain_output(int port);
  std::string describe_script() const;

  MonoTime now_ = 0;
  WallClock wall_start_;
  bool utf8_console_ = true;
  std::vector<Device> devices_;
  int open_port_ = 0;
  std::string open_path_;
  std::vector<Step> steps_;
  std::size_t next_step_ = 0;
  std::optional<MonoTime> armed_fire_at_;  // fire time of steps_[next_step_] once triggered
  std::size_t caller_scan_ = 0;  // where the next trigger search of the caller output starts
  std::size_t console_scan_ = 0;
  std::deque<Timed> deliveries_;  // ordered by time, equal times in order of scheduling
  std::deque<Key> keys_;
  std::vector<SentBytes> sent_;
  std::string all_sent_;
  std::string console_;
  std::vector<ModemControlWrite> control_writes_;
  std::vector<std::string> device_events_;
  int hold_depth_ = 0;
  std::optional<int> pending_signal_;
  int restores_ = 0;
  bool in_process_ = false;
  std::vector<double> modem_line_reads_;
  SimConsole console_device_{*this};
  SimSerialDevice serial_device_{*this};
};

}  // namespace tolvane::sim
