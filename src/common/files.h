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
  // as by a rename over it, here or on another host). A path that names nothing
  // ends the run as opening it would ("File not found", "Path not found"). The
  // answer comes from the file system itself, past a network file system
  // client's cache; an open file with no link left, or one its server no longer
  // knows (ESTALE), counts as replaced.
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

// Whether `path` names a directory (a link to one too).
bool is_directory(const std::string& path);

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

// The failure points of File::replaced_at's lookups, which the fault tests fail
// with ESTALE as a file server answers for a file it no longer has: kPath for
// the lookups of the directory and of the path, kOpenFile for the open file.
namespace confirm_point {
inline constexpr const char* kPath = "tolvane/confirm/path";
inline constexpr const char* kOpenFile = "tolvane/confirm/open-file";
}  // namespace confirm_point

// Writes all of `data` at `offset` in one positioned write, checked for a short
// write. Failures are fatal ("Disk full" for ENOSPC or a short write), naming the
// file. A write that stops part-way leaves nothing of itself: the bytes it
// replaced are put back, and the part past the old end is cut away.
void write_at(const File& file, std::uint64_t offset, std::string_view data, const char* point);
// Flushes the file to stable storage (fsync); failures are fatal.
void sync_file(const File& file, const char* point);

// ---- Locks -------------------------------------------------------------------
//
// The activity log and the verified-numbers list are shared by every node of the
// BBS and by the sysop's tools. They are locked with POSIX record locks (fcntl)
// on the file itself, never with flock or a lock file beside it, so the rule
// holds across hosts on NFS too. Two ranges of the file are locked:
//   - the records, bytes 0 up to kTurnstileOffset: a reader holds them shared
//     for its whole read, a writer exclusively for its write;
//   - the turnstile, the one byte at kTurnstileOffset, far beyond any record: a
//     writer takes it exclusively before it waits for the records and keeps it
//     until its write is done; a reader takes it shared and drops it again
//     before it waits for the records, which the turnstile lies outside of.
// A writer waiting for the readers already inside so holds every later reader at
// the turnstile: readers that come after it never overtake it, however many
// there are, and writers pass the turnstile one at a time.
//
// Every wait asks for its lock without blocking and, while another process holds
// it, asks again after a short back-off (from 50 microseconds, doubling up to 2
// ms) on the platform's clock, so that a lock let go is taken at once and a wait
// never outlasts its 10 seconds, on a local disk as over NFS, where a blocked
// request may be answered only when the server next polls. A lock not granted
// within 10 seconds is "Permission denied", naming the file and the cause.

// Where the turnstile byte lies: beyond the end of any file the door keeps, and
// within the 63-bit offsets of every lock protocol.
inline constexpr std::uint64_t kTurnstileOffset = std::uint64_t{1} << 62;
// The subject's tail of a lock not granted in time.
inline constexpr std::string_view kLockedTail = " (locked by another program for 10 s)";

// A reader's lock of a shared file: the turnstile taken and dropped, then the
// records shared, within 10 seconds in all.
void lock_for_reading(Platform& platform, const File& file);
// A writer's lock of a shared file: the turnstile, then the records, both
// exclusive, within 10 seconds in all. Not granted, the turnstile is let go.
void lock_for_writing(Platform& platform, const File& file);
// Lets go of the shared file's locks, the records and the turnstile.
void unlock_shared_file(const File& file);

// Takes an exclusive POSIX record lock on `length` bytes from `offset` (a record
// of a file shared by record), waiting up to 10 seconds as above. The lock lasts
// until it is released or any descriptor of the file is closed.
void lock_range(Platform& platform, const File& file, std::uint64_t offset, std::uint64_t length);

// How far back from the end of a file append_record looks for an end-of-file
// mark: a mark among the last this many bytes is written over by the next record.
inline constexpr std::uint64_t kEndOfFileMarkScan = 128;

// Appends one record (a log entry, a verified-numbers line) to a text file opened
// for appending, under the writer's lock: when one of the file's last 128 bytes
// is the end-of-file mark (26), the file is first cut at the first such mark, so
// the record begins where the mark was; otherwise it begins at the end. A last
// line without its line end (a file edited by hand) gets one first, in the same
// write as the record, so that the record is a line of its own and the last line
// stays as it was: CR LF, or LF alone after a CR. Signals are held while the
// record is written. A failed or short write is cut back, so no partial record
// is left, and is fatal. The file is flushed to stable storage (fsync) before the
// lock is released: a flush that fails is cut back and fatal as a failed write
// is, so a full disk on a file server shows at the record that could not be
// written.
void append_record(Platform& platform, const File& file, std::string_view record,
                   const char* point);

}  // namespace tolvane
