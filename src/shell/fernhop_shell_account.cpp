// The shell's service clients and its account entry points: the account
// client and the lobby directory are made at start and wired to the account
// screens (fernhop_account_screen.cpp) and to `show_error`.
#include "account/velto_browser_account_client.h"
#include "account/velto_cloud_save_client.h"
#include "core/files.h"
#include "core/text.h"
#include "http/http_client.h"
#include "net/fernhop_lobby_client.h"
#include "net/fernhop_multiplayer.h"
#include "shell/build_environment.h"
#include "shell/fernhop_account_screen.h"
#include "shell/fernhop_online_screens.h"
#include "shell/fernhop_shell.h"

namespace fernhop {

std::string FernhopShell::_website_base_url() const {
  std::string base = _options.website_base_url.empty() ? build_environment().WEBSITE_BASE_URL
                                                       : _options.website_base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The sandbox is a data set of its own on the same service, under one prefix.
  if (_environment == "sandbox") base += "/SandBox";
  return base;
}

void FernhopShell::_configure_network() {
  if (!_network || !_account) return;
  _network->configure(Dict{{"environment", _environment},
                           {"game_key", GAME_KEY},
                           {"protocol_version", PROTOCOL_VERSION},
                           {"api_base_url", _website_base_url()},
                           {"websocket_url", build_environment().MULTIPLAYER_WS_URL},
                           {"account_token", _account->access_token},
                           {"account_id", account_id()},
                           {"preferred_region", "us-east"},
                           {"tick_rate", 60},
                           {"snapshot_rate", 20},
                           {"reconnect_enabled", true},
                           {"max_packet_bytes", 65536}});
}

void FernhopShell::_create_service_clients() {
  _environment = _options.environment == "live" || _options.environment == "sandbox"
                     ? _options.environment
                     : build_environment().ENVIRONMENT;
  _http = std::make_unique<HttpClient>(*_loop);

  // The account client, "Account".
  // The link file lives beside the progress file.
  const std::string directory =
      _options.data_directory.empty() ? data_directory() : _options.data_directory;
  _account = std::make_unique<VeltoBrowserAccountClient>(*_loop, *_http, directory);
  _account->set_url_opener(_options.window.open_url);
  // The lobby directory, "LobbyDirectory", given the account's token below.
  _lobby = std::make_unique<FernhopLobbyClient>(*_loop, *_http);
  _account_screens = std::make_unique<FernhopAccountScreens>(*this, *_account, *_lobby);

  _account->link_state_changed.connect([this](const std::string& state, const Dict& payload) {
    _account_screens->on_link_state_changed(state, payload);
  });
  _account->account_linked.connect(
      [this](const Dict& summary) { _account_screens->on_account_linked(summary); });
  _account->request_failed.connect(
      [this](const std::string& message) { _account_screens->on_request_failed(message); });
  _lobby->request_failed.connect([this](const std::string& message) { show_error(message); });
  // The race connection client, "Network", and the online screens that
  // take its events and the lobby directory's.
  _network = std::make_unique<FernhopMultiplayer>(*_loop, *_http);
  _online = std::make_unique<FernhopOnlineScreens>(*this, *_account, *_lobby, *_network);

  Dict options{{"api_base_url", _website_base_url()},
               {"game_key", GAME_KEY},
               {"client_version", build_environment().RELEASE_VERSION}};
  _account->configure(options);
  _lobby->configure(_website_base_url(), _account->access_token, _account->uses_browser_session());
  _configure_network();
  if (_options.cloud_save) _options.cloud_save->bind_account(*_account);
}

void FernhopShell::_unbind_cloud_save() {
  if (_options.cloud_save && _account) _options.cloud_save->unbind_account(*_account);
}

void FernhopShell::cloud_save_prepare_restore() {
  if (online_session_release) online_session_release();
  if (!_lobby->current_lobby().empty()) _lobby->leave_current();
  _progress->cloud_save_prepare_restore();
}

std::int64_t FernhopShell::account_id() const {
  if (!_account) return 0;
  const Value* id = _account->account.find("id");
  if (!id) return 0;
  // Services write ids as numbers or as decimal text.
  return id->is_string() ? to_int64_or(id->string_ref(), 0) : id->as_int();
}

bool FernhopShell::account_linked() const { return _account && _account->is_linked(); }

void FernhopShell::show_account_menu() { _account_screens->show_account_menu(); }

void FernhopShell::begin_pairing() { _account_screens->begin_pairing(); }

}  // namespace fernhop
