/*
 * Turns the relay's command line into settings and runs the server until its loop ends. Flags are
 * gathered in a dictionary of their own and laid over the settings file afterwards, so it makes no
 * difference whether they stand before or after --config. The merged dictionary feeds both the
 * room settings and the build facts. Parse errors travel back as text in the result, and the run
 * function turns them, like a failed start, into an exit code.
 */
#include "rooms/relay/velto_room_relay_process.h"

#include <algorithm>
#include <cstdio>

#include "core/files.h"
#include "core/log.h"
#include "core/main_loop.h"
#include "core/text.h"
#include "server/fernhop_server_process.h"

namespace fernhop {

namespace {

// The limit handed to read_file is 1,048,576 bytes; a read that fails ends the parse with an
// error.
constexpr std::size_t SETTINGS_FILE_MAX_BYTES = 1 << 20;

struct FlagKey {
  std::string_view flag;
  std::string_view key;
};
// The table is both the list of accepted value options and their mapping to settings keys. A new
// row is enough for the parser to accept and store a flag, but the usage text is written out
// separately.
constexpr FlagKey FLAGS[] = {
    {"--game-key", "velto/online/game_key"},
    {"--protocol", "velto/online/protocol"},
    {"--server-capacity", "velto/online/server_capacity"},
    {"--max-players", "velto/online/max_players"},
    {"--app-version", "application/version"},
    {"--environment", "build/environment"},
    {"--website-base-url", "build/website_base_url"},
};

}  // namespace

std::string room_relay_usage() {
  return "usage: fernhop-room-relay [--config FILE] [options]\n"
         "Runs the rooms kit's relay for one game. Ports, identity and the website\n"
         "secret come from the GAME_SERVER_* environment (see docs/rooms.md).\n"
         "  --config FILE            JSON settings: \"velto/online/game_key\",\n"
         "                           \"velto/online/protocol\", \"velto/online/server_capacity\",\n"
         "                           \"velto/online/max_players\", \"application/version\",\n"
         "                           \"build/environment\", \"build/website_base_url\"\n"
         "  --game-key KEY           the game (required, here or in the file)\n"
         "  --protocol NAME          default KEY-rooms-v1\n"
         "  --server-capacity N      most admitted players, 8..32 (default 32)\n"
         "  --max-players N          largest room, 2..32, at most the capacity (default 4)\n"
         "  --app-version V          reported to the registry (default 0.1.0)\n"
         "  --environment ENV        the build's environment, live or sandbox (default live)\n"
         "  --website-base-url URL   the build's web service (default http://127.0.0.1:8470)\n"
         "  -h, --help               show this help and exit\n";
}

RoomRelayCommandLine parse_room_relay_command_line(const std::vector<std::string>& args) {
  RoomRelayCommandLine line;
  Dict flags;
  std::string config_path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      // Help does not end the scan, so a bad option further on still sets the error, which the
      // caller looks at first.
      line.show_help = true;
      continue;
    }
    const bool takes_value =
        arg == "--config" || std::any_of(std::begin(FLAGS), std::end(FLAGS),
                                         [&](const FlagKey& f) { return f.flag == arg; });
    if (!takes_value) {
      line.error = "unknown option '" + arg + "'";
      return line;
    }
    if (i + 1 >= args.size()) {
      line.error = "option '" + arg + "' needs a value";
      return line;
    }
    // The next argument is taken as the value whatever it looks like: "--protocol --help" sets the
    // protocol to "--help".
    const std::string& value = args[++i];
    if (arg == "--config") {
      config_path = value;
      continue;
    }
    for (const FlagKey& f : FLAGS)
      if (f.flag == arg) flags.set(f.key, value);
  }
  if (!config_path.empty()) {
    std::string text;
    if (read_file(config_path, text, SETTINGS_FILE_MAX_BYTES) != Error::ok) {
      line.error = "cannot read the settings file '" + config_path + "'";
      return line;
    }
    JsonParseResult parsed = parse_json(text);
    if (!parsed.ok || !parsed.value.is_dict()) {
      line.error = "the settings file '" + config_path + "' is not a JSON object";
      return line;
    }
    line.project = parsed.value.as_dict();
  }
  // This has to follow the file step, which replaces the whole dictionary. Keys that only the file
  // has are kept.
  for (const auto& [key, value] : flags) line.project.set(key, value);
  // Case and outer blanks are dropped because start() compares this text exactly: " Live " becomes
  // "live". A blank value leaves the default of the build facts in place.
  const std::string environment =
      to_lower_ascii(trim(line.project.get_string("build/environment")));
  if (!environment.empty()) line.build.environment = environment;
  const std::string website = trim(line.project.get_string("build/website_base_url"));
  if (!website.empty()) line.build.website_base_url = website;
  return line;
}

int run_room_relay_process(const std::vector<std::string>& args) {
  const RoomRelayCommandLine line = parse_room_relay_command_line(args);
  if (!line.error.empty()) {
    std::fprintf(stderr, "fernhop-room-relay: %s\nTry 'fernhop-room-relay --help'.\n",
                 line.error.c_str());
    return VeltoRoomServer::START_FAILURE_EXIT_CODE;
  }
  if (line.show_help) {
    std::fputs(room_relay_usage().c_str(), stdout);
    return 0;
  }
  // The loop is declared before the relay and so destroyed after it; the relay's destructor still
  // cancels its frame hook there.
  MainLoop loop;
  // The relay works in frames of at most 30 a second.
  loop.set_max_idle_us(1000000 / VeltoRoomServer::FRAMES_PER_SECOND);
  VeltoRoomServer relay(loop, VeltoRoomSettings::from_project(line.project), line.build,
                        server_process_env);
  // A failed start has already cleaned up and logged its reason, and the loop is never run, so the
  // code is returned directly.
  if (!relay.start()) return VeltoRoomServer::START_FAILURE_EXIT_CODE;

  int stop_signal = 0;
  const int code = run_until_stop_signal(loop, stop_signal);
  if (stop_signal != 0)
    log_info("VELTO_ROOM_SERVER", {"stopped", "signal=" + std::to_string(stop_signal)});
  // After a signal this closes the connections. After a completed drain the server has already
  // stopped, and no connections or rooms are left here.
  relay.stop_server();
  return code;
}

}  // namespace fernhop
