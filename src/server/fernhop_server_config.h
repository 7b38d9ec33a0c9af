// The race server's settings, read once from the process environment.
//
// Every variable has a default, so a bare `fernhop-server` runs against the
// local web service in "sandbox". The server auth secret comes from
// GAME_REALTIME_SERVER_AUTH_SECRET or, when that is too short, from the file
// named by GAME_REALTIME_SERVER_AUTH_SECRET_FILE; it is registered with the
// log scrubber as soon as it is read and never printed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace fernhop {

// Looks up an environment variable; empty when unset. Injectable for tests.
using ServerEnvLookup = std::function<std::string(std::string_view)>;

inline constexpr int FERNHOP_DEFAULT_PORT = 9080;
inline constexpr int FERNHOP_DEFAULT_CAPACITY = 160;
inline constexpr int FERNHOP_MAX_CAPACITY = 500;
inline constexpr int FERNHOP_DEFAULT_WEB_LIVE_PORT = 9120;
inline constexpr int FERNHOP_DEFAULT_WEB_SANDBOX_PORT = 9121;
// A secret shorter than this is treated as no secret at all.
inline constexpr std::size_t FERNHOP_MIN_SECRET_LENGTH = 48;
// The local web service that a developer's server talks to by default; a
// deployment sets GAME_SERVER_API_BASE_URL (or FERNHOP_WEBSITE_BASE_URL).
inline constexpr std::string_view FERNHOP_DEFAULT_WEB_BASE_URL = "http://127.0.0.1:8470";

struct FernhopServerConfig {
  int port = FERNHOP_DEFAULT_PORT;
  std::string bind_address = "*";
  std::string environment = "sandbox";  // "sandbox" or "live"
  std::string server_id;
  std::string region_id = "us-east";
  std::string api_base_url;  // no trailing "/"
  std::string public_endpoint;
  int capacity = FERNHOP_DEFAULT_CAPACITY;
  std::string server_auth_secret;  // "" when none of the sources held a long enough one
  std::string drain_file;          // "" when draining by file is off
  int websocket_port = FERNHOP_DEFAULT_WEB_SANDBOX_PORT;
  std::string websocket_bind = "127.0.0.1";
  std::string build_version;

  bool is_sandbox() const { return environment == "sandbox"; }
};

// Reads every setting with its default and rules. `read_text_file` reads the
// secret file (injectable for tests; the real one reads at most 64 KiB).
FernhopServerConfig read_fernhop_server_config(
    const ServerEnvLookup& env,
    const std::function<bool(const std::string& path, std::string& out)>& read_text_file = {});

// The process environment.
std::string server_process_env(std::string_view name);

}  // namespace fernhop
