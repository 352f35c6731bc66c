// Shared helpers of the fuzz targets: one scratch directory per fuzzing process
// on a real file system, files written byte for byte, and the fault report.
//
// The door's readers are fuzzed over real files, as the door meets them. The
// directory is made once per process (under $TMPDIR, else /dev/shm when it is
// there, so that the door's fsync calls cost nothing, else the system's temporary
// directory) and removed when the process ends; each input rewrites the files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane::test_support {

// Ends the run as a fault: libFuzzer keeps the input that got here.
[[noreturn]] inline void fault(const std::string& what) {
  std::fprintf(stderr, "FUZZ FAULT: %s\n", what.c_str());
  std::abort();
}

}  // namespace tolvane::test_support

// A fault unless the condition holds; the message is only built for a fault.
#define FUZZ_CHECK(condition, message)         \
  do {                                         \
    if (!(condition)) {                        \
      ::tolvane::test_support::fault(message); \
    }                                          \
  } while (false)

namespace tolvane::test_support {

// Bytes of a text as a readable escape form, for fault messages.
inline std::string shown(std::string_view bytes) {
  std::string out;
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 32 && c < 127 && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    }
  }
  return out;
}

class ScratchDir {
 public:
  // The process's directory, made at the first call.
  static const ScratchDir& get() {
    static const ScratchDir dir;
    return dir;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }

  // Replaces the file's content with exactly these bytes; gives its path.
  std::string write(const std::string& name, std::string_view content) const {
    const std::string full = at(name);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    FUZZ_CHECK(static_cast<bool>(out), "cannot write the scratch file " + full);
    return full;
  }
  void remove(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::remove(at(name), ignored);
  }
  static std::string read(const std::string& full) {
    std::ifstream in(full, std::ios::binary);
    FUZZ_CHECK(static_cast<bool>(in), "cannot read the scratch file " + full);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  ScratchDir() {
    std::string base;
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
      base = tmp;
    } else if (::access("/dev/shm", W_OK) == 0) {
      base = "/dev/shm";
    } else {
      base = std::filesystem::temp_directory_path().string();
    }
    std::string pattern = base + "/tolvane-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed under " + base);
    path_ = pattern;
  }
  std::string path_;
};

// Reads an input front to back: fixed header bytes, then the rest.
class InputCursor {
 public:
  InputCursor(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data), size) {}
  // The next byte, 0 once the input is used up.
  std::uint8_t byte() { return pos_ < data_.size() ? static_cast<std::uint8_t>(data_[pos_++]) : 0; }
  // Up to `n` next bytes.
  std::string_view take(std::size_t n) {
    const std::string_view part = data_.substr(pos_, n);
    pos_ += part.size();
    return part;
  }
  std::string_view rest() {
    const std::string_view part = data_.substr(pos_);
    pos_ = data_.size();
    return part;
  }
  bool empty() const { return pos_ >= data_.size(); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace tolvane::test_support
