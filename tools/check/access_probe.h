// Whether the account the door runs under may read, write or search a path.
//
// The file system answers for itself: access(2) is asked as that account, so
// that ACLs, read-only mounts and network file systems count as they do for the
// door. Run as the door's account, the checker asks in its own process. Run as
// root for another account (--user NAME), it asks in a child process that has
// taken that account's uid, gid and groups (initgroups): root's own answers
// would say yes to nearly everything. The child also maps the door's paths, so
// that a file's letter case is found as the account finds it. Nothing is opened either way, so a
// serial device with hang-up-on-close set is never closed under a live caller.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::check {

// The account cannot be taken on: no such account, or --user without root.
struct AccountProblem {
  std::string message;
};

class AccessProbe {
 public:
  // The account the checker runs as.
  static AccessProbe current_account();
  // The account `name`; only root may take it on. Throws AccountProblem.
  static AccessProbe account(const std::string& name);

  AccessProbe(AccessProbe&& other) noexcept;
  AccessProbe& operator=(AccessProbe&&) = delete;
  AccessProbe(const AccessProbe&) = delete;
  AccessProbe& operator=(const AccessProbe&) = delete;
  ~AccessProbe();

  // The account's name, as the diagnostics name it.
  const std::string& name() const { return name_; }
  // The account's user id.
  uid_t uid() const { return uid_; }
  // Whether the answers come from another account than the checker's own, so
  // that the checker itself can still read what that account cannot.
  bool other_account() const { return child_ > 0; }
  // Whether the checker runs as root without naming the door's account: every
  // access is then root's.
  bool root_for_itself() const { return !other_account() && uid_ == 0; }

  // 0 when the account may use `path` as `mode` (R_OK, W_OK, X_OK or'ed) says;
  // else the errno of access(2).
  int check(const std::string& path, int mode);
  // `text` mapped as the door maps a path, run as the account: a component's
  // letter case is found by listing its directory, which the account may not
  // be allowed to do (a directory it can enter but not list).
  std::string map(std::string_view text);
  // Whether the account belongs to group `gid`.
  bool member_of(gid_t gid) const;

 private:
  AccessProbe() = default;
  std::string name_;
  uid_t uid_ = 0;
  std::vector<gid_t> groups_;
  pid_t child_ = -1;
  int socket_ = -1;  // to and from the child
};

}  // namespace tolvane::check
