// Tests of the checks of the door account's access, run as root for another
// account and as that account itself.
#include "access_checks.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fixture.h"
#include "posix/posix_platform.h"
#include "support/pty.h"
#include "support/sample_bbs.h"

namespace tolvane::check {
namespace {

// An error exactly where the door ends with an error or never takes a line,
// a warning where it works but not as written, and nothing where it works.
INSTANTIATE_TEST_SUITE_P(
    AsTheDoorDoes, CheckerCases,
    ::testing::Values(
        Case{"directory of written files open to every user",
             [](SampleBbs& b) { fs::permissions(b.root + "/host", fs::perms(0777)); },
             {"{root}/host: warning: every user may write into this directory (mode 0777, no "
              "sticky bit), which is on the path of the door-information file, the host user "
              "file and the activity log: anyone could put a link there in the place of the "
              "file, or of a directory on its way; fix: chmod o-w {root}/host (or chmod +t to keep "
              "others' files safe)",
              "0 errors, 1 warning"}},
        Case{"directory open to every user with the sticky bit",
             [](SampleBbs& b) { fs::permissions(b.root + "/host", fs::perms(01777)); },
             {"0 errors, 0 warnings"}}),
    name_of<Case>);

// A directory under /tmp that every account may pass through, removed with all
// in it: boards for runs as another account, which may not reach the tests'
// own temporary directory or the checkout (a private 0700 directory).
class OpenPlace {
 public:
  OpenPlace() {
    std::string templ = "/tmp/tolvane-check-as-user-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path = templ;
    fs::permissions(path, fs::perms(0755));
  }
  ~OpenPlace() { fs::remove_all(path); }
  OpenPlace(const OpenPlace&) = delete;
  OpenPlace& operator=(const OpenPlace&) = delete;
  std::string path;
};

// Gives every file of a tree to an account, links themselves included.
void chown_tree(const std::string& root, uid_t uid, gid_t gid) {
  if (::lchown(root.c_str(), uid, gid) != 0)
    throw std::runtime_error("lchown " + root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0)
      throw std::runtime_error("lchown " + entry.path().string());
  }
}

void root_only(const std::string& path, mode_t mode) {
  if (::chown(path.c_str(), 0, 0) != 0 || ::chmod(path.c_str(), mode) != 0)
    throw std::runtime_error("chown " + path);
}

// A board in an open place whose files, and the pseudo-terminal behind its
// com1, belong to nobody, as the door's account would have them; each case
// takes one thing away from nobody and checks as root with --user nobody.
class CheckerAsAnotherAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "the access cases need root (the tests run as uid " << ::geteuid() << ")";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
      GTEST_SKIP() << "the access cases need the account nobody, and this system has none";
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    bbs_.emplace(place_.path);
    fs::permissions(bbs_->root, fs::perms(0755));
    fs::create_symlink(pty_.slave_path, bbs_->node_dir + "/com1");
    chown_tree(bbs_->root, uid_, gid_);
    if (::chown(pty_.slave_path.c_str(), uid_, gid_) != 0 ||
        ::chmod(pty_.slave_path.c_str(), 0600) != 0)
      throw std::runtime_error("chown " + pty_.slave_path);
  }
  void TearDown() override {
    if (bbs_)
      chown_tree(bbs_->root, 0, 0);
  }

  // The checker in-process, as root for nobody.
  std::vector<std::string> check_as_nobody(int& status) {
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    PosixPlatform platform(null_fd, null_fd);
    std::ostringstream out;
    std::ostringstream err;
    status = run_checker({"--user", "nobody", bbs_->config_path}, platform, out, err);
    ::close(null_fd);
    err_ = err.str();
    return lines_of(out.str());
  }

  // The door itself run as nobody from a copy in the open place, for a caller
  // logged in locally who presses Enter at the pause and C at the menu: its
  // first "Tolvane: " line, or "it reaches number entry" once it asks for the
  // area code (the verification's set-up and the gate passed); it is ended
  // there.
  std::string door_as_nobody() {
    bbs_->write_door_info("LOCAL", 2, "SECRET");
    const std::string copy = place_.path + "/tolvane";
    if (!fs::exists(copy)) {
      fs::copy_file(TOLVANE_DOOR_BINARY, copy);
      fs::permissions(copy, fs::perms(0755));
    }
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
      throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1]})
        ::close(fd);
      if (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 ||
          ::setuid(uid_) != 0)
        ::_exit(126);
      ::execl(copy.c_str(), copy.c_str(), bbs_->config_path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    const std::string keys = "\rC\r";
    if (::write(in[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      throw std::runtime_error("write");
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.find("Area code:") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0)
        continue;
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0)
        break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(in[1]);
    ::close(out[0]);
    const auto at = shown.find("Tolvane: ");
    if (at != std::string::npos)
      return unexpand(shown.substr(at, shown.find('\n', at) - at));
    return shown.find("Area code:") != std::string::npos ? "it reaches number entry"
                                                         : "it neither fails nor asks";
  }

  // The fixture's paths in a line named as in the expected lines.
  std::string unexpand(std::string text) const {
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"{cfg}", bbs_->config_path}, {"{users}", bbs_->users_path}, {"{root}", bbs_->root}}) {
      for (auto at = text.find(value); at != std::string::npos; at = text.find(value))
        text.replace(at, value.size(), key);
    }
    return text;
  }

  std::string expand(std::string text) const {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"{cfg}", bbs_->config_path},     {"{node}", bbs_->node_dir},    {"{door}", bbs_->door_dir},
        {"{info}", bbs_->door_info_path}, {"{users}", bbs_->users_path}, {"{log}", bbs_->log_path},
        {"{root}", bbs_->root},           {"{tty}", pty_.slave_path}};
    for (const auto& [key, value] : names) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
        text.replace(at, key.size(), value);
    }
    return text;
  }

  OpenPlace place_;
  test_support::Pty pty_;
  std::optional<SampleBbs> bbs_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string err_;
};

// One thing the door's account may not do per row; {tty} is the serial device.
// Where given, the fix the message names, applied as it is written: the board
// is then clean for the account.
// Where `door_does` is given, the door run as nobody meets it, and with the fix
// it reaches number entry.
struct AccessCase {
  std::string name;
  std::function<void(SampleBbs&, const std::string& tty)> make;
  std::vector<std::string> expected;
  std::function<void(SampleBbs&)> fix = {};
  std::string door_does = {};
};

// chown nobody PATH.
std::function<void(SampleBbs&)> chown_to_nobody(std::string SampleBbs::*path) {
  return [path](SampleBbs& b) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown((b.*path).c_str(), nobody->pw_uid, static_cast<gid_t>(-1)), 0);
  };
}

// chmod MODE PATH, with MODE added as chmod's symbolic "+" form adds it.
std::function<void(SampleBbs&)> chmod_add(std::string SampleBbs::*path, fs::perms added) {
  return [path, added](SampleBbs& b) { fs::permissions(b.*path, added, fs::perm_options::add); };
}

void PrintTo(const AccessCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckerAccessCases : public CheckerAsAnotherAccount,
                           public ::testing::WithParamInterface<AccessCase> {};

TEST_P(CheckerAccessCases, ReportsExactly) {
  const AccessCase& c = GetParam();
  c.make(*bbs_, pty_.slave_path);
  const auto before = snapshot(bbs_->root);
  int status = -1;
  const std::vector<std::string> got = check_as_nobody(status);
  std::vector<std::string> expected;
  for (const auto& line : c.expected)
    expected.push_back(expand(line));
  EXPECT_THAT(got, ElementsAreArray(expected));
  expect_a_fix_in_each(got);
  const bool errors = expected.back().rfind("0 errors", 0) != 0;
  EXPECT_EQ(status, errors ? kErrors : kClean);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(snapshot(bbs_->root), before) << "the checker changed a file";
  if (!c.door_does.empty()) {
    EXPECT_EQ(door_as_nobody(), c.door_does);
  }
  if (c.fix) {
    c.fix(*bbs_);
    EXPECT_THAT(check_as_nobody(status), ElementsAreArray({"0 errors, 0 warnings"}))
        << "after the fix";
    if (!c.door_does.empty()) {
      EXPECT_EQ(door_as_nobody(), "it reaches number entry") << "after the fix";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    AsNobody, CheckerAccessCases,
    ::testing::Values(
        AccessCase{"all that the door uses is nobody's",
                   [](SampleBbs&, const std::string&) {},
                   {"0 errors, 0 warnings"}},
        AccessCase{"the log's directory is root's, the log not there yet",
                   [](SampleBbs& b, const std::string&) {
                     fs::remove(b.log_path);
                     root_only(b.root + "/host", 0755);
                   },
                   {"{log}: error: the door's account nobody cannot create a file in the directory "
                    "of the activity log (configuration line 9), where the door creates it: the "
                    "door ends with \"Permission denied\" when the caller chooses to continue; "
                    "fix: let nobody create files in {root}/host, as with chown nobody "
                    "{root}/host, or create the file for it",
                    "1 error, 0 warnings"}},
        AccessCase{"the host user file missing, its directory root's",
                   [](SampleBbs& b, const std::string&) {
                     fs::create_directory(b.root + "/users");
                     root_only(b.root + "/users", 0755);
                     b.config_line(ConfigLine::kUserFilePath) = b.root + "/users/USERS";
                     b.write_config();
                   },
                   {"{root}/users/USERS: error: the host user file of configuration line 8 does "
                    "not exist, "
                    "and the door's account nobody cannot create a file in its directory, where "
                    "the door would create it empty: the door ends with \"Permission denied\" "
                    "when the caller chooses to continue; fix: change line 8 to the host's user "
                    "file (USERS in the host's main directory)",
                    "1 error, 0 warnings"},
                   [](SampleBbs& b) {
                     b.config_line(ConfigLine::kUserFilePath) = b.users_path;
                     b.write_config();
                   },
                   "Tolvane: Permission denied: {root}/users/USERS"},
        // Its configuration and its com1 link are nobody's, but out of reach: the
        // directory is named once, in place of each file's error.
        AccessCase{"the node directory is root's alone",
                   [](SampleBbs& b, const std::string&) { root_only(b.node_dir, 0700); },
                   {"{node}: error: the door's account nobody cannot enter this directory (mode "
                    "0700): it reaches no file below it, and the door ends with \"Permission "
                    "denied\" at the first one it opens; fix: let nobody enter it, as with chmod "
                    "o+x {node} (or a group of the account and chmod g+x)",
                    "1 error, 0 warnings"},
                   chmod_add(&SampleBbs::node_dir, fs::perms::others_exec),
                   "Tolvane: Permission denied: {cfg}"},
        // Its owner's own bits refuse it: chown would change nothing.
        AccessCase{
            "a file the account owns, mode 0440",
            [](SampleBbs& b, const std::string&) {
              fs::permissions(b.users_path, fs::perms(0440));
            },
            {"{users}: error: the door's account nobody cannot write the host user file of "
             "configuration line 8: the door ends with \"Permission denied\" when the "
             "caller chooses to continue; fix: let nobody read and write it, as with chmod "
             "u+rw {users}",
             "1 error, 0 warnings"},
            chmod_add(&SampleBbs::users_path, fs::perms::owner_read | fs::perms::owner_write),
            "Tolvane: Permission denied: {users}"},
        AccessCase{"the log is root's alone",
                   [](SampleBbs& b, const std::string&) {
                     SampleBbs::write_file(b.log_path, "");
                     root_only(b.log_path, 0600);
                   },
                   {"{log}: error: the door's account nobody cannot read or write the activity log "
                    "of configuration line 9: the door ends with \"Permission denied\" when the "
                    "caller chooses to continue; fix: let nobody read and write it, as with chown "
                    "nobody {log} (or a group of the account and chmod g+rw)",
                    "1 error, 0 warnings"}},
        AccessCase{"the host user file is root's alone",
                   [](SampleBbs& b, const std::string&) { root_only(b.users_path, 0600); },
                   {"{users}: error: the door's account nobody cannot read or write the host user "
                    "file of configuration line 8: the door ends with \"Permission denied\" when "
                    "the caller chooses to continue; fix: let nobody read and write it, as with "
                    "chown nobody {users} (or a group of the account and chmod g+rw)",
                    "1 error, 0 warnings"}},
        AccessCase{
            "the door-information file is read-only for nobody",
            [](SampleBbs& b, const std::string&) { root_only(b.door_info_path, 0644); },
            {"{info}: error: the door's account nobody cannot write the door-information file of "
             "configuration line 4: the door ends with \"Permission denied\" at the commit of each "
             "verification, before anything is written (the commit opens each of its files "
             "first); fix: let nobody read and write it, as with chown nobody {info} (or a group "
             "of the account and chmod g+rw)",
             "1 error, 0 warnings"},
            chown_to_nobody(&SampleBbs::door_info_path)},
        AccessCase{
            "zelkver is read-only for nobody",
            [](SampleBbs& b, const std::string&) { root_only(b.door_dir + "/zelkver", 0644); },
            {"{door}/zelkver: error: the door's account nobody cannot write this file: the door "
             "ends with \"Permission denied\" at the commit of each verification, before anything "
             "is written; fix: let nobody read and write it, as with chown nobody {door}/zelkver "
             "(or a group of the account and chmod g+rw)",
             "1 error, 0 warnings"}},
        AccessCase{
            "the welcome is root's alone",
            [](SampleBbs& b, const std::string&) { root_only(b.door_dir + "/welcome", 0600); },
            {"{door}/welcome: error: the door's account nobody cannot read this file: the door "
             "ends at start-up with \"Permission denied\"; fix: let nobody read it, as with chown "
             "nobody {door}/welcome (or a group of the account and chmod g+r)",
             "1 error, 0 warnings"}},
        AccessCase{
            "zelkal is root's alone",
            [](SampleBbs& b, const std::string&) { root_only(b.door_dir + "/zelkal", 0600); },
            {"{door}/zelkal: error: the door's account nobody cannot read this file: the door ends "
             "when it screens a number with \"Permission denied\"; fix: let nobody read it, as "
             "with chown nobody {door}/zelkal (or a group of the account and chmod g+r)",
             "1 error, 0 warnings"}},
        AccessCase{"the configuration is root's alone",
                   [](SampleBbs& b, const std::string&) { root_only(b.config_path, 0600); },
                   {"{cfg}: error: the door's account nobody cannot read the configuration: the "
                    "door ends at start-up with \"Permission denied\"; fix: let nobody read it, as "
                    "with chown nobody {cfg} (or a group of the account and chmod g+r)",
                    "1 error, 0 warnings"}},
        AccessCase{"the serial device is root's alone",
                   [](SampleBbs&, const std::string& tty) { root_only(tty, 0600); },
                   {"{node}/com1: error: the door's account nobody cannot read or write the device "
                    "com1 leads to: a caller on the modem ends the door with \"Permission denied\" "
                    "at start-up (the device is mode 0600, owner root, group root); fix: give the "
                    "device to a group of nobody with read and write for the group (a udev rule "
                    "keeps that after a reboot)",
                    "1 error, 0 warnings"}},
        AccessCase{
            "the serial device is the dialout group's",
            [](SampleBbs&, const std::string& tty) {
              const group* dialout = ::getgrnam("dialout");
              if (dialout == nullptr || ::chown(tty.c_str(), 0, dialout->gr_gid) != 0 ||
                  ::chmod(tty.c_str(), 0660) != 0)
                throw std::runtime_error("no dialout group to give the device to");
            },
            {"{node}/com1: error: the door's account nobody cannot read or write the device "
             "com1 leads to: a caller on the modem ends the door with \"Permission denied\" "
             "at start-up; the device's group dialout may read and write it (mode 0660); fix: "
             "add the account to that group (usermod -aG dialout nobody), then log in again",
             "1 error, 0 warnings"}}),
    name_of<AccessCase>);

// The binary itself, run as nobody from a copy in the open place: it checks
// nobody's own access without --user, and refuses --user, which is root's.
TEST_F(CheckerAsAnotherAccount, RunAsTheAccountItself) {
  const std::string copy = place_.path + "/tolvane-check";
  fs::copy_file(TOLVANE_CHECK_BINARY, copy);
  fs::permissions(copy, fs::perms(0755));
  fs::remove(bbs_->log_path);
  root_only(bbs_->root + "/host", 0755);
  BinaryRun as_nobody{copy, "", std::pair{uid_, gid_}};
  const auto [status, output] = run_binary({bbs_->config_path}, as_nobody);
  EXPECT_THAT(lines_of(output),
              ElementsAreArray(std::vector<std::string>{
                  expand("{log}: error: the door's account nobody cannot create a file in the "
                         "directory of the activity log (configuration line 9), where the door "
                         "creates it: the door ends with \"Permission denied\" when the caller "
                         "chooses to continue; fix: let nobody create files in {root}/host, as "
                         "with chown nobody {root}/host, or create the file for it"),
                  "1 error, 0 warnings"}));
  EXPECT_EQ(status, kErrors);
  EXPECT_EQ(run_binary({"--user", "nobody", bbs_->config_path}, as_nobody).first, kCannotRun);
}

// A door directory of root's that the account may enter but not list (0711),
// its files in upper case: the door finds a file's letter case by listing the
// directory, so as nobody it finds none of them. Checked as root for nobody,
// the checker meets exactly what it meets run as nobody itself.
TEST_F(CheckerAsAnotherAccount, UnlistableDoorDirectoryAsTheAccountFindsIt) {
  const std::string copy = place_.path + "/tolvane-check";
  fs::copy_file(TOLVANE_CHECK_BINARY, copy);
  fs::permissions(copy, fs::perms(0755));
  for (const std::string name :
       {"welcome", "zelktext", "zelknal", "zelkal", "zelktime", "zelkver"}) {
    std::string upper = name;
    for (char& ch : upper)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    fs::rename(bbs_->door_dir + "/" + name, bbs_->door_dir + "/" + upper);
    root_only(bbs_->door_dir + "/" + upper, 0644);
  }
  root_only(bbs_->door_dir, 0711);
  const auto [status, output] = run_binary({bbs_->config_path}, {copy, "", std::pair{uid_, gid_}});
  int root_status = -1;
  const std::vector<std::string> for_nobody = check_as_nobody(root_status);
  EXPECT_EQ(for_nobody, lines_of(output));
  EXPECT_EQ(root_status, status);
  // The directory is what the account cannot use: named once, for its six files.
  EXPECT_THAT(for_nobody,
              ElementsAreArray(std::vector<std::string>{
                  expand("{door}: error: the door's account nobody cannot list this directory "
                         "(mode 0711): the door finds each of its files only as its name is "
                         "written, never in another letter case (WELCOME for welcome), and ends "
                         "with \"File not found\" at the first one it does not find; fix: name the "
                         "door's files in lower case, or let nobody list the directory (chmod o+r "
                         "{door})"),
                  "1 error, 0 warnings"}));
  EXPECT_EQ(door_as_nobody(), "Tolvane: File not found: {root}/door/welcome");
  // The fix as written: the door, and the checker, find every file (zelkver,
  // root's 0644 here, is then named as one nobody cannot write).
  fs::permissions(bbs_->door_dir, fs::perms::others_read, fs::perm_options::add);
  const std::vector<std::string> fixed = check_as_nobody(root_status);
  EXPECT_THAT(fixed, ::testing::Not(::testing::Contains(for_nobody.front())));
  EXPECT_EQ(fixed.back(), "1 error, 0 warnings");
  EXPECT_EQ(door_as_nobody(), "it reaches number entry");
}

// A node run as root follows links that another account may point anywhere:
// each such link among the node's and the door directory's files, and at the
// host files' paths, is named with its owner; the fix clears it.
TEST_F(CheckerTest, LinksOfAnotherAccountAreNamedWhenTheDoorRunsAsRoot) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "links of another account need root to make (the tests run as uid "
                 << ::geteuid() << ")";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr)
    GTEST_SKIP() << "the case needs the account nobody, and this system has none";
  const auto planted = [&](const std::string& path) {
    fs::rename(path, path + ".real");
    fs::create_symlink(path + ".real", path);
    ASSERT_EQ(::lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  };
  planted(bbs_.door_dir + "/welcome");
  planted(bbs_.users_path);
  const auto warning = [&](const std::string& path) {
    return path + ": warning: a symbolic link (to " + path +
           ".real) owned by nobody, while the door runs as root: the door follows it, so nobody "
           "can point it at any file of the machine, which the door then reads, shows to the "
           "caller, appends to or creates; fix: chown -h root " +
           path + ", or run the node as an account of its own (sysop guide, section 2)";
  };
  const std::vector<std::string> expected = {warning(bbs_.door_dir + "/welcome"),
                                             warning(bbs_.users_path), "0 errors, 2 warnings"};
  int status = -1;
  EXPECT_THAT(check(status), ElementsAreArray(expected));
  EXPECT_EQ(status, kClean);
  EXPECT_THAT(run({"--user", "root", bbs_.config_path}, status), ElementsAreArray(expected));
  // The door's own account owns nothing of the machine to be pointed at.
  EXPECT_THAT(run({"--user", "nobody", bbs_.config_path}, status),
              ::testing::Not(::testing::Contains(warning(bbs_.users_path))));

  for (const std::string& path : {bbs_.door_dir + "/welcome", bbs_.users_path})
    ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0);  // chown -h root, as the fix says
  EXPECT_THAT(check(status), ElementsAreArray({"0 errors, 0 warnings"}));
}

}  // namespace
}  // namespace tolvane::check
