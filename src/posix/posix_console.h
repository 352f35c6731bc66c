// The local console on Linux: the sysop's keyboard and screen on the door's
// standard input and output, or on two descriptors a test hands in.
//
// Keys: the terminal's line editing, echo and flow control are turned off, its
// input is read without blocking and decoded into keys (an unfinished escape
// sequence waits a moment for the rest). Screen: the door's PC text is
// translated from code page 437 to UTF-8 when the locale's character set is
// UTF-8, then queued and written without blocking; text the console has not
// taken for kConsoleStallLimitNanos is dropped, and so is text beyond
// kConsoleQueueLimit, so a stalled screen never holds up the caller. The terminal mode and
// descriptor flags are given back on every way out, at the latest when the console is destroyed,
// and for a job-control stop.
#pragma once

#include <termios.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "common/console_text.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "posix/waiting.h"

namespace tolvane {

// How long console output may wait for the console to take it before it is
// dropped.
inline constexpr MonoTime kConsoleStallLimitNanos = 10 * kNanosPerSecond;
// The most output that waits for the console; a text that would queue more is
// dropped. Far beyond a screenful, it bounds the memory a console that does not
// keep up (a huge welcome file shown locally) can take.
inline constexpr std::size_t kConsoleQueueLimit = 4 * 1024 * 1024;

// Where a wait watches the console.
struct ConsoleWatch {
  WaitSlot input;   // while keys are waited for and input has not ended
  WaitSlot output;  // while text is queued and the console has not gone
};

class PosixConsole final : public Console {
 public:
  // Puts the terminal (if `in` is one) into key-by-key mode and both
  // descriptors into non-blocking mode. The descriptors stay owned by the caller.
  PosixConsole(int in, int out);
  // Restores the console, as `restore` does.
  ~PosixConsole() override;
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  // Whether text is translated from code page 437 to UTF-8.
  bool utf8() const { return utf8_; }

  // The seam's local console (platform/console.h).
  void clear() override;
  void show(std::string_view pc_text) override;
  void show_line(std::string_view pc_text) override;
  void show_typed(std::string_view caller_bytes) override;
  void show_path(std::string_view path) override;
  void line_end() override;
  void erase_left() override;
  std::optional<Key> read_key() override;
  void restore() override;

  // ---- Job control --------------------------------------------------------
  // Gives the terminal its mode and flags back for a stop; until it is resumed
  // the console neither reads nor writes (a process in the background may not).
  void suspend();
  // Takes the door's terminal mode again if the console is suspended and the
  // door is the terminal's foreground process group; otherwise it stays
  // suspended. Nothing after restore().
  void resume_if_foreground();
  bool suspended() const { return suspended_; }

  // ---- Taking part in a wait --------------------------------------------
  // Writes queued text as far as the console takes it now; drops it when the
  // console has taken nothing for kConsoleStallLimitNanos or has gone.
  void flush();
  // Whether a key can be read at once (from input already read).
  bool key_waiting();
  // Watches the input when `for_keys`, the output while text is queued, and
  // wakes for an unfinished escape sequence and for the stall limit.
  ConsoleWatch watch(WaitSet& set, bool for_keys);
  // Writes on, reads and decodes what the wait found ready.
  void after_wait(const WaitSet& set, const ConsoleWatch& watched, bool for_keys);

 private:
  void queue(std::string_view bytes);
  bool queued() const { return queue_head_ < queue_.size(); }
  void drop_queue();
  // The console form of the door's PC text (UTF-8 on a UTF-8 console).
  std::string console_form(std::string_view pc_text);
  // The door's key-by-key mode on the terminal (from the saved mode).
  void take_terminal_mode();
  // Reads whatever the console has sent and decodes it into keys.
  void read_input();
  void decode_keys();
  std::optional<MonoTime> escape_deadline() const;

  // The descriptors the door reads and writes: its own opening of the
  // terminal when the console is one (so that O_NONBLOCK is set on a file
  // description the door's parent does not share, and no way out, not even
  // SIGKILL, can leave the parent's terminal non-blocking), else the ones handed
  // in.
  int in_;
  int out_;
  int own_in_ = -1;  // opened by the door, closed with the console
  int own_out_ = -1;
  int given_in_;  // the descriptors handed in; the terminal mode is set on them
  bool suspended_ = false;
  bool in_is_tty_ = false;
  bool out_is_tty_ = false;
  std::optional<termios> saved_termios_;
  int saved_in_flags_ = -1;
  int saved_out_flags_ = -1;
  bool restored_ = false;
  bool in_ended_ = false;
  // Whether a wait has polled the input yet. Until then a key read looks at the
  // input itself; afterwards only a wait that saw it readable reads it, which
  // saves a system call on every pass of the line input.
  bool in_polled_ = false;
  bool out_gone_ = false;
  bool utf8_ = false;
  void* iconv_ = nullptr;  // iconv_t from code page 437 to UTF-8, when the console is UTF-8
  // Output not yet taken by the console: queue_ from queue_head_ on (the bytes
  // before it have been written and are moved out now and then).
  std::string queue_;
  std::size_t queue_head_ = 0;
  MonoTime progress_at_ = 0;  // when the console last took text (or text was queued)
  ConsoleKeyDecoder decoder_;
  MonoTime last_byte_at_ = 0;
  std::deque<Key> keys_;
};

}  // namespace tolvane
