// The checker's findings: one diagnostic per problem, in compiler form, and the
// count of errors and warnings that decides the exit status; and the forms in
// which text taken from the sysop's files may be shown at all.
//
// An error is something that makes the door fail, refuse or damage a file for
// every caller (or every caller on the modem, when the node has a port), or
// makes a rule, a pattern or every number never take effect; a warning is
// something that works, but not as written, or fails only for some numbers or
// at some times, which it names. What the door never reads gets no message.
// Every error and warning ends with what to do ("; fix: ...").
//
// Diagnostics are handed on as they are made, never kept: a list with a million
// faulty lines costs no memory, and a file's diagnostics after its first
// kMostShownPerFile are counted, not shown.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/text.h"

namespace tolvane::check {

enum class Severity { kError, kWarning, kNote };

struct Diagnostic {
  std::string file;      // the path the door opens (after backslash and case mapping)
  std::size_t line = 0;  // 1-based; 0 for a file without lines
  Severity severity = Severity::kError;
  std::string message;
  // "FILE:LINE: error: message", or "FILE: warning: message" without a line. The
  // file is clipped to kPathBound.
  std::string text() const;
};

// Takes each diagnostic as it is made.
using DiagnosticSink = std::function<void(const Diagnostic&)>;

// The diagnostics shown for one file before the rest are only counted.
inline constexpr std::size_t kMostShownPerFile = 100;

class CheckReport {
 public:
  explicit CheckReport(DiagnosticSink sink);

  void error(const std::string& file, std::size_t line, std::string message);
  void warning(const std::string& file, std::size_t line, std::string message);
  void add(Diagnostic diagnostic);
  // Hands on, for each file whose diagnostics were cut, a note with how many
  // were left out. Call once, after the last check.
  void finish();

  std::size_t errors() const { return errors_; }
  std::size_t warnings() const { return warnings_; }

 private:
  struct Left {
    std::size_t shown = 0;
    std::size_t left_out = 0;
  };
  DiagnosticSink sink_;
  std::map<std::string, Left> per_file_;
  std::size_t errors_ = 0;
  std::size_t warnings_ = 0;
};

// "2 errors, 1 warning".
std::string counts_text(std::size_t errors, std::size_t warnings);

// "1 line", "3 lines".
std::string plural(std::uint64_t n, const char* word);

// ---- Text from the sysop's files ------------------------------------------

// The most bytes of a file's text one diagnostic quotes, and the mark after a
// quote cut there: the door's own, as its console lines quote file text. A cut
// quote is followed by the text's whole length.
inline constexpr std::size_t kQuoteBound = kQuotedTextLength;
// The longest path shown as a diagnostic's file: no longer path can be opened.
inline constexpr std::size_t kPathBound = PATH_MAX;

// A text in double quotes, as the diagnostics show the sysop's own texts: whole
// up to kQuoteBound bytes, else its first kQuoteBound bytes, then the cut mark
// and its length ("ABC"... (cut) (10485760 bytes)).
std::string quoted(std::string_view text);
// The same for a text of which only `head` was kept, `length` bytes in all.
std::string quoted(std::string_view head, std::uint64_t length);
// The same cut without the quotes, for texts shown bare (times, dial strings).
std::string clipped(std::string_view text, std::size_t bound = kQuoteBound);

// How text is made safe for the sysop's terminal.
enum class TextForm {
  kEscaped,  // bytes 128 to 255 as \xHH: the output's locale is not UTF-8
  kUtf8,     // bytes 128 to 255 as their code page 437 characters, in UTF-8
};

// One line of output in a form that cannot disturb a terminal: bytes 0 to 31
// and 127 as \xHH, bytes 128 to 255 as `form` says, the rest as they are. The
// checker's own texts are plain ASCII, so whole lines go through here.
std::string shown_text(std::string_view bytes, TextForm form);

}  // namespace tolvane::check
