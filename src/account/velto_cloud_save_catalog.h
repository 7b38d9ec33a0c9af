// VeltoCloudSaveCatalog: which files the cloud save keeps for a game, which
// extra files it preserves and clears on a restore, which profiles reload
// after one, and how a game's network is stopped before the files change.
// Static tables keyed by game key; an unknown key has no rows.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fernhop {

// What the running game offers to stop its network before a restore. Each
// hook may be empty (nothing of that kind is running).
struct VeltoNetworkRestorePort {
  // A managed room session, when one exists: leave it.
  std::function<void()> leave_room;
  // Named network nodes at the root and their stop operations.
  std::function<bool(const std::string& node, const std::string& operation)> call_network;
};

class VeltoCloudSaveCatalog {
 public:
  static std::vector<std::string> files_for(std::string_view game_key);
  static std::vector<std::string> backup_paths_for(std::string_view game_key);
  static std::vector<std::string> profile_nodes_for(std::string_view game_key);
  // A pair of node name and stop operation, or empty for none.
  static std::vector<std::string> network_for(std::string_view game_key);
  // Called just before the save files are replaced.
  static void prepare_network_restore(const VeltoNetworkRestorePort& port,
                                      std::string_view game_key);
};

}  // namespace fernhop
