// The fatal error type and the one place where a file operation's errno becomes
// the text the sysop sees.
#include "common/fatal_error.h"

#include <cerrno>

#include "common/files.h"

namespace tolvane {

namespace {

std::string make_console_line(std::string_view text, std::string_view subject) {
  std::string line = "Tolvane: ";
  line += text;
  if (!subject.empty()) {
    line += ": ";
    line += subject;
  }
  return line;
}

}  // namespace

FatalError::FatalError(std::string_view text, std::string_view subject)
    : std::runtime_error(make_console_line(text, subject)), text_(text), subject_(subject) {}

std::string FatalError::console_line() const {
  return make_console_line(text_, subject_);
}

void fail(std::string_view text, std::string_view subject) {
  throw FatalError(text, subject);
}

std::string_view file_error_text(int errno_value, const std::string& path, bool opening) {
  switch (errno_value) {
    case ENOENT:
      // An open tells a missing file from a missing directory on its way.
      if (opening && !is_directory(directory_of(path))) {
        return error_text::kPathNotFound;
      }
      return error_text::kFileNotFound;
    case ENOTDIR:
      return error_text::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return error_text::kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
      return error_text::kDiskFull;
    default:
      return error_text::kPathFileAccess;
  }
}

void fail_file(int errno_value, const std::string& path, bool opening) {
  if (errno_value == ESTALE) {
    throw StaleFileError(file_error_text(errno_value, path, opening), path);
  }
  fail(file_error_text(errno_value, path, opening), path);
}

}  // namespace tolvane
