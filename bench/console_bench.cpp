// The console output queue's cost: one text shown on a console whose terminal
// a reader drains 4 KiB at a time, timed until the last byte has been written.
// The console writes what the terminal takes and queues the rest, so it makes
// hundreds of partial writes of one text; when the queue costs time linear in
// what it writes, the time per byte stays flat as the text grows.
//
//   LC_ALL=C build/default/bench/console_bench
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>

#include "posix/posix_console.h"

namespace {

void BM_ConsoleShow(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string text(size, 'x');
  for (auto _ : state) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::thread reader([master, size] {
      char buffer[4096];
      std::size_t got = 0;
      while (got < size) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
          break;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
          break;
        got += static_cast<std::size_t>(n);
      }
    });
    {
      tolvane::PosixConsole console(slave, slave);
      console.show(text);
      console.restore();  // waits while the queue leaves
    }
    reader.join();
    ::close(master);
    ::close(slave);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

BENCHMARK(BM_ConsoleShow)
    ->Arg(256 << 10)
    ->Arg(768 << 10)
    ->Arg(3 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
