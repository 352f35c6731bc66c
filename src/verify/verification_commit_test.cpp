// The commit writes into the caller's record as the host has it at that moment:
// a change the host made to another field is kept, a user file the host replaced
// is followed, and a record that is gone, belongs to someone else or is no
// longer at the new-user level is never raised.
#include "verify/verification_commit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "common/fatal_error.h"
#include "support/callback_test.h"

namespace tolvane {
namespace {

using sim::SampleBbs;
using sim::SimPlatform;

constexpr std::size_t kRecord2 = 400;  // the caller's record, number 2

class RecordCheckTest : public test::CallbackTest {
 public:
  // Writes `content` as a new file and renames it over the user file.
  static void rename_over_users(const SampleBbs& b, const std::string& content) {
    const std::string fresh = b.root + "/host/users.new";
    SampleBbs::write_file(fresh, content);
    ASSERT_EQ(std::rename(fresh.c_str(), b.users_path.c_str()), 0);
  }

 protected:
  // The user file with the caller's record raised to level 20 with its comment.
  static std::string committed(std::string users) {
    users[kRecord2 + 107] = 20;
    users.replace(kRecord2 + 153, 30, "212-555-1234 (REZOR10)        ");
    return users;
  }
  // Runs the callback with the right password; `host` acts on the files once
  // the greeting is shown. Gives the fatal error's console line, or "".
  std::string run_with(const std::function<void(const SampleBbs&)>& host) {
    modem_replies("\r\nCONNECT\r\n");
    sim.when_caller_saw("Sample Board", 0, [this, host](SimPlatform&) { host(bbs); });
    sim::caller_answers(sim, "Password:", "SECRET");
    try {
      EXPECT_EQ(DoorDriver::call_back(start(), number, rule), 0);
    } catch (const FatalError& error) {
      return error.console_line();
    }
    return "";
  }
  std::string zelkver() const { return SampleBbs::read_file(bbs.door_dir + "/zelkver"); }
};

TEST_F(RecordCheckTest, AnotherFieldTheHostChangedIsKept) {
  const std::string before = SampleBbs::read_file(bbs.users_path);
  std::string changed = before;
  changed[kRecord2 + 200] = 'X';  // a field the door does not use
  EXPECT_EQ(run_with([&](const SampleBbs& b) { SampleBbs::write_file(b.users_path, changed); }),
            "");
  EXPECT_EQ(SampleBbs::read_file(bbs.users_path), committed(changed));
}

TEST_F(RecordCheckTest, AUserFileRenamedOverItIsFollowed) {
  std::string replacement = SampleBbs::read_file(bbs.users_path);
  replacement[kRecord2 + 300] = 'N';
  replacement += std::string(400, 'Z');  // a record added at the end
  EXPECT_EQ(run_with([&](const SampleBbs& b) { rename_over_users(b, replacement); }), "");
  EXPECT_EQ(SampleBbs::read_file(bbs.users_path), committed(replacement));
  EXPECT_NE(zelkver(), "");
}

struct GoneCase {
  const char* name;
  std::function<void(const SampleBbs&)> host;
  std::string error;  // the fatal error's text
};

// GoogleTest shows a parameter by its bytes otherwise, the struct's padding
// included.
void PrintTo(const GoneCase& c, std::ostream* out) {
  *out << c.name;
}

class RecordGoneTest : public RecordCheckTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(RecordGoneTest, TheRecordIsNeverRaised) {
  const GoneCase& c = GetParam();
  EXPECT_EQ(run_with(c.host), "Tolvane: " + c.error + ": " + bbs.users_path);
  EXPECT_EQ(zelkver(), "");
  EXPECT_EQ(sim.caller_received().find("verified"), std::string::npos);
  EXPECT_EQ(sim.console_text().find("Updating user record."), std::string::npos);
  EXPECT_EQ(sim.holds(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commit, RecordGoneTest,
    ::testing::Values(GoneCase{"a_new_file_without_the_record",
                               [](const SampleBbs& b) {
                                 RecordCheckTest::rename_over_users(
                                     b, SampleBbs::read_file(b.users_path).substr(0, 400));
                               },
                               "Path/File access error"},
                      GoneCase{"another_callers_record_in_its_place",
                               [](const SampleBbs& b) {
                                 std::string users = SampleBbs::read_file(b.users_path);
                                 users.replace(kRecord2, 10, "ANN LEE   ");
                                 RecordCheckTest::rename_over_users(b, users);
                               },
                               "Path/File access error"},
                      GoneCase{
                          "the_file_removed",
                          [](const SampleBbs& b) { ASSERT_EQ(::unlink(b.users_path.c_str()), 0); },
                          "File not found"}),
    [](const ::testing::TestParamInfo<GoneCase>& param) { return std::string(param.param.name); });

TEST_F(RecordCheckTest, ARecordLockedByAnotherProcessFor10SecondsIsPermissionDenied) {
  // The host holds the caller's record (and only it) locked the whole time.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    const int fd = ::open(bbs.users_path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kRecord2;
    lock.l_len = 400;
    const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(ok, 'y');
  double asked_at = -1;
  const std::string error = run_with([&](const SampleBbs&) { asked_at = sim.now_seconds(); });
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  EXPECT_EQ(error, "Tolvane: Permission denied: " + bbs.users_path);
  EXPECT_EQ(zelkver(), "");
  EXPECT_GE(sim.now_seconds() - asked_at, 10);
}

TEST_F(RecordCheckTest, ALevelNoLongerTheNewUsersEndsAsNotANewUser) {
  std::string changed = SampleBbs::read_file(bbs.users_path);
  changed[kRecord2 + 107] = 30;
  EXPECT_EQ(run_with([&](const SampleBbs& b) { SampleBbs::write_file(b.users_path, changed); }),
            "");
  EXPECT_EQ(SampleBbs::read_file(bbs.users_path), changed);
  EXPECT_EQ(zelkver(), "");
  EXPECT_NE(sim.caller_received().find("Sorry, this door is for verifying new users only. "),
            std::string::npos);
  EXPECT_EQ(last_log_line().substr(19), " Not at new user level");
}

}  // namespace
}  // namespace tolvane
