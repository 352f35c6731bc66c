// Tests of tolvane-verified on real files: the list's forms as the door reads
// them; removals in place, with every other byte, the length, the owner and the
// mode of the file kept; a lock held by another node; and the real program
// removing a number while 16 processes append as the doors do, and killed
// between its write and its fsync.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/console_text.h"
#include "common/files.h"
#include "posix/posix_platform.h"
#include "support/child_process.h"
#include "support/sample_bbs.h"
#include "tolvane_version.h"
#include "verified_list.h"
#include "verified_tool.h"
#include "verify/list_field_reader.h"
#include "verify/screening.h"

namespace tolvane::verified {
namespace {

using test_support::SampleBbs;
using ::testing::HasSubstr;

// Builds one record in the quoted form, ended by CR LF. Nothing is escaped, so a quote inside a
// name would change where the field ends; the case with quotes in a name writes its list by hand.
// A record takes 32 bytes plus the name when the number has 12 characters and the date 10.
std::string record(const std::string& number, const std::string& name,
                   const std::string& date = "12-23-2026") {
  return "\"" + number + "\",\"" + name + "\",\"" + date + "\"\r\n";
}

// A plain line of `list`: the name in its column of 25.
std::string shown(const std::string& number, const std::string& name, std::size_t name_width,
                  const std::string& date) {
  // The width comes from the caller because bytes and columns differ: "JÜRGEN^[" has 9 bytes in
  // UTF-8 but fills 8 columns. It must be at most 25, or the unsigned subtraction wraps round and
  // the padding string cannot be made.
  return number + "  " + name + std::string(25 - name_width, ' ') + "  " + date + "\n";
}

// How a run ended, whether in this process or as a program. The status stays -1 until a run sets
// it; a program ended by a signal gets 128 plus the signal's number.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The program's own platform: the real one, on /dev/null.
class NullPlatform {
 public:
  NullPlatform() : fd_(::open("/dev/null", O_RDWR | O_CLOEXEC)), platform_(fd_, fd_) {}
  ~NullPlatform() { ::close(fd_); }
  // A copy would close the same descriptor a second time, perhaps after its number had been given
  // to another file.
  NullPlatform(const NullPlatform&) = delete;
  NullPlatform& operator=(const NullPlatform&) = delete;
  PosixPlatform& get() { return platform_; }

 private:
  // The descriptor has to stay declared before the platform: members are initialized in the order
  // of declaration, and the platform is built from fd_.
  int fd_;
  PosixPlatform platform_;
};

// Runs a program with `args` (args[0] is the program), standard output and
// standard error read to their ends.
Outcome run_program(const std::vector<std::string>& args) {
  // One pipe for each stream, with the read end at [0] and the write end at [1]. Two pipes keep
  // the streams apart, so a test can require that one of them is empty.
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0)
    throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // After the dup2 calls the program needs only descriptors 1 and 2; the four originals would
    // otherwise stay open across the exec.
    for (int fd : {out[0], out[1], err[0], err[1]})
      ::close(fd);
    // execv takes pointers to characters that are not const, so the words are copied first. The
    // copies must live until the exec, since argv only points into them.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& a : copies)
      argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer. It does not search PATH, so
    // args[0] has to be a path; when the exec fails, the child ends with 127 and the caller sees
    // that as the status.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed before any read: while one of them stayed open, the reads
  // below would never come to the end of the stream.
  Outcome run;
  // Standard error is small; it is read after standard output has ended.
  for (auto [fd, text] : {std::pair{out[0], &run.out}, std::pair{err[0], &run.err}}) {
    char buffer[4096];
    // The loop ends at 0, when the last write end is closed, and also at -1 on an error. What was
    // read until then is kept.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      text->append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
  }
  // The wait comes after both reads. The other way round, a program with more output than a pipe
  // holds would block in its write while the parent waited for its end.
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  // A program that ends by itself gives its own exit status; one killed by SIGKILL (9) gives 137,
  // the form the test with strace compares with.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return run;
}

// GoogleTest makes a new fixture object for each test, so every test starts with its own sample
// board and platform. Tests write the list, act on it through run or run_binary, then look at the
// bytes with list_bytes and at the door's view with screen. Within one test the list, the
// configuration and the platform carry over from one case to the next.
class VerifiedTest : public ::testing::Test {
 protected:
  // tolvane-verified CONFIG args..., in this process, for a terminal whose
  // character set is UTF-8 or another.
  Outcome run(const std::vector<std::string>& args, bool utf8_output = true) {
    // The configuration's path goes first, as on the real command line. With empty args it is the
    // only word, which is how the case without a command is made.
    std::vector<std::string> all = {bbs_.config_path};
    all.insert(all.end(), args.begin(), args.end());
    std::ostringstream out;
    std::ostringstream err;
    Outcome result;
    result.status = run_verified(all, null_.get(), out, err, utf8_output);
    result.out = out.str();
    result.err = err.str();
    return result;
  }
  // The same as the program.
  Outcome run_binary(const std::vector<std::string>& args, std::vector<std::string> prefix = {}) {
    // The words of prefix come before the program, so a prefix makes another program start it, as
    // strace does below. There is no choice of character set here: the program takes it from its
    // locale.
    prefix.push_back(TOLVANE_VERIFIED_BINARY);
    prefix.push_back(bbs_.config_path);
    prefix.insert(prefix.end(), args.begin(), args.end());
    return run_program(prefix);
  }

  // The path is built from bbs_.door_dir and not read from the configuration. A test that points
  // the configuration at another directory has to write the list there itself.
  std::string list_path() const { return bbs_.door_dir + "/zelkver"; }
  void write_list(const std::string& content) const { bbs_.write_door_file("zelkver", content); }
  std::string list_bytes() const { return SampleBbs::read_file(list_path()); }

  // The door's screening of `number` (AAA-PPP-SSSS) with the lists as they
  // are: it reads zelkver whole, and ends with "Input past end of file" on a
  // list it cannot read.
  ScreeningVerdict screen(const std::string& number) {
    // The parts are taken by position: "212-555-0123" gives "212" from 0, "555" from 4 and "0123"
    // from 8. A shorter text makes substr throw or gives a part that is too short.
    const PhoneNumber n{number.substr(0, 3), number.substr(4, 3), number.substr(8, 4), "N"};
    // The screening reads the same files the tool has just changed, through the door's own code,
    // so its verdict shows whether the door agrees with the removal. The callback returns the same
    // time in every run.
    return screen_against_lists(ScreeningPaths::in_door_directory(bbs_.door_dir), n, null_.get(),
                                [] { return std::string("12:00"); })
        .verdict;
  }

  SampleBbs bbs_;
  NullPlatform null_;
};

TEST_F(VerifiedTest, ListShowsEachFormOfRecordAsTheDoorReadsIt) {
  // One list, the options after the word list, and the exact standard output expected. The status
  // is kDone unless a case says otherwise; only the last one does.
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> options;
    std::string out;
    int status = kDone;
  };
  const std::string dana = record("212-555-0123", "DANA WHITFIELD");
  // DANA WHITFIELD is 14 columns wide, so 11 blanks fill the column of 25 before the two that
  // separate it from the date.
  const std::string dana_shown = shown("212-555-0123", "DANA WHITFIELD", 14, "12-23-2026");
  // Some expected values are worked out. The byte 0x9A is Ü in code page 437 and takes one column,
  // the escape byte takes two as "^[", so that name is 8 wide. For --since the dates are compared
  // as yyyymmdd: 20270105 is later than 20261223, though "01-05-2027" sorts before "12-23-2026" as
  // text. The apostrophe depends on a field's first character alone, so "A=1" gets none while the
  // date "@SUM(A1)" does. The last list ends with a record of two fields, which makes the reader
  // run out inside it.
  const std::vector<Case> cases = {
      {"quoted, as the door writes", dana, {}, dana_shown},
      {"unquoted, with blanks around the fields",
       "  207-555-0143 , ALICE WALKER  ,11-02-2026\r\n",
       {},
       shown("207-555-0143", "ALICE WALKER", 12, "11-02-2026")},
      {"names padded with NULs and with blanks, NULs after the last record",
       record("207-555-0178", "OTTO FERRIS" + std::string(4, '\0'), "12-17-2026") +
           record("207-555-0100", "SYSOP                    ") + std::string(8, '\0'),
       {},
       shown("207-555-0178", "OTTO FERRIS", 11, "12-17-2026") +
           shown("207-555-0100", "SYSOP", 5, "12-23-2026")},
      {"a mark at the end: nothing after it is read",
       dana + "\x1a" + record("999-555-0000", "X"),
       {},
       dana_shown},
      {"removed records are skipped",
       record("------------", "--------------") + dana + record("------------", "-----"),
       {},
       dana_shown},
      {"code page 437 in UTF-8, control bytes as the console shows them",
       record("212-555-0124", "J\x9aRGEN\x1b"),
       {},
       shown("212-555-0124", "J\xc3\x9cRGEN^[", 8, "12-23-2026")},
      {"--since: that date and later, across a year; other dates only without it",
       record("207-555-0143", "A", "11-02-2026") + dana +
           record("207-555-0144", "B", "01-05-2027") + record("207-555-0145", "C", "unknown"),
       {"--since", "12-23-2026"},
       dana_shown + shown("207-555-0144", "B", 1, "01-05-2027")},
      {"without --since every date is shown",
       record("207-555-0145", "C", "unknown"),
       {},
       shown("207-555-0145", "C", 1, "unknown")},
      {"--csv: a header, each field quoted, quotes doubled",
       dana + "212-555-0001,SAY \"HI\",01-01-2026\r\n",
       {"--csv"},
       "number,name,date\n\"212-555-0123\",\"DANA WHITFIELD\",\"12-23-2026\"\n"
       "\"212-555-0001\",\"SAY \"\"HI\"\"\",\"01-01-2026\"\n"},
      // A spreadsheet runs a cell that begins with one of these as a formula.
      {"--csv: a field that a spreadsheet takes for a formula gets an apostrophe",
       record("212-555-0001", "=1+1") + record("212-555-0002", "=CMD|' /C CALC'!A0") +
           record("212-555-0003", "+1") + record("212-555-0004", "-1", "@SUM(A1)") +
           record("212-555-0005", "A=1"),
       {"--csv"},
       "number,name,date\n\"212-555-0001\",\"'=1+1\",\"12-23-2026\"\n"
       "\"212-555-0002\",\"'=CMD|' /C CALC'!A0\",\"12-23-2026\"\n"
       "\"212-555-0003\",\"'+1\",\"12-23-2026\"\n"
       "\"212-555-0004\",\"'-1\",\"'@SUM(A1)\"\n"
       "\"212-555-0005\",\"A=1\",\"12-23-2026\"\n"},
      {"the plain form shows such a name as it is",
       record("212-555-0001", "=1+1"),
       {},
       shown("212-555-0001", "=1+1", 4, "12-23-2026")},
      {"a list that ends inside a record: the records before it, then the error",
       dana + "\"212-555-0002\",\"X\"\r\n",
       {},
       dana_shown,
       kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_list(c.list);
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = run(args);
    // The output is compared for the failing case too: the records before the incomplete one must
    // still be printed.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == kFailed) {
      EXPECT_EQ(r.err, "tolvane-verified: Input past end of file: " + list_path() +
                           ": the list ends inside the record of line 2 (the door ends every "
                           "screening there)\n");
    }
  }
}

TEST_F(VerifiedTest, RemoveOverwritesTheNumberAndTheNameInPlace) {
  // The contents of the whole file before and after, so that a change to any byte outside the two
  // texts shows, and the number of records the removal must report.
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::size_t removed;
  };
  const std::string alice = record("207-555-0143", "ALICE WALKER", "11-02-2026");
  const std::string otto = record("207-555-0178", "OTTO FERRIS");
  // Twelve hyphens stand for the number and fourteen for DANA WHITFIELD. The quotes, the commas,
  // the date and the line end keep their bytes.
  const std::string gone = "\"------------\",\"--------------\",\"12-23-2026\"\r\n";
  // The record is longer than one piece of 65,536 bytes, so its name is overwritten apart from its
  // number, in four pieces counted from the name's first character. The NUL at 65,536 is thus the
  // first byte of the second piece, and the LF at 70,000 lies inside that piece. The reader drops
  // both, so both must stay.
  std::string long_name(200'000, 'L');
  long_name[65'536] = '\0';
  long_name[70'000] = '\n';
  std::string long_gone(long_name.size(), '-');
  long_gone[65'536] = '\0';
  long_gone[70'000] = '\n';
  // The hyphens follow the text as the reader takes it. In " DANA  W " the two inner blanks belong
  // to the name and the outer ones do not, which gives seven hyphens. A NUL or a bare LF inside an
  // unquoted field is no text and keeps its place. Of the 5000 characters N the reader keeps only
  // the first 4097, yet all 5000 are overwritten, because the span is found from the file's bytes.
  const std::vector<Case> cases = {
      {"quoted, between other records", alice + record("212-555-0123", "DANA WHITFIELD") + otto,
       alice + gone + otto, 1},
      {"unquoted, with blanks around the fields and inside the name",
       alice + " 212-555-0123 , DANA  W ,12-23-2026\r\n",
       alice + " ------------ , ------- ,12-23-2026\r\n", 1},
      {"NULs inside the number and the name stay",
       record("212-5" + std::string(1, '\0') + "55-0123", "DA" + std::string(1, '\0') + "NA"),
       record("-----" + std::string(1, '\0') + "-------", "--" + std::string(1, '\0') + "--"), 1},
      {"an unquoted number across a bare LF", "212-555-\n0123,X,01-01-2026\r\n",
       "--------\n----,-,01-01-2026\r\n", 1},
      {"a mark at the end: the record after it is not the door's",
       record("212-555-0123", "DANA WHITFIELD") + "\x1a" + record("212-555-0123", "DANA"),
       gone + "\x1a" + record("212-555-0123", "DANA"), 1},
      {"a number listed twice is removed twice",
       record("212-555-0123", "DANA WHITFIELD") + alice + record("212-555-0123", "D. WHITFIELD"),
       gone + alice + "\"------------\",\"------------\",\"12-23-2026\"\r\n", 2},
      // Names longer than the reader keeps, and longer than a piece of the
      // removal's reads and writes.
      {"a quoted name the reader cuts", alice + record("212-555-0123", std::string(5000, 'N')),
       alice + record("------------", std::string(5000, '-')), 1},
      {"an unquoted name over several pieces, with a NUL and a bare LF in it",
       " 212-555-0123 , " + long_name + " ,12-23-2026\r\n" + otto,
       " ------------ , " + long_gone + " ,12-23-2026\r\n" + otto, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_list(c.before);
    // The mode is set to a known value before the first stat, so the comparison after the removal
    // does not rest on how the list was created.
    ASSERT_EQ(::chmod(list_path().c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(list_path().c_str(), &before), 0);

    const Outcome r = run({"remove", "212-555-0123"});
    EXPECT_EQ(r.status, kDone) << r.err;
    EXPECT_EQ(list_bytes(), c.after);
    struct stat after {};
    ASSERT_EQ(::stat(list_path().c_str(), &after), 0);
    // The same inode shows that the list was written in place. A new file renamed over it would
    // have another inode, and doors that held the old one open would go on appending to a file no
    // path names.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);

    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);)
      lines.push_back(line);
    // One line for each record removed, then two lines of advice about the security level. The
    // check is an ASSERT because the lines are indexed below.
    ASSERT_EQ(lines.size(), c.removed + 2);
    for (std::size_t i = 0; i < c.removed; ++i)
      EXPECT_THAT(lines[i], HasSubstr("Removed 212-555-0123 of "));
    EXPECT_THAT(lines[c.removed], HasSubstr("lower it in the host"));
    EXPECT_THAT(lines[c.removed + 1], HasSubstr("new-user level 10 (configuration line 10)"));

    // The door reads the list whole and no longer finds the number; the
    // checker's view of removed records is in its own tests.
    EXPECT_EQ(screen("212-555-0123"), ScreeningVerdict::kAllowed);
    EXPECT_THAT(run({"list"}).out, ::testing::Not(HasSubstr("212-555-0123")));
    // A second removal finds only hyphens where the number was, so it reports the number as not
    // listed.
    EXPECT_EQ(run({"remove", "212-555-0123"}).status, kFailed);
  }

  // What a removal prints.
  write_list(alice + record("212-555-0123", "DANA WHITFIELD"));
  EXPECT_EQ(run({"remove", "212-555-0123"}).out,
            "Removed 212-555-0123 of DANA WHITFIELD, verified 12-23-2026 (line 2 of " +
                list_path() +
                ").\nThe caller's security level in the host user file is unchanged: lower it "
                "in the host\nto the new-user level 10 (configuration line 10) to have the "
                "caller verified again.\n");
  // A name that long is shown cut.
  write_list(record("212-555-0123", std::string(5000, 'N')));
  // Two cuts apply here: the reader keeps 4097 characters of the name, and the message shows the
  // first 80 of those.
  EXPECT_THAT(run({"remove", "212-555-0123"}).out,
              HasSubstr("Removed 212-555-0123 of " + std::string(80, 'N') +
                        "... (cut), verified 12-23-2026 (line 1 of "));
}

// A name of 100 MB, written by hand or by a program gone wrong, is removed as any
// other: its record read and written in pieces through the one descriptor.
TEST_F(VerifiedTest, ARecordWithANameOf100MegabytesIsRemoved) {
  const std::string alice = record("207-555-0143", "ALICE WALKER", "11-02-2026");
  // That is 1600 pieces of 64 KiB, far beyond what the reader keeps of a field.
  constexpr std::size_t kName = 100 * 1024 * 1024;
  write_list(alice + record("212-555-0123", std::string(kName, 'N')) + alice);
  const Outcome r = run_binary({"remove", "212-555-0123"});
  EXPECT_EQ(r.status, kDone) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Removed 212-555-0123 of " + std::string(80, 'N') + "... (cut)"));
  const std::string after = list_bytes();
  const std::string head = alice + "\"------------\",\"";
  const std::string tail = "\",\"12-23-2026\"\r\n" + alice;
  // The length is checked first, since the comparisons below take their parts by position.
  // Comparing parts also keeps a failure from printing the whole 100 MB.
  ASSERT_EQ(after.size(), head.size() + kName + tail.size());
  EXPECT_EQ(after.substr(0, head.size()), head);
  EXPECT_EQ(after.substr(head.size() + kName), tail);
  // The search starts at the name's first byte and must stop exactly one past its last, at the
  // closing quote: every byte between is a hyphen.
  EXPECT_EQ(after.find_first_not_of('-', head.size()), head.size() + kName);
  EXPECT_EQ(screen("212-555-0123"), ScreeningVerdict::kAllowed);
  EXPECT_EQ(screen("207-555-0143"), ScreeningVerdict::kAlreadyVerified);
}

// The list of a board whose files another account owns: the removal writes in
// place, so the owner, the group and the mode stay whatever they were.
TEST_F(VerifiedTest, RemoveKeepsTheOwnerOfAnotherAccountsList) {
  // Only root may give a file to another account, so for any other user the test is skipped rather
  // than failed.
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving the list to another account (chown to uid 65534) needs root (the "
                    "tests run as uid "
                 << ::geteuid() << ")";
  write_list(record("212-555-0123", "DANA WHITFIELD"));
  ASSERT_EQ(::chmod(list_path().c_str(), 0640), 0);
  ASSERT_EQ(::chown(list_path().c_str(), 65534, 65534), 0);
  struct stat before {};
  ASSERT_EQ(::stat(list_path().c_str(), &before), 0);
  const Outcome r = run({"remove", "212-555-0123"});
  EXPECT_EQ(r.status, kDone) << r.err;
  EXPECT_EQ(list_bytes(), record("------------", "--------------"));
  struct stat after {};
  ASSERT_EQ(::stat(list_path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // The owner is compared with the uid given above. A list rewritten as a new file would belong to
  // root, who runs this test.
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
}

TEST_F(VerifiedTest, FailuresAndWrongCommandLinesAreNamed) {
  // The expected text is the first line of standard error only, so that lines printed after the
  // message are not compared.
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after CONFIG
    int status;
    std::string err;  // the first line
  };
  // The one record has another number than the first case asks for, so that removal searches the
  // whole list and finds nothing.
  const std::string list = record("207-555-0143", "ALICE WALKER");
  const std::vector<Case> cases = {
      {"a number not listed",
       {"remove", "212-555-0199"},
       kFailed,
       "tolvane-verified: 212-555-0199 is not listed in " + list_path() + ": nothing was removed"},
      {"a number not written AAA-PPP-SSSS",
       {"remove", "2125550123"},
       kUsage,
       "tolvane-verified: remove takes one number written AAA-PPP-SSSS, not \"2125550123\""},
      {"no number",
       {"remove"},
       kUsage,
       "tolvane-verified: remove takes one number written AAA-PPP-SSSS"},
      {"a date not written mm-dd-yyyy",
       {"list", "--since", "2026-12-23"},
       kUsage,
       "tolvane-verified: --since takes a date written mm-dd-yyyy, not \"2026-12-23\""},
      {"an unknown option",
       {"list", "--all"},
       kUsage,
       "tolvane-verified: list takes --since MM-DD-YYYY and --csv, not \"--all\""},
      {"an unknown command",
       {"delete", "212-555-0143"},
       kUsage,
       "tolvane-verified: no command \"delete\": list or remove"},
      {"no command", {}, kUsage, "tolvane-verified: a configuration file and a command are needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_list(list);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    // A refused command prints nothing on standard output and leaves the list byte for byte as it
    // was.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(list_bytes(), list);
  }

  // Files as the door names them.
  std::filesystem::remove(list_path());
  EXPECT_EQ(run({"list"}).err, "tolvane-verified: File not found: " + list_path() + "\n");
  EXPECT_EQ(run({"remove", "212-555-0143"}).err,
            "tolvane-verified: File not found: " + list_path() + "\n");
  // The list is already gone at this point, yet the message must name the configuration: it is
  // needed first, to know where the list is.
  std::filesystem::remove(bbs_.config_path);
  const Outcome missing = run({"list"});
  EXPECT_EQ(missing.status, kFailed);
  EXPECT_EQ(missing.err, "tolvane-verified: File not found: " + bbs_.config_path + "\n");
}

// Text from the sysop's files and the command line, with escape sequences that
// would retitle the window and clear the screen, and C1 bytes: every message
// shows their control bytes as \xHH, on either kind of terminal.
TEST_F(VerifiedTest, MessagesShowNoControlByteOfAPathAFieldOrAWord) {
  // The bytes are an escape sequence that sets the window title, ended by BEL, one that clears the
  // screen, then DEL and 0x9B, which is a control sequence introducer as a C1 byte.
  const std::string hostile = "\x1b]0;pwned\x07\x1b[2J\x7f\x9b";
  const std::string escaped = "\\x1B]0;pwned\\x07\\x1B[2J\\x7F\\x9B";
  // The cases run in order on one board and build on each other: the second makes the directory
  // and the list, the third finds the number already removed from it, and the fourth writes a new
  // list in the same directory. Moving a case changes what the later ones find.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    bool utf8;
    int status;
    std::string out;
    std::string err;
  };
  const std::string door_dir = bbs_.root + "/door" + hostile;
  const std::string door_shown = bbs_.root + "/door" + escaped;
  const auto in_door_dir = [&] {
    std::filesystem::create_directory(door_dir);
    bbs_.config_line(ConfigLine::kDoorDirectory) = door_dir;
    bbs_.write_config();
  };
  const std::vector<Case> cases = {
      {"line 1 naming a missing directory",
       [&] {
         bbs_.config_line(ConfigLine::kDoorDirectory) = bbs_.root + "/no" + hostile;
         bbs_.write_config();
       },
       {"list"},
       true,
       kFailed,
       "",
       "tolvane-verified: Path not found: " + bbs_.root + "/no" + escaped + "/zelkver\n"},
      {"a removal: the path, the name with code page 437 and line 10",
       [&] {
         in_door_dir();
         bbs_.config_line(ConfigLine::kNewUserLevel) = "10" + hostile;
         bbs_.write_config();
         // The list is written by its full path, because write_list writes to the sample board's
         // own door directory.
         SampleBbs::write_file(door_dir + "/zelkver",
                               record("212-555-0123", "J\x9aRGEN" + hostile, "12-23" + hostile));
       },
       {"remove", "212-555-0123"},
       true,
       kDone,
       "Removed 212-555-0123 of J\xc3\x9cRGEN" + escaped.substr(0, escaped.size() - 4) +
           "\xc2\xa2, verified 12-23" + escaped.substr(0, escaped.size() - 4) +
           "\xc2\xa2 (line 1 of " + door_shown +
           "/zelkver).\nThe caller's security level in the host user file is unchanged: lower "
           "it in the host\nto the new-user level 10" +
           escaped + " (configuration line 10) to have the caller verified again.\n",
       ""},
      {"the same on a terminal that is not UTF-8",
       [&] {},
       {"remove", "212-555-0123"},
       false,
       kFailed,
       "",
       "tolvane-verified: 212-555-0123 is not listed in " + door_shown +
           "/zelkver: nothing was removed\n"},
      {"a list cut short in that directory",
       [&] { SampleBbs::write_file(door_dir + "/zelkver", "\"212-555-0123\",\"X\"\r\n"); },
       {"list"},
       false,
       kFailed,
       "",
       "tolvane-verified: Input past end of file: " + door_shown +
           "/zelkver: the list ends inside the record of line 1 (the door ends every screening "
           "there)\n"},
      {"a command-line word",
       [&] {},
       {"del" + hostile},
       true,
       kUsage,
       "",
       "tolvane-verified: no command \"del" + escaped + "\": list or remove\n"},
      {"an option's value",
       [&] {},
       {"list", "--since", "1" + hostile},
       true,
       kUsage,
       "",
       "tolvane-verified: --since takes a date written mm-dd-yyyy, not \"1" + escaped + "\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const Outcome r = run(c.args, c.utf8);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // The newline is part of the comparison. With an empty standard error find gives npos, and
    // adding 1 wraps it to 0, so an empty text is compared, as the cases that succeed need.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
    // What is shown is already harmless: the form changes nothing of it.
    for (std::string_view line : {std::string_view(r.out), std::string_view(r.err)}) {
      // Each line is passed through the filter again without its newline and must come back
      // unchanged, which fails if a message let a byte through that the filter would replace.
      for (std::size_t end; (end = line.find('\n')) != std::string_view::npos;
           line.remove_prefix(end + 1))
        EXPECT_EQ(harmless_message_text(line.substr(0, end), c.utf8), line.substr(0, end));
      // Nothing may remain after the last newline: each stream is empty or ends with a whole line.
      EXPECT_EQ(line, "");
    }
  }
}

TEST_F(VerifiedTest, ALockHeldBeyondTenSecondsIsNamedAndNothingIsChanged) {
  // The number has to be listed: the search runs without the lock, and a removal that finds
  // nothing returns before it asks for it.
  const std::string list = record("212-555-0123", "DANA WHITFIELD");
  write_list(list);
  // Another node in the middle of an append, for longer than the doors wait.
  test_support::LockHolder node(list_path(), F_WRLCK);

  // Listing waits for the same append: the program lists meanwhile, so that
  // the two waits of 10 seconds run at the same time.
  std::future<Outcome> listing =
      std::async(std::launch::async, [&] { return run_binary({"list"}); });
  const Outcome r = run({"remove", "212-555-0123"});
  EXPECT_EQ(r.status, kFailed);
  // The removal's message ends with "nothing was removed"; the listing's, compared below, is the
  // same text without it.
  EXPECT_EQ(r.err, "tolvane-verified: the lock on " + list_path() +
                       " was not granted within 10 seconds: a door or another program holds it; "
                       "nothing was removed\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(list_bytes(), list);
  // The lock is held until both runs have ended. Released earlier, it could be granted to the
  // listing, which would then succeed.
  const Outcome listed = listing.get();
  EXPECT_EQ(listed.status, kFailed);
  EXPECT_EQ(listed.err, "tolvane-verified: the lock on " + list_path() +
                            " was not granted within 10 seconds: a door or another program "
                            "holds it\n");

  node.release();
}

// The number of record `i` appended by node `node`: 3NN-555-IIII.
std::string appended_number(int node, int i) {
  // Node 7 and record 42 give "307-555-0042". The node must stay below 100 and the record below
  // 10,000 to keep the 12 characters of a number; the readers of the list below take the node back
  // from its second and third digits.
  char text[16];
  std::snprintf(text, sizeof text, "3%02d-555-%04d", node, i);
  return text;
}

TEST_F(VerifiedTest, RemovalWhileSixteenNodesAppendLosesNothingOfTheirs) {
  constexpr int kNodes = 16;
  constexpr int kOwnRecords = 1000;
  std::string list;
  // The record to remove lies in the middle, at index 500. The others take the node number 99,
  // which none of the 16 appending nodes uses, so no number occurs twice.
  for (int i = 0; i < kOwnRecords; ++i) {
    list += i == kOwnRecords / 2 ? record("212-555-0123", "DANA WHITFIELD")
                                 : record(appended_number(99, i), "EARLIER CALLER");
  }
  write_list(list);
  // The nodes are processes of their own and share no variables with the test after the fork, so
  // the existence of this file is what tells them to stop.
  const std::string stop = bbs_.root + "/stop";

  std::vector<pid_t> nodes;
  for (int node = 0; node < kNodes; ++node) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A door's append of a verified number, as the commit makes it, again
      // and again until the removal is over.
      int status = 0;
      // No exception may leave the child: it would run on into the test framework as a second copy
      // of the test. It becomes exit status 1, and _exit ends the child without running the
      // destructors of the fixture it inherited.
      try {
        NullPlatform platform;
        const File file = open_for_appending(list_path());
        // Each node writes at least 20 records, even when the removal is over early, and at most
        // 9999, so the index keeps its four digits. The list is opened once and the descriptor
        // kept for all the appends.
        for (int i = 0; i < 9999 && (i < 20 || ::access(stop.c_str(), F_OK) != 0); ++i) {
          append_record(platform.get(), file,
                        record(appended_number(node, i), "NODE " + std::to_string(node)),
                        write_point::kVerifiedList);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    nodes.push_back(pid);
  }
  // The removal starts once the nodes are appending.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A node's record has 38 or 39 bytes, so the 2560 bytes waited for are at least 66 records,
  // about four for each node. After 30 seconds the removal starts in any case, so that nodes that
  // fail cannot hang the test.
  while (std::filesystem::file_size(list_path()) < list.size() + 4 * kNodes * 40 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Outcome removal = run_binary({"remove", "212-555-0123"});
  SampleBbs::write_file(stop, "");
  // Every child is waited for before the list is read, so the file no longer grows. A status other
  // than 0 means that an append threw.
  for (const pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(removal.status, kDone) << removal.err;
  EXPECT_THAT(removal.out, HasSubstr("Removed 212-555-0123 of DANA WHITFIELD"));

  // The records that were there before, the number's overwritten; then every
  // node's records, whole and in order, once each.
  const std::string after = list_bytes();
  // The replacement is exactly as long as the record it replaces, so the old part of the list can
  // be compared as a prefix of the same length, whatever the nodes appended after it.
  std::string expected = list;
  const std::string dana = record("212-555-0123", "DANA WHITFIELD");
  expected.replace(expected.find(dana), dana.size(),
                   "\"------------\",\"--------------\",\"12-23-2026\"\r\n");
  ASSERT_GE(after.size(), list.size());
  EXPECT_EQ(after.substr(0, list.size()), expected);
  ListFieldReader reader(open_for_reading(list_path()));
  ListRecord r;
  for (int i = 0; i < kOwnRecords; ++i)
    reader.read_whole_record(3, r);
  // The nodes' records are mixed, but those of one node must come in order. A node not seen yet
  // starts at 0, and each record must carry the next index of its node, so a gap, a repeat or a
  // torn record fails at once.
  std::map<int, int> next;  // node -> the index of its next record
  while (!reader.at_end()) {
    reader.read_whole_record(3, r);
    const int node = std::stoi(r.fields[0].text.substr(1, 2));
    ASSERT_EQ(r.fields[0].text, appended_number(node, next[node])) << "node " << node;
    ASSERT_EQ(r.fields[1].text, "NODE " + std::to_string(node));
    ++next[node];
  }
  // Without this a node whose records were all missing would go unnoticed, since the loop checks
  // only the nodes it meets.
  EXPECT_EQ(next.size(), static_cast<std::size_t>(kNodes));
  EXPECT_EQ(screen("212-555-0123"), ScreeningVerdict::kAllowed);
}

TEST_F(VerifiedTest, KilledBetweenTheWriteAndTheFsyncLeavesAListTheDoorReadsWhole) {
  const std::string strace = TOLVANE_STRACE;
  // An empty path or the NOTFOUND that CMake stores for a program it did not find means there is
  // no strace here.
  if (strace.empty() || strace.find("NOTFOUND") != std::string::npos)
    GTEST_SKIP() << "strace not found: install the Debian package strace";
  struct Case {
    const char* name;
    std::string killed_at;  // the system call the program is killed at, on entry
    std::string after;
  };
  const std::string alice = record("207-555-0143", "ALICE WALKER", "11-02-2026");
  const std::string first = record("212-555-0123", "DANA WHITFIELD");
  const std::string second = record("212-555-0123", "D. WHITFIELD");
  // The number is listed twice so that the removal makes two positioned writes, one for each short
  // record, and can be stopped between them.
  const std::string list = first + alice + second;
  const std::vector<Case> cases = {
      {"at the fsync, both records written", "fsync:when=1",
       "\"------------\",\"--------------\",\"12-23-2026\"\r\n" + alice +
           "\"------------\",\"------------\",\"12-23-2026\"\r\n"},
      {"at the second record's write", "pwrite64:when=2",
       "\"------------\",\"--------------\",\"12-23-2026\"\r\n" + alice + second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_list(list);
    // "pwrite64:when=2" is split at the colon into the call to trace and the rest, which gives
    // "inject=pwrite64:signal=KILL:when=2": the kill comes at the second pwrite64, before it has
    // written anything.
    const std::string call = c.killed_at.substr(0, c.killed_at.find(':'));
    const Outcome r =
        run_binary({"remove", "212-555-0123"},
                   {strace, "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                    "inject=" + call + ":signal=KILL:" + c.killed_at.substr(call.size() + 1)});
    // strace ends by the signal that ended the program it ran, so the status is 137 as if the
    // program had been started directly.
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    // The removals are printed only after the fsync, so a killed run has claimed nothing.
    EXPECT_EQ(r.out, "");
    // The first write is seen without an fsync because the kernel holds the written data when a
    // process dies; the fsync matters for a crash of the machine.
    EXPECT_EQ(list_bytes(), c.after);

    // The door reads the list whole: every record in its place, the number
    // either still listed or gone. The lock went with the process: a door
    // appends at once.
    EXPECT_EQ(screen("207-555-0143"), ScreeningVerdict::kAlreadyVerified);
    // In the second case the second record still stands whole, so the door goes on finding the
    // number. After the kill at the fsync both are gone.
    EXPECT_EQ(screen("212-555-0123"), c.after.find(second) != std::string::npos
                                          ? ScreeningVerdict::kAlreadyVerified
                                          : ScreeningVerdict::kAllowed);
    append_record(null_.get(), open_for_appending(list_path()), record("207-555-0199", "NEW"),
                  write_point::kVerifiedList);
    EXPECT_EQ(screen("207-555-0199"), ScreeningVerdict::kAlreadyVerified);
  }
}

TEST_F(VerifiedTest, HelpAndVersionOnStandardOutput) {
  // These calls go through run_program, because run_binary would put a configuration path before
  // the option.
  const Outcome version = run_program({TOLVANE_VERIFIED_BINARY, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tolvane-verified ") + kVersion + "\n");
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const Outcome help = run_program({TOLVANE_VERIFIED_BINARY, option});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, ::testing::StartsWith("usage: tolvane-verified CONFIG list"));
    EXPECT_THAT(help.out, HasSubstr("  --help, -h "));
    EXPECT_THAT(help.out, HasSubstr("  --version "));
    // Help that was asked for goes to standard output with status 0; the same usage shown for a
    // missing command line, below, goes to standard error with kUsage.
    EXPECT_EQ(help.err, "");
  }
  const Outcome nothing = run_program({TOLVANE_VERIFIED_BINARY});
  EXPECT_EQ(nothing.status, kUsage);
  EXPECT_THAT(nothing.err, HasSubstr("usage: tolvane-verified"));
}

}  // namespace
}  // namespace tolvane::verified
