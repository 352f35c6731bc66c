// The sysop's view of a failed file operation: the console line and the text
// each cause gives, produced on a real file system where it can be.
#include "common/fatal_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "common/files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/thrown_error.h"

namespace tolvane {
namespace {

using test_support::error_line;
using test_support::in_child_process;
using test_support::TempDir;

TEST(FatalError, ConsoleLineNamesTextAndSubject) {
  EXPECT_EQ(FatalError("Disk full", "/var/bbs/log").console_line(),
            "Tolvane: Disk full: /var/bbs/log");
  EXPECT_EQ(FatalError("Device timeout", "").console_line(), "Tolvane: Device timeout");
  EXPECT_STREQ(FatalError("Disk full", "x").what(), "Tolvane: Disk full: x");
}

TEST(FatalError, OpeningTellsMissingFileFromMissingDirectory) {
  TempDir dir;
  dir.write("door/file", "x");
  const struct {
    std::string path;
    const char* text;
  } cases[] = {
      {dir.at("door/missing"), "File not found"},
      {dir.at("nodir/missing"), "Path not found"},
      {dir.at("door/file/inside"), "Path not found"},  // a file where a directory should be
      {dir.at("door"), "Path/File access error"},      // a directory where a file should be
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_line([&] { open_for_reading(c.path); }),
              "Tolvane: " + std::string(c.text) + ": " + c.path);
  }
  // Opened for writing, a directory is refused by the open itself.
  EXPECT_EQ(error_line([&] { open_for_update(dir.at("door"), true); }),
            "Tolvane: Path/File access error: " + dir.at("door"));
  EXPECT_EQ(error_line([&] { open_for_appending(dir.at("nodir/log")); }),
            "Tolvane: Path not found: " + dir.at("nodir/log"));
}

TEST(FatalError, ErrnoOfReadsAndWrites) {
  const struct {
    int error;
    std::string_view text;
  } cases[] = {
      {ENOSPC, error_text::kDiskFull},         {EDQUOT, error_text::kDiskFull},
      {EACCES, error_text::kPermissionDenied}, {EPERM, error_text::kPermissionDenied},
      {EROFS, error_text::kPermissionDenied},  {ENOTDIR, error_text::kPathNotFound},
      {EISDIR, error_text::kPathFileAccess},   {EIO, error_text::kPathFileAccess},
      {ENOENT, error_text::kFileNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_error_text(c.error, "/nodir/at/all", false), c.text) << c.error;
  }
}

// Runs `body` in a forked child that has become the unprivileged user `nobody`,
// and gives back what it returned.
std::string as_unprivileged_user(const std::function<std::string()>& body) {
  return in_child_process([&]() -> std::string {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      return "cannot become nobody";
    }
    return body();
  });
}

TEST(FatalError, AccessRefusedIsPermissionDenied) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to switch to the unprivileged user nobody";
  }
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // nobody may look in, but not write
  const std::string secret = dir.write("users", "x");
  ::chmod(secret.c_str(), 0600);
  const std::string readable = dir.write("pcboard.sys", "x");
  ::chmod(readable.c_str(), 0644);

  const std::string lines = as_unprivileged_user([&] {
    return error_line([&] { open_for_reading(secret); }) + "\n" +
           error_line([&] { open_for_update(readable, false); }) + "\n" +
           error_line([&] { open_for_appending(dir.at("new.log")); });
  });
  EXPECT_EQ(lines, "Tolvane: Permission denied: " + secret + "\n" + "Tolvane: Permission denied: " +
                       readable + "\n" + "Tolvane: Permission denied: " + dir.at("new.log"));
}

}  // namespace
}  // namespace tolvane
