// The online screens' stack for review shots: a `fernhop-service` process of
// its own on a free loopback port (fresh data, the real clock), a race server
// (FernhopServer) on the shots' main loop registered with it, and other
// runners as real race connection clients on the same loop. Everything is
// stopped when the stack goes: the service by its own pid.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "net/fernhop_multiplayer.h"
#include "server/fernhop_server.h"
#include "service/service_harness.h"

namespace fernhop::screens {

// Brings up a web service process and a race server inside this process, then lets callers add
// runners that race on them. The service answers admin commands and posts directly, while the race
// server and the runners' connections share one main loop and get on only when step() runs a
// frame, usually through pump_until(). start() has to succeed before the other calls, since it
// creates the service and client they use. From there a runner is linked, creates or joins a room,
// and connects with its token. free_port() returns 0 when no port could be bound.
inline int free_port(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// The credentials link_other() hands out. The token is what create_room(), join_room() and
// connect() present to the service, so an empty one means the runner was not linked.
struct OtherRunner {
  std::string username;
  std::string token;
  std::int64_t id = 0;
};

// Holds references to the caller's loop and clock, so both must outlive it. Before start() the
// service pointer is null, and base_url() and service() dereference it unchecked.
class OnlineStack {
 public:
  OnlineStack(MainLoop& loop, ManualClock& clock) : _loop(loop), _clock(clock), _http(loop) {}
  ~OnlineStack() {
    // Users go before what they use: connections first, then the race server, and the service they
    // both call last.
    _clients.clear();
    _server.reset();
    clear_log_secrets();
    _client.reset();
    _service.reset();
  }

  // Starts the service and the race server; false (with a line on stderr)
  // when either does not come up.
  bool start() {
    service_test::ServiceSettings settings;
    settings.injected_clock = false;  // the race server signs with the real time
    _service = std::make_unique<service_test::ServiceProcess>(_dir.path(), settings);
    if (!_service->start()) return fail("the web service did not start: " + _service->log());
    _client = std::make_unique<service_test::ServiceClient>(_service->base_url());
    // Set before the race server exists, so its first signed call already carries real time.
    // Afterwards step() moves the clock on.
    _clock.set_unix_seconds(static_cast<std::int64_t>(std::time(nullptr)));
    const auto added = _service->admin({"--game", "fernhop", "add-server", "fernhop-live-local"});
    const std::string marker = "secret file: ";
    // Cuts the path out between the marker and the line end. For "secret file: /tmp/x\n" the
    // marker starts at 0 and has 13 characters, the newline is at 19, so 19 - 0 - 13 = 6
    // characters remain: "/tmp/x".
    const std::size_t at = added.output.find(marker);
    if (at == std::string::npos) return fail("no race server secret: " + added.output);
    const std::string secret = trim(service_test::read_file(
        added.output.substr(at + marker.size(), added.output.find('\n', at) - at - marker.size())));
    // One port is probed as a datagram socket and the WebSocket port as a stream socket, because
    // UDP and TCP ports are taken independently.
    const std::map<std::string, std::string> env = {
        {"GAME_SERVER_ENVIRONMENT", "live"},
        {"GAME_SERVER_PORT", std::to_string(free_port(SOCK_DGRAM))},
        {"GAME_SERVER_BIND", "127.0.0.1"},
        {"GAME_SERVER_WEBSOCKET_PORT", std::to_string(free_port(SOCK_STREAM))},
        {"GAME_SERVER_API_BASE_URL", _service->base_url()},
        {"GAME_REALTIME_SERVER_AUTH_SECRET", secret}};
    // The lookup captures its own copy of the map and answers an empty string for names it does
    // not hold.
    _server = std::make_unique<FernhopServer>(
        _loop, read_fernhop_server_config([env](std::string_view name) {
          auto it = env.find(std::string(name));
          return it == env.end() ? std::string() : it->second;
        }));
    if (_server->start() != Error::ok) return fail("the race server did not start");
    // A good start() result is not enough: registering needs loop frames, so the service's own
    // list is polled until its first entry is healthy.
    if (!pump_until([&] {
          return parse_json(_service->admin({"list-servers"}).output).value[0]["healthy"].as_bool();
        }))
      return fail("the race server never registered");
    return true;
  }

  const std::string& base_url() const { return _service->base_url(); }
  service_test::ServiceProcess& service() { return *_service; }

  // Loop frames until `done`, at most `max_seconds` of real time. The loop's
  // clock moves on by the real time that passed (the race server signs its
  // calls with it, and the service allows only a small skew).
  bool pump_until(const std::function<bool()>& done, double max_seconds = 15.0) {
    // The deadline uses the steady clock, not the loop's clock, which step() itself moves.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(max_seconds * 1000));
    while (!done() && std::chrono::steady_clock::now() < deadline) step();
    // Asked once more so that a condition met by the last frame counts even when the deadline has
    // passed. The predicate therefore runs at least twice and must bear repeating.
    return done();
  }
  void step() {
    const auto now = std::chrono::steady_clock::now();
    // Keeps each advance between 1 and 50 ms. A 20 ms gap advances 20000 us, but a 200 ms gap, say
    // after a slow admin command, advances only 50000.
    const std::int64_t elapsed_us = std::clamp<std::int64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - _last_step).count(), 1000,
        50000);
    _last_step = now;
    _clock.advance_us(elapsed_us);
    _loop.run_frame();
    if (on_frame) on_frame();
    std::this_thread::sleep_for(std::chrono::microseconds(1500));
  }
  // Called after every frame, including those run inside start() and connect(). It must not call
  // step() or pump_until(), which would call it again from within itself.
  std::function<void()> on_frame;

  bool create_account(const std::string& username, const std::string& display_name) {
    return _service->admin({"create-account", username, display_name}, "correct-horse-battery\n")
               .exit_code == 0;
  }
  bool approve(const std::string& pair_code, const std::string& username) {
    return _service->admin({"approve-pair", pair_code, username}).exit_code == 0;
  }

  // Another linked account, through the real pairing calls.
  OtherRunner link_other(const std::string& username, const std::string& display_name) {
    // The early returns below hand back this runner with an empty token and id 0.
    OtherRunner runner{username, "", 0};
    if (!create_account(username, display_name)) return runner;
    const auto start =
        _client->post("/api/games/account/pair/start", Dict{{"game_key", "fernhop"},
                                                            {"client_version", "1.14.0"},
                                                            {"device_id", "device_" + username}});
    if (!start.ok() || !approve(start.json["pair_code"].as_string(), username)) return runner;
    // Asked once, without polling, because the approval has already gone through. The secret from
    // the start call must accompany the code.
    const auto linked = _client->post(
        "/api/games/account/pair/status",
        Dict{{"pair_code", start.json["pair_code"]}, {"pair_secret", start.json["pair_secret"]}});
    runner.token = linked.json["access_token"].as_string();
    runner.id = linked.json["account"]["id"].as_int();
    return runner;
  }
  Dict create_room(const OtherRunner& host, Dict extra = {}) {
    Dict body{{"protocol_version", "fernhop-v3"},
              {"mode", "classic_race"},
              {"visibility", "public"},
              {"max_players", 8},
              {"max_rounds", 1},
              {"race_seconds", 120},
              {"shared_lives", 3},
              {"countdown_seconds", 5},
              {"allow_mid_game_joins", false},
              {"course_mode", "trail"},
              {"map_id", "meadow"},
              {"difficulty_id", "relaxed"}};
    // Applied last so the caller's values win: an extra max_players of 2 replaces the 8 above.
    for (auto& [k, v] : extra) body.set(k, v);
    return _client->post("/api/games/fernhop-native/lobbies/create", body, host.token)
        .json["lobby"]
        .as_dict();
  }
  bool join_room(const OtherRunner& runner, const std::string& code,
                 const std::string& role = "player") {
    return _client
        ->post("/api/games/fernhop-native/lobbies/join",
               Dict{{"protocol_version", "fernhop-v3"}, {"room_code", code}, {"role", role}},
               runner.token)
        .ok();
  }
  // A real race connection for that runner, admitted to the room.
  FernhopMultiplayer* connect(const OtherRunner& runner, const std::string& lobby_id) {
    // The stack owns the connection until it is destroyed, even after a failed connect. Holding it
    // by pointer keeps earlier returned addresses valid when the vector grows.
    _clients.push_back(std::make_unique<FernhopMultiplayer>(_loop, _http));
    FernhopMultiplayer& other = *_clients.back();
    other.configure(Dict{{"environment", "live"},
                         {"game_key", "fernhop"},
                         {"protocol_version", "fernhop-v3"},
                         {"api_base_url", _service->base_url()},
                         {"account_token", runner.token},
                         {"preferred_region", "us-east"}});
    // Success here only means the attempt is under way; readiness arrives through the frames
    // pumped next.
    if (other.allocate_and_connect(lobby_id) != Error::ok) return nullptr;
    if (!pump_until([&] { return other.is_ready_for_gameplay(); })) return nullptr;
    return &other;
  }

 private:
  bool fail(const std::string& why) {
    std::fprintf(stderr, "fernhop-screens: %s\n", why.c_str());
    return false;
  }

  MainLoop& _loop;
  ManualClock& _clock;
  // Declared before the service so the directory outlives the process using it; likewise _http
  // outlives the connections built on it.
  service_test::TempDir _dir;
  std::unique_ptr<service_test::ServiceProcess> _service;
  std::unique_ptr<service_test::ServiceClient> _client;
  HttpClient _http;
  std::unique_ptr<FernhopServer> _server;
  std::vector<std::unique_ptr<FernhopMultiplayer>> _clients;
  std::chrono::steady_clock::time_point _last_step = std::chrono::steady_clock::now();
};

}  // namespace fernhop::screens
