/*
 * Merges the defaults, a JSON settings file and the environment into one BuildEnvironment. Values
 * pass through apply in rising order of precedence, so a later source overwrites an earlier one,
 * while a refused value leaves what was there and adds a line to the problems text. The derived
 * fields are filled in after the last source, so they agree with the final website address. The
 * three-argument loader takes its text and lookup function from the caller; the plain one feeds it
 * the real file and environment, and build_environment() keeps that result for the process.
 */
#include "shell/build_environment.h"

#include <cstdlib>

#include "core/files.h"

#ifndef FERNHOP_SOURCE_FINGERPRINT
#define FERNHOP_SOURCE_FINGERPRINT \
  "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace fernhop {

namespace {

// Unset and set-but-empty both come back as empty text, which the loader treats as no setting. The
// name is copied because getenv needs a terminating zero, which a string_view does not promise.
std::string real_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

// Removes every trailing slash, so that appending "/api" later gives exactly one.
std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool has_scheme(std::string_view url, std::initializer_list<std::string_view> schemes) {
  for (auto scheme : schemes) {
    if (url.size() > scheme.size() + 3 && url.substr(0, scheme.size()) == scheme &&
        url.substr(scheme.size(), 3) == "://")
      return true;
  }
  return false;
}

struct Settings {
  std::string environment;
  std::string website;
  std::string websocket;
};

void apply(Settings& s, std::string_view key, const std::string& value, std::string_view source,
           std::string& problems) {
  // Empty means not given, so no source can blank out a value set by an earlier one.
  if (value.empty()) return;
  auto complain = [&](std::string_view what) {
    problems += std::string(source) + ": " + std::string(key) + " " + std::string(what) + "\n";
  };
  if (key == "environment") {
    if (value == "live" || value == "sandbox")
      s.environment = value;
    else
      complain("must be \"live\" or \"sandbox\"; keeping " + s.environment);
  } else if (key == "website_base_url") {
    if (has_scheme(value, {"http", "https"}))
      s.website = strip_trailing_slashes(value);
    else
      complain("must be an http:// or https:// URL; keeping " + s.website);
  } else if (key == "multiplayer_ws_url") {
    if (has_scheme(value, {"ws", "wss"}))
      s.websocket = value;
    else
      complain("must be a ws:// or wss:// URL; keeping " + s.websocket);
  }
}

}  // namespace

Value BuildEnvironment::release_record() const {
  Dict d;
  d.set("ENVIRONMENT", ENVIRONMENT);
  d.set("IS_SANDBOX", IS_SANDBOX);
  d.set("WEBSITE_BASE_URL", WEBSITE_BASE_URL);
  d.set("API_BASE_URL", API_BASE_URL);
  d.set("MULTIPLAYER_WS_URL", MULTIPLAYER_WS_URL);
  d.set("MULTIPLAYER_HEALTH_URL", MULTIPLAYER_HEALTH_URL);
  d.set("DATABASE_SCOPE", DATABASE_SCOPE);
  d.set("RELEASE_VERSION", RELEASE_VERSION);
  d.set("RELEASE_SOURCE_FINGERPRINT", RELEASE_SOURCE_FINGERPRINT);
  d.set("RESOURCE_PACK_VERSION", RESOURCE_PACK_VERSION);
  d.set("RELEASE_MANIFEST_SCHEMA", RELEASE_MANIFEST_SCHEMA);
  d.set("DISTRIBUTION_CHANNEL", DISTRIBUTION_CHANNEL);
  d.set("STORE_PROVIDER", STORE_PROVIDER);
  d.set("STORE_PRODUCT_ID", STORE_PRODUCT_ID);
  d.set("STORE_PROTOCOL_URL", STORE_PROTOCOL_URL);
  d.set("STORE_MANAGED_UPDATES", STORE_MANAGED_UPDATES);
  d.set("GENERATED_BY_WEB_ADMIN", GENERATED_BY_WEB_ADMIN);
  return Value(std::move(d));
}

BuildEnvironmentLoad load_build_environment(const std::string& settings_file_text,
                                            std::string_view settings_file_name,
                                            std::string (*env)(std::string_view)) {
  BuildEnvironmentLoad load;
  Settings s{"live", std::string(DEFAULT_WEBSITE_BASE_URL),
             std::string(DEFAULT_MULTIPLAYER_WS_URL)};
  std::string sources = "defaults";

  if (!settings_file_text.empty()) {
    JsonParseResult parsed = parse_json(settings_file_text);
    if (!parsed.ok || !parsed.value.is_dict()) {
      load.problems += std::string(settings_file_name) + ": not a JSON object; ignored\n";
    } else {
      const Dict& file = parsed.value.as_dict();
      // Each key is applied by itself, so one bad value does not cost the file its good ones.
      for (std::string_view key : {"environment", "website_base_url", "multiplayer_ws_url"})
        apply(s, key, file.get_string(key), settings_file_name, load.problems);
      sources += std::string(", ") + std::string(settings_file_name);
    }
  }
  const std::pair<std::string_view, std::string_view> vars[] = {
      {"environment", "FERNHOP_ENVIRONMENT"},
      {"website_base_url", "FERNHOP_WEBSITE_BASE_URL"},
      {"multiplayer_ws_url", "FERNHOP_MULTIPLAYER_WS_URL"},
  };
  bool any_env = false;
  for (const auto& [key, var] : vars) {
    std::string value = env(var);
    if (value.empty()) continue;
    // Set before the value is checked, so a refused variable still counts as a source.
    any_env = true;
    apply(s, key, value, var, load.problems);
  }
  if (any_env) sources += ", environment";

  BuildEnvironment& b = load.environment;
  b.ENVIRONMENT = s.environment;
  // apply lets only the two known words through, so anything but "sandbox" here is "live".
  b.IS_SANDBOX = s.environment == "sandbox";
  b.WEBSITE_BASE_URL = s.website;
  b.API_BASE_URL = s.website + "/api";
  b.MULTIPLAYER_WS_URL = s.websocket;
  b.MULTIPLAYER_HEALTH_URL = s.website + "/api/games/realtime/servers?game_key=fernhop";
  b.RELEASE_SOURCE_FINGERPRINT = FERNHOP_SOURCE_FINGERPRINT;
  b.settings_source = sources;
  return load;
}

BuildEnvironmentLoad load_build_environment() {
  std::string file_name = real_env("FERNHOP_SETTINGS_FILE");
  if (file_name.empty()) file_name = data_directory() + "/deployment.json";
  std::string text;
  read_file(file_name, text);  // a missing file simply leaves the defaults
  return load_build_environment(text, file_name, real_env);
}

const BuildEnvironment& build_environment() {
  // Initialised once, even when several threads call; later changes to the file or the variables
  // are not seen. A caller that wants the problems text uses load_build_environment().
  static const BuildEnvironment env = load_build_environment().environment;
  return env;
}

}  // namespace fernhop
