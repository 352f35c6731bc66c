// LC_ALL set for a scope, for the platforms made in it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tolvane::test_support {

// LC_ALL set for the platforms made in a scope, and given back at its end.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* locale) {
    if (const char* old = std::getenv("LC_ALL"))
      saved_ = old;
    setenv("LC_ALL", locale, 1);
  }
  ~ScopedLocale() {
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace tolvane::test_support
