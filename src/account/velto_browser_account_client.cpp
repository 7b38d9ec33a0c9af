/*
 * In a browser build, asks the site whether the player is signed in and mirrors the answer in
 * browser_session_linked and account; other builds leave pairing and the link test to
 * VeltoAccountClient. configure() and begin_pairing() lead to refresh_browser_session(), which
 * posts through _bridge, and the answer comes back in _on_check_answer(). A nonzero _check_id
 * marks the check in flight, and the answer, the frame deadline and unlink_local() each end it by
 * zeroing that id.
 */
#include "account/velto_browser_account_client.h"

#include "core/text.h"

namespace fernhop {

namespace {
constexpr bool BROWSER = VeltoWebSessionTransport::is_browser_build();
}

VeltoBrowserAccountClient::VeltoBrowserAccountClient(MainLoop& loop, HttpClient& http,
                                                     std::string data_directory)
    : VeltoAccountClient(loop, http, std::move(data_directory)) {
  if (!BROWSER) return;
  _bridge.configure("X-VELTO-Kiln-Web", "1");
  _bridge_connection =
      _bridge.response_received.connect([this](int id, int code, Dict payload, std::string error) {
        _on_check_answer(id, code, payload, error);
      });
  _frame_hook = _loop.add_frame_callback([this](double) { _check_deadline(); });
}

VeltoBrowserAccountClient::~VeltoBrowserAccountClient() {
  _loop.cancel(_frame_hook);
  _loop.cancel(_refresh_call);
}

void VeltoBrowserAccountClient::configure(const Dict& options) {
  VeltoAccountClient::configure(options);
  if (!BROWSER) return;
  // Cancelling the earlier call folds repeated configure() calls in one frame into a single check.
  _loop.cancel(_refresh_call);
  _refresh_call = _loop.defer([this] {
    _refresh_call = 0;
    refresh_browser_session();
  });
}

bool VeltoBrowserAccountClient::is_linked() const {
  return BROWSER ? browser_session_linked : VeltoAccountClient::is_linked();
}

bool VeltoBrowserAccountClient::uses_browser_session() const {
  return BROWSER && browser_session_linked;
}

Error VeltoBrowserAccountClient::begin_pairing() {
  if (!BROWSER) return VeltoAccountClient::begin_pairing();
  refresh_browser_session();
  return Error::ok;
}

void VeltoBrowserAccountClient::unlink_local() {
  // With the id zeroed, an answer still on its way fails the test in _on_check_answer() and cannot
  // link the player again.
  _check_id = 0;
  browser_session_linked = false;
  VeltoAccountClient::unlink_local();
}

bool VeltoBrowserAccountClient::open_approval_page() {
  if (trim(approval_url).empty() || !_url_opener) return false;
  return _url_opener(approval_url);
}

void VeltoBrowserAccountClient::refresh_browser_session() {
  if (!BROWSER || _check_id != 0) return;
  if (game_key.empty()) {
    request_failed.emit(NOT_READY_TEXT);
    return;
  }
  // A base ending in "/SandBox" gives "/SandBox/api/games/account/session"; other bases use
  // SESSION_PATH as it is.
  const std::string path =
      ends_with(api_base_url, "/SandBox") ? std::string("/SandBox") + SESSION_PATH : SESSION_PATH;
  const int id = _bridge.request_json(
      "POST", path,
      Dict{{"game_key", game_key}, {"client_version", client_version}, {"device_id", device_id}});
  if (id <= 0) {
    _check_id = 0;
    request_failed.emit(CHECK_FAILED_TEXT);
    return;
  }
  _check_id = id;
  _check_deadline_ms = _loop.now_ms() + SESSION_CHECK_TIMEOUT_MS;
  link_state_changed.emit("requesting", Dict{});
}

void VeltoBrowserAccountClient::_check_deadline() {
  if (_check_id == 0 || _loop.now_ms() < _check_deadline_ms) return;
  _check_id = 0;
  request_failed.emit(CHECK_TIMED_OUT_TEXT);
}

void VeltoBrowserAccountClient::_on_check_answer(int request_id, int code, const Dict& payload,
                                                 const std::string& error) {
  if (request_id != _check_id || _check_id == 0) return;
  _check_id = 0;
  const Dict& summary = payload.get_dict("account");
  const bool signed_in =
      error.empty() && code >= 200 && code <= 299 && payload.get_bool("ok") && !summary.empty();
  browser_session_linked = signed_in;
  account = signed_in ? summary : Dict{};
  if (signed_in) {
    account_linked.emit(account);
    link_state_changed.emit("linked", payload);
  } else if (error.empty() && (code == 401 || code == 403 || (code >= 200 && code <= 299))) {
    link_state_changed.emit("session_required", Dict{});
  } else {
    request_failed.emit(CHECK_FAILED_TEXT);
  }
}

}  // namespace fernhop
