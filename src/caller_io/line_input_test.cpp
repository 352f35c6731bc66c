// Tests of the caller line input against the simulated platform: editing and
// echo from the keyboard, pieces as the modem delivers them, masked echo, the
// keyboard's precedence over the link, the 30-second time-out on the virtual
// clock, the limit of an answer's length under a flood, local-only mode and the
// harmless console form of what a caller typed.
#include "caller_io/line_input.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/sim_platform.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using sim::SimPlatform;
using test_support::TempDir;  // for the link's device links

// The simulation, recording every wait the line input asks for.
class RecordingSim : public SimPlatform {
 public:
  void wait_until(MonoTime deadline, const WaitFor& what) override {
    waits.push_back(what);
    SimPlatform::wait_until(deadline, what);
  }
  std::vector<WaitFor> waits;
};

constexpr int kPort = 1;

// What arrives during the call: a key at the console or a chunk of bytes that
// the modem delivers at once, `after` seconds after the previous event.
struct Event {
  enum Source { kKey, kModem } source;
  std::string bytes;
  double after = 1.0;
};

Event key(std::string bytes, double after = 1.0) {
  return {Event::kKey, std::move(bytes), after};
}
Event modem(std::string bytes, double after = 1.0) {
  return {Event::kModem, std::move(bytes), after};
}

// Schedules the events on the simulation, one after the other.
void play(SimPlatform& sim, const std::vector<Event>& events) {
  for (const Event& e : events) {
    sim.after(e.after, [e](SimPlatform& s) {
      if (e.source == Event::kKey) {
        s.press_key(e.bytes);
      } else {
        s.peer_sends(kPort, e.bytes);
      }
    });
  }
}

struct EditCase {
  const char* name;
  std::vector<Event> events;
  bool mask_echo;
  std::string line;
  std::string caller_saw;
  std::string console;
};

class LineInputTest : public ::testing::Test {
 protected:
  void open_modem() { link_.open(kPort, 8, 0, 2400); }
  void open_local() { link_.open_local_only(); }

  void script(const std::vector<Event>& events) { play(sim_, events); }

  // Each case in a fresh simulation with the modem open: the line, and what
  // both screens showed.
  void check_edits(const std::vector<EditCase>& cases) {
    for (const EditCase& c : cases) {
      SCOPED_TRACE(c.name);
      RecordingSim sim;
      CallerLink link(sim, dir_.path());
      link.open(kPort, 8, 0, 2400);
      play(sim, c.events);
      EXPECT_EQ(read_caller_line(link, c.mask_echo ? Echo::kMasked : Echo::kAsTyped), c.line);
      EXPECT_EQ(sim.caller_received(), c.caller_saw);
      EXPECT_EQ(sim.console_text(), c.console);
      EXPECT_TRUE(sim.script_done());
    }
  }

  // Runs one call and gives the line; `elapsed_` is how long it took.
  std::string read() {
    const double start = sim_.now_seconds();
    std::string line = read_caller_line(link_);
    elapsed_ = sim_.now_seconds() - start;
    return line;
  }

  TempDir dir_;
  RecordingSim sim_;
  CallerLink link_{sim_, dir_.path()};
  double elapsed_ = 0;
};

TEST_F(LineInputTest, KeyboardEditingAndEcho) {
  const std::string kErase = "\b \b";
  const std::vector<EditCase> cases = {
      {"backspace erases the last character",
       {key("a"), key("b"), key("\b"), key("c"), key("\r")},
       false,
       "AC",
       "AB" + kErase + "C",
       "AB" + kErase + "C"},
      {"backspace on an empty line does nothing, also after an erase",
       {key("\b"), key("x"), key("\b"), key("\b"), key("\r")},
       false,
       "",
       "X" + kErase,
       "X" + kErase},
      {"carriage return first gives an empty line", {key("\r")}, false, "", "", ""},
      {"masked letters show one dot each on both screens",
       {key("w"), key("x"), key("y"), key("z"), key("\r")},
       true,
       "WXYZ",
       "....",
       "...."},
      {"masked erase",
       {key("p"), key("q"), key("\b"), key("\r")},
       true,
       "P",
       ".." + kErase,
       ".." + kErase},
      {"extended keys and control keys are ignored",
       {key(std::string("\0H", 2)), key("q"), key(std::string("\0K", 2)), key("\t"), key("\x1b"),
        key("\n"), key("\xe9"), key("~"), key(" "), key("\r")},
       false,
       "Q~ ",
       "Q~ ",
       "Q~ "},
  };
  check_edits(cases);
}

TEST_F(LineInputTest, ModemPiecesAreJudgedWhole) {
  const std::vector<EditCase> cases = {
      {"letter and carriage return together are kept, not ending the line",
       {modem("a\r"), modem("\r")},
       false,
       "A\r",
       "A\r",
       "A^M"},
      {"carriage return and line feed together are dropped",
       {modem("\r\n"), modem("\r")},
       false,
       "",
       "",
       ""},
      {"backspace and letter together are dropped",
       {modem("a"), modem("b"), modem("\bx"), modem("\r")},
       false,
       "AB",
       "AB",
       "AB"},
      {"delete from the caller is ignored",
       {modem("a"), modem("\x7f"), modem("\r")},
       false,
       "A",
       "A",
       "A"},
      {"a longer piece starting with code 31 is kept",
       {modem("\x1f"
              "a"),
        modem("\r")},
       false,
       "\x1f"
       "A",
       "\x1f"
       "A",
       "^_A"},
      {"code 31 alone is dropped", {modem("\x1f"), modem("\r")}, false, "", "", ""},
      {"a masked piece of several characters is one dot",
       {modem("abc"), modem("d"), modem("\r")},
       true,
       "ABCD",
       "..",
       ".."},
      {"a single backspace from the modem erases",
       {modem("ab"), modem("\b"), modem("\r")},
       false,
       "A",
       "AB\b \b",
       "AB\b \b"},
  };
  check_edits(cases);
}

TEST_F(LineInputTest, AnAnswerStopsGrowingAtItsLimit) {
  const std::string kErase = "\b \b";
  const std::string full(kAnswerLimit, 'A');
  const std::string almost(kAnswerLimit - 1, 'A');
  const std::vector<EditCase> cases = {
      {"a piece that crosses the limit is kept up to it",
       {modem(almost), modem("bcd"), modem("e"), key("f"), modem("\r")},
       false,
       almost + "B",
       almost + "B",
       almost + "B"},
      {"at the limit backspace still erases, and makes room for one more",
       {modem(std::string(300, 'a')), key("x"), key("\b"), key("y"), key("z"), key("\r")},
       false,
       almost + "Y",
       full + kErase + "Y",
       full + kErase + "Y"},
      {"masked: a piece that crosses the limit is one dot, then nothing",
       {modem(almost), modem("bcd"), modem("e"), key("\r")},
       true,
       almost + "B",
       "..",
       ".."},
      {"Enter still ends a full line",
       {modem(full), modem("b"), key("\r")},
       false,
       full,
       full,
       full},
  };
  check_edits(cases);
}

TEST_F(LineInputTest, AFloodWithoutEnterEndsAtTheTimeOutWithTheLimitEchoed) {
  // Keys without pause for 29 seconds, in the pieces the link hands out.
  open_modem();
  const std::string burst(8192, 'k');
  for (int i = 0; i < 290; ++i)
    sim_.after(0.1, [&burst](SimPlatform& s) { s.peer_sends(kPort, burst); });
  EXPECT_EQ(read(), std::string(kAnswerLimit, 'K'));
  EXPECT_DOUBLE_EQ(elapsed_, kInputTimeoutSeconds);
  EXPECT_EQ(sim_.caller_received(), std::string(kAnswerLimit, 'K'));
  EXPECT_EQ(sim_.console_text(), std::string(kAnswerLimit, 'K'));
}

TEST_F(LineInputTest, HostilePieceReachesTheConsoleHarmlessly) {
  open_modem();
  script({modem("x\x1b[2J\x07\x1b]0;owned\x07"), key("\r")});
  EXPECT_EQ(read(), "X\x1b[2J\x07\x1b]0;OWNED\x07");
  // The caller gets its own bytes back unchanged; the console never sees them raw.
  EXPECT_EQ(sim_.caller_received(), "X\x1b[2J\x07\x1b]0;OWNED\x07");
  EXPECT_EQ(sim_.console_text(), "X^[[2J^G^[]0;OWNED^G");
}

TEST_F(LineInputTest, KeyboardIsHandledBeforeTheLink) {
  open_modem();
  sim_.after(1.0, [](SimPlatform& s) {
    s.peer_sends(kPort, "mn");
    s.press_key("k");
  });
  script({key("\r")});
  EXPECT_EQ(read(), "KMN");
  EXPECT_EQ(sim_.caller_received(), "KMN");
}

TEST_F(LineInputTest, ModemInputBeforeTheCallIsDiscardedButWaitingKeysStay) {
  open_modem();
  sim_.peer_sends(kPort, "junk\r");
  sim_.press_key("k");
  script({modem("o"), key("\r")});
  EXPECT_EQ(read(), "KO");
  EXPECT_EQ(sim_.caller_received(), "KO");
}

TEST_F(LineInputTest, TimesOutThirtySecondsAfterTheStart) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"nothing typed", {}, ""},
      {"two digits and nothing else", {key("1"), key("2")}, "12"},
      {"slow typing at the keyboard is cut off",
       {key("a", 7), key("b", 7), key("c", 7), key("d", 7), key("e", 7)},
       "ABCD"},
      {"slow typing from the modem is cut off",
       {modem("a", 7), modem("b", 7), modem("c", 7), modem("d", 7), modem("e", 7)},
       "ABCD"},
      {"a key that arrives at the 30th second still counts", {key("a", 10), key("b", 20)}, "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSim sim;
    CallerLink link(sim, dir_.path());
    link.open(kPort, 8, 0, 2400);
    play(sim, c.events);
    const double start = sim.now_seconds();
    EXPECT_EQ(read_caller_line(link), c.line);
    EXPECT_DOUBLE_EQ(sim.now_seconds() - start, kInputTimeoutSeconds);
    // No line end is echoed at the time-out.
    EXPECT_EQ(sim.caller_received(), c.line);
    // Waiting blocks in the platform: a handful of waits, not a spin.
    EXPECT_LE(sim.waits.size(), 2 * c.events.size() + 2);
  }
}

TEST_F(LineInputTest, LocalOnlyReadsOnlyTheKeyboardAndSendsNothing) {
  open_local();
  script({key("o"), key("k"), key("\b"), key("\r")});
  EXPECT_EQ(read(), "O");
  EXPECT_EQ(sim_.console_text(), "OK\b \b");
  EXPECT_TRUE(sim_.sent().empty());
  ASSERT_FALSE(sim_.waits.empty());
  for (const WaitFor& w : sim_.waits) {
    EXPECT_TRUE(w.console_key);
    EXPECT_FALSE(w.serial_input);
  }
}

TEST_F(LineInputTest, WithAModemTheWaitAlsoWakesForReceivedCharacters) {
  open_modem();
  script({modem("y", 5), key("\r")});
  EXPECT_EQ(read(), "Y");
  EXPECT_DOUBLE_EQ(elapsed_, 6.0);
  ASSERT_FALSE(sim_.waits.empty());
  for (const WaitFor& w : sim_.waits) {
    EXPECT_TRUE(w.console_key);
    EXPECT_TRUE(w.serial_input);
  }
}

}  // namespace
}  // namespace tolvane
