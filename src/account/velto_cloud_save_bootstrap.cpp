/*
 * Waits through two nested deferred calls, then creates a browser account client if the game has
 * no cloud save and the settings hold a game key. The new client is configured before
 * bind_cloud_save receives it, and it stays owned here, so a binding must not outlive this object.
 */
#include "account/velto_cloud_save_bootstrap.h"

#include "core/text.h"

namespace fernhop {

VeltoCloudSaveBootstrap::VeltoCloudSaveBootstrap(MainLoop& loop, HttpClient& http,
                                                 VeltoCloudSaveBootstrapOptions options)
    : _loop(loop), _http(http), _options(std::move(options)) {
  if (_options.dedicated_server || _options.headless) {
    _finished = true;
    return;
  }
  // The end of this frame runs the game's own deferred start-up; one frame
  // later that has certainly happened.
  _call = _loop.defer([this] {
    _call = _loop.defer([this] {
      _call = 0;
      _run();
    });
  });
}

VeltoCloudSaveBootstrap::~VeltoCloudSaveBootstrap() {
  // _call holds whichever of the two stages is pending, so this cancels either one.
  if (_call) _loop.cancel(_call);
}

std::string VeltoCloudSaveBootstrap::game_key_from(const Dict& project_settings) {
  std::string key = trim(project_settings.get_string("velto/cloud/game_key"));
  // A first key of nothing but white space falls back to the second.
  if (key.empty()) key = trim(project_settings.get_string("velto/online/game_key"));
  return key;
}

void VeltoCloudSaveBootstrap::_run() {
  _finished = true;
  if (_options.cloud_save_exists && _options.cloud_save_exists()) return;
  const std::string game_key = game_key_from(_options.project_settings);
  if (game_key.empty()) return;
  _account = std::make_unique<VeltoBrowserAccountClient>(_loop, _http, _options.data_directory);
  _account->configure(Dict{{"api_base_url", _options.website_base_url},
                           {"game_key", game_key},
                           {"client_version", _options.client_version}});
  if (_options.bind_cloud_save) _options.bind_cloud_save(*_account);
}

}  // namespace fernhop
