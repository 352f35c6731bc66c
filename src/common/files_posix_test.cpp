// The shared files' locks between real processes on the real platform: a writer
// among readers that screen in a loop, each holding its shared lock as long as
// the screening of a large list takes, gets its turn after the readers already
// inside, and every reader still sees whole records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal_error.h"
#include "common/files.h"
#include "posix/posix_platform.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using test_support::TempDir;

constexpr std::string_view kRecord = "\"212-555-0123\",\"DANA WHITFIELD\",\"12-23-2026\"\r\n";

// A reader's loop until `stop` exists: the lock, the whole list read, a hold as
// long as a slow screening, the lock let go. Exit status 0 when every read saw
// whole records only, 2 for a torn one, 1 for an error.
[[noreturn]] void screen_in_a_loop(const std::string& path, const std::string& stop,
                                   std::chrono::milliseconds hold) {
  int status = 0;
  try {
    PosixPlatform platform(open("/dev/null", O_RDONLY), open("/dev/null", O_WRONLY));
    while (access(stop.c_str(), F_OK) != 0) {
      const File file = open_for_reading(path);
      lock_for_reading(platform, file);
      const std::string text = read_at(file, 0, static_cast<std::size_t>(file.size()));
      if (text.size() % kRecord.size() != 0 || text.substr(text.size() - kRecord.size()) != kRecord)
        status = 2;
      std::this_thread::sleep_for(hold);
      unlock_shared_file(file);
    }
  } catch (...) {
    status = 1;
  }
  _exit(status);
}

TEST(SharedFileLocks, AWriterAmongReadersInALoopGetsItsTurn) {
  constexpr int kReaders = 4;
  constexpr int kAppends = 20;
  constexpr auto kHold = std::chrono::milliseconds(40);
  const TempDir dir;
  std::string list;
  for (int i = 0; i < 1000; ++i)
    list += kRecord;
  const std::string path = dir.write("zelkver", list);
  const std::string stop_name = "stop";
  const std::string stop = dir.at(stop_name);

  std::vector<pid_t> readers;
  for (int i = 0; i < kReaders; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
      screen_in_a_loop(path, stop, kHold);
    readers.push_back(pid);
    // Staggered, so that some reader always holds the list.
    std::this_thread::sleep_for(kHold / kReaders);
  }

  // Each append waits for the readers inside when it comes, never for later
  // ones, so it is granted long before the 10-second limit.
  std::string error;
  try {
    PosixPlatform platform(open("/dev/null", O_RDONLY), open("/dev/null", O_WRONLY));
    const File file = open_for_appending(path);
    for (int i = 0; i < kAppends; ++i) {
      // The readers go on meanwhile, so that each append meets them.
      std::this_thread::sleep_for(kHold / 2);
      append_record(platform, file, kRecord, write_point::kVerifiedList);
    }
  } catch (const FatalError& e) {
    error = e.console_line();
  }
  dir.write(stop_name, "");
  for (const pid_t pid : readers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(error, "");
  EXPECT_EQ(TempDir::read(path).size(), (1000 + kAppends) * kRecord.size());
}

}  // namespace
}  // namespace tolvane
