// Plain files as the door opens, reads, writes and locks them.
//
// Every path the door opens is mapped first (`map_path`): backslashes become
// slashes, and a component that is missing as written but present in another
// letter case is used in that case. Errors become FatalError with the texts the
// sysop sees ("File not found", "Disk full", ...), naming the file. Every write
// the door makes goes through `write_at` / `append_record`, which carry the named
// failure points used by the fault tests.
//
// No open ever waits: a FIFO without a writer, or a terminal waiting for carrier,
// would hold the door in open() with its signals blocked. Every file is opened
// with O_NONBLOCK (cleared once it is open) and its kind checked; a file of a kind
// the door does not use is "Path/File access error", naming it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

class Platform;

// Backslashes to slashes, then the letter-case lookup of each component: the
// exact spelling wins; else the first other-case spelling in byte order; a
// component with neither (a file to be created) keeps its name.
std::string map_path(std::string_view text);
// The directory part of a path ("." when it has none).
std::string directory_of(const std::string& path);

// An open file descriptor with the path it was opened as; closed on destruction.
class File {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  void close();
  // Size in bytes (fstat).
  std::uint64_t size() const;
  // Whether `path` now names another file than the open one (it was replaced,
  // as by a rename over it). A path that names nothing ends the run as opening
  // it would ("File not found", "Path not found").
  bool replaced_at(const std::string& path) const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Whether the file is one of the memory devices /dev/null, /dev/zero, /dev/full,
// /dev/random and /dev/urandom, told by its device number, whatever name it is
// reached by. Opening, reading or writing one never waits and touches nothing
// else. Every other device (a terminal, /dev/mem, /dev/port, /dev/kmsg, ...) is
// refused wherever the door expects a file.
bool is_memory_device(const struct stat& st);

// The kinds of file an open takes.
enum class FileKinds {
  kRegularOnly,            // a text file read to its end: /dev/zero has none
  kRegularOrMemoryDevice,  // a file written, or read in fixed-size records
};

// Whether a file of this kind may be opened as `kinds` says.
bool is_usable_file(const struct stat& st, FileKinds kinds);

// Opens an existing file for reading: a regular file only, unless `kinds` says
// otherwise. The door reads its configuration, the door directory's files and
// the door-information file so.
File open_for_reading(const std::string& path, FileKinds kinds = FileKinds::kRegularOnly);
// Opens a file for reading and writing; creates it (mode 0660 less the umask)
// when `create` is set and it does not exist. A regular file or a memory device.
File open_for_update(const std::string& path, bool create);

// Opens a text file for appending (O_APPEND), creating it (mode 0660 less the
// umask) when it does not exist. A regular file or a memory device. Used for the
// activity log and the verified-numbers list.
File open_for_appending(const std::string& path);

// Reads up to `length` bytes at `offset`; fewer at the end of the file.
std::string read_at(const File& file, std::uint64_t offset, std::size_t length);
// The same into the caller's `data`, which nothing else writes; gives the count.
std::size_t read_at(const File& file, std::uint64_t offset, char* data, std::size_t length);

// The failure-point name of each kind of write, so that the fault tests can fail
// one kind by name (a build with libfiu enables them with fiu-run). The fsync of
// each kind has the point "<name>/fsync".
namespace write_point {
inline constexpr const char* kLog = "tolvane/write/log";
inline constexpr const char* kVerifiedList = "tolvane/write/verified-list";
inline constexpr const char* kUserRecord = "tolvane/write/user-record";
inline constexpr const char* kDoorInfo = "tolvane/write/door-info";
}  // namespace write_point

// Writes all of `data` at `offset` in one positioned write, checked for a short
// write. Failures are fatal ("Disk full" for ENOSPC or a short write), naming the
// file. A write that stops part-way leaves nothing of itself: the bytes it
// replaced are put back, and the part past the old end is cut away.
void write_at(const File& file, std::uint64_t offset, std::string_view data, const char* point);
// Flushes the file to stable storage (fsync); failures are fatal.
void sync_file(const File& file, const char* point);

// Takes a POSIX record lock on the whole file, waiting up to 10 seconds on the
// platform's clock ("Permission denied" when it is not granted).
void lock_whole_file(Platform& platform, const File& file, bool exclusive);
// The same for `length` bytes from `offset` (a record of a file shared by record).
// The lock lasts until it is released or any descriptor of the file is closed.
void lock_range(Platform& platform, const File& file, std::uint64_t offset, std::uint64_t length,
                bool exclusive);
void unlock_whole_file(const File& file);

// How far back from the end of a file append_record looks for an end-of-file
// mark: a mark among the last this many bytes is written over by the next record.
inline constexpr std::uint64_t kEndOfFileMarkScan = 128;

// Appends one record (a log entry, a verified-numbers line) to a text file opened
// for appending, under the exclusive lock: when one of the file's last 128 bytes
// is the end-of-file mark (26), the file is first cut at the first such mark, so
// the record begins where the mark was; otherwise it begins at the end. Signals
// are held while the record is written. A failed or short write is cut back, so
// no partial record is left, and is fatal. With `sync`, the file is flushed to
// stable storage before the lock is released.
void append_record(Platform& platform, const File& file, std::string_view record, const char* point,
                   bool sync);

}  // namespace tolvane
