// Tests of the board's files on their mounts: the mount table read as the
// kernel writes it, locking turned off on an NFS mount, the NFSv4 identity.
#include "mount_checks.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvane::check {
namespace {

using test_support::TempDir;

// Writes one line of the table with a single optional field before the dash. The mount's own
// options are fixed at "rw,relatime", so they lead the options of every parsed line; a space in
// `mount_point` must come already escaped.
std::string line(const std::string& mount_point, const std::string& type,
                 const std::string& super_options) {
  return "36 25 0:51 / " + mount_point + " rw,relatime shared:7 - " + type +
         " fileserver:/srv/bbs " + super_options + "\n";
}

TEST(MountOf, TheLongestMountPointHoldingTheDirectoryAndTheLastOverIt) {
  // /bbs is mounted twice, and the later nfs line must win over ext4. The doubled backslash puts
  // the four characters \040 into the table, as the kernel would.
  const std::string table = line("/", "ext4", "rw") + line("/bbs", "ext4", "rw") +
                            line("/bbs", "nfs", "rw,vers=3") + line("/bbs2", "nfs4", "rw") +
                            line("/my\\040board", "nfs4", "rw,vers=4.2");
  EXPECT_EQ(mount_of(table, "/bbs/door")->type, "nfs");  // /bbs2 does not hold it
  // The mount's options and the super block's are joined with a comma, so rw stands twice.
  EXPECT_EQ(mount_of(table, "/bbs")->options, "rw,relatime,rw,vers=3");
  EXPECT_EQ(mount_of(table, "/bbs2/x")->type, "nfs4");
  // No mount point but "/" begins this path: /bbs inside it does not count.
  EXPECT_EQ(mount_of(table, "/home/bbs")->mount_point, "/");
  EXPECT_EQ(mount_of(table, "/my board/door")->mount_point, "/my board");
  // With no lines there is not even a root mount to fall back on.
  EXPECT_FALSE(mount_of("", "/bbs"));
}

// The slash belongs to the uniquifier, so an empty one must leave no stray slash before the host
// name.
TEST(ClientIdentity, AsTheLinuxClientNamesItself) {
  EXPECT_EQ(client_identity({"node-a", ""}, "2"), "Linux NFSv4.2 node-a");
  EXPECT_EQ(client_identity({"node-a", "6f1c"}, "1"), "Linux NFSv4.1 6f1c/node-a");
}

// Every message for the board's files on a mount of `type` with `options`.
std::vector<std::string> messages(const std::string& type, const std::string& options) {
  TempDir dir;
  // The check resolves each file's directory before it looks in the table, so the table must hold
  // the resolved path too. With a temporary directory behind a symbolic link the unresolved one
  // would match only "/".
  char real[PATH_MAX];
  EXPECT_NE(::realpath(dir.path().c_str(), real), nullptr);
  const std::string table = line("/", "ext4", "rw") + line(real, type, options);
  std::vector<std::string> out;
  CheckReport report([&](const Diagnostic& d) { out.push_back(d.text()); });
  // Two files on one mount: one message for the mount.
  check_network_mounts({{dir.at("users"), "the host user file"}, {dir.at("log"), "the log"}}, table,
                       {"node-a", ""}, report);
  // The messages begin with the path as it was given, not the resolved one. Cutting off the
  // directory leaves "/users: ...", the same on each run.
  for (std::string& text : out)
    text = text.substr(dir.path().size());
  return out;
}

TEST(NetworkMounts, LocksOffOnNfsAreAnErrorAndAV4MountGetsTheIdentity) {
  const std::string v3 = "rw,vers=3,rsize=131072,hard,proto=tcp,timeo=600,sec=sys";
  const std::string v4 = "rw,vers=4.2,rsize=131072,hard,proto=tcp,timeo=600,sec=sys";
  const std::string note =
      "/users: note: the host user file is on the NFSv4 mount MOUNT; this host's NFSv4 "
      "client identity is \"Linux NFSv4.2 node-a\": every host sharing the board needs its "
      "own (a host name or nfs4_unique_id of its own)";
  // The option is named twice in the message, as the cause and in the fix.
  const auto error = [](const std::string& option) {
    return "/users: error: the host user file is on the NFS mount MOUNT with " + option +
           ": each host's locks are its own there, and two hosts would write it at once; "
           "fix: mount it without " +
           option + ", with the file server's lock manager";
  };
  // The rows cover v3 and v4 with locking on and off, and local file systems. The third row has
  // two options that turn locking off and expects only nolock; the ext4 row shows that nolock
  // means nothing off NFS.
  const struct {
    std::string type;
    std::string options;
    std::vector<std::string> expected;
  } cases[] = {
      {"nfs", v3 + ",local_lock=none", {}},
      {"nfs4", v4 + ",local_lock=none", {note}},
      {"nfs", v3 + ",nolock,local_lock=all", {error("nolock")}},
      {"nfs", v3 + ",local_lock=posix", {error("local_lock=posix")}},
      {"nfs4", v4 + ",local_lock=all", {error("local_lock=all"), note}},
      {"ext4", "rw,nolock", {}},
      {"tmpfs", "rw", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.options);
    std::vector<std::string> got = messages(c.type, c.options);
    // " mount " is seven characters, so the path starts at `at` + 7. It ends at a space in the
    // error (" with ...") and at a semicolon in the note, and that stretch becomes MOUNT.
    for (std::string& text : got) {
      // The mount point is the temporary directory.
      const std::size_t at = text.find(" mount /");
      if (at != std::string::npos)
        text.replace(at + 7, text.find_first_of(" ;", at + 7) - at - 7, "MOUNT");
    }
    // The order counts: for a v4 mount without shared locks the error comes before the note.
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace tolvane::check
