// Tests of the UUCP lock in a temporary lock directory, with real processes as
// holders: the holder ids as programs write them, the lock's name, its atomic
// creation in HDB form, the judgement of an existing lock (a live foreign
// holder, one that has ended, the test's own parent and the test itself, empty
// and garbled locks young and old), removal of only the door's own lock, and a
// missing lock directory.
#include "posix/uucp_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using test_support::ended_process_id;
using test_support::SleepingChild;
using test_support::TempDir;

std::string hdb(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

std::string binary_id(std::int32_t pid) {
  std::string bytes(sizeof pid, '\0');
  std::memcpy(bytes.data(), &pid, sizeof pid);
  return bytes;
}

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void make_old(const std::string& path) {
  const timespec minute_ago[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), minute_ago, 0), 0);
}

TEST(UucpLockText, HolderIdsAsProgramsWriteThem) {
  const struct {
    std::string content;
    std::optional<pid_t> holder;
  } cases[] = {
      {"      4321\n", 4321},           // HDB: ten characters and a newline
      {"4321\n", 4321},                 // unpadded text
      {"\t 77 cu tty\n", 77},           // text after the digits is ignored
      {"123\n", 123},                   // four bytes of text, not a binary id
      {binary_id(4321), 4321},          // a binary id, as older programs write
      {binary_id(-5), std::nullopt},    // a binary id that names no process
      {"", std::nullopt},               // empty
      {"\n", std::nullopt},             // no digits
      {"garbage\n", std::nullopt},      // no digits
      {"x 4321\n", std::nullopt},       // text before the digits
      {"         0\n", std::nullopt},   // process 0 is no holder
      {"-4321\n", std::nullopt},        // nor is a negative one
      {"99999999999\n", std::nullopt},  // beyond any process id
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_lock_holder(c.content), c.holder) << '"' << c.content << '"';
}

TEST(UucpLockText, NameIsTheLastComponentOfTheResolvedDevice) {
  EXPECT_EQ(lock_file_name("/dev/ttyS0"), "LCK..ttyS0");
  EXPECT_EQ(lock_file_name("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(lock_file_name("/dev/pts/3"), "LCK..3");
}

TEST(UucpLock, AncestorsRunFromTheParentToProcessOne) {
  const std::vector<pid_t> ancestors = ancestor_pids();
  ASSERT_FALSE(ancestors.empty());
  EXPECT_EQ(ancestors.front(), getppid());
  EXPECT_EQ(ancestors.back(), 1);
}

TEST(UucpLock, CreatedWholeInHdbFormAndRemovedOnlyWhileItIsTheDoors) {
  TempDir dir;
  const std::string path = dir.at("LCK..ttyS0");
  {
    UucpLock lock = UucpLock::take(dir.path(), "/dev/ttyS0");
    ASSERT_EQ(lock.outcome(), UucpLock::Outcome::created) << lock.problem();
    EXPECT_EQ(lock.lock_path(), path);
    EXPECT_EQ(TempDir::read(path), hdb(getpid()));
    EXPECT_EQ(TempDir::mode(path), 0644u);
    // The temporary file it was linked from is gone.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"LCK..ttyS0"});
    EXPECT_EQ(lock.remove(), std::nullopt);
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
  // A lock that names another process by the end is no longer the door's, and
  // stays where it is.
  SleepingChild other;
  {
    UucpLock lock = UucpLock::take(dir.path(), "/dev/ttyS0");
    ASSERT_EQ(lock.outcome(), UucpLock::Outcome::created);
    dir.write("LCK..ttyS0", hdb(other.pid()));
  }
  EXPECT_EQ(TempDir::read(path), hdb(other.pid()));
}

TEST(UucpLock, ExistingLockIsJudgedByItsHolder) {
  SleepingChild foreign;
  const pid_t ended = ended_process_id();
  using Outcome = UucpLock::Outcome;
  const struct {
    const char* what;
    std::string content;
    bool old;
    Outcome outcome;
    pid_t holder;
  } cases[] = {
      {"a live foreign holder", hdb(foreign.pid()), false, Outcome::held, foreign.pid()},
      {"a live foreign holder, binary id", binary_id(foreign.pid()), true, Outcome::held,
       foreign.pid()},
      {"a holder that has ended", hdb(ended), false, Outcome::created, getpid()},
      {"a holder that has ended, binary id", binary_id(ended), false, Outcome::created, getpid()},
      {"the test's parent", hdb(getppid()), true, Outcome::shared, getppid()},
      {"the test itself", hdb(getpid()), true, Outcome::shared, getpid()},
      {"an empty lock being written", "", false, Outcome::held, 0},
      {"an empty lock left behind", "", true, Outcome::created, getpid()},
      {"a garbled lock left behind", "ttyS0 in use\n", true, Outcome::created, getpid()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.write("LCK..3", c.content);
    if (c.old)
      make_old(path);
    const ino_t before = inode_of(path);
    {
      UucpLock lock = UucpLock::take(dir.path(), "/dev/pts/3");
      EXPECT_EQ(lock.outcome(), c.outcome) << lock.problem();
      EXPECT_EQ(lock.holder(), c.holder);
      if (c.outcome == Outcome::created) {
        EXPECT_EQ(TempDir::read(path), hdb(getpid()));
      } else {
        EXPECT_EQ(TempDir::read(path), c.content);
        EXPECT_EQ(inode_of(path), before);
      }
    }
    // Only a lock the door created goes with it; a shared or held one is left
    // exactly as it was.
    if (c.outcome == Outcome::created) {
      EXPECT_TRUE(names_in(dir.path()).empty());
    } else {
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"LCK..3"});
      EXPECT_EQ(TempDir::read(path), c.content);
      EXPECT_EQ(inode_of(path), before);
    }
  }
}

TEST(UucpLock, WithoutALockDirectoryTheDeviceGoesUnlocked) {
  TempDir dir;
  const std::string plain = dir.write("plain-file", "");
  const struct {
    std::string directory;
    std::string problem;
  } cases[] = {
      {"", "no lock directory /run/lock or /var/lock"},
      {dir.at("missing"), dir.at("missing") + ": No such file or directory"},
      {plain, plain + ": Not a directory"},
  };
  for (const auto& c : cases) {
    const UucpLock lock = UucpLock::take(c.directory, "/dev/ttyS0");
    EXPECT_EQ(lock.outcome(), UucpLock::Outcome::unlocked) << c.directory;
    EXPECT_EQ(lock.problem(), c.problem);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain-file"});
}

}  // namespace
}  // namespace tolvane
