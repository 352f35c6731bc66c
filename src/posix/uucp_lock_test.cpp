// Tests of the UUCP lock in a temporary lock directory, with real processes as
// holders: the holder ids as programs write them, the lock's name, its atomic
// creation in HDB form, the judgement of an existing lock (a live foreign
// holder, one that has ended, the test's own parent and the test itself, empty
// and garbled locks young and old, process 1, a lock of another account naming
// the test's parent, what is no plain file), the names of the links on the way,
// removal of only the door's own lock, and a missing lock directory. A stale lock the door may not
// remove needs another account: the end-to-end lock test runs the door as one.
#include "posix/uucp_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
using test_support::hdb;
using test_support::SleepingChild;
using test_support::TempDir;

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
      // Process 1 is every process's ancestor, and any account may name it.
      {"process 1", hdb(1), true, Outcome::held, 1},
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
      if (c.outcome == Outcome::held) {
        // The sysop is told which file keeps the line.
        EXPECT_NE(lock.problem().find(path), std::string::npos) << lock.problem();
      }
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

TEST(UucpLock, AnAncestorsLockInAFileOfAnotherAccountIsHeld) {
  // Any account may write a lock naming the door's parent; only one of root's
  // or of the parent's own account is the parent's.
  if (geteuid() != 0)
    GTEST_SKIP() << "giving the lock file to another account needs root";
  TempDir dir;
  const std::string path = dir.write("LCK..ttyS0", hdb(getppid()));
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  {
    UucpLock lock = UucpLock::take(dir.path(), "/dev/ttyS0");
    EXPECT_EQ(lock.outcome(), UucpLock::Outcome::held);
    EXPECT_EQ(lock.problem(), "locked by process " + std::to_string(getppid()) + " in " + path);
  }
  EXPECT_EQ(TempDir::read(path), hdb(getppid()));
  EXPECT_TRUE(lock_owner_fits(0, getppid()));
  EXPECT_TRUE(lock_owner_fits(geteuid(), getpid()));
  EXPECT_FALSE(lock_owner_fits(65534, getpid()));
  EXPECT_FALSE(lock_owner_fits(65534, ended_process_id()));
}

TEST(UucpLockText, NamesOfTheLinksUnderDevOnTheWay) {
  // /dev/fd/N is a link under /dev (through /dev/fd) to the descriptor's file,
  // as /dev/serial/by-id/... is to a USB adapter; links outside /dev give no
  // names of their own.
  TempDir node;
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string by_fd = "/dev/fd/" + std::to_string(fd);
  std::filesystem::create_directories(node.at("by-id"));
  std::filesystem::create_symlink(by_fd, node.at("by-id/usb-Maker_Modem"));
  std::filesystem::create_symlink(node.at("by-id/usb-Maker_Modem"), node.at("com1"));
  std::filesystem::create_symlink("/dev/null", node.at("com2"));
  const std::string n = std::to_string(fd);
  EXPECT_EQ(lock_file_names(node.at("com1"), "/dev/null"),
            (std::vector<std::string>{"LCK..null", "LCK.." + n, "LCK..fd_" + n}));
  EXPECT_EQ(lock_file_names(node.at("com2"), "/dev/null"), std::vector<std::string>{"LCK..null"});
  EXPECT_EQ(lock_file_names("/dev/null", "/dev/null"), std::vector<std::string>{"LCK..null"});
  ::close(fd);
}

TEST(UucpLock, WhatIsNoPlainLockFileIsHeldAndLeftInPlace) {
  const pid_t ended = ended_process_id();
  const struct {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::string why;  // after the lock's path
  } cases[] = {
      {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
       " is a directory, not a lock file"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       " is a FIFO, not a lock file"},
      // Even one that leads to a stale lock: it is not followed, nor removed.
      {"a symbolic link",
       [&](const std::string& p) {
         const std::string target = p + ".target";
         std::FILE* f = std::fopen(target.c_str(), "w");
         ASSERT_NE(f, nullptr);
         std::fputs(hdb(ended).c_str(), f);
         std::fclose(f);
         make_old(target);
         ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0);
       },
       " is a symbolic link, not a lock file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.at("LCK..ttyS0");
    c.make(path);
    // Old, so that no age makes it count as a lock still being written.
    const timespec minute_ago[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), minute_ago, AT_SYMLINK_NOFOLLOW), 0);
    const ino_t before = inode_of(path);
    std::vector<std::string> names = names_in(dir.path());
    {
      UucpLock lock = UucpLock::take(dir.path(), "/dev/ttyS0");
      EXPECT_EQ(lock.outcome(), UucpLock::Outcome::held);
      EXPECT_EQ(lock.problem(), "lock " + path + c.why);
      EXPECT_EQ(examine_lock(path).kind, LockHolder::Kind::unusable);
    }
    EXPECT_EQ(inode_of(path), before);
    std::vector<std::string> after = names_in(dir.path());
    std::sort(names.begin(), names.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names);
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
