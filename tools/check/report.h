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

// What the sysop's terminal can show, from the output's locale.
enum class TextForm {
  kAscii,  // the locale is not UTF-8: nothing but ASCII is written
  kUtf8,   // the locale is UTF-8
};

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
  // `form`: what the terminal the diagnostics go to can show, for the texts
  // quoted with display_quoted.
  explicit CheckReport(DiagnosticSink sink, TextForm form = TextForm::kAscii);

  void error(const std::string& file, std::size_t line, std::string message);
  void warning(const std::string& file, std::size_t line, std::string message);
  void add(Diagnostic diagnostic);
  // Hands on, for each file whose diagnostics were cut, a note with how many
  // were left out. Call once, after the last check.
  void finish();

  std::size_t errors() const { return errors_; }
  std::size_t warnings() const { return warnings_; }
  TextForm form() const { return form_; }

 private:
  struct Left {
    std::size_t shown = 0;
    std::size_t left_out = 0;
  };
  DiagnosticSink sink_;
  TextForm form_;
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

// One line of output in a form that cannot disturb a terminal, by the rule of
// the door's console messages (harmless_message_text): bytes 0 to 31, 127 and
// 128 to 159 as \xHH; in UTF-8 a whole UTF-8 character from U+00A0 up as it is,
// and any other byte from 160 up too, since it can only show as a replacement
// mark; in ASCII each byte from 160 up as '?'. The checker's own texts are
// plain ASCII, so whole lines go through here, the paths, configuration values,
// list fields and command-line words in them included.
std::string shown_text(std::string_view bytes, TextForm form);

// A text the sysop wrote for display (the welcome file, zelktext, line 6 of
// the configuration), cut and quoted as quoted() does, in the form in which a
// display text is shown: in UTF-8 each byte from 128 up as its code page 437
// character, as the door's console shows the text; in ASCII as \xHH; a byte
// below 32 or 127 as \xHH in either. What it gives passes through shown_text
// unchanged.
std::string display_quoted(std::string_view head, std::uint64_t length, TextForm form);

}  // namespace tolvane::check
