// Tests of the checks of the host's files: the door-information file, the host
// user file and the activity log.
#include "host_file_checks.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fixture.h"
#include "support/sample_bbs.h"

namespace tolvane::check {
namespace {

// Damages one thing in a sample set of files per case and states the report the checker must give.
// A Case holds its name, the change to make to a SampleBbs, and the expected lines, ending with
// the count of errors and warnings; names in braces such as {info} stand for the sample's paths.
// The helpers here return such changes instead of making them, and take a pointer to member,
// because the cases are listed before any SampleBbs exists. The groups all feed the same
// CheckerCases test and differ in their prefix.
std::function<void(SampleBbs&)> truncate_file(std::string SampleBbs::*path, std::size_t size) {
  // Captures by value, as the function runs long after this call has returned. resize_file also
  // lengthens a file, filling it with zeros: the sample's user file holds 3 records of 400 bytes,
  // so the size 1201 used below adds one byte instead of cutting.
  return [path, size](SampleBbs& b) { fs::resize_file(b.*path, size); };
}

// The sizes and numbers sit at the limits of the checks: 51 is one byte short of the 52 needed,
// 100 lies between 52 and the full 128 and so only warns, and record 4 is the first one past the 3
// in the user file. The closing count matters as much as the message: it shows that one fault does
// not set off a second report, for example that a missing door-information file leaves the user
// file without complaint.
INSTANTIATE_TEST_SUITE_P(
    HostFiles, CheckerCases,
    ::testing::Values(
        Case{"door-information file missing",
             [](SampleBbs& b) { fs::remove(b.door_info_path); },
             {"{info}: error: the door-information file of configuration line 4 cannot be "
              "opened: the door ends at start-up with \"File not found\"; fix: change line 4 to "
              "the door-information file (PCBOARD.SYS) the host writes for this node",
              "1 error, 0 warnings"}},
        Case{"door-information file too short to read",
             truncate_file(&SampleBbs::door_info_path, 51),
             {"{info}: error: the door-information file is 51 bytes, shorter than the 52 the "
              "door reads: the door ends at start-up with \"Input past end of file\"; fix: change "
              "line 4 to the door-information file (PCBOARD.SYS) the host writes, 128 bytes a "
              "caller",
              "1 error, 0 warnings"}},
        Case{"door-information file shorter than a record",
             truncate_file(&SampleBbs::door_info_path, 100),
             {"{info}: warning: the door-information file is 100 bytes, shorter than the host's "
              "128-byte record; fix: check that line 4 names the door-information file the host "
              "writes for this node",
              "0 errors, 1 warning"}},
        Case{"record number 0",
             [](SampleBbs& b) { b.write_door_info("2400", 0, "SECRET"); },
             {"{info}: error: the caller's user-record number (bytes 23 and 24) is 0, which "
              "names no record: the door ends with \"Bad record number\"; fix: check that line 4 "
              "names the file the host writes for the caller now on line",
              "1 error, 0 warnings"}},
        Case{"record number past the user file",
             [](SampleBbs& b) { b.write_door_info("2400", 4, "SECRET"); },
             {"{users}: warning: the caller's record number 4 (door-information file) names no "
              "record of the file (3 records): the record reads as zeros, and the caller is "
              "turned away; fix: check that line 8 names the user file of the host that writes "
              "line 4's file",
              "0 errors, 1 warning"}},
        Case{"user file not whole records",
             truncate_file(&SampleBbs::users_path, 1201),
             {"{users}: warning: the host user file is 1201 bytes, not a whole number of "
              "400-byte records; fix: check that line 8 names the host's user file, and restore it "
              "from a backup if it was cut",
              "0 errors, 1 warning"}},
        Case{"user file missing (the door would create it)",
             [](SampleBbs& b) { fs::remove(b.users_path); },
             {"{users}: error: the host user file of configuration line 8 does not exist: the "
              "door creates it empty, every caller's record then reads as zeros (security level "
              "0), and the caller is turned away; fix: change line 8 to the host's user file "
              "(USERS in the host's main directory)",
              "1 error, 0 warnings"}},
        Case{"log directory missing",
             [](SampleBbs& b) { config_line(9, b.root + "/nolog/tolvane.log")(b); },
             {"{root}/nolog/tolvane.log: error: the directory of the activity log (configuration "
              "line 9) does not exist: the door ends with \"Path not found\"; fix: create "
              "{root}/nolog, or change line 9 to a path in a directory that exists",
              "1 error, 0 warnings"}}),
    name_of<Case>);

// An error exactly where the door ends with an error or never takes a line,
// a warning where it works but not as written, and nothing where it works.
INSTANTIATE_TEST_SUITE_P(AsTheDoorDoes, CheckerCases,
                         ::testing::Values(Case{"activity log on /dev/zero",
                                                config_line(9, "/dev/zero"),
                                                {"0 errors, 0 warnings"}}),
                         name_of<Case>);

// `target` may name a fixture path: "{node}/com1" is the link to the fixture's
// pseudo-terminal.
std::function<void(SampleBbs&)> link_in_place(std::string SampleBbs::*path, std::string target) {
  // Expanding the target has to wait until this runs, since node_dir belongs to the particular
  // SampleBbs passed in.
  return [path, target](SampleBbs& b) {
    // create_symlink fails when the name is taken, so the sample's own file has to go first;
    // removing one that is not there does no harm.
    fs::remove(b.*path);
    const std::string node = "{node}";
    // A captured copy is constant inside the lambda, so the replacement is made in a second
    // string.
    std::string expanded = target;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. With node_dir "/tmp/n", "{node}/com1" becomes "/tmp/n/com1"; a target without the
    // prefix is used as it stands.
    if (expanded.rfind(node, 0) == 0)
      expanded.replace(0, node.size(), b.node_dir);
    // The target comes first and the new link second. The checker looks through the link, which is
    // why the terminal case expects the words "is a terminal" under the log's own path.
    fs::create_symlink(expanded, b.*path);
  };
}

// A FIFO, socket or terminal where the door expects a file: reported at once,
// never waited on, never opened.
INSTANTIATE_TEST_SUITE_P(
    FileKinds, CheckerCases,
    ::testing::Values(
        Case{"door-information file a FIFO",
             fifo_in_place(&SampleBbs::door_info_path),
             {"{info}: error: the door-information file of configuration line 4 is a FIFO, not a "
              "plain file: the door ends at start-up with " +
                  kNoAccess +
                  "; fix: change line 4 to the door-information file (PCBOARD.SYS) the host writes "
                  "for this node",
              "1 error, 0 warnings"}},
        Case{"host user file a FIFO",
             fifo_in_place(&SampleBbs::users_path),
             {"{users}: error: the host user file of configuration line 8 is a FIFO, not a plain "
              "file: the door ends with " +
                  kNoAccess +
                  "; fix: change line 8 to the host's user file (USERS in the host's main "
                  "directory)",
              "1 error, 0 warnings"}},
        Case{"activity log a FIFO",
             fifo_in_place(&SampleBbs::log_path),
             {"{log}: error: the activity log of configuration line 9 is a FIFO, not a plain "
              "file: the door ends with " +
                  kNoAccess +
                  "; fix: change line 9 to a plain file, such as tolvane.log in the host's "
                  "directory (or /dev/null to keep no log)",
              "1 error, 0 warnings"}},
        Case{"activity log a terminal",
             link_in_place(&SampleBbs::log_path, "{node}/com1"),
             {"{log}: error: the activity log of configuration line 9 is a terminal, not a plain "
              "file: the door ends with " +
                  kNoAccess +
                  "; fix: change line 9 to a plain file, such as tolvane.log in the host's "
                  "directory (or /dev/null to keep no log)",
              "1 error, 0 warnings"}},
        Case{"activity log on /dev/null", config_line(9, "/dev/null"), {"0 errors, 0 warnings"}}),
    name_of<Case>);

}  // namespace
}  // namespace tolvane::check
