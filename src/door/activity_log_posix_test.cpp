// The activity log shared by many nodes, each a real process on the real platform:
// entries appended at the same time are all there, whole, exactly once.
#include "door/activity_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "posix/posix_platform.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using test_support::TempDir;

// Forks sixteen processes that open the same log path and append 200 two-line entries each, then
// parses the finished file in the parent. The parent waits for every child first, so the file it
// reads no longer changes. The parse walks from CR LF to CR LF, skips headers and pairs each name
// line with the event line after it, counting events to find lost, doubled or mixed entries.
TEST(ActivityLogTest, SixteenNodesAppendingAtOnceLoseAndTearNothing) {
  constexpr int kNodes = 16;
  constexpr int kEntries = 200;
  const TempDir dir;
  const std::string path = dir.at("shared.log");
  std::vector<pid_t> children;
  for (int node = 0; node < kNodes; ++node) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        PosixPlatform platform(open("/dev/null", O_RDONLY), open("/dev/null", O_WRONLY));
        ActivityLog log = ActivityLog::open(platform, path);
        std::string name = "NODE " + std::to_string(node);
        // Padding gives name lines one fixed length, which the parent's size check relies on:
        // "NODE 3" gets 19 blanks.
        name.resize(25, ' ');
        for (int i = 0; i < kEntries; ++i) {
          log.write_entry(name, "entry " + std::to_string(i) + " of node " + std::to_string(node));
        }
      } catch (...) {
        status = 1;
      }
      // Skips destructors and exit handlers, so the child neither runs the parent's checks nor
      // cleans up what the parent still uses.
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string log = TempDir::read(path);
  std::map<std::string, int> seen;
  int headers = 0;
  std::size_t pos = 0;
  auto next_line = [&](std::string& line) {
    const auto end = log.find("\r\n", pos);
    if (end == std::string::npos)
      return false;
    line = log.substr(pos, end - pos);
    pos = end + 2;
    return true;
  };
  std::string line;
  while (next_line(line)) {
    if (line == ActivityLog::kHeader) {
      ++headers;
      continue;
    }
    // A name line is always followed directly by its own event line.
    ASSERT_EQ(line.size(), 25u) << "torn or interleaved entry at byte " << pos;
    std::string event;
    ASSERT_TRUE(next_line(event));
    // Takes the digits after "NODE ", so "NODE 12" gives "12", to match the event's last word.
    const std::string node = line.substr(5, line.find(' ', 5) - 5);
    ASSERT_EQ(event.substr(event.rfind(' ') + 1), node) << "name and event of different nodes";
    ++seen[event];
  }
  EXPECT_EQ(pos, log.size()) << "bytes after the last whole line";
  // Every child opens the log once, and each opening adds a header.
  EXPECT_EQ(headers, kNodes);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kNodes * kEntries));
  for (const auto& [event, count] : seen)
    EXPECT_EQ(count, 1) << event;
}

}  // namespace
}  // namespace tolvane
