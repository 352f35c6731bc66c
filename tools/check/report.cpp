// Diagnostics in compiler form and their summary line.
#include "report.h"

#include <utility>

namespace tolvane::check {

namespace {

std::string counted(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

std::string Diagnostic::text() const {
  std::string out = file;
  if (line > 0)
    out += ":" + std::to_string(line);
  out += severity == Severity::kError ? ": error: " : ": warning: ";
  out += message;
  return out;
}

void CheckReport::error(const std::string& file, std::size_t line, std::string message) {
  add({file, line, Severity::kError, std::move(message)});
}

void CheckReport::warning(const std::string& file, std::size_t line, std::string message) {
  add({file, line, Severity::kWarning, std::move(message)});
}

void CheckReport::add(Diagnostic diagnostic) {
  if (diagnostic.severity == Severity::kError) {
    ++errors_;
  } else {
    ++warnings_;
  }
  diagnostics_.push_back(std::move(diagnostic));
}

std::string CheckReport::summary() const {
  return counted(errors_, "error") + ", " + counted(warnings_, "warning");
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace tolvane::check
