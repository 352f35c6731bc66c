// Files in more than one role: two of one configuration's files that are one
// file where the door writes either, and what two nodes checked together must
// not share (a port's device, a door-information file).
//
// Files are the same when stat gives one device and inode; a file that does not
// exist yet is the same as another of the same path. The memory devices are
// never counted: the door may read and write /dev/null in any role.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "access_checks.h"
#include "door/door_config.h"

namespace tolvane::check {

// Reports each pair of the configuration's files (the configuration itself,
// lines 4, 8 and 9, the six files of the door directory) that are one file
// while the door writes at least one of the two, naming both lines and roles.
void check_roles(const DoorConfig& config, CheckContext& ctx);

// A file as the comparison knows it: its device and inode when it exists, else
// its path.
struct FileIdentity {
  std::string path;
  std::optional<std::pair<dev_t, ino_t>> inode;
  bool same_as(const FileIdentity& other) const;
};

// What one node uses that no other node may: the devices its port links lead to
// and its door-information file.
struct NodeUse {
  std::string config;
  struct Port {
    std::string link;  // com1 or com2 beside the configuration
    dev_t device = 0;
  };
  std::vector<Port> ports;
  std::optional<FileIdentity> door_info;
};

// The node's use, from its configuration (`ports`: the ports its line 2 opens
// or hangs up, with their link paths).
NodeUse node_use(const DoorConfig& config, const std::vector<std::pair<int, std::string>>& ports,
                 const DoorPaths& paths);

// Reports what `node` shares with a node checked before it: one port device
// (nodes cannot share a line), one door-information file (each node's door
// would read the other's caller). Sharing the log, zelkver or the user file is
// what the door's locks are for, and gets no message.
void check_shared(const NodeUse& node, const std::vector<NodeUse>& earlier, CheckReport& report);

}  // namespace tolvane::check
