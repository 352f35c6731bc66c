// Opening, reading, writing and locking plain files, with the door's path
// mapping and its fatal-error texts.
#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <vector>

#include "common/failure_points.h"
#include "common/fatal_error.h"
#include "common/signal_hold.h"
#include "common/text.h"
#include "platform/platform.h"

namespace tolvane {

namespace {

constexpr mode_t kCreateMode = 0660;
constexpr MonoTime kLockWaitNanos = 10 * kNanosPerSecond;
// The back-off of a lock wait: the first ask again, and the longest step.
constexpr MonoTime kFirstLockRetryNanos = 50'000;       // 50 us
constexpr MonoTime kLongestLockRetryNanos = 2'000'000;  // 2 ms

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The first entry of `directory`, in byte order, that spells `name` in another
// letter case; nothing when there is none or the directory cannot be read.
std::optional<std::string> other_case_spelling(const std::string& directory,
                                               const std::string& name) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    return std::nullopt;
  }
  const std::string wanted = upper_case(name);
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string candidate = entry->d_name;
    if (candidate != name && upper_case(candidate) == wanted && (!best || candidate < *best)) {
      best = candidate;
    }
  }
  ::closedir(dir);
  return best;
}

// The device numbers of the memory devices (Linux's mem driver, major 1). Its
// other minors are left out: 1 /dev/mem, 2 /dev/kmem and 4 /dev/port reach the
// machine's memory and I/O ports, 11 /dev/kmsg writes into the kernel log.
constexpr unsigned kMemoryDeviceMajor = 1;
constexpr unsigned kMemoryDeviceMinors[] = {3, 5, 7, 8, 9};  // null zero full random urandom

// Opens `path` with `flags` without waiting in open(), and gives it back only
// when it is a file of `kinds`. The kind is looked at before the open, so that a
// device the door must not use is never opened (opening a serial device raises
// its DTR), and again on the open file, in case the path changed in between.
File open_checked(const std::string& path, int flags, FileKinds kinds) {
  struct stat st {};
  // A path that cannot be looked at is left to the open, which tells why.
  if (::stat(path.c_str(), &st) == 0 && !is_usable_file(st, kinds)) {
    fail(error_text::kPathFileAccess, path);
  }
  int fd = -1;
  for (;;) {
    // O_NONBLOCK: a FIFO without a writer, or a terminal without carrier, would
    // hold the open for ever. O_NOCTTY: a terminal never becomes the door's
    // controlling terminal on its way to being refused.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kCreateMode);
    if (fd >= 0) {
      break;
    }
    if (errno != EINTR) {
      fail_file(errno, path, true);
    }
  }
  File file(fd, path);
  if (::fstat(fd, &st) != 0) {
    fail_file(errno, path, false);
  }
  if (!is_usable_file(st, kinds)) {
    fail(error_text::kPathFileAccess, path);
  }
  // The flag was for the open alone: reads and writes of a file never wait
  // anyway, and a memory device is used as it always is.
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    fail_file(errno, path, false);
  }
  return file;
}

// Sets or releases a lock on `length` bytes from `offset` without waiting (length
// 0: to the end, however long the file grows); gives 0 or the errno.
int set_lock(const File& file, short type, std::uint64_t offset = 0, std::uint64_t length = 0) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  return ::fcntl(file.fd(), F_SETLK, &lock) == 0 ? 0 : errno;
}

// Takes the lock on `length` bytes from `offset` (0: to the end, however the file
// grows), asking again after a short back-off while another process holds it,
// until `deadline`: then "Permission denied", naming the file and the cause.
void wait_for_lock(Platform& platform, const File& file, short type, std::uint64_t offset,
                   std::uint64_t length, MonoTime deadline) {
  MonoTime retry = kFirstLockRetryNanos;
  for (;;) {
    const int error = set_lock(file, type, offset, length);
    if (error == 0) {
      return;
    }
    if (error == EINTR) {
      continue;
    }
    if (error != EAGAIN && error != EACCES) {
      fail_file(error, file.path(), false);
    }
    const MonoTime now = platform.monotonic_now();
    if (now >= deadline) {
      fail(error_text::kPermissionDenied, file.path() + std::string(kLockedTail));
    }
    // Output queued for the caller keeps leaving while the door waits here.
    platform.wait_feeding(std::min(now + retry, deadline), {});
    retry = std::min(retry * 2, kLongestLockRetryNanos);
  }
}

// Releases the lock of append_record on every way out.
class LockRelease {
 public:
  explicit LockRelease(const File& file) : file_(file) {}
  LockRelease(const LockRelease&) = delete;
  LockRelease& operator=(const LockRelease&) = delete;
  // A failure is left alone: closing the file releases the lock as well.
  ~LockRelease() { set_lock(file_, F_UNLCK); }

 private:
  const File& file_;
};

// Where an appended record begins, and the line end that must come first.
struct AppendPlace {
  std::uint64_t offset = 0;
  std::string_view line_end;
};

// Cuts the file at the first end-of-file mark among its last 128 bytes, so that
// an appended record follows the text instead of the mark, and tells what the
// text's last line lacks of its line end: nothing after an LF (or in an empty
// file), LF after a CR, else CR LF.
AppendPlace append_place(const File& file) {
  const std::uint64_t size = file.size();
  const std::uint64_t scan = std::min(size, kEndOfFileMarkScan);
  std::string tail = read_at(file, size - scan, static_cast<std::size_t>(scan));
  const std::uint64_t tail_start = size - tail.size();
  AppendPlace place{size, {}};
  const std::size_t mark = tail.find(static_cast<char>(26));
  if (mark != std::string::npos) {
    place.offset = tail_start + mark;
    if (::ftruncate(file.fd(), static_cast<off_t>(place.offset)) != 0) {
      fail_file(errno, file.path(), false);
    }
    tail.resize(mark);
    if (tail.empty() && place.offset > 0) {
      tail = read_at(file, place.offset - 1, 1);
    }
  }
  if (!tail.empty() && tail.back() != '\n') {
    place.line_end = tail.back() == '\r' ? std::string_view("\n") : std::string_view("\r\n");
  }
  return place;
}

}  // namespace

std::string map_path(std::string_view text) {
  std::string slashed(text);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');

  std::string result;
  bool looking = true;  // once a component is missing, nothing below it exists
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = slashed.find('/', start);
    std::string component =
        slashed.substr(start, slash == std::string::npos ? slash : slash - start);
    if (looking && !component.empty() && component != "." && component != "..") {
      const std::string here = result + component;
      if (!exists(here)) {
        const std::string parent = result.empty() ? "." : result;
        if (auto other = other_case_spelling(parent, component)) {
          component = *other;
        } else {
          looking = false;
        }
      }
    }
    result += component;
    if (slash == std::string::npos) {
      return result;
    }
    result += '/';
    start = slash + 1;
  }
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  close();
}

void File::close() {
  if (fd_ >= 0) {
    // Nothing is left to lose here: every write the door cares about has been
    // checked, and flushed where it matters, before the close.
    ::close(fd_);
    fd_ = -1;
  }
}

std::uint64_t File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    fail_file(errno, path_, false);
  }
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// statx, or -1 with the errno of the named failure point when it is enabled.
int confirming_statx(int dirfd, const char* path, int flags, struct statx* result,
                     const char* point) {
  if (const int injected = failure_at(point)) {
    errno = injected;
    return -1;
  }
  constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_NLINK;
  return ::statx(dirfd, path, flags, kWanted, result);
}

}  // namespace

bool File::replaced_at(const std::string& path) const {
  // Each answer comes from the file system itself, never from a network file
  // system client's cache of it (AT_STATX_FORCE_SYNC; a local file system has no
  // such cache and answers as stat does): the directory first, so that a rename
  // into it from another host is seen by the lookup of the path that follows,
  // then the path, then the open file.
  struct statx directory {};
  const std::string parent = directory_of(path);
  if (confirming_statx(AT_FDCWD, parent.c_str(), AT_STATX_FORCE_SYNC, &directory,
                       confirm_point::kPath) != 0) {
    fail_file(errno, path, true);
  }
  struct statx now {};
  if (confirming_statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, &now, confirm_point::kPath) !=
      0) {
    fail_file(errno, path, true);
  }
  struct statx open {};
  if (confirming_statx(fd_, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, &open,
                       confirm_point::kOpenFile) != 0) {
    // ESTALE: the server no longer has the file this descriptor was opened on:
    // another host removed it or renamed another file over it.
    if (errno == ESTALE) {
      return true;
    }
    fail_file(errno, path_, false);
  }
  // No link left: the file was removed, or renamed over, and is kept only for
  // whoever still has it open (a file server may still answer for it, but no
  // longer lock or write it).
  if (open.stx_nlink == 0) {
    return true;
  }
  return now.stx_dev_major != open.stx_dev_major || now.stx_dev_minor != open.stx_dev_minor ||
         now.stx_ino != open.stx_ino;
}

bool is_memory_device(const struct stat& st) {
  if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != kMemoryDeviceMajor) {
    return false;
  }
  const unsigned minor_number = minor(st.st_rdev);
  return std::find(std::begin(kMemoryDeviceMinors), std::end(kMemoryDeviceMinors), minor_number) !=
         std::end(kMemoryDeviceMinors);
}

bool is_usable_file(const struct stat& st, FileKinds kinds) {
  return S_ISREG(st.st_mode) ||
         (kinds == FileKinds::kRegularOrMemoryDevice && is_memory_device(st));
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

File open_for_reading(const std::string& path, FileKinds kinds) {
  return open_checked(path, O_RDONLY, kinds);
}

File open_for_update(const std::string& path, bool create) {
  return open_checked(path, O_RDWR | (create ? O_CREAT : 0), FileKinds::kRegularOrMemoryDevice);
}

File open_for_appending(const std::string& path) {
  return open_checked(path, O_RDWR | O_APPEND | O_CREAT, FileKinds::kRegularOrMemoryDevice);
}

std::string read_at(const File& file, std::uint64_t offset, std::size_t length) {
  std::string data(length, '\0');
  data.resize(read_at(file, offset, data.data(), length));
  return data;
}

std::size_t read_at(const File& file, std::uint64_t offset, char* data, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n =
        ::pread(file.fd(), data + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      fail_file(errno, file.path(), false);
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void write_at(const File& file, std::uint64_t offset, std::string_view data, const char* point) {
  if (const int injected = failure_at(point)) {
    fail_file(injected, file.path(), false);
  }
  const std::uint64_t before = file.size();
  // The bytes the write replaces, so that a write that stops part-way can put
  // them back instead of leaving a record half old and half new.
  const std::string replaced =
      offset < before
          ? read_at(file, offset,
                    static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), before - offset)))
          : std::string();
  ssize_t n = 0;
  do {
    n = ::pwrite(file.fd(), data.data(), data.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  const int error = n < 0 ? errno : 0;
  if (error != 0 || static_cast<std::size_t>(n) != data.size()) {
    // A short write changed the first n bytes: the old ones go back over the
    // part that lay inside the file (its blocks exist, so this needs no room),
    // and the part that went in past the old end is cut away.
    const std::size_t changed = std::min(replaced.size(), n > 0 ? static_cast<std::size_t>(n) : 0);
    if (changed > 0) {
      [[maybe_unused]] const ssize_t ignored =
          ::pwrite(file.fd(), replaced.data(), changed, static_cast<off_t>(offset));
    }
    if (offset + data.size() > before) {
      [[maybe_unused]] const int ignored = ::ftruncate(file.fd(), static_cast<off_t>(before));
    }
    if (error != 0) {
      fail_file(error, file.path(), false);
    }
    // A regular file takes less than asked only when the device has filled up.
    fail(error_text::kDiskFull, file.path());
  }
}

namespace {

// fsync of the file; gives 0 or the errno.
int flush_error(const File& file, const char* point) {
  const std::string sync_point = std::string(point) + "/fsync";
  if (const int injected = failure_at(sync_point.c_str())) {
    return injected;
  }
  int result = 0;
  do {
    result = ::fsync(file.fd());
  } while (result != 0 && errno == EINTR);
  // EINVAL: a special file that keeps nothing to flush.
  return result != 0 && errno != EINVAL ? errno : 0;
}

}  // namespace

void sync_file(const File& file, const char* point) {
  if (const int error = flush_error(file, point)) {
    fail_file(error, file.path(), false);
  }
}

void lock_for_reading(Platform& platform, const File& file) {
  const MonoTime deadline = platform.monotonic_now() + kLockWaitNanos;
  // Past the turnstile only while no writer waits; the records' lock leaves the
  // turnstile free for the next writer.
  wait_for_lock(platform, file, F_RDLCK, kTurnstileOffset, 1, deadline);
  if (const int error = set_lock(file, F_UNLCK, kTurnstileOffset, 1)) {
    fail_file(error, file.path(), false);
  }
  wait_for_lock(platform, file, F_RDLCK, 0, kTurnstileOffset, deadline);
}

void lock_for_writing(Platform& platform, const File& file) {
  const MonoTime deadline = platform.monotonic_now() + kLockWaitNanos;
  wait_for_lock(platform, file, F_WRLCK, kTurnstileOffset, 1, deadline);
  try {
    wait_for_lock(platform, file, F_WRLCK, 0, kTurnstileOffset, deadline);
  } catch (...) {
    set_lock(file, F_UNLCK, kTurnstileOffset, 1);
    throw;
  }
}

void unlock_shared_file(const File& file) {
  if (const int error = set_lock(file, F_UNLCK)) {
    fail_file(error, file.path(), false);
  }
}

void lock_range(Platform& platform, const File& file, std::uint64_t offset, std::uint64_t length) {
  wait_for_lock(platform, file, F_WRLCK, offset, length, platform.monotonic_now() + kLockWaitNanos);
}

void append_record(Platform& platform, const File& file, std::string_view record,
                   const char* point) {
  lock_for_writing(platform, file);
  const LockRelease release(file);
  // A failure ends the run with its own error, which a signal that came
  // meanwhile does not replace.
  SignalHold signals(platform);
  const AppendPlace place = append_place(file);
  std::string joined;
  if (!place.line_end.empty()) {
    joined.reserve(place.line_end.size() + record.size());
    joined.append(place.line_end).append(record);
  }
  const std::string_view data = joined.empty() ? record : std::string_view(joined);
  int error = failure_at(point);
  ssize_t n = 0;
  if (error == 0) {
    // One write of the whole record, with the line end it needs before it: with
    // O_APPEND it lands at the end in one piece.
    do {
      n = ::write(file.fd(), data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
  }
  if (error == 0 && static_cast<std::size_t>(n) == data.size()) {
    // Flushed before the lock goes: on a network file system a write reaches
    // the server only at the flush, and a failure there (a full disk) would
    // otherwise come back at some later call, after the caller was told more.
    error = flush_error(file, point);
    if (error == 0) {
      signals.release();
      return;
    }
  }
  // Take back whatever part of the record got in; the file's own failure is
  // the one reported, and a flush that failed is reported as the write.
  [[maybe_unused]] const int ignored = ::ftruncate(file.fd(), static_cast<off_t>(place.offset));
  if (error != 0) {
    fail_file(error, file.path(), false);
  }
  fail(error_text::kDiskFull, file.path());
}

}  // namespace tolvane
