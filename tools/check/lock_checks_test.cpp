// Tests of the port's lock checks in a lock directory of the test's own, with
// real processes as holders: each lock the door cannot get past is an error,
// a live holder's lock or flock a warning naming it, and a lock the door
// replaces or shares says nothing.
#include "lock_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posix/posix_platform.h"
#include "support/child_process.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace tolvane::check {
namespace {

using test_support::ended_process_id;
using test_support::hdb;
using test_support::LockHolder;
using test_support::SleepingChild;
using test_support::TempDir;

// Reads the name from /proc/<pid>/comm, so that the expected text can carry the name of a real
// process in brackets. A process that has ended has no such file, and the result is then an empty
// string.
std::string comm_of(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
  // Zeroed at the start, so that a file that cannot be opened still leaves a terminated, empty
  // string.
  char name[64] = {};
  if (f != nullptr) {
    if (std::fgets(name, sizeof name, f) == nullptr)
      name[0] = '\0';
    std::fclose(f);
  }
  std::string text(name);
  // The kernel ends the name in comm with a line end, which would break the one-line message it is
  // compared with.
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

// The checker's view of a com1 link to a pseudo-terminal, and its lock files in
// a directory of the test's own.
struct LockedPort {
  // Runs the lock checks on the link as it stands at this moment and returns the text of each
  // diagnostic in the order reported. The platform, the account's access and the report are built
  // anew for each call, so nothing carries over from an earlier one.
  std::vector<std::string> check() {
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    std::vector<std::string> lines;
    {
      // The inner block ends the platform before null_fd, which it was given twice, is closed
      // below.
      PosixPlatform platform(null_fd, null_fd, locks.path());
      // Access is judged for whoever runs the tests, so the lock files written by the test belong
      // to the judged account unless a test gives them away.
      AccessProbe access = AccessProbe::current_account();
      CheckReport report([&](const Diagnostic& d) { lines.push_back(d.text()); });
      CheckContext ctx{platform, access, report, {}};
      check_port_locks(com1, locks.path(), ctx);
    }
    ::close(null_fd);
    return lines;
  }
  // The lock's name is "LCK.." and the last part of the device path: a slave /dev/pts/5 has the
  // lock LCK..5 in the test's directory.
  std::string lock() const {
    return locks.at("LCK.." + std::filesystem::path(pty.slave_path).filename().string());
  }

  // The order of the members matters: com1's initializer makes the link in `node` to `pty`'s
  // slave, so both must be declared, and so constructed, before it.
  TempDir node;
  TempDir locks;
  test_support::Pty pty;
  const std::string com1 = [this] {
    std::filesystem::create_symlink(pty.slave_path, node.at("com1"));
    return node.at("com1");
  }();
};

// Returns void because the ASSERT macros leave the function with a bare return. They end only this
// helper, not the test that calls it.
void write_lock(const std::string& path, const std::string& content, bool old) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(content.c_str(), f);
  std::fclose(f);
  // An old lock gets access and modification times a minute back. One left fresh looks like a file
  // that its writer has only just created.
  if (old) {
    const timespec minute_ago[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), minute_ago, 0), 0);
  }
}

// Each row gives a lock's content and age and the whole list of messages wanted for it. Every row
// gets a port and a lock directory of its own, so no lock file is left over for the next.
TEST(PortLockChecks, EachLockAsTheDoorJudgesIt) {
  // Must outlive the loop: its process id is in the lock files and its name in the expected text,
  // and both hold only while the process lives.
  SleepingChild holder;
  const std::string live = std::to_string(holder.pid());
  // The advice that ends the message for process 1. Its placeholders are filled in with the other
  // ones in the loop.
  const std::string remove =
      "fix: when no program uses the line (fuser -v {dev} lists none), "
      "remove it as root (sudo rm {lock})";
  const struct {
    const char* what;
    std::string content;
    bool old;
    // The paths are known only once a row's LockedPort exists, so the table holds placeholders. An
    // empty list means that the check must say nothing.
    std::vector<std::string> expected;  // {lock} and {dev} replaced
  } cases[] = {
      {"no lock", "", false, {}},
      {"a stale lock the door replaces", hdb(ended_process_id()), true, {}},
      {"a lock naming process 1",
       hdb(1),
       true,
       {"{lock}: error: lock names process 1, which every process descends from and any "
        "account may name in the lock directory: the door never shares it, and the door "
        "refuses the line to every caller on the modem (\"Device unavailable\"); " +
        remove}},
      {"a live process's lock",
       hdb(holder.pid()),
       true,
       {"{lock}: warning: the line is locked by process " + live + " (" + comm_of(holder.pid()) +
        ") now: a getty or a dial-out may be using it, and the door refuses the line while "
        "it does, unless that process started the door; fix: if no program should use the "
        "line, end that program's use of it (ps -p " +
        live + ")"}},
      {"a lock being written",
       "",
       false,
       {"{lock}: warning: lock holds no process id yet: another program is taking the line "
        "now, and the door refuses it while the lock stays; fix: if it stays so, when no "
        "program uses the line (fuser -v {dev} lists none), remove it as root (sudo rm "
        "{lock})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LockedPort port;
    // Empty content cannot stand for "no lock", since the last row needs an empty file that does
    // exist. The row is told by its name, so renaming it here or in the table alone would write a
    // file.
    if (std::string(c.what) != "no lock")
      write_lock(port.lock(), c.content, c.old);
    std::vector<std::string> expected;
    for (std::string line : c.expected) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{lock}", port.lock()},
                                       {"{dev}", port.pty.slave_path}}) {
        // Replaces every occurrence, since a message may name the lock or the device more than
        // once. The search goes on from the place just filled, which ends because neither path
        // contains a placeholder.
        for (auto at = line.find(key); at != std::string::npos; at = line.find(key, at))
          line.replace(at, key.size(), value);
      }
      expected.push_back(line);
    }
    // Comparing the whole list also catches an extra message or a changed order.
    EXPECT_EQ(port.check(), expected);
  }
}

// Run as root, the holder is root's process, while the lock belongs to account 65534: its owner is
// then neither root nor the account of the process it names.
TEST(PortLockChecks, ALockOfAnotherAccountNamingALiveProcessIsAnError) {
  if (geteuid() != 0)
    GTEST_SKIP() << "giving the lock file to another account needs root";
  SleepingChild holder;
  LockedPort port;
  write_lock(port.lock(), hdb(holder.pid()), true);
  ASSERT_EQ(::chown(port.lock().c_str(), 65534, 65534), 0);
  const std::vector<std::string> lines = port.check();
  // Stops the test before lines[0] is read from an empty list.
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 looks at the start of the text only, so 0 means that the line begins
  // with this prefix.
  EXPECT_EQ(lines[0].rfind(
                port.lock() + ": error: lock names process " + std::to_string(holder.pid()), 0),
            0u)
      << lines[0];
  EXPECT_NE(lines[0].find("neither root nor that process's account root"), std::string::npos)
      << lines[0];
}

// No lock file is written here, so the one message can come only from the flock. It therefore
// starts with the link's path, not with a lock file's.
TEST(PortLockChecks, AnotherProcessesFlockIsAWarningNamingIt) {
  LockedPort port;
  const LockHolder picocom(port.pty.slave_path, LockHolder::Flock{});
  const std::string pid = std::to_string(picocom.pid());
  EXPECT_EQ(port.check(), std::vector<std::string>{
                              port.com1 + ": warning: the device " + port.pty.slave_path +
                              " is flocked by process " + pid + " (" + comm_of(picocom.pid()) +
                              ") now, as picocom holds a line: the door refuses the "
                              "line while it does; fix: if no program should use the "
                              "line, end that program's use of it (ps -p " +
                              pid + ")"});
}

}  // namespace
}  // namespace tolvane::check
