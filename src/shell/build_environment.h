// The build's constants and the deployment settings every networked part reads.
//
// The fixed values are part of the release record. The web service URLs are
// deployment settings: they come from the environment or a settings file and
// default to the local web service on this machine, so a fresh checkout runs
// end to end without any account or secret.
#pragma once

#include <string>
#include <string_view>

#include "core/value.h"

namespace fernhop {

struct BuildEnvironment {
  // Release record.
  std::string ENVIRONMENT = "live";  // "live" or "sandbox"
  bool IS_SANDBOX = false;
  std::string WEBSITE_BASE_URL;        // scheme and host, no trailing slash
  std::string API_BASE_URL;            // WEBSITE_BASE_URL + "/api"
  std::string MULTIPLAYER_WS_URL;      // the realtime WebSocket URL
  std::string MULTIPLAYER_HEALTH_URL;  // realtime server registry health URL
  std::string DATABASE_SCOPE = "webdata";
  std::string RELEASE_VERSION = "1.14.0";
  std::string RELEASE_SOURCE_FINGERPRINT;  // 64 lower-case hex digits, from the build
  std::string RESOURCE_PACK_VERSION = "1.14.0";
  int RELEASE_MANIFEST_SCHEMA = 4;
  std::string DISTRIBUTION_CHANNEL = "direct";
  std::string STORE_PROVIDER;
  std::string STORE_PRODUCT_ID;
  std::string STORE_PROTOCOL_URL;
  bool STORE_MANAGED_UPDATES = false;
  bool GENERATED_BY_WEB_ADMIN = true;

  // Where the settings came from, for the log and for error messages.
  std::string settings_source = "defaults";

  // The release record as a dictionary (keys are the constant names).
  Value release_record() const;
};

// Default deployment settings: the local web service (service/) on loopback.
inline constexpr std::string_view DEFAULT_WEBSITE_BASE_URL = "http://127.0.0.1:8470";
inline constexpr std::string_view DEFAULT_MULTIPLAYER_WS_URL = "ws://127.0.0.1:9120/fernhop/ws";

using SettingLookup = std::string (*)(std::string_view);

// Reads the deployment settings, later sources winning:
//   1. the defaults above;
//   2. the JSON settings file named by FERNHOP_SETTINGS_FILE, else
//      "deployment.json" in the data directory when it exists, with the keys
//      "environment", "website_base_url", "multiplayer_ws_url";
//   3. the environment variables FERNHOP_ENVIRONMENT, FERNHOP_WEBSITE_BASE_URL
//      and FERNHOP_MULTIPLAYER_WS_URL.
// Bad values (an unknown environment, a URL that is not http(s) / ws(s)) are
// ignored with a message in `problems`, keeping the previous value.
struct BuildEnvironmentLoad {
  BuildEnvironment environment;
  std::string problems;  // empty when every setting was usable
};
BuildEnvironmentLoad load_build_environment(const std::string& settings_file_text,
                                            std::string_view settings_file_name,
                                            std::string (*env)(std::string_view));
// The same, reading the real environment and settings file.
BuildEnvironmentLoad load_build_environment();

// The one process-wide copy, loaded on first use.
const BuildEnvironment& build_environment();

}  // namespace fernhop
