// Files on a real file system: path mapping, positioned reads and writes, the
// appending of records under the lock, and the failures the sysop is shown.
#include "common/files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "common/failure_points.h"
#include "common/fatal_error.h"
#include "sim/sim_platform.h"
#include "support/child_process.h"
#include "support/pty.h"
#include "support/temp_dir.h"
#include "support/thrown_error.h"

#ifdef TOLVANE_FIU
#include <fiu-control.h>
#endif

namespace tolvane {
namespace {

using namespace std::string_literals;
using test_support::error_line;
using test_support::in_child_process;
using test_support::LockHolder;
using test_support::TempDir;
using test_support::UmaskScope;

// ---- map_path ----------------------------------------------------------------

class CurrentDirectory {
 public:
  // The initializer reads the old directory before the body changes it. The working directory
  // belongs to the whole process, so without the way back in the destructor later tests would
  // resolve relative paths from here.
  explicit CurrentDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDirectory() { std::filesystem::current_path(old_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path old_;
};

TEST(MapPath, BackslashesAndLetterCase) {
  TempDir dir;
  dir.write("DOOR/ZELKTEXT", "");
  // These three spellings can only stand side by side on a case-sensitive file system. A request
  // for "wElcome" equals none of them and takes "WELCOME": in byte order 'W' comes before 'w', and
  // 'E' before 'e'.
  dir.write("DOOR/welcome", "");
  dir.write("DOOR/Welcome", "");
  dir.write("DOOR/WELCOME", "");
  // Neither spelling equals the requested "zelkal", so byte order decides again: 'Z' (0x5A) comes
  // before 'z' (0x7A).
  dir.write("DOOR/Zelkal", "");
  dir.write("DOOR/zELKAL", "");
  const std::string& r = dir.path();
  const struct {
    std::string text;
    std::string mapped;
  } cases[] = {
      {r + "\\door\\zelktext", r + "/DOOR/ZELKTEXT"},
      {r + "/Door/ZelkText", r + "/DOOR/ZELKTEXT"},
      {r + "/door/welcome", r + "/DOOR/welcome"},  // the exact spelling wins
      {r + "/door/Welcome", r + "/DOOR/Welcome"},
      {r + "/door/wElcome", r + "/DOOR/WELCOME"},  // first other spelling in byte order
      {r + "/door/zelkal", r + "/DOOR/Zelkal"},
      {r + "/door/zelkver", r + "/DOOR/zelkver"},  // to be created: kept as written
      {r + "/nodir/sub/File", r + "/nodir/sub/File"},
      {r + "\\door\\", r + "/DOOR/"},
      {r + "/./door/../door/zelktext", r + "/./DOOR/../DOOR/ZELKTEXT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_path(c.text), c.mapped) << c.text;
  }

  // Relative paths are looked up from the working directory. Being declared after `dir`, this
  // object is destroyed first, so the process has left the directory before `dir` goes.
  const CurrentDirectory here(r);
  EXPECT_EQ(map_path("door\\zelktext"), "DOOR/ZELKTEXT");
  // Nothing here is called "C:", so there is no directory in which to look up the rest: "door"
  // stays in lower case although DOOR exists in the working directory.
  EXPECT_EQ(map_path("C:\\door\\zelktext"), "C:/door/zelktext");  // a drive is no directory
}

TEST(DirectoryOf, DirectoryPartOfAPath) {
  // The edge cases are a bare name, which lies in ".", a name directly under the root, which keeps
  // the root's slash instead of becoming empty, and a trailing slash, where all before it is the
  // directory.
  const struct {
    const char* path;
    const char* dir;
  } cases[] = {{"/a/b/c", "/a/b"}, {"a/b", "a"}, {"b", "."}, {"/b", "/"}, {"a/", "a"}};
  for (const auto& c : cases) {
    EXPECT_EQ(directory_of(c.path), c.dir) << c.path;
  }
}

// ---- reads and positioned writes --------------------------------------------

TEST(Files, ReadAtGivesFewerBytesAtTheEndAndWriteAtExtends) {
  TempDir dir;
  const std::string path = dir.write("users", "0123456789");
  const File file = open_for_update(path, false);
  EXPECT_EQ(read_at(file, 4, 3), "456");
  // Only offsets 8 and 9 exist in the ten-byte file, so two of the five bytes come back. A start
  // wholly past the end gives an empty string and no error.
  EXPECT_EQ(read_at(file, 8, 5), "89");
  EXPECT_EQ(read_at(file, 20, 5), "");
  // The write starts two bytes past the old end. Offsets 10 and 11 become a gap that reads as zero
  // bytes, and the size grows to 12 + 2 = 14.
  write_at(file, 12, "ab", write_point::kUserRecord);
  sync_file(file, write_point::kUserRecord);
  // The `s` suffix keeps the length of the literal; as a plain C string the expected text would
  // end at the first of its zero bytes.
  EXPECT_EQ(TempDir::read(path), "0123456789\0\0ab"s);
  EXPECT_EQ(file.size(), 14u);
}

TEST(Files, CreatedFilesGetMode0660LessTheUmask) {
  TempDir dir;
  {
    // With no umask bits set, the mode passed to open() shows unchanged. The scope ends before the
    // modes are read, so the umask is changed only while the files are created.
    const UmaskScope mask(0);
    // The returned File is a temporary, closed again at the end of the statement; only the file it
    // created matters here.
    open_for_appending(dir.at("log"));
    open_for_update(dir.at("users"), true);
  }
  EXPECT_EQ(TempDir::mode(dir.at("log")), 0660u);
  EXPECT_EQ(TempDir::mode(dir.at("users")), 0660u);
  {
    // 0660 with the bits of 027 taken away is 0640: the group loses write, and the others had
    // nothing to lose.
    const UmaskScope mask(027);
    open_for_appending(dir.at("log2"));
  }
  EXPECT_EQ(TempDir::mode(dir.at("log2")), 0640u);
  // Without `create` a missing file is an error, and the message carries the path as it was
  // passed.
  EXPECT_EQ(error_line([&] { open_for_update(dir.at("missing"), false); }),
            "Tolvane: File not found: " + dir.at("missing"));
}

// ---- the kinds of file an open takes ---------------------------------------------

// A Unix socket bound at `path` (the file stays until the directory goes).
void bind_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most one byte less than the array is copied into the zeroed address, so the path always
  // ends in a zero byte.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // It is bind() that makes the socket's file. A failure throws, so that a test cannot go on with
  // a path that names nothing.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind a socket at " + path);
  }
  ::close(fd);
}

// Each way the door opens a file; gives the console line of its failure ("" when
// it opened), and whether the file it gave back still waits in reads and writes.
struct Opening {
  const char* name;
  // Takes the path alone, so that openings with different parameters can run through one loop; the
  // flags are fixed in the table's lambdas.
  std::function<File(const std::string&)> open;
};
// Updating appears with and without `create`, because a path that exists must be judged by its
// kind in both cases.
const Opening kOpenings[] = {
    {"reading", [](const std::string& p) { return open_for_reading(p); }},
    {"update", [](const std::string& p) { return open_for_update(p, false); }},
    {"update, creating", [](const std::string& p) { return open_for_update(p, true); }},
    {"appending", [](const std::string& p) { return open_for_appending(p); }},
};

// Every opening of every path, in a child process that an open waiting for ever
// cannot hold past 5 seconds (SIGALRM ends it, and its lines never come back).
// One line per pair: "<opening> <path>: <console line or "opened">".
std::string open_each(const std::vector<std::string>& paths) {
  return in_child_process([&] {
    ::alarm(5);
    std::string lines;
    // Openings outside, paths inside: expected_lines goes through them in the same order, and the
    // two texts are compared as a whole, so both loops must change together.
    for (const auto& opening : kOpenings) {
      for (const auto& path : paths) {
        std::string result = "opened";
        try {
          // The File lives only inside the try block, so each descriptor is closed before the next
          // opening begins.
          const File file = opening.open(path);
          // An open that succeeds must still have cleared the flag, or later reads and writes
          // could return at once with EAGAIN instead of waiting. The different text makes the
          // comparison fail and shows which opening left it on.
          if ((::fcntl(file.fd(), F_GETFL) & O_NONBLOCK) != 0) {
            result = "opened with O_NONBLOCK left on";
          }
        } catch (const FatalError& e) {
          result = e.console_line();
        }
        lines += std::string(opening.name) + " " + path + ": " + result + "\n";
      }
    }
    return lines;
  });
}

// Builds the text open_each should give, with `result` supplying the part after the colon for each
// pair. Comparing whole texts shows all the pairs that differ in one failure, and an empty answer
// from a killed child cannot match.
std::string expected_lines(
    const std::vector<std::string>& paths,
    const std::function<std::string(const Opening&, const std::string&)>& result) {
  std::string lines;
  for (const auto& opening : kOpenings) {
    for (const auto& path : paths) {
      lines += std::string(opening.name) + " " + path + ": " + result(opening, path) + "\n";
    }
  }
  return lines;
}

TEST(OpenKinds, FifoSocketTerminalAndDirectoryAreRefusedAtOnceNamingThePath) {
  TempDir dir;
  const std::string fifo = dir.at("welcome");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0660), 0);
  const std::string fifo_link = dir.at("zelkal");
  // The link shows that the kind is taken from the file it leads to, while the message names the
  // link that was asked for.
  ASSERT_EQ(::symlink(fifo.c_str(), fifo_link.c_str()), 0);
  const std::string socket = dir.at("zelknal");
  bind_socket(socket);
  const std::string directory = dir.make_dir("zelktext");
  // The terminal object stays alive until the end of the test, so its slave path still names a
  // terminal when the child opens it.
  const test_support::Pty terminal;
  const std::string terminal_link = dir.at("tolvane.log");
  ASSERT_EQ(::symlink(terminal.slave_path.c_str(), terminal_link.c_str()), 0);
  const std::vector<std::string> paths = {fifo,      fifo_link,           socket,
                                          directory, terminal.slave_path, terminal_link};
  EXPECT_EQ(open_each(paths), expected_lines(paths, [](const Opening&, const std::string& p) {
              return "Tolvane: Path/File access error: " + p;
            }));
}

TEST(OpenKinds, MemoryDevicesAreTakenWhereTheDoorWritesOnly) {
  TempDir dir;
  const std::string null_link = dir.at("tolvane.log");
  ASSERT_EQ(::symlink("/dev/null", null_link.c_str()), 0);
  // The regular file is the control: each opening must take it, reading included, so a refusal of
  // the devices cannot come from refusing everything.
  const std::string plain = dir.write("users", "records");
  const std::vector<std::string> paths = {"/dev/null",    "/dev/zero", "/dev/full", "/dev/random",
                                          "/dev/urandom", null_link,   plain};
  EXPECT_EQ(open_each(paths),
            expected_lines(paths, [&](const Opening& opening, const std::string& p) {
              // A text file is read to its end, and /dev/zero has none.
              const bool refused = std::string(opening.name) == "reading" && p != plain;
              // For example "/dev/null" is refused by "reading", whose default is regular files
              // only, and opened by the other three. The link to it gets the same answers under
              // its own name.
              return refused ? "Tolvane: Path/File access error: " + p : std::string("opened");
            }));
}

TEST(OpenKinds, OtherMemoryDriverDevicesAreRefusedWhateverTheirName) {
  // Nodes of /dev/mem (1:1), /dev/port (1:4) and /dev/kmsg (1:11) under the
  // names of harmless devices: the device number decides. They are never opened.
  TempDir dir;
  std::vector<std::string> paths;
  for (const auto& [name, minor_number] :
       {std::pair{"null", 1u}, std::pair{"zero", 4u}, std::pair{"full", 11u}}) {
    const std::string path = dir.at(name);
    // Making device nodes takes a privilege that ordinary users lack. The macro returns from the
    // test, so no opening is tried with an incomplete list.
    if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, minor_number)) != 0) {
      GTEST_SKIP() << "cannot make device nodes here (mknod: " << std::strerror(errno) << ")";
    }
    paths.push_back(path);
  }
  EXPECT_EQ(open_each(paths), expected_lines(paths, [](const Opening&, const std::string& p) {
              return "Tolvane: Path/File access error: " + p;
            }));
}

// Runs `body` in a forked child whose files may grow to `limit` bytes only, so
// that a write crossing the limit comes out short as on a full disk.
std::string with_file_size_limit(rlim_t limit, const std::function<std::string()>& body) {
  // A child process is used because the limit and the ignored signal hold for a whole process and
  // would reach the other tests. By default SIGXFSZ ends the process; ignored, it leaves write()
  // to report the limit by a short count or an error.
  return in_child_process([&]() -> std::string {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    // The failure text is returned as the body's result, so a limit that could not be set fails
    // the caller's comparison instead of passing unnoticed.
    return ::setrlimit(RLIMIT_FSIZE, &rl) == 0 ? body() : "setrlimit failed";
  });
}

TEST(Files, ShortWriteIsDiskFullAndLeavesNoPartialRecord) {
  TempDir dir;
  const std::string old(100, 'o');
  const std::string users = dir.write("users", old);
  const std::string log = dir.write("log", old);
  const std::string lines = with_file_size_limit(110, [&] {
    const File user_file = open_for_update(users, false);
    const File log_file = open_for_appending(log);
    sim::SimPlatform platform;
    return error_line([&] { write_at(user_file, 100, std::string(20, 'n'), "t"); }) + "\n" +
           error_line([&] { append_record(platform, log_file, std::string(20, 'n'), "t"); });
  });
  EXPECT_EQ(lines, "Tolvane: Disk full: " + users + "\nTolvane: Disk full: " + log);
  EXPECT_EQ(TempDir::read(users), old);
  EXPECT_EQ(TempDir::read(log), old);
}

// ---- append_record ------------------------------------------------------------

TEST(AppendRecord, CreatesAndAppendsWholeRecords) {
  TempDir dir;
  sim::SimPlatform platform;
  const std::string path = dir.at("zelkver");
  {
    const File file = open_for_appending(path);
    append_record(platform, file, "212-555-1234\r\n", write_point::kVerifiedList);
    append_record(platform, file, "313-555-0000\r\n", write_point::kVerifiedList);
  }
  EXPECT_EQ(TempDir::read(path), "212-555-1234\r\n313-555-0000\r\n");
  EXPECT_EQ(platform.holds(), 0);
}

// The record begins at the first end-of-file mark among the last 128 bytes, or
// at the end; a last line without its line end (a file edited by hand) gets one
// first, so that the record is a line of its own.
TEST(AppendRecord, BeginsOverTheEndMarkOnALineOfItsOwn) {
  const std::string text = "JOHN SMITH\r\n212-555-1234\r\n";
  const std::string filler(200, 'f');
  const struct {
    std::string before;
    std::string after;
  } cases[] = {
      {"", "new\r\n"},
      {text, text + "new\r\n"},
      {text + "\x1a", text + "new\r\n"},
      {text + "\x1a\x1a\x1a", text + "new\r\n"},
      {text + "\x1a"
              "junk\x1a",
       text + "new\r\n"},
      {"\x1a", "new\r\n"},
      // The mark exactly 128 bytes before the end is among the last 128.
      {filler + "\x1a" + std::string(127, 'g'), filler + "\r\nnew\r\n"},
      // One byte earlier it is not: the record goes at the end.
      {filler + "\x1a" + std::string(128, 'g'),
       filler + "\x1a" + std::string(128, 'g') + "\r\nnew\r\n"},
      {"\x1a" + filler, "\x1a" + filler + "\r\nnew\r\n"},
      // A last line without its line end keeps its text; a CR gets its LF.
      {"\"212-555-0123\",\"ANN\",\"11-02-2026\"",
       "\"212-555-0123\",\"ANN\",\"11-02-2026\"\r\nnew\r\n"},
      {"212-555-0123,ANN,11-02-2026", "212-555-0123,ANN,11-02-2026\r\nnew\r\n"},
      {"last\r", "last\r\nnew\r\n"},
      {"last\n", "last\nnew\r\n"},
      {"last\x1a", "last\r\nnew\r\n"},
      {"last\r\x1a", "last\r\nnew\r\n"},
      {filler + "\x1a" + "\x1a", filler + "\r\nnew\r\n"},
  };
  TempDir dir;
  sim::SimPlatform platform;
  for (const auto& c : cases) {
    const std::string path = dir.write("log", c.before);
    const File file = open_for_appending(path);
    append_record(platform, file, "new\r\n", write_point::kLog);
    EXPECT_EQ(TempDir::read(path), c.after) << testing::PrintToString(c.before);
  }
}

TEST(AppendRecord, FullDeviceIsDiskFullNamingTheFile) {
  sim::SimPlatform platform;
  const File file = open_for_appending("/dev/full");
  EXPECT_EQ(error_line([&] { append_record(platform, file, "line\r\n", write_point::kLog); }),
            "Tolvane: Disk full: /dev/full");
  EXPECT_EQ(platform.holds(), 0);
}

TEST(AppendRecord, LockNotGrantedWithinTenSecondsIsPermissionDenied) {
  TempDir dir;
  const std::string path = dir.write("log", "old\r\n");
  const LockHolder holder(path, F_RDLCK);
  sim::SimPlatform platform;
  const File file = open_for_appending(path);
  lock_for_reading(platform, file);  // a shared lock is granted beside another
  unlock_shared_file(file);
  EXPECT_EQ(platform.now_seconds(), 0.0);

  EXPECT_EQ(error_line([&] { append_record(platform, file, "new\r\n", write_point::kLog); }),
            "Tolvane: Permission denied: " + path + " (locked by another program for 10 s)");
  EXPECT_GE(platform.now_seconds(), 10.0);
  EXPECT_LT(platform.now_seconds(), 10.1);
  EXPECT_EQ(TempDir::read(path), "old\r\n");
  EXPECT_EQ(platform.holds(), 0);
}

TEST(AppendRecord, WaitsForTheLockUntilTheOtherNodeLetsGo) {
  TempDir dir;
  const std::string path = dir.write("log", "old\r\n");
  LockHolder holder(path, F_WRLCK);
  sim::SimPlatform platform;
  platform.after(9.5, [&](sim::SimPlatform&) { holder.release(); });
  const File file = open_for_appending(path);
  append_record(platform, file, "new\r\n", write_point::kLog);
  EXPECT_GE(platform.now_seconds(), 9.5);
  EXPECT_LT(platform.now_seconds(), 9.6);
  EXPECT_EQ(TempDir::read(path), "old\r\nnew\r\n");

  // The lock has been given back: another process gets it at once.
  const LockHolder next(path, F_WRLCK);
}

// A writer waiting for a reader that is inside holds the readers that come after
// it at the turnstile, so that however many there are they never overtake it;
// it takes the lock within a back-off step of the reader's letting go.
TEST(AppendRecord, AWaitingWriterIsNotOvertakenByLaterReaders) {
  TempDir dir;
  const std::string path = dir.write("zelkver", "old\r\n");
  const auto turnstile = static_cast<off_t>(kTurnstileOffset);
  LockHolder inside(path, F_RDLCK, 0, turnstile);
  sim::SimPlatform platform;
  bool later_reader_passed = true;
  platform.after(1.0, [&](sim::SimPlatform&) {
    try {
      const LockHolder later(path, F_RDLCK, turnstile, 1);
    } catch (const std::runtime_error&) {
      later_reader_passed = false;
    }
  });
  platform.after(1.0, [&](sim::SimPlatform&) { inside.release(); });  // at 2 s
  const File file = open_for_appending(path);
  append_record(platform, file, "new\r\n", write_point::kVerifiedList);
  EXPECT_FALSE(later_reader_passed);
  EXPECT_GE(platform.now_seconds(), 2.0);
  EXPECT_LT(platform.now_seconds(), 2.01);
  EXPECT_EQ(TempDir::read(path), "old\r\nnew\r\n");
  const LockHolder next(path, F_WRLCK);  // both ranges let go
}

// A reader waits at the turnstile while a writer holds it, and then reads with
// the turnstile free: a writer coming next is not held up by it there.
TEST(LockForReading, WaitsWhileAWriterHoldsTheTurnstile) {
  TempDir dir;
  const std::string path = dir.write("zelkver", "old\r\n");
  const auto turnstile = static_cast<off_t>(kTurnstileOffset);
  LockHolder writer(path, F_WRLCK, turnstile, 1);
  sim::SimPlatform platform;
  platform.after(3.0, [&](sim::SimPlatform&) { writer.release(); });
  const File file = open_for_reading(path);
  lock_for_reading(platform, file);
  EXPECT_GE(platform.now_seconds(), 3.0);
  EXPECT_LT(platform.now_seconds(), 3.01);
  const LockHolder next_writer(path, F_WRLCK, turnstile, 1);
  EXPECT_THROW(LockHolder(path, F_WRLCK, 0, turnstile), std::runtime_error);
  unlock_shared_file(file);
}

// ---- named failure points -------------------------------------------------------

#ifdef TOLVANE_FIU
void* failinfo(int error) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(error));
}

TEST(FailurePoints, NamedWritesFailWithTheirErrno) {
  init_failure_points();
  TempDir dir;
  const std::string path = dir.write("log", "old\r\n");
  sim::SimPlatform platform;
  const File file = open_for_appending(path);
  const auto append = [&] {
    return error_line([&] { append_record(platform, file, "new\r\n", write_point::kLog); });
  };

  ASSERT_EQ(fiu_enable(write_point::kLog, 1, nullptr, 0), 0);
  EXPECT_EQ(append(), "Tolvane: Disk full: " + path);
  fiu_disable(write_point::kLog);
  ASSERT_EQ(fiu_enable(write_point::kLog, 1, failinfo(EIO), 0), 0);
  EXPECT_EQ(append(), "Tolvane: Path/File access error: " + path);
  fiu_disable(write_point::kLog);
  EXPECT_EQ(TempDir::read(path), "old\r\n");

  // A flush that fails is the write's failure: the record is cut back, and a
  // full disk that shows only at the flush (a file server's) is "Disk full".
  ASSERT_EQ(fiu_enable("tolvane/write/log/fsync", 1, failinfo(EIO), 0), 0);
  EXPECT_EQ(append(), "Tolvane: Path/File access error: " + path);
  fiu_disable("tolvane/write/log/fsync");
  ASSERT_EQ(fiu_enable("tolvane/write/log/fsync", 1, failinfo(ENOSPC), 0), 0);
  EXPECT_EQ(append(), "Tolvane: Disk full: " + path);
  fiu_disable("tolvane/write/log/fsync");
  EXPECT_EQ(TempDir::read(path), "old\r\n");
  // Another kind's point leaves the log alone.
  ASSERT_EQ(fiu_enable(write_point::kUserRecord, 1, nullptr, 0), 0);
  EXPECT_EQ(append(), "");
  fiu_disable(write_point::kUserRecord);
  EXPECT_EQ(platform.holds(), 0);
}
#else
TEST(FailurePoints, NamedWritesFailWithTheirErrno) {
  GTEST_SKIP() << "built without libfiu (Debian packages fiu-utils and libfiu-dev): the "
                  "failure points compile to nothing";
}
#endif

}  // namespace
}  // namespace tolvane
