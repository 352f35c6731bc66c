// The local console of the seam: the sysop's screen and keyboard.
//
// The door's own texts are in the PC character set and the console translates
// them for its terminal; what a caller typed, and the paths and values a
// message names, are shown in a harmless form. Output never blocks the door: a
// console that does not take it loses it, and reading a key never waits (the
// platform's wait does). The platform that hands the console out owns it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// A key from the local console: one character, or two for an extended key
// (function, cursor and similar keys), whose first character is code 0.
struct Key {
  std::string bytes;
};

class Console {
 public:
  virtual ~Console() = default;

  // Clears the screen.
  virtual void clear() = 0;
  // The door's own text, in the PC character set; shown without a line end.
  virtual void show(std::string_view pc_text) = 0;
  // The door's own text followed by a line end, handed to the console at once
  // (one write where the terminal takes it).
  virtual void show_line(std::string_view pc_text) = 0;
  // What a caller typed (an echoed piece), shown in a harmless form: control
  // characters as a caret and a letter, and on a console that is not UTF-8 the
  // bytes 128 to 255 as '?'.
  virtual void show_typed(std::string_view caller_bytes) = 0;
  // A message naming a path of this machine (in the locale's own character set)
  // or a value from the sysop's files, without the translation from the PC
  // character set and harmless: control bytes (C0, DEL and C1) as "\xHH", and on
  // a console that is not UTF-8 the bytes 160 to 255 as '?'.
  virtual void show_path(std::string_view path) = 0;
  // Ends the line: what follows starts at the left of the next one.
  virtual void line_end() = 0;
  // The erase of a backspace: backspace, blank, backspace.
  virtual void erase_left() = 0;
  // A key, without waiting; nothing when none is waiting. The console's
  // Backspace key (127) comes back as code 8.
  virtual std::optional<Key> read_key() = 0;
  // Gives the console back as the door found it (input mode, pending output
  // flushed within its bound). Safe to call more than once; failures ignored.
  virtual void restore() = 0;
};

}  // namespace tolvane
