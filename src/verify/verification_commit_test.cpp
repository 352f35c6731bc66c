// The commit writes into the caller's record as the host has it at that moment:
// a change the host made to another field is kept, a user file the host replaced
// is followed, and a record that is gone, belongs to someone else or is no
// longer at the new-user level is never raised. The verified list's line keeps
// its three fields whatever bytes the caller's name holds.
#include "verify/verification_commit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>

#ifdef TOLVANE_FIU
#include <fiu-control.h>
#endif

#include "common/failure_points.h"
#include "common/fatal_error.h"
#include "common/files.h"
#include "support/callback_test.h"
#include "support/child_process.h"
#include "verify/list_field_reader.h"

namespace tolvane {
namespace {

using sim::SimPlatform;
using test_support::SampleBbs;

constexpr std::size_t kRecord2 = 400;  // the caller's record, number 2

class RecordCheckTest : public test_support::CallbackTest {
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
    test_support::caller_answers(sim, "Password:", "SECRET");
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

// The list and the door-information file are opened before the first write;
// one renamed over its path after that is written in its place, so nothing
// goes into a file no longer at the path.
TEST_F(RecordCheckTest, ListAndDoorInformationFileRenamedOverAfterTheOpenAreFollowed) {
  const std::string list = bbs.door_dir + "/zelkver";
  const std::string other_list = "\"313-555-0000\",\"MARY JONES\",\"01-02-2024\"\r\n";
  std::string door_info = SampleBbs::read_file(bbs.door_info_path);
  door_info[100] = 'H';  // a field the host changed in the new file
  modem_replies("\r\nCONNECT\r\n");
  test_support::caller_answers(sim, "Password:", "SECRET");
  // The commit's blank line, the console's first text after the answer's
  // Enter, comes once the commit has opened its files; the step fires when the
  // door next reads a clock (for the list line's date), before the first write.
  sim.when_console_shows("\n", 0, [&](SimPlatform&) {
    for (const auto& [path, content] :
         {std::pair{list, other_list}, {bbs.door_info_path, door_info}}) {
      SampleBbs::write_file(path + ".new", content);
      ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    }
  });
  EXPECT_EQ(DoorDriver::call_back(start(), number, rule), 0);
  EXPECT_EQ(zelkver(), other_list + "\"212-555-1234\",\"JOHN SMITH\",\"03-05-2024\"\r\n");
  door_info[78] = 7;
  door_info[79] = 0;
  EXPECT_EQ(SampleBbs::read_file(bbs.door_info_path), door_info);
}

struct GoneCase {
  const char* name;
  std::function<void(const SampleBbs&)> host;
  std::string error;                                      // the fatal error's text
  std::string SampleBbs::*file = &SampleBbs::users_path;  // the file it names
};

// GoogleTest shows a parameter by its bytes otherwise, the struct's padding
// included.
void PrintTo(const GoneCase& c, std::ostream* out) {
  *out << c.name;
}

class RecordGoneTest : public RecordCheckTest, public ::testing::WithParamInterface<GoneCase> {};

// A commit file that is gone, refused or no longer the caller's ends the run
// before anything is written: the list, the user file and the door-information
// file stay as the host left them.
TEST_P(RecordGoneTest, TheRecordIsNeverRaised) {
  const GoneCase& c = GetParam();
  std::string users_left;
  const std::string door_info_before = SampleBbs::read_file(bbs.door_info_path);
  EXPECT_EQ(run_with([&](const SampleBbs& b) {
              c.host(b);
              if (::access(b.users_path.c_str(), F_OK) == 0)
                users_left = SampleBbs::read_file(b.users_path);
            }),
            "Tolvane: " + c.error + ": " + bbs.*c.file);
  EXPECT_EQ(zelkver(), "");
  if (!users_left.empty()) {
    EXPECT_EQ(SampleBbs::read_file(bbs.users_path), users_left);
  }
  if (::access(bbs.door_info_path.c_str(), F_OK) == 0) {
    EXPECT_EQ(SampleBbs::read_file(bbs.door_info_path), door_info_before);
  }
  EXPECT_EQ(sim.caller_received().find("verified"), std::string::npos);
  EXPECT_EQ(sim.console_text().find("Updating user record."), std::string::npos);
  EXPECT_EQ(sim.holds(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commit, RecordGoneTest,
    ::testing::Values(
        GoneCase{"a_new_file_without_the_record",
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
        GoneCase{"the_file_removed",
                 [](const SampleBbs& b) { ASSERT_EQ(::unlink(b.users_path.c_str()), 0); },
                 "File not found"},
        // Cut in place to 600 bytes: the caller's record half there.
        GoneCase{"the_record_cut_short",
                 [](const SampleBbs& b) {
                   SampleBbs::write_file(b.users_path,
                                         SampleBbs::read_file(b.users_path).substr(0, 600));
                 },
                 "Path/File access error"},
        GoneCase{"the_door_information_file_removed",
                 [](const SampleBbs& b) { ASSERT_EQ(::unlink(b.door_info_path.c_str()), 0); },
                 "File not found", &SampleBbs::door_info_path}),
    [](const ::testing::TestParamInfo<GoneCase>& param) { return std::string(param.param.name); });

// A record that lay wholly or partly beyond the end of the file at the set-up
// (so read as zeros there) is written at its place, extending the file, as long
// as its name read again is still the one of zeros; a name the host has put
// there since is another caller's.
TEST_F(RecordCheckTest, ARecordBeyondTheEndIsWrittenAtItsPlace) {
  const std::string two = SampleBbs::read_file(bbs.users_path).substr(0, 800);
  const struct {
    const char* name;
    std::string at_setup;   // the user file at the set-up
    std::string at_commit;  // the host's file at the commit (empty: the same)
    bool written;
  } cases[] = {
      {"record 3 of 2", two, "", true},
      {"record 3 partly there", two + std::string(100, '\0'), "", true},
      {"record 3 appended with zeros meanwhile", two, two + std::string(400, '\0'), true},
      {"record 3 appended with a name meanwhile", two, two + "ANN LEE" + std::string(393, ' '),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleBbs own;
    SampleBbs::write_file(own.users_path, c.at_setup);
    own.write_door_info("2400", 3, "SECRET");
    own.config_line(ConfigLine::kNewUserLevel) = "0";
    own.write_config();
    sim::SimPlatform fresh;
    DoorRun r = started(fresh, own);
    fresh.when_caller_saw(test_support::kDialCommand, 1,
                          [](sim::SimPlatform& p) { p.peer_sends(1, "CONNECT\r\n"); });
    fresh.when_caller_saw("Sample Board", 0, [&](sim::SimPlatform&) {
      if (!c.at_commit.empty())
        SampleBbs::write_file(own.users_path, c.at_commit);
    });
    test_support::caller_answers(fresh, "Password:", "SECRET");
    std::string error;
    try {
      EXPECT_EQ(DoorDriver::call_back(r, number, rule), 0);
    } catch (const FatalError& e) {
      error = e.console_line();
    }
    const std::string host_left = c.at_commit.empty() ? c.at_setup : c.at_commit;
    const std::string users = SampleBbs::read_file(own.users_path);
    if (!c.written) {
      EXPECT_EQ(error, "Tolvane: Path/File access error: " + own.users_path);
      EXPECT_EQ(users, host_left);
      continue;
    }
    EXPECT_EQ(error, "");
    std::string record(400, '\0');
    record[107] = 20;
    record.replace(153, 30, "212-555-1234 (REZOR10)        ");
    EXPECT_EQ(users, two + record);
  }
}

TEST_F(RecordCheckTest, ARecordLockedByAnotherProcessFor10SecondsIsPermissionDenied) {
  // The host holds the caller's record (and only it) locked the whole time.
  const test_support::LockHolder host(bbs.users_path, F_WRLCK, kRecord2, 400);
  double asked_at = -1;
  const std::string error = run_with([&](const SampleBbs&) { asked_at = sim.now_seconds(); });
  EXPECT_EQ(error, "Tolvane: Permission denied: " + bbs.users_path +
                       " (locked by another program for 10 s)");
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

// A file server that answers ESTALE for a commit's file. A stale answer is
// retried every 100 ms; one that lasts 2 seconds ends the run naming the file
// and saying nothing was committed, with nothing written to the list, the user
// file or the door-information file and nothing logged after it began. One
// that ends sooner is followed and the commit made whole. The lookups by path
// and the open file's are failed separately: a stale open file counts as
// replaced and is followed, so one that stays stale is opened again and again.
struct StaleCase {
  const char* name;
  const char* point;  // the lookups' failure point answering ESTALE
  int failures;       // how many of its calls fail; -1: every call
  const char* from;   // the text after which they fail
  bool to_caller;     // the text is the caller's (else the console's)
};

void PrintTo(const StaleCase& c, std::ostream* out) {
  *out << c.name;
}

class StaleAnswerTest : public RecordCheckTest, public ::testing::WithParamInterface<StaleCase> {
 protected:
  // The calls of the enabled point still to fail (-1: all of them), and the
  // virtual time of the first that failed.
  static inline int failures_left = 0;
  static inline double first_failed_at = -1;
  static inline SimPlatform* clock = nullptr;
  static int fail_while_left(const char*, int*, void**, unsigned*) {
    if (failures_left == 0) {
      return 0;
    }
    if (first_failed_at < 0) {
      first_failed_at = clock->now_seconds();
    }
    if (failures_left > 0) {
      --failures_left;
    }
    return 1;
  }
};

TEST_P(StaleAnswerTest, IsRetriedFor2SecondsThenEndsWithNothingCommitted) {
#ifndef TOLVANE_FIU
  std::cout << "[ SKIPPED  ] a stale answer needs libfiu\n";
#else
  const StaleCase& c = GetParam();
  init_failure_points();
  const std::string users_before = SampleBbs::read_file(bbs.users_path);
  const std::string door_info_before = SampleBbs::read_file(bbs.door_info_path);
  bool enabled = false;
  std::string log_then;
  clock = &sim;
  first_failed_at = -1;
  const auto stale_from = [&](SimPlatform&) {
    enabled = true;
    log_then = SampleBbs::read_file(bbs.log_path);
    failures_left = c.failures;
    ASSERT_EQ(fiu_enable_external(c.point, 1, reinterpret_cast<void*>(std::intptr_t{ESTALE}), 0,
                                  fail_while_left),
              0);
  };
  // The script's steps come in their order.
  modem_replies("\r\nCONNECT\r\n");
  if (c.to_caller) {
    sim.when_caller_saw(c.from, 0, stale_from);
  }
  test_support::caller_answers(sim, "Password:", "SECRET");
  if (!c.to_caller) {
    sim.when_console_shows(c.from, 0, stale_from);
  }
  // The commit's writes begin with this line; the step runs at the door's next
  // look at a clock, in the commit.
  double writing_at = -1;
  sim.when_console_shows("Upgrading User File Security Level", 0,
                         [&](SimPlatform&) { writing_at = sim.now_seconds(); });
  std::string error;
  try {
    EXPECT_EQ(DoorDriver::call_back(start(), number, rule), 0);
  } catch (const FatalError& e) {
    error = e.console_line();
  }
  fiu_disable(c.point);
  ASSERT_TRUE(enabled) << "the point was never enabled";
  ASSERT_GE(first_failed_at, 0) << "the point was never reached";
  const std::string log = SampleBbs::read_file(bbs.log_path);

  if (c.failures >= 0) {
    EXPECT_EQ(error, "");
    EXPECT_GE(writing_at, first_failed_at);
    EXPECT_LT(writing_at - first_failed_at, 1);
    EXPECT_EQ(SampleBbs::read_file(bbs.users_path), committed(users_before));
    EXPECT_EQ(zelkver(), "\"212-555-1234\",\"JOHN SMITH\",\"03-05-2024\"\r\n");
    std::string door_info = door_info_before;
    door_info[78] = 7;
    door_info[79] = 0;
    EXPECT_EQ(SampleBbs::read_file(bbs.door_info_path), door_info);
    EXPECT_NE(last_log_line().find("Successful Verify"), std::string::npos) << log;
    return;
  }
  EXPECT_EQ(error,
            "Tolvane: File replaced during the commit, nothing was committed: " + bbs.users_path);
  const double took = sim.now_seconds() - first_failed_at;
  EXPECT_GE(took, 2);
  EXPECT_LT(took, 2.2);
  EXPECT_EQ(SampleBbs::read_file(bbs.users_path), users_before);
  EXPECT_EQ(zelkver(), "");
  EXPECT_EQ(SampleBbs::read_file(bbs.door_info_path), door_info_before);
  EXPECT_EQ(log, log_then);
  EXPECT_EQ(sim.caller_received().find("verified"), std::string::npos);
  EXPECT_EQ(sim.console_text().find("Upgrading User File Security Level"), std::string::npos);
  EXPECT_EQ(sim.holds(), 0);
#endif
}

// "Sample Board": the greeting before the password, so the first
// confirmation, before the list and the door-information file are opened;
// "Updating user record.": the second, with all three open.
INSTANTIATE_TEST_SUITE_P(
    VerificationCommit, StaleAnswerTest,
    ::testing::Values(StaleCase{"lookups_stale_from_the_greeting", confirm_point::kPath, -1,
                                "Sample Board", true},
                      StaleCase{"open_file_stale_from_the_greeting", confirm_point::kOpenFile, -1,
                                "Sample Board", true},
                      StaleCase{"lookups_stale_once_the_files_are_open", confirm_point::kPath, -1,
                                "Updating user record.", false},
                      StaleCase{"open_file_stale_once_the_files_are_open", confirm_point::kOpenFile,
                                -1, "Updating user record.", false},
                      StaleCase{"lookups_stale_three_times", confirm_point::kPath, 3,
                                "Updating user record.", false},
                      StaleCase{"open_file_stale_three_times", confirm_point::kOpenFile, 3,
                                "Updating user record.", false},
                      StaleCase{"open_file_stale_once_at_the_greeting", confirm_point::kOpenFile, 1,
                                "Sample Board", true}),
    [](const ::testing::TestParamInfo<StaleCase>& param) { return std::string(param.param.name); });

// The first field of each three-field record of the list, read as screening
// reads it.
std::vector<std::string> listed_numbers(const std::string& list) {
  ListFieldReader reader(open_for_reading(list));
  std::vector<std::string> numbers;
  while (!reader.at_end()) {
    numbers.push_back(reader.next_field());
    reader.next_field();
    reader.next_field();
  }
  return numbers;
}

// The verified list's line of a caller: a name's bytes cannot end the list's
// records early nor move their fields.
TEST(VerifiedNumbersLine, AnEndOfFileMarkInTheNameCannotHideLaterLines) {
  const WallClock when{2024, 3, 5, 10, 0, 0, 0};
  const PhoneNumber first{"212", "555", "1234", "N"};
  const PhoneNumber second{"313", "555", "6789", "N"};
  EXPECT_EQ(verified_numbers_line(first, "EVIL\x1aNAME", when),
            "\"212-555-1234\",\"EVIL?NAME\",\"03-05-2024\"\r\n");

  // Appended as the commit appends: the next line is still read.
  sim::SimPlatform sim;
  SampleBbs own;
  const std::string list = own.door_dir + "/zelkver";
  for (const auto& [number, name] : {std::pair{first, "EVIL\x1aNAME"}, std::pair{second, "C"}}) {
    append_record(sim, open_for_appending(list), verified_numbers_line(number, name, when),
                  write_point::kVerifiedList);
  }
  EXPECT_EQ(listed_numbers(list), (std::vector<std::string>{"212-555-1234", "313-555-6789"}));
}

TEST(VerifiedNumbersLine, AQuoteInTheNameCannotShiftTheListsFields) {
  const WallClock when{2024, 3, 5, 10, 0, 0, 0};
  const PhoneNumber first{"212", "555", "1234", "N"};
  const PhoneNumber second{"313", "555", "6789", "N"};
  EXPECT_EQ(verified_numbers_line(first, "JOHN SMITH               ", when),
            "\"212-555-1234\",\"JOHN SMITH\",\"03-05-2024\"\r\n");
  EXPECT_EQ(verified_numbers_line(first, "BOB \"THE BOSS\" KAY  ", when),
            "\"212-555-1234\",\"BOB 'THE BOSS' KAY\",\"03-05-2024\"\r\n");

  // Read back as screening reads the list: every record's first field is a number.
  SampleBbs own;
  const std::string list = own.door_dir + "/zelkver";
  SampleBbs::write_file(list, verified_numbers_line(first, "A \"Q\" B", when) +
                                  verified_numbers_line(second, "C", when));
  EXPECT_EQ(listed_numbers(list), (std::vector<std::string>{"212-555-1234", "313-555-6789"}));
}

}  // namespace
}  // namespace tolvane
