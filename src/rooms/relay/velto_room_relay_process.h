// The room relay as a process: the server build of a game made with the rooms
// kit. Settings come from an optional JSON settings file and flags (flags
// win), the hosting service's values from the environment.
#pragma once

#include <string>
#include <vector>

#include "core/value.h"
#include "rooms/relay/velto_managed_environment.h"
#include "rooms/relay/velto_room_server.h"

namespace fernhop {

struct RoomRelayCommandLine {
  Dict project;           // "velto/online/..." and "application/version"
  VeltoBuildFacts build;  // from "build/environment", "build/website_base_url"
  bool show_help = false;
  std::string error;  // empty when the line was usable
};

// Reads `--config FILE`, `--game-key K`, `--protocol P`, `--server-capacity N`,
// `--max-players N`, `--app-version V`, `--environment live|sandbox`,
// `--website-base-url URL` and `--help`.
RoomRelayCommandLine parse_room_relay_command_line(const std::vector<std::string>& args);
std::string room_relay_usage();

// Runs until drained (0), a start-up failure (2), a signal (0) or the
// registry's fail-closed limit (78). A bad command line is 2 as well.
int run_room_relay_process(const std::vector<std::string>& args);

}  // namespace fernhop
