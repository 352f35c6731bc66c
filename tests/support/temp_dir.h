// A fresh temporary directory for one test, removed with everything in it when
// the test ends, and small helpers to write and read its files byte for byte.
// Used by the unit tests wherever the door's files, or its device links, are
// tried on a real file system.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tolvane::test_support {

class TempDir {
 public:
  TempDir() {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvane-XXXXXX").string();
    std::string buffer = pattern;
    if (::mkdtemp(buffer.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = buffer;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string at(const std::string& name) const { return path_ + "/" + name; }

  // Writes `content` to `name` (parents created), replacing what was there.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string full = at(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
      throw std::runtime_error("cannot write " + full);
    }
    return full;
  }
  std::string make_dir(const std::string& name) const {
    std::filesystem::create_directories(at(name));
    return at(name);
  }

  // The whole content of a file (any path).
  static std::string read(const std::string& full) {
    std::ifstream in(full, std::ios::binary);
    if (!in) {
      throw std::runtime_error("cannot read " + full);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static mode_t mode(const std::string& full) {
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) {
      throw std::runtime_error("cannot stat " + full);
    }
    return st.st_mode & 07777;
  }

 private:
  std::string path_;
};

// Sets the umask for a scope, so that file modes can be checked exactly.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

}  // namespace tolvane::test_support
