// A fixed-width text field as the host files hold them.
#pragma once

#include <cstddef>
#include <string>

namespace tolvane::test_support {

// `text` cut or padded with `pad` to exactly `width` bytes.
inline std::string field(const std::string& text, std::size_t width, char pad = ' ') {
  std::string out = text.substr(0, width);
  out.resize(width, pad);
  return out;
}

}  // namespace tolvane::test_support
