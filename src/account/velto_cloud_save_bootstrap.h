// VeltoCloudSaveBootstrap: makes sure a game's cloud save runs even when the
// game never made an account client itself. One frame after start (so the
// game's own start-up goes first) it looks for the cloud save; when there is
// none and the project settings name a game key, it creates a browser account
// client, "CloudAccount", whose configuration binds the cloud save.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "account/velto_browser_account_client.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"

namespace fernhop {

struct VeltoCloudSaveBootstrapOptions {
  bool dedicated_server = false;
  bool headless = false;
  // Project settings: "velto/cloud/game_key", "velto/online/game_key".
  Dict project_settings;
  std::string client_version;
  std::string website_base_url;
  std::string data_directory;
  // Whether the cloud save node exists already (the game made it).
  std::function<bool()> cloud_save_exists;
  // Called with the account client it made, so the game can bind the cloud
  // save to it.
  std::function<void(VeltoBrowserAccountClient&)> bind_cloud_save;
};

class VeltoCloudSaveBootstrap {
 public:
  static constexpr const char* ACCOUNT_NODE_NAME = "CloudAccount";

  // Acts once, one frame after it is made.
  VeltoCloudSaveBootstrap(MainLoop& loop, HttpClient& http, VeltoCloudSaveBootstrapOptions options);
  ~VeltoCloudSaveBootstrap();
  VeltoCloudSaveBootstrap(const VeltoCloudSaveBootstrap&) = delete;
  VeltoCloudSaveBootstrap& operator=(const VeltoCloudSaveBootstrap&) = delete;

  // The cloud save's game key from the settings; empty for none.
  static std::string game_key_from(const Dict& project_settings);
  // The account client it made, or null.
  VeltoBrowserAccountClient* account_client() const { return _account.get(); }
  bool finished() const { return _finished; }

 private:
  void _run();

  MainLoop& _loop;
  HttpClient& _http;
  VeltoCloudSaveBootstrapOptions _options;
  LoopHandle _call = 0;
  bool _finished = false;
  std::unique_ptr<VeltoBrowserAccountClient> _account;
};

}  // namespace fernhop
