// VeltoBrowserAccountClient: the account client the game creates. Inside a
// web browser the page already knows whether the player is signed in, so
// instead of pairing it asks the site (same origin, the browser's own
// sign-in) for the account. In every other build it pairs exactly as
// VeltoAccountClient does and keeps its link file.
#pragma once

#include <functional>
#include <string>

#include "account/velto_account_client.h"
#include "net/velto_web_session_transport.h"

namespace fernhop {

class VeltoBrowserAccountClient : public VeltoAccountClient {
 public:
  static constexpr const char* SESSION_PATH = "/api/games/account/session";
  static constexpr int SESSION_CHECK_TIMEOUT_MS = 15000;
  static constexpr const char* NOT_READY_TEXT =
      "Your account connection is not ready. Please try again.";
  static constexpr const char* CHECK_FAILED_TEXT =
      "Could not check your VELTO sign-in. Please try again.";
  static constexpr const char* CHECK_TIMED_OUT_TEXT =
      "Your account check timed out. Please try again.";

  // Opens an address in the system's browser; true when the system took it.
  using UrlOpener = std::function<bool(const std::string& url)>;

  VeltoBrowserAccountClient(MainLoop& loop, HttpClient& http, std::string data_directory = {});
  ~VeltoBrowserAccountClient() override;

  void configure(const Dict& options) override;
  bool is_linked() const override;
  Error begin_pairing() override;
  void unlink_local() override;

  // Only a browser build whose site confirmed a signed-in player.
  bool uses_browser_session() const;
  void refresh_browser_session();
  // Opens the approval page when there is one; false when there is none or
  // the system would not open it.
  bool open_approval_page();
  void set_url_opener(UrlOpener opener) { _url_opener = std::move(opener); }

  bool browser_session_linked = false;

 private:
  void _on_check_answer(int request_id, int code, const Dict& payload, const std::string& error);
  void _check_deadline();

  VeltoWebSessionTransport _bridge;
  ConnectionId _bridge_connection = 0;
  LoopHandle _frame_hook = 0;
  LoopHandle _refresh_call = 0;
  int _check_id = 0;
  std::int64_t _check_deadline_ms = 0;
  UrlOpener _url_opener;
};

}  // namespace fernhop
