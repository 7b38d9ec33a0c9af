// FernhopBot: one headless player of online races. It links itself to an
// account on the web service (device pairing, approved on the service's own
// pages with an account of its own), hosts a room or joins one by its code
// through the room directory, gets an allocation, connects to the race server
// over the peer transport or a WebSocket, is admitted, readies up, starts the
// race when it hosts, and plays it with the autopilot: one input frame per
// tick at 60 per second, decided from the server's latest state alone (no
// local simulation of its own runner), and a ping every second.
//
// Everything runs on the main loop it is given; many bots share one loop and
// one HttpClient. Nothing blocks. Churn for load runs: leave() and rejoin()
// leave the room and join it again, drop_connection() loses the race
// connection and lets the client reconnect with its seat's resume proof.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/velto_account_client.h"
#include "bots/bot_race_link.h"
#include "bots/bot_race_pilot.h"
#include "bots/bot_web_approval.h"
#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"
#include "net/fernhop_lobby_client.h"

namespace fernhop {

struct FernhopBotSettings {
  // The web service's address without the environment's prefix.
  std::string service_url = "http://127.0.0.1:8470";
  std::string environment = "live";  // or "sandbox" (calls under /SandBox)
  // The room to join; empty (with host_room) hosts a new one.
  std::string room_code;
  bool host_room = false;
  // The new room's settings when hosting (mode, max_players, race_seconds,
  // course_mode, map_id, difficulty_id, countdown_seconds, ...).
  Dict room_settings;
  std::string name = "Bot";
  BotTransport transport = BotTransport::enet;
  // The race server's browser port for the WebSocket transport; 0 means the
  // environment's default.
  int websocket_port = 0;
  bool ready = false;  // ready up in the room (again after every race)
  int races = 0;       // leave after this many finished races; 0: never
  // As host: start once this many runners (the host included) are connected
  // and every one of them is ready.
  int start_with_players = 1;
  // Where the account link file is kept; empty means the per-user data
  // directory.
  std::string data_directory;
};

// What a bot did, for progress lines and summaries.
struct FernhopBotCounters {
  std::int64_t inputs_sent = 0;
  std::int64_t state_packets = 0;
  std::int64_t server_events = 0;
  std::int64_t admissions = 0;
  std::int64_t reconnects = 0;  // connections lost and taken up again
  std::int64_t rejoins = 0;
  std::int64_t refused_mid_race = 0;  // came back while the room raced
  std::int64_t errors = 0;
  std::int64_t races_started = 0;
  std::int64_t races_finished = 0;
};

class FernhopBot {
 public:
  enum class Phase {
    idle,
    linking,     // pairing and approval
    joining,     // room directory
    connecting,  // allocation, transport, admission
    lobby,       // admitted, in the room between races
    countdown,
    racing,
    results,
    left,      // left the room (churn); rejoin() goes on
    finished,  // played its races and left
    failed,
  };
  static std::string_view phase_name(Phase phase);

  static constexpr double START_RETRY_SECONDS = 2.0;
  static constexpr std::int64_t JOIN_RETRY_MS = 250;

  // The loop and the HTTP client must outlive the bot.
  FernhopBot(MainLoop& loop, HttpClient& http, FernhopBotSettings settings);
  ~FernhopBot();
  FernhopBot(const FernhopBot&) = delete;
  FernhopBot& operator=(const FernhopBot&) = delete;

  Event<Phase> phase_changed;
  // A line worth showing (joined, admitted, race started, results, errors).
  Event<std::string> note;
  // A finished race: (match id, this bot's standings row).
  Event<std::string, Dict> race_finished;

  // Links (unless the link file holds a link), then joins or hosts.
  void start();
  // Leaves the room for good and stops.
  void stop();
  // Churn: leave the room (the race connection with it), and join it again.
  void leave();
  void rejoin();
  // Churn: lose the race connection without leaving; the client reconnects.
  void drop_connection();

  Phase phase() const { return _phase; }
  bool is_racing() const { return _phase == Phase::racing; }
  bool is_connected() const;
  const FernhopBotCounters& counters() const { return _counters; }
  const FernhopBotSettings& settings() const { return _settings; }
  const std::string& room_code() const { return _room_code; }
  const std::string& lobby_id() const { return _lobby_id; }
  std::int64_t account_id() const { return _account_id; }
  const std::string& last_error() const { return _last_error; }
  // The match ids of the races this bot saw to their results, in order.
  const std::vector<std::string>& finished_matches() const { return _finished_matches; }
  // The service's address with the environment's prefix.
  std::string site_url() const;

 private:
  void _set_phase(Phase phase);
  void _fail(const std::string& text);
  void _error(const std::string& text);
  void _on_link_state(const std::string& state, const Dict& payload);
  void _on_linked();
  void _enter_room();
  void _on_lobby_ready(const Dict& lobby);
  void _on_connection(const std::string& state, const std::string& detail);
  void _on_event(const Dict& event);
  void _on_state(const Dict& packet, bool full);
  void _on_lobby_record(const Dict& lobby);
  void _tick();
  void _send_ready();
  void _maybe_start();
  bool _is_host() const;
  void _leave_room(Phase after);
  std::string _username() const;

  MainLoop& _loop;
  HttpClient& _http;
  FernhopBotSettings _settings;
  VeltoAccountClient _account;
  FernhopBotWebApproval _approval;
  FernhopLobbyClient _lobby;
  std::unique_ptr<BotRaceLink> _link;
  BotRacePilot _pilot;

  Phase _phase = Phase::idle;
  FernhopBotCounters _counters;
  std::string _room_code;
  std::string _lobby_id;
  std::int64_t _account_id = 0;
  std::int64_t _host_account_id = 0;
  std::string _match_id;
  std::string _last_error;
  std::vector<std::string> _finished_matches;
  Dict _lobby_record;
  bool _ready_sent = false;
  bool _approval_started = false;
  std::int64_t _last_start_ms = -1000000;
  bool _stopping = false;

  LoopHandle _tick_hook = 0;
  LoopHandle _join_timer = 0;
  ConnectionId _account_state_connection = 0;
};

}  // namespace fernhop
