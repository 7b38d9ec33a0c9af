// FernhopMultiplayer: the game's race connection client on top of
// VeltoMultiplayer. It adds
//  - the resume file, so a restarted client takes its seat back;
//  - connection generations and account bindings, so a late allocation for a
//    room the player has left (or for another account) is released, not used;
//  - match gating of state packets and input numbering per match;
//  - the player's texts for refusal reasons, and which refusals are final.
// Browser builds would reach the server over a WebSocket through the page;
// this build has no page, and those paths say so.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "net/velto_multiplayer.h"

namespace fernhop {

class FernhopMultiplayer : public VeltoMultiplayer {
 public:
  static constexpr std::string_view WEB_SUBPROTOCOL = wire::WEB_SUBPROTOCOL;
  static constexpr std::int64_t WEB_CONNECT_TIMEOUT_MS = wire::WEB_CONNECT_TIMEOUT_MS;
  static constexpr std::string_view RESUME_FILE_NAME = "fernhop-room-connection.json";
  static constexpr std::size_t RESUME_FILE_LIMIT_BYTES = 4096;
  static constexpr std::int64_t RETRY_DELAY_MS = 250;
  static constexpr std::string_view BROWSER_UNAVAILABLE_TEXT =
      "Browser race connections are not available in this build.";
  static constexpr std::string_view SESSION_REPLACED_TEXT =
      "This room was opened again from another place, so this connection has closed.";

  FernhopMultiplayer(MainLoop& loop, HttpClient& http);
  ~FernhopMultiplayer() override;

  void configure(const Dict& options) override;
  Error allocate_and_connect(std::string_view lobby_id = "") override;
  void disconnect_from_server(bool release_allocation = true) override;

  // The player's text for a refusal or failure reason.
  static std::string _connection_message(std::string_view reason);
  // A refusal after which retrying cannot help.
  static bool _is_terminal_refusal(std::string_view reason);
  // Lower-case hex SHA-256 of the account token: names the account without
  // keeping its token.
  std::string _account_binding() const;

  // The match gate: empty or current passes, retired is refused, a new id
  // retires the current one and starts fresh.
  bool _select_state_match(std::string_view match_id);

  // ---- State, for the shell and for checks ----
  const std::string& websocket_url() const { return _websocket_url; }
  std::int64_t browser_account_id() const { return _browser_account_id; }
  const std::string& wanted_lobby() const { return _wanted_lobby; }
  int connection_generation() const { return _generation; }
  bool input_alignment_pending() const { return _alignment_pending; }
  const std::string& input_match_id() const { return _input_match_id; }
  const std::string& state_match_id() const { return _state_match_id; }
  bool is_discarding_stale_allocation() const { return _discarding; }
  // The resume file's path (in the per-user data directory).
  static std::string resume_path();

  // Reads the resume file for this room into the held allocation; false when
  // there is none fit for use.
  bool _restore_resume_file(std::string_view lobby_id);
  Error _write_resume_file() const;
  static void _delete_resume_file();

 protected:
  void _on_allocation_received(const Dict& result) override;
  void _on_allocation_failed(const std::string& message) override;
  void _schedule_reconnect(const std::string& reason) override;
  bool _state_packet_is_fresh(const Dict& packet) override;
  void _close_transport() override;
  void _on_session_replaced(const std::string& reason) override;

 private:
  void _on_own_snapshot(const Dict& packet);
  void _on_own_event(const Dict& event);
  static bool _is_resume_refusal(std::string_view message);

  std::string _websocket_url;
  std::int64_t _browser_account_id = 0;
  std::string _wanted_lobby;
  int _generation = 0;
  int _request_generation = -1;
  std::string _request_binding;
  bool _discarding = false;
  bool _alignment_pending = true;
  std::string _input_match_id;
  std::string _state_match_id;
  std::set<std::string> _retired_matches;
};

}  // namespace fernhop
