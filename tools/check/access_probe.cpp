// access(2) as the door's account: in this process, or in a child that has
// taken another account's ids.
#include "access_probe.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/files.h"

namespace tolvane::check {

namespace {

// Sends or receives all of `size` bytes; false when the other end has gone.
// MSG_NOSIGNAL: a child that has ended must not end the checker by SIGPIPE.
bool send_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // One call may take only part of the data: when 6 of 10 bytes go out, `p` moves on 6 and the
    // loop sends the other 4.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    // Interrupted by a signal before any byte moved, so `p` and `size` still hold and the same
    // call is repeated.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receive_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR)
      continue;
    // 0 means that the other end was closed, which is how the child learns that no more questions
    // come. A `size` of 0 never gets here: it counts as received.
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A request that asks the child to map a path as the door does, instead of an
// access(2) mode.
constexpr std::int32_t kMapRequest = -1;

// The length goes first, as 4 bytes, since the stream marks no end of a text: "abc" travels as 7
// bytes, without a terminator.
bool send_text(int fd, const std::string& text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  return send_all(fd, &length, sizeof length) && send_all(fd, text.data(), text.size());
}

// The child: takes the account's ids, says whether that worked (0 or the
// errno), then answers one question after another (access(2) in a mode, or a
// path's mapping, which lists directories as the account) until the checker
// closes its end.
[[noreturn]] void answer_as(int fd, const passwd& account) {
  std::int32_t status = 0;
  // The order matters: setting the groups and the gid takes root's rights, which setuid gives up.
  // The chain stops at the first failure, so errno is that call's.
  if (::initgroups(account.pw_name, account.pw_gid) != 0 || ::setgid(account.pw_gid) != 0 ||
      ::setuid(account.pw_uid) != 0) {
    status = errno;
  } else if (::getuid() != account.pw_uid || ::geteuid() != account.pw_uid) {
    status = EPERM;
  }
  // The status is sent on failure too, so that account() can name the reason. _exit leaves out the
  // exit handlers and stream buffers copied from the checker by fork.
  if (!send_all(fd, &status, sizeof status) || status != 0)
    ::_exit(1);
  std::string path;
  for (;;) {
    std::int32_t mode = 0;
    std::uint32_t length = 0;
    if (!receive_all(fd, &mode, sizeof mode) || !receive_all(fd, &length, sizeof length))
      ::_exit(0);
    path.assign(length, '\0');
    if (!receive_all(fd, path.data(), length))
      ::_exit(0);
    if (mode == kMapRequest) {
      if (!send_text(fd, map_path(path)))
        ::_exit(0);
      // Each question gets exactly one reply; an access answer after the text would be read as the
      // reply to the next question.
      continue;
    }
    // access(2) judges by the real ids, which setuid and setgid called as root have changed along
    // with the effective ones.
    const std::int32_t answer = ::access(path.c_str(), mode) == 0 ? 0 : errno;
    if (!send_all(fd, &answer, sizeof answer))
      ::_exit(0);
  }
}

}  // namespace

AccessProbe AccessProbe::current_account() {
  AccessProbe probe;
  probe.uid_ = ::geteuid();
  const passwd* entry = ::getpwuid(probe.uid_);
  probe.name_ = entry != nullptr ? entry->pw_name : "uid " + std::to_string(probe.uid_);
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    probe.groups_.resize(static_cast<std::size_t>(count));
    probe.groups_.resize(static_cast<std::size_t>(::getgroups(count, probe.groups_.data())));
  }
  // getgroups need not include the effective group, so it is added; a duplicate does no harm, as
  // member_of only searches.
  probe.groups_.push_back(::getegid());
  return probe;
}

AccessProbe AccessProbe::account(const std::string& name) {
  if (::geteuid() != 0) {
    throw AccountProblem{"--user needs root; run the checker as " + name +
                         " itself to check that account's access"};
  }
  errno = 0;
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr)
    throw AccountProblem{"--user: no account named " + name};
  // getpwnam's entry lies in storage that later lookups may overwrite, and copying the struct
  // copies only its pointers. So the name gets its own string, and pw_name is pointed at it.
  passwd account = *entry;
  std::string account_name = account.pw_name;
  account.pw_name = account_name.data();

  AccessProbe probe;
  probe.name_ = account_name;
  probe.uid_ = account.pw_uid;
  // A first guess: with 3 groups the call sets `count` to 3 and the list is cut to that; with 70
  // it fails, sets `count` to 70, and the second call has the room.
  int count = 64;
  probe.groups_.resize(static_cast<std::size_t>(count));
  if (::getgrouplist(account_name.c_str(), account.pw_gid, probe.groups_.data(), &count) < 0) {
    probe.groups_.resize(static_cast<std::size_t>(count));
    ::getgrouplist(account_name.c_str(), account.pw_gid, probe.groups_.data(), &count);
  }
  probe.groups_.resize(static_cast<std::size_t>(std::max(count, 0)));

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw AccountProblem{"cannot start the check as " + account_name + ": " + std::strerror(errno)};
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Kept before the closes, which may change errno.
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw AccountProblem{"cannot start the check as " + account_name + ": " + std::strerror(e)};
  }
  // The child must drop its copy of the checker's end: while that is open, it would never see the
  // stream end, and the destructor would wait for it forever.
  if (pid == 0) {
    ::close(fds[0]);
    answer_as(fds[1], account);
  }
  ::close(fds[1]);
  // Stored before the status is read, so that on a throw below the destructor of `probe` closes
  // the socket and reaps the child.
  probe.child_ = pid;
  probe.socket_ = fds[0];
  // Stays -1 when the child ends without a word; the message then gives no reason.
  std::int32_t status = -1;
  if (!receive_all(probe.socket_, &status, sizeof status) || status != 0) {
    throw AccountProblem{"cannot take on the ids of " + account_name +
                         (status > 0 ? std::string(": ") + std::strerror(status) : std::string())};
  }
  return probe;
}

AccessProbe::AccessProbe(AccessProbe&& other) noexcept
    : name_(std::move(other.name_)),
      uid_(other.uid_),
      groups_(std::move(other.groups_)),
      child_(other.child_),
      socket_(other.socket_) {
  // Leaves `other` nothing to close or wait for: its destructor would otherwise end the child that
  // this probe now uses.
  other.child_ = -1;
  other.socket_ = -1;
}

AccessProbe::~AccessProbe() {
  if (socket_ >= 0)
    ::close(socket_);  // the child reads the end and leaves
  if (child_ > 0) {
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

int AccessProbe::check(const std::string& path, int mode) {
  // PATH_MAX counts the terminating null, so a path of exactly that length is already too long.
  if (path.size() >= PATH_MAX)
    return ENAMETOOLONG;
  if (!other_account())
    return ::access(path.c_str(), mode) == 0 ? 0 : errno;
  const auto wanted = static_cast<std::int32_t>(mode);
  const auto length = static_cast<std::uint32_t>(path.size());
  std::int32_t answer = 0;
  // Mode, length, bytes: the order in which answer_as reads them.
  if (!send_all(socket_, &wanted, sizeof wanted) || !send_all(socket_, &length, sizeof length) ||
      !send_all(socket_, path.data(), path.size()) ||
      !receive_all(socket_, &answer, sizeof answer)) {
    throw AccountProblem{"the check of access as " + name_ + " ended early"};
  }
  return answer;
}

std::string AccessProbe::map(std::string_view text) {
  if (!other_account())
    return map_path(text);
  std::uint32_t length = 0;
  std::string mapped;
  if (send_all(socket_, &kMapRequest, sizeof kMapRequest) &&
      send_text(socket_, std::string(text)) && receive_all(socket_, &length, sizeof length)) {
    mapped.assign(length, '\0');
    if (receive_all(socket_, mapped.data(), length))
      return mapped;
  }
  throw AccountProblem{"the check of access as " + name_ + " ended early"};
}

bool AccessProbe::member_of(gid_t gid) const {
  return std::find(groups_.begin(), groups_.end(), gid) != groups_.end();
}

}  // namespace tolvane::check
