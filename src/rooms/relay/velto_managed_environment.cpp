/*
 * Turns the hosting variables into one trimmed struct, derives the web service address the build
 * expects, and packs both clients' options. Reading never fails: a bad or absent value becomes 0
 * or a string that the struct's own checks, or the managed authority's start(), refuse later.
 */
#include "rooms/relay/velto_managed_environment.h"

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"

namespace fernhop {

namespace {

constexpr std::size_t SECRET_FILE_MAX_BYTES = 64 * 1024;

// Text that is not a number, is negative or is above 65535 gives 0, which listeners_valid() then
// refuses. "80" is returned as 80 but refused there too, being under 1024.
int port_from(const std::string& text) {
  std::int64_t value = 0;
  if (!parse_int64(trim_view(text), value) || value < 0 || value > MANAGED_MAX_PORT) return 0;
  return static_cast<int>(value);
}

}  // namespace

bool VeltoManagedEnvironment::listeners_valid() const {
  auto in_range = [](int port) { return port >= MANAGED_MIN_PORT && port <= MANAGED_MAX_PORT; };
  // The bind address is compared as text, so "localhost" or an unset variable does not pass.
  return in_range(native_port) && in_range(web_port) && websocket_bind == MANAGED_WEBSOCKET_BIND;
}

VeltoManagedEnvironment read_managed_environment(const ServerEnvLookup& env) {
  VeltoManagedEnvironment out;
  out.environment = to_lower_ascii(trim(env("GAME_SERVER_ENVIRONMENT")));
  out.native_port = port_from(env("GAME_SERVER_PORT"));
  out.web_port = port_from(env("GAME_SERVER_WEB_PORT"));
  out.websocket_bind = trim(env("GAME_SERVER_WEBSOCKET_BIND"));
  out.api_base_url = std::string(strip_suffix_once(trim(env("GAME_SERVER_API_BASE_URL")), "/"));

  std::string secret = trim(env("GAME_REALTIME_SERVER_AUTH_SECRET"));
  if (secret.size() < MANAGED_MIN_SECRET_LENGTH) {
    const std::string path = trim(env("GAME_REALTIME_SERVER_AUTH_SECRET_FILE"));
    std::string text;
    // If the file cannot be read, the short value stays and secret_usable() turns it down.
    if (!path.empty() && file_exists(path) &&
        read_file(path, text, SECRET_FILE_MAX_BYTES) == Error::ok)
      secret = trim(text);
  }
  out.server_auth_secret = std::move(secret);
  register_log_secret(out.server_auth_secret);

  out.server_id = trim(env("GAME_SERVER_ID"));
  out.region_id = trim(env("GAME_SERVER_REGION"));
  out.public_endpoint = trim(env("GAME_SERVER_PUBLIC_ENDPOINT"));
  out.drain_file = trim(env("GAME_SERVER_DRAIN_FILE"));
  return out;
}

std::string VeltoBuildFacts::api_base_url() const {
  std::string base(strip_suffix_once(trim(website_base_url), "/"));
  // The managed authority compares this with the environment's address exactly, so the capitals in
  // "/SandBox" matter. One trailing slash is dropped first, so "host/" gives "host/SandBox" rather
  // than a doubled slash.
  return environment == "sandbox" ? base + "/SandBox" : base;
}

Dict managed_server_options(const VeltoManagedEnvironment& env, std::string_view game_key,
                            std::string_view protocol, int capacity, int tick_rate,
                            int snapshot_rate, std::string_view build_version) {
  // Both clients get this same dictionary, so the identity and capacity they use agree. It carries
  // the secret in plain form.
  return Dict{{"server_id", env.server_id},
              {"environment", env.environment},
              {"game_key", game_key},
              {"protocol_version", protocol},
              {"region_id", env.region_id.empty() ? std::string("default") : env.region_id},
              {"endpoint", env.public_endpoint},
              {"registry_api_base_url", env.api_base_url},
              {"server_auth_secret", env.server_auth_secret},
              {"capacity", capacity},
              {"tick_rate", tick_rate},
              {"snapshot_rate", snapshot_rate},
              {"build_version", build_version},
              {"heartbeat_enabled", true},
              {"heartbeat_fail_closed", true}};
}

}  // namespace fernhop
