// What a managed game server is handed by the hosting service that runs it:
// ports, identity and the website admission secret from the environment, and
// the build's own facts it must agree with. Shared by the room relay and the
// managed authority.
//
// The secret is registered with the log scrubber as soon as it is read and is
// given only to the admission client and the registry reporter.
#pragma once

#include <string>

#include "core/value.h"
#include "server/fernhop_server_config.h"

namespace fernhop {

inline constexpr std::size_t MANAGED_MIN_SECRET_LENGTH = 48;
inline constexpr int MANAGED_MIN_PORT = 1024;
inline constexpr int MANAGED_MAX_PORT = 65535;
// Browsers reach a managed server through a local proxy only.
inline constexpr std::string_view MANAGED_WEBSOCKET_BIND = "127.0.0.1";

struct VeltoManagedEnvironment {
  std::string environment;  // GAME_SERVER_ENVIRONMENT, lower-cased
  int native_port = 0;      // GAME_SERVER_PORT (0 when unset or not a number)
  int web_port = 0;         // GAME_SERVER_WEB_PORT
  std::string websocket_bind;
  std::string api_base_url;  // trailing "/" removed
  std::string server_auth_secret;
  std::string server_id;
  std::string region_id;
  std::string public_endpoint;
  std::string drain_file;  // "" when draining by file is off

  bool environment_known() const { return environment == "sandbox" || environment == "live"; }
  // Both ports in 1024..65535 and the browser listener on the loopback address.
  bool listeners_valid() const;
  bool secret_usable() const { return server_auth_secret.size() >= MANAGED_MIN_SECRET_LENGTH; }
};

// Reads the variables. The secret is GAME_REALTIME_SERVER_AUTH_SECRET trimmed;
// when that is shorter than 48 characters and
// GAME_REALTIME_SERVER_AUTH_SECRET_FILE names an existing file, that file's
// trimmed content (at most 64 KiB read) is used instead.
VeltoManagedEnvironment read_managed_environment(const ServerEnvLookup& env);

// The build's constants that the hosting environment must match.
struct VeltoBuildFacts {
  std::string environment = "live";  // "live" or "sandbox"
  std::string website_base_url = "http://127.0.0.1:8470";
  std::string application_version;

  // The web service base URL the build calls: in "sandbox" its paths sit
  // under "/SandBox".
  std::string api_base_url() const;
};

// The options the admission client and the registry reporter are configured
// with.
Dict managed_server_options(const VeltoManagedEnvironment& env, std::string_view game_key,
                            std::string_view protocol, int capacity, int tick_rate,
                            int snapshot_rate, std::string_view build_version);

}  // namespace fernhop
