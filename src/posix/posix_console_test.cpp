// Tests of the local console over real pseudo-terminals and pipes: its terminal
// mode and its return, keys (the Backspace key, cursor keys, a lone Escape),
// input that ends, plain and translated output, and output that never blocks on
// a console that takes nothing, with its queue's limit.
#include "posix/posix_console.h"
#include "support/pipe_console.h"
#include "support/pty.h"
#include "support/scoped_locale.h"
#include "support/time_used.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using test_support::cpu_seconds;
using test_support::PipeConsole;
using test_support::Pty;
using test_support::ScopedLocale;
using test_support::seconds_since;

TEST(PosixConsole, TerminalModeIsSetAndGivenBack) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  const int flags_before = fcntl(pty.slave, F_GETFL);
  {
    PosixPlatform p(pty.slave, pty.slave);
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u);  // Ctrl-C still signals
    EXPECT_NE(during.c_oflag & OPOST, 0u);
    // The door reads and writes a file description of its own: the one it was
    // handed (and shares with its parent) is never made non-blocking, so no way
    // out, not even SIGKILL, can leave it so.
    EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags_before);
    p.console().restore();
    p.console().restore();  // twice is harmless
    p.console().show("after restore");
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.c_cc), NCCS),
            std::string(reinterpret_cast<const char*>(before.c_cc), NCCS));
  EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags_before);
  EXPECT_EQ(pty.read_master(13), "after restore");
}

TEST(PosixConsole, TerminalKeysAndOutput) {
  Pty pty;
  PosixPlatform p(pty.slave, pty.slave);
  pty.write_master("a\x7f\x1b[A\r");
  std::vector<std::string> keys;
  const MonoTime deadline = p.monotonic_now() + 2 * kNanosPerSecond;
  while (keys.size() < 4 && p.monotonic_now() < deadline) {
    if (auto key = p.console().read_key()) {
      keys.push_back(key->bytes);
    } else {
      p.wait_until(deadline, WaitFor{.console_key = true});
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "\b", std::string{'\0', 72}, "\r"}));

  p.console().clear();
  p.console().show("Hi");
  p.console().line_end();
  p.console().erase_left();
  const std::string shown = "\x1b[H\x1b[2JHi\r\n\b \b";  // the terminal's own CR LF
  EXPECT_EQ(pty.read_master(shown.size()), shown);
}

TEST(PosixConsole, LoneEscapeIsAKeyOnceNoMoreFollows) {
  PipeConsole console;
  PosixPlatform& p = console.platform;
  ASSERT_EQ(::write(console.in.fds[1], "\x1b", 1), 1);
  const auto start = std::chrono::steady_clock::now();
  std::optional<Key> key;
  const MonoTime deadline = p.monotonic_now() + 2 * kNanosPerSecond;
  while (!(key = p.console().read_key()) && p.monotonic_now() < deadline) {
    p.wait_until(deadline, WaitFor{.console_key = true});
  }
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->bytes, "\x1b");
  EXPECT_LT(seconds_since(start), 0.5);
}

TEST(PosixConsole, InputThatEndsGivesNoMoreKeysAndIsNotPolledAgain) {
  PipeConsole console;
  PosixPlatform& p = console.platform;
  ASSERT_EQ(::write(console.in.fds[1], "xy", 2), 2);
  console.in.close_end(1);
  const MonoTime deadline = p.monotonic_now() + 300'000'000;
  std::string keys;
  const double cpu_before = cpu_seconds();
  while (p.monotonic_now() < deadline) {
    if (auto key = p.console().read_key()) {
      keys += key->bytes;
    } else {
      p.wait_until(deadline, WaitFor{.console_key = true});
    }
  }
  EXPECT_EQ(keys, "xy");
  EXPECT_LT(cpu_seconds() - cpu_before, 0.05);  // an ended pipe would wake ppoll at once
}

TEST(PosixConsole, PlainOutputWhenNotATerminal) {
  PipeConsole console;
  PosixPlatform& p = console.platform;
  p.console().clear();  // nothing: no terminal to clear
  p.console().show("one");
  p.console().line_end();
  EXPECT_EQ(console.out.read_all_now(), "one\n");
}

TEST(PosixConsole, TextIsTranslatedOnlyOnAUtf8Console) {
  struct Case {
    const char* locale;
    std::string shown;
    std::string typed;
    std::string path;
  };
  // A path is the machine's own text: shown as it is on a UTF-8 console, with
  // its control bytes escaped on either.
  const std::string path = "/bbs/k\xc3\xb6ln/\xe1\x1b[2J";
  const Case cases[] = {
      {"C.UTF-8", "Version 1.00\xc3\x9f", "^[\xc3\x9f", "/bbs/k\xc3\xb6ln/\xe1\\x1B[2J"},
      {"C", "Version 1.00\xe1", "^[?", "/bbs/k??ln/?\\x1B[2J"},
  };
  for (const auto& c : cases) {
    const ScopedLocale locale(c.locale);
    PipeConsole console;
    EXPECT_EQ(console.platform.console().utf8(), std::string(c.locale) == "C.UTF-8");
    console.platform.console().show("Version 1.00\xe1");
    EXPECT_EQ(console.out.read_all_now(), c.shown) << c.locale;
    console.platform.console().show_typed("\x1b\xe1");
    EXPECT_EQ(console.out.read_all_now(), c.typed) << c.locale;
    console.platform.console().show_path(path);
    EXPECT_EQ(console.out.read_all_now(), c.path) << c.locale;
  }
}

TEST(PosixConsole, OutputNeverBlocksOnAConsoleThatTakesNothing) {
  Pty pty;  // nobody reads the master while the door writes
  auto p = std::make_unique<PosixPlatform>(pty.slave, pty.slave);
  const std::string block(64 * 1024, 'x');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 16; ++i)
    p->console().show(block);
  EXPECT_LT(seconds_since(start), 1.0);
  // The queued text still reaches a console that starts reading again.
  std::string drained;
  std::thread reader([&] { drained = pty.read_master(16 * block.size(), 20.0); });
  p.reset();
  reader.join();
  EXPECT_EQ(drained.size(), 16 * block.size());
}

TEST(PosixConsole, TextBeyondTheQueueLimitIsDroppedWhole) {
  Pty pty;  // nobody reads the master while the door writes
  auto p = std::make_unique<PosixPlatform>(pty.slave, pty.slave);
  const std::string block(kConsoleQueueLimit / 4, 'x');
  // The terminal takes some of the first block; the queue holds the rest and
  // three more blocks, a fifth does not fit and is dropped, a short text does.
  for (int i = 0; i < 5; ++i)
    p->console().show(block);
  p->console().show("tail");
  std::string drained;
  std::thread reader([&] { drained = pty.read_master(kConsoleQueueLimit + 4, 20.0); });
  p.reset();
  reader.join();
  EXPECT_EQ(drained.size(), kConsoleQueueLimit + 4);
  EXPECT_TRUE(drained.ends_with("xtail"));
  EXPECT_EQ(pty.read_master(1, 0.2), "");
}

}  // namespace
}  // namespace tolvane
