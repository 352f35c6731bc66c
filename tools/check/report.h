// The checker's findings: one diagnostic per problem, in compiler form, and the
// count of errors and warnings that decides the exit status.
//
// An error is something that makes the door end with an error, or makes a line
// of a file never take effect; a warning is legal but likely unintended, or
// harmful only for some callers or times.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::check {

enum class Severity { kError, kWarning };

struct Diagnostic {
  std::string file;      // the path the door opens (after backslash and case mapping)
  std::size_t line = 0;  // 1-based; 0 for a file without lines
  Severity severity = Severity::kError;
  std::string message;
  // "FILE:LINE: error: message", or "FILE: warning: message" without a line.
  std::string text() const;
};

class CheckReport {
 public:
  void error(const std::string& file, std::size_t line, std::string message);
  void warning(const std::string& file, std::size_t line, std::string message);
  void add(Diagnostic diagnostic);

  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
  std::size_t errors() const { return errors_; }
  std::size_t warnings() const { return warnings_; }
  // "2 errors, 1 warning".
  std::string summary() const;

 private:
  std::vector<Diagnostic> diagnostics_;
  std::size_t errors_ = 0;
  std::size_t warnings_ = 0;
};

// A text in double quotes, as the diagnostics show the sysop's own texts.
std::string quoted(const std::string& text);

}  // namespace tolvane::check
