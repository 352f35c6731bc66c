// The door's one channel to the caller, and its timed waits.
//
// `CallerLink` talks to the modem on a serial device, or works local-only when
// the caller sits at the console or no port is configured. The device for port 1
// is the `com1` link beside the configuration file, for port 2 `com2`; ports are
// never guessed. The link's rules live here, above the platform seam: the
// settings derived from the 16-bit port number and speed, the checks of an open
// in their order, the 10-second wait for DSR, the transmit queue with its
// 1-second rule, the close that drains it and gives up only on output that no
// longer leaves, and the modem-control writes that hang the modem up.
//
// Output goes through the link's own transmit queue of kTransmitQueue
// characters. A send returns once its text is in the queue; every wait of the
// link feeds the queue to the device. On a device with modem lines it is fed
// in pieces of about 1/30 second of line time (8 characters at 2400 bit/s),
// each only while CTS and DSR are high, the next only once the line time of
// what was handed over has passed and the device holds no more than a piece
// of it, so that output stops within two pieces when the modem lowers CTS or
// DSR. A device without modem lines (a pseudo-terminal) takes whole texts as
// far as it has room.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/serial_device.h"

namespace tolvane {

// Thrown by the link when the carrier it watches is lost (DCD went from high to
// low): the driver takes the lost-carrier ending.
struct CarrierLost {};

// The characters the link's transmit queue holds.
inline constexpr std::size_t kTransmitQueue = 512;

// The speeds a port can be opened at, in bits per second.
inline constexpr int kOpenableSpeeds[] = {75,   110,  150,  300,  600,  1200,
                                          1800, 2400, 4800, 9600, 19200};

class CallerLink final : public OutputFeeder {
 public:
  // `device_directory` is the directory of the configuration file, where the
  // `com1` and `com2` links are. The link is the only user of the platform's
  // serial device.
  CallerLink(Platform& platform, std::string device_directory);
  // A moved link sets itself as the platform's output feeder again at its
  // next send; one destroyed is no longer the feeder.
  CallerLink(CallerLink&&) = default;
  ~CallerLink();

  // The platform's output feeder (platform/platform.h): feeds the transmit
  // queue in a wait the link does not make itself. A carrier lost meanwhile
  // is only recorded, and surfaces at the link's next operation.
  void feed(MonoTime& deadline, WaitFor& what) override;

  // Local-only: the caller sits at the console (or no port is configured); no
  // device is opened, output to the caller goes nowhere and only the keyboard
  // is read. A link that is still open is closed first.
  void open_local_only();
  // Port number 0 is open_local_only(). Any other clears local-only and opens
  // the port: the port from the last character of the number's decimal
  // text ("1" port 1, "2" port 2, else "Device unavailable"); parity with 8 data
  // bits is "Bad file name"; the speed, the decimal text less its first
  // character, must be one of the openable speeds ("Bad file name"); an absent
  // device is "Device unavailable" (from the platform's open). Raises DTR and
  // RTS and waits up to 10 seconds for DSR ("Device timeout", the device closed
  // again). A link that is still open is closed first.
  void open(std::int16_t port_number, std::int16_t data_bits, std::int16_t parity_code,
            std::int16_t speed);
  // Lets the queued output leave, as paced and gated as ever. Gives up only
  // when CTS or DSR has been low for more than a second, or when what is still
  // to leave has had its line time plus a second since output last moved; then
  // the rest is discarded. Ends with DTR raised and RTS lowered. Nothing in
  // local-only mode or when no port is open.
  void close();
  // Queues the text for the modem unchanged and returns once it is all in the
  // transmit queue; the first piece is handed over at once when the line is
  // free. Waits only while the queue is full, and a character that waits more
  // than a second for room is "Device timeout". After DTR has been lowered on
  // the open port, output is no longer gated and the queue has no bound.
  void send(std::string_view text);
  // Whether a received character waits; false in local-only mode or with no
  // port open.
  bool input_pending();
  // The next received character; waits for one when none is pending. 0 in
  // local-only mode or with no port open. Line errors of the device surface here.
  std::uint8_t receive_char();
  // Sets `piece` to every received character waiting now, without waiting: what
  // the link holds, and what one more take from the device gives when the last
  // take filled its buffer (a take gets everything the device had, unless it
  // filled up). Empty in local-only mode or with no port open. The piece's
  // storage is reused: one string passed again and again is allocated once.
  void receive_waiting(std::string& piece);
  // What one take from the device asks for: everything a 512-character queue
  // holds.
  static constexpr std::size_t kReadChunk = 512;
  // Drops every received character that waits. Nothing in local-only mode.
  void discard_input();
  // Chooses the modem-control register the hang-up writes, from the text of
  // configuration line 2: "1" exactly chooses port 1's, any other text port
  // 2's, whichever port is open. On Linux a port's register is the DTR and RTS
  // of the device behind its `com1` or `com2` link.
  void choose_modem_control(std::string_view line2_text);
  // Lower / raise DTR and RTS on the chosen port; nothing when none is chosen.
  void drop_dtr();
  void raise_dtr();

  // ---- Carrier --------------------------------------------------------------
  // While a caller is on the line the link watches carrier detect: from
  // watch_carrier() until stop_watching_carrier(), a close or a lowering of DTR
  // (each begins a hang-up). A fall of DCD after it was seen high in that span
  // is a loss: the wait, line input or send that notices it throws CarrierLost,
  // and nothing more is sent. DCD is read at most every kCarrierPollNanos, so a loss
  // is noticed within that time in every wait. Never in local-only mode.
  static constexpr MonoTime kCarrierPollNanos = kNanosPerSecond / 4;
  void watch_carrier();
  void stop_watching_carrier() { watching_carrier_ = false; }
  // While deferred (the commit), a loss is only recorded: sends are dropped and
  // nothing is thrown, so the commit is never cut short.
  void defer_carrier_loss(bool deferred) { carrier_loss_deferred_ = deferred; }
  // Whether the carrier was lost, looking at the lines now while it is watched.
  // Never throws.
  bool carrier_lost();
  // Whether carrier detect was seen high in the last span the carrier was
  // watched: the modem showed the call. Never on a device without modem lines.
  bool carrier_was_seen() const { return carrier_seen_high_; }
  // Whether the open device reports carrier detect high now. False on a device
  // without modem lines, in local-only mode and with no port open.
  bool carrier_high();
  // The end of a lost call: output still queued is thrown away and the device
  // closed without waiting, with the close's DTR raised and RTS lowered.
  void abandon();

  // ---- Waiting --------------------------------------------------------------
  // The platform's wait, waking in time to watch the carrier and to feed the
  // transmit queue; may return early.
  void wait_until(MonoTime deadline, const WaitFor& what);
  // Returns when `seconds` have passed on the monotonic clock; 0 or less returns
  // at once. The carrier is watched meanwhile.
  void wait_seconds(double seconds);

  bool local_only() const { return local_only_; }
  // Whether the serial channel is open (never in local-only mode).
  bool is_open() const { return open_; }
  Platform& platform() { return platform_; }
  // The device path of port 1 or 2 (the letter-case mapped `com1`/`com2` link).
  std::string device_path(int port) const;

 private:
  // Hands the device what the pacing and the modem lines allow now.
  void feed_output();
  // Narrows a wait so that it ends when queued output can be fed next.
  void plan_feed(MonoTime& deadline, WaitFor& what);
  // Waits while the queued output leaves; false when the close gave up on it.
  bool drain_output();
  MonoTime line_time(std::size_t characters) const;
  // Throws the queued output away, the link's and the device's.
  void discard_output();
  // The close's register write and the device's close.
  void close_device();
  void wait_for_dsr();
  // Reads the modem lines for the carrier when it is time to; throws CarrierLost
  // at a loss unless losses are deferred.
  void check_carrier();
  void note_lines(const ModemLines& lines);
  // One take from the device into the link's buffer.
  void take_from_device();
  // Forgets what the link's buffer holds, its bytes cleared.
  void drop_received();
  // The platform's modem-control write; a device it cannot reach is named in one
  // console line.
  void set_modem_control(const std::string& path, bool dtr, bool rts);

  Platform& platform_;
  SerialDevice& serial_;
  std::string device_directory_;
  bool local_only_ = true;
  bool open_ = false;
  int open_port_ = 0;
  std::string open_path_;
  std::optional<int> chosen_port_;
  bool dtr_lowered_on_open_port_ = false;
  // ---- The transmit queue ----
  std::string transmit_;                     // queued, not yet handed to the device
  bool paced_ = false;                       // the device has modem lines: pieces, gated and paced
  MonoTime bits_per_second_ = 2400;          // the open speed
  std::size_t piece_ = 1;                    // the most characters handed over at once
  MonoTime line_free_at_ = 0;                // when what was handed over has had its line time
  std::optional<MonoTime> lines_low_since_;  // CTS or DSR low, holding queued output
  // Characters taken from the device: the last take's `received_size_`, of which
  // those from `received_pos_` on are not handed out yet.
  std::array<char, kReadChunk> received_{};
  std::size_t received_size_ = 0;
  std::size_t received_pos_ = 0;
  bool last_take_full_ = false;  // the last take from the device filled its buffer
  bool watching_carrier_ = false;
  bool carrier_seen_high_ = false;
  bool carrier_lost_ = false;
  bool carrier_loss_deferred_ = false;
  MonoTime lines_read_at_ = 0;  // when the modem lines were last read
};

}  // namespace tolvane
