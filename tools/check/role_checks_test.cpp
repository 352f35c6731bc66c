// Tests of the checks of files in more than one role: nodes checked together.
#include "role_checks.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fixture.h"
#include "support/pty.h"
#include "support/sample_bbs.h"

namespace tolvane::check {
namespace {

// Nodes checked together: a line or a door-information file of their own each;
// the log, the user file and the door directory they may share, under the
// door's locks.
TEST_F(CheckerTest, NodesCheckedTogetherShareNoLine) {
  struct Row {
    std::string what;
    std::function<void(SampleBbs& second)> share;
    std::function<std::vector<std::string>(const SampleBbs& second)> expected;
  };
  const std::string first_com1 = bbs_.node_dir + "/com1";
  // The second node's own line, where a row gives it one: a pseudo-terminal
  // of its own, as any account can open.
  const test_support::Pty second_line;
  const std::vector<Row> rows = {
      {"one device behind both com1 links",
       [&](SampleBbs& second) { fs::create_symlink(pty_.slave_path, second.node_dir + "/com1"); },
       [&](const SampleBbs& second) {
         return std::vector<std::string>{
             second.node_dir + "/com1: error: leads to the device that " + first_com1 +
                 " of the configuration " + bbs_.config_path +
                 " leads to: nodes cannot share a line, and the door of either node is refused "
                 "with \"Device unavailable\" while the other's is in use; fix: link com1 to "
                 "this node's own serial device",
             second.config_path + ": 1 error, 0 warnings"};
       }},
      {"one door-information file",
       [&](SampleBbs& second) {
         fs::create_symlink(second_line.slave_path, second.node_dir + "/com1");
         second.config[3] = bbs_.door_info_path;
         second.write_config();
       },
       [&](const SampleBbs& second) {
         return std::vector<std::string>{
             bbs_.door_info_path +
                 ": error: the door-information file of configuration line 4 is also that of the "
                 "configuration " +
                 bbs_.config_path +
                 ": each node's door would read the caller of whichever node the host last wrote "
                 "it for; fix: change line 4 to this node's own door-information file",
             second.config_path + ": 1 error, 0 warnings"};
       }},
      {"one log, user file and door directory",
       [&](SampleBbs& second) {
         fs::create_symlink(second_line.slave_path, second.node_dir + "/com1");
         second.config[0] = bbs_.door_dir;
         second.config[7] = bbs_.users_path;
         second.config[8] = bbs_.log_path;
         second.write_config();
       },
       [&](const SampleBbs& second) {
         return std::vector<std::string>{second.config_path + ": 0 errors, 0 warnings"};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SampleBbs second;
    row.share(second);
    int status = -1;
    std::vector<std::string> expected = {bbs_.config_path + ": 0 errors, 0 warnings"};
    for (const std::string& line : row.expected(second))
      expected.push_back(line);
    const bool errors = expected.back().find(": 0 errors") == std::string::npos;
    expected.push_back(std::string("total: ") + (errors ? "1 error" : "0 errors") +
                       ", 0 warnings in 2 configurations");
    EXPECT_THAT(run({bbs_.config_path, second.config_path}, status), ElementsAreArray(expected));
    EXPECT_EQ(status, errors ? kErrors : kClean);
  }
}

}  // namespace
}  // namespace tolvane::check
