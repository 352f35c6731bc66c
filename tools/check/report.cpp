// Diagnostics in compiler form, their count, and the safe form of file text.
#include "report.h"

#include <utility>

#include "common/console_text.h"

namespace tolvane::check {

// Counts the checker's findings, hands them on and puts them and the file text they quote into
// words. error() and warning() both go through add(), which keeps the totals and passes a file's
// diagnostics to the sink until that file reaches its limit. finish() then reports how many were
// held back, so it belongs after the last check.
std::string plural(std::uint64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string counts_text(std::size_t errors, std::size_t warnings) {
  return plural(errors, "error") + ", " + plural(warnings, "warning");
}

std::string Diagnostic::text() const {
  std::string out = clipped(file, kPathBound);
  if (line > 0)
    out += ":" + std::to_string(line);
  switch (severity) {
    case Severity::kError:
      out += ": error: ";
      break;
    case Severity::kWarning:
      out += ": warning: ";
      break;
    case Severity::kNote:
      out += ": note: ";
      break;
  }
  out += message;
  return out;
}

CheckReport::CheckReport(DiagnosticSink sink, TextForm form)
    : sink_(std::move(sink)), form_(form) {}

void CheckReport::error(const std::string& file, std::size_t line, std::string message) {
  add({file, line, Severity::kError, std::move(message)});
}

void CheckReport::warning(const std::string& file, std::size_t line, std::string message) {
  add({file, line, Severity::kWarning, std::move(message)});
}

void CheckReport::add(Diagnostic diagnostic) {
  // Counting comes before the limit is applied, so the totals include diagnostics that are never
  // shown.
  if (diagnostic.severity == Severity::kError) {
    ++errors_;
  } else if (diagnostic.severity == Severity::kWarning) {
    ++warnings_;
  }
  Left& left = per_file_[diagnostic.file];
  // With 103 errors in one file, the first 100 reach the sink, left_out ends at 3 and errors_ at
  // 103.
  if (left.shown == kMostShownPerFile) {
    ++left.left_out;
    return;
  }
  ++left.shown;
  sink_(diagnostic);
}

void CheckReport::finish() {
  for (auto& [file, left] : per_file_) {
    if (left.left_out == 0)
      continue;
    // The note goes straight to the sink: add() would find the file at its limit and swallow it.
    sink_({file, 0, Severity::kNote,
           plural(left.left_out, "more problem") + " of this file not shown (only the first " +
               std::to_string(kMostShownPerFile) + " are)"});
    left.left_out = 0;
  }
}

std::string clipped(std::string_view text, std::size_t bound) {
  if (text.size() <= bound)
    return std::string(text);
  return std::string(text.substr(0, bound)) + std::string(kCutMark) + " (" +
         plural(text.size(), "byte") + ")";
}

std::string quoted(std::string_view text) {
  return quoted(text, text.size());
}

// The second condition catches a text that is short enough but of which only a part was kept; it
// still gets the cut mark.
std::string quoted(std::string_view head, std::uint64_t length) {
  if (length <= kQuoteBound && head.size() == length)
    return "\"" + std::string(head) + "\"";
  return "\"" + std::string(head.substr(0, kQuoteBound)) + "\"" + std::string(kCutMark) + " (" +
         plural(length, "byte") + ")";
}

std::string shown_text(std::string_view bytes, TextForm form) {
  return harmless_message_text(bytes, form == TextForm::kUtf8);
}

std::string display_quoted(std::string_view head, std::uint64_t length, TextForm form) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string shown;
  for (const char c : head.substr(0, kQuoteBound)) {
    // Unsigned, because a plain char may be negative from 128 up and would pass for a control
    // byte. Byte 27 becomes \x1B: 27 >> 4 is 1, and 27 & 15 is 11, the digit B.
    const auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127 || (code >= 128 && form == TextForm::kAscii)) {
      shown += "\\x";
      shown += kHex[code >> 4];
      shown += kHex[code & 15];
    } else {
      shown += cp437_to_utf8(code);
    }
  }
  // Cut where quoted() cuts, by the file's bytes, not by the longer form shown.
  if (length <= kQuoteBound && head.size() == length)
    return "\"" + shown + "\"";
  return "\"" + shown + "\"" + std::string(kCutMark) + " (" + plural(length, "byte") + ")";
}

}  // namespace tolvane::check
