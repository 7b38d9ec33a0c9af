/*
 * Builds the server's settings from an environment lookup passed in by the caller, replacing
 * missing or unusable values with defaults instead of failing. The order matters: the environment
 * name is settled before the server id, API address and browser port that depend on it, and the
 * game port before the default public endpoint. The auth secret has no default and ends up empty
 * when no source holds a long enough one.
 */
#include "server/fernhop_server_config.h"

#include <algorithm>
#include <cstdlib>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"

#ifndef FERNHOP_VERSION
#define FERNHOP_VERSION "1.0.1"
#endif

namespace fernhop {

namespace {

// A positive whole number, or `fallback` for anything else (unset, not a
// number, zero or negative).
std::int64_t positive_int_or(const std::string& text, std::int64_t fallback) {
  std::int64_t value = 0;
  // Text such as "abc", "0" or "-5" gives the fallback, so a caller cannot tell a bad value from
  // an unset one.
  if (!parse_int64(trim_view(text), value) || value <= 0) return fallback;
  return value;
}

bool read_secret_file(const std::string& path, std::string& out) {
  // A secret is a line of text; anything larger is not one.
  return read_file(path, out, 64 * 1024) == Error::ok;
}

}  // namespace

std::string server_process_env(std::string_view name) {
  // The name is copied because getenv needs a terminated string, which a string_view does not
  // promise. An unset variable gives null, which must not be used to build a std::string.
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::string(value) : std::string();
}

FernhopServerConfig read_fernhop_server_config(
    const ServerEnvLookup& env,
    const std::function<bool(const std::string& path, std::string& out)>& read_text_file) {
  FernhopServerConfig c;
  // Without the cap, 4294976376 would wrap to 9080 in a 32-bit int and look valid. Capped, it
  // becomes 1048576, which start refuses.
  c.port = static_cast<int>(
      std::min<std::int64_t>(positive_int_or(env("GAME_SERVER_PORT"), FERNHOP_DEFAULT_PORT),
                             1 << 20));  // kept out of int overflow; start refuses past 65535

  const std::string bind = trim(env("GAME_SERVER_BIND"));
  c.bind_address = bind.empty() ? "*" : bind;

  const std::string environment = to_lower_ascii(trim(env("GAME_SERVER_ENVIRONMENT")));
  // Anything but "live" means sandbox, including a misspelling, so is_sandbox is the exact
  // opposite of live.
  c.environment = environment == "live" ? "live" : "sandbox";

  // The ids travel in every state packet and log line: cleaned by the same
  // rule the dedicated server host applies to them.
  const std::string server_id = _safe_token(env("GAME_SERVER_ID"), 96);
  c.server_id = server_id.empty() ? "fernhop-" + c.environment + "-local" : server_id;
  const std::string region = _safe_token(to_lower_ascii(env("GAME_SERVER_REGION")), 48);
  c.region_id = region.empty() ? "us-east" : region;

  std::string api = trim(env("GAME_SERVER_API_BASE_URL"));
  // The sandbox path is added only to an address derived from the website's. An explicit API
  // address is used as given, apart from a trailing slash, even in sandbox.
  if (api.empty()) {
    std::string web = trim(env("FERNHOP_WEBSITE_BASE_URL"));
    if (web.empty()) web = std::string(FERNHOP_DEFAULT_WEB_BASE_URL);
    web = std::string(strip_suffix_once(web, "/"));
    api = c.is_sandbox() ? web + "/SandBox" : web;
  }
  c.api_base_url = std::string(strip_suffix_once(api, "/"));

  const std::string endpoint = trim(env("GAME_SERVER_PUBLIC_ENDPOINT"));
  c.public_endpoint = endpoint.empty() ? format_text("enet://127.0.0.1:%d", c.port) : endpoint;

  std::int64_t capacity = 0;
  // Zero, negative or unreadable text keeps the default of 160, and 900 is cut to 500.
  if (parse_int64(trim_view(env("GAME_SERVER_CAPACITY")), capacity) && capacity > 0)
    c.capacity = static_cast<int>(std::clamp<std::int64_t>(capacity, 1, FERNHOP_MAX_CAPACITY));

  std::string secret = trim(env("GAME_REALTIME_SERVER_AUTH_SECRET"));
  // A secret of 47 characters counts as absent and sends the search to the file, whose text is
  // trimmed and held to the same minimum.
  if (secret.size() < FERNHOP_MIN_SECRET_LENGTH) {
    secret.clear();
    const std::string path = trim(env("GAME_REALTIME_SERVER_AUTH_SECRET_FILE"));
    std::string text;
    // The two choices have different types, so the fallback becomes a temporary std::function,
    // which the const reference keeps alive to the end of the block.
    const auto& reader = read_text_file ? read_text_file : read_secret_file;
    if (!path.empty() && reader(path, text)) {
      secret = trim(text);
      if (secret.size() < FERNHOP_MIN_SECRET_LENGTH) secret.clear();
    }
  }
  c.server_auth_secret = std::move(secret);
  // Registers the config's copy, since secret has just been moved from.
  register_log_secret(c.server_auth_secret);

  c.drain_file = trim(env("GAME_SERVER_DRAIN_FILE"));

  c.websocket_port = static_cast<int>(std::min<std::int64_t>(
      positive_int_or(env("GAME_SERVER_WEBSOCKET_PORT"), c.is_sandbox()
                                                             ? FERNHOP_DEFAULT_WEB_SANDBOX_PORT
                                                             : FERNHOP_DEFAULT_WEB_LIVE_PORT),
      1 << 20));
  const std::string web_bind = trim(env("GAME_SERVER_WEBSOCKET_BIND"));
  // Browser connections are accepted only from this machine unless an address is set, unlike the
  // game port, which defaults to "*".
  c.websocket_bind = web_bind.empty() ? "127.0.0.1" : web_bind;

  c.build_version = FERNHOP_VERSION;
  // A build may define FERNHOP_VERSION as an empty string, which the #ifndef above does not catch.
  if (c.build_version.empty()) c.build_version = "1.0.1";
  return c;
}

}  // namespace fernhop
