// VeltoAccountClient: links this installation to a player's account on the
// web service by device pairing. The game asks the service for a short pair
// code and an approval page, the player approves the code in a browser while
// signed in, and the client polls every 2 s until the service hands back an
// access token and an account summary. The link lives in a small JSON file in
// the data directory, readable by the user only, so it survives restarts and
// a pairing begun before a restart finishes by itself.
//
// Everything runs on the main loop: requests go through the shared HttpClient
// (one at a time) and every outcome is an event. Neither the access token nor
// the pair secret ever reaches a log line or the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"

namespace fernhop {

class VeltoAccountClient {
 public:
  static constexpr const char* LINK_FILE_NAME = "velto-account-link.json";
  static constexpr double DEFAULT_POLL_SECONDS = 2.0;
  static constexpr int REQUEST_TIMEOUT_MS = 12000;
  static constexpr std::size_t RESPONSE_LIMIT_BYTES = 262144;
  static constexpr int LINK_SCHEMA_VERSION = 1;

  static constexpr const char* START_PATH = "/api/games/account/pair/start";
  static constexpr const char* STATUS_PATH = "/api/games/account/pair/status";

  static constexpr const char* NOT_CONFIGURED_TEXT = "Account link is not configured.";
  static constexpr const char* REQUEST_FAILED_TEXT = "Account service request failed.";
  static constexpr const char* REJECTED_TEXT = "Account service rejected the request.";
  static constexpr const char* SAVE_FAILED_TEXT =
      "Could not save the account link on this device. It will be lost when the game closes.";

  using Headers = std::vector<std::pair<std::string, std::string>>;

  // `data_directory` holds the link file; empty means the per-user data
  // directory. The loop and the HTTP client must outlive the account client.
  // The link file is read here; a pairing found in it resumes polling at the
  // end of the current frame.
  VeltoAccountClient(MainLoop& loop, HttpClient& http, std::string data_directory = {});
  virtual ~VeltoAccountClient();
  VeltoAccountClient(const VeltoAccountClient&) = delete;
  VeltoAccountClient& operator=(const VeltoAccountClient&) = delete;

  // link_state_changed(state, payload): "requesting", "pending", "linked",
  // "unlinked", "error", "expired", "revoked", "rejected" (and
  // "session_required" from the browser client). The payload is the service's
  // answer, {"error", "response_code"} for a failed request, or empty.
  Event<std::string, Dict> link_state_changed;
  Event<Dict> account_linked;
  Event<std::string> request_failed;

  // Reads "api_base_url", "game_key" and "client_version" (each keeps its
  // value when absent) and makes and saves a device id when there is none.
  virtual void configure(const Dict& options);
  virtual bool is_linked() const { return !access_token.empty(); }
  // Starts a pairing: Error::not_configured without a base URL or game key,
  // Error::busy while a request is in flight, the HTTP start error when the
  // request cannot be sent.
  virtual Error begin_pairing();
  // Forgets the link on this device (the service is not told).
  virtual void unlink_local();
  Headers authorization_headers() const;

  bool is_polling() const { return _poll_timer != 0; }
  bool request_in_flight() const { return _request_id != 0; }
  std::string link_file_path() const;
  // The result of the last write of the link file.
  Error last_save_result() const { return _last_save; }

  // Fields, as the service and the link file name them.
  std::string api_base_url;
  std::string game_key;
  std::string client_version;
  std::string device_id;
  std::string access_token;
  Dict account;
  std::string pair_code;
  std::string pair_secret;
  std::string approval_url;
  std::string expires_at;

 protected:
  MainLoop& _loop;
  HttpClient& _http;

 private:
  enum class Step { none, start, poll };

  void _load();
  Error _save();
  void _send(Step step, const std::string& path, const Dict& body, Error* start_error);
  void _on_response(Step step, const HttpResponse& response);
  void _on_start_succeeded(const Dict& body);
  void _on_poll_succeeded(const Dict& body);
  void _start_polling();
  void _stop_polling();
  void _poll();
  // A pairing that can never finish: forget its secret (and stop asking) so
  // no later launch polls it again.
  void _end_pairing();
  void _clear_pair_fields();
  void _remember_secrets() const;

  std::string _data_directory;
  std::uint64_t _request_id = 0;
  LoopHandle _poll_timer = 0;
  LoopHandle _resume_call = 0;
  Error _last_save = Error::ok;
};

// "device_" and 24 secure random bytes in base64url (32 characters).
std::string make_device_id();

}  // namespace fernhop
