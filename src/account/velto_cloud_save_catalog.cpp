/*
 * Answers cloud save questions from one static table, finding the row by an exact match on the
 * game key. The list lookups return copies, and an unknown key gives empty lists.
 * prepare_network_restore() uses the same table to stop a game's network before a restore.
 */
#include "account/velto_cloud_save_catalog.h"

#include <array>

namespace fernhop {
namespace {

struct CatalogRow {
  std::string_view game_key;
  std::vector<std::string> files;
  std::vector<std::string> backups;
  std::vector<std::string> profile_nodes;
  std::vector<std::string> network;
};

const std::vector<CatalogRow>& rows() {
  // Built on first use and kept for the life of the program, so the row pointers from row_for()
  // stay valid.
  static const std::vector<CatalogRow> table = {
      {"fernhop", {"fernhop_local.cfg"}, {}, {}, {}},
  };
  return table;
}

const CatalogRow* row_for(std::string_view game_key) {
  for (const CatalogRow& row : rows())
    if (row.game_key == game_key) return &row;
  return nullptr;
}

}  // namespace

std::vector<std::string> VeltoCloudSaveCatalog::files_for(std::string_view game_key) {
  const CatalogRow* row = row_for(game_key);
  return row ? row->files : std::vector<std::string>{};
}

std::vector<std::string> VeltoCloudSaveCatalog::backup_paths_for(std::string_view game_key) {
  const CatalogRow* row = row_for(game_key);
  return row ? row->backups : std::vector<std::string>{};
}

std::vector<std::string> VeltoCloudSaveCatalog::profile_nodes_for(std::string_view game_key) {
  const CatalogRow* row = row_for(game_key);
  return row ? row->profile_nodes : std::vector<std::string>{};
}

std::vector<std::string> VeltoCloudSaveCatalog::network_for(std::string_view game_key) {
  const CatalogRow* row = row_for(game_key);
  return row ? row->network : std::vector<std::string>{};
}

void VeltoCloudSaveCatalog::prepare_network_restore(const VeltoNetworkRestorePort& port,
                                                    std::string_view game_key) {
  if (port.leave_room) port.leave_room();
  const std::vector<std::string> network = network_for(game_key);
  // The pair is node name, then operation. For "fernhop" the list is empty, so leaving the room is
  // the whole of the work.
  if (network.size() == 2 && port.call_network) port.call_network(network[0], network[1]);
}

}  // namespace fernhop
