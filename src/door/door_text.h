// The door's text lines: the zelktext file loaded into the text-line store over
// the welcome text, addressed by line number.
#pragma once

#include <cstddef>
#include <string>

#include "common/text_lines.h"

namespace tolvane {

struct DoorText {
  // Loads every line of the opened zelktext file from position 1; closes it.
  static std::size_t load(TextLineStore& store, ByteReader& zelktext);
  static const std::string& line(const TextLineStore& store, std::size_t n) {
    return store.line(n);
  }
};

}  // namespace tolvane
