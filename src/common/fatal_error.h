// The door's one exception type: a fatal file or port error.
//
// Such an error is thrown where it happens, with the error's text and the file or
// device it concerns, and caught once by `DoorDriver::run`, which gives the
// terminal back, shows "Tolvane: " with the text and the subject on the console,
// and ends the run with status 1. Nothing more is logged or sent to the caller.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvane {

// The error texts the sysop sees.
namespace error_text {
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kPathNotFound = "Path not found";
inline constexpr std::string_view kInputPastEnd = "Input past end of file";
inline constexpr std::string_view kPermissionDenied = "Permission denied";
inline constexpr std::string_view kDiskFull = "Disk full";
inline constexpr std::string_view kPathFileAccess = "Path/File access error";
inline constexpr std::string_view kBadFileName = "Bad file name";
inline constexpr std::string_view kDeviceUnavailable = "Device unavailable";
inline constexpr std::string_view kDeviceTimeout = "Device timeout";
inline constexpr std::string_view kIllegalFunctionCall = "Illegal function call";
inline constexpr std::string_view kDeviceIoError = "Device I/O error";
inline constexpr std::string_view kBufferOverflow = "Communication-buffer overflow";
// A user-record number of 0 or below, which names no record of the host user file.
inline constexpr std::string_view kBadRecordNumber = "Bad record number";
// A file of the commit that another host replaced (renamed a new file over) and
// that could not be confirmed again within the commit's 2 seconds.
inline constexpr std::string_view kReplacedInCommit =
    "File replaced during the commit, nothing was committed";
}  // namespace error_text

class FatalError : public std::runtime_error {
 public:
  FatalError(std::string_view text, std::string_view subject);
  const std::string& text() const { return text_; }
  const std::string& subject() const { return subject_; }
  // The console line: "Tolvane: <text>: <subject>" (no subject: no colon).
  std::string console_line() const;

 private:
  std::string text_;
  std::string subject_;
};

// A file operation that failed with ESTALE: on a network file system, the file
// the descriptor was opened on is gone from the server, as when another host
// renamed a new file over its path. The sysop sees it as "Path/File access
// error"; the commit tells it apart, since a file replaced before its first
// write is followed to the new one.
class StaleFileError : public FatalError {
 public:
  using FatalError::FatalError;
};

[[noreturn]] void fail(std::string_view text, std::string_view subject);

// The error text for a failed file operation's errno. `opening` tells an open
// (ENOENT is "File not found", or "Path not found" when the directory is missing)
// from a read or write.
std::string_view file_error_text(int errno_value, const std::string& path, bool opening);

// Throws the FatalError for errno after a failed file operation on `path`.
[[noreturn]] void fail_file(int errno_value, const std::string& path, bool opening);

}  // namespace tolvane
