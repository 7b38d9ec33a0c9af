// The managed rooms kit's client against the real local web service: players
// with a lobby session each on a manual clock, a relay entered in the
// service's registry, and a proxy in front of the service for its faults.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "online_support/loop_pump.h"
#include "rooms/service_proxy.h"
#include "rooms/velto_managed_lobby_session.h"
#include "service/service_fixture.h"

namespace fernhop::rooms_test {

inline constexpr const char* GAME_KEY = "kitgame";
inline constexpr const char* PROTOCOL = "kitgame-rooms-v1";
inline const std::string ROOMS = "/api/games/rooms/";
inline const std::string ALLOCATE = "/api/games/realtime/allocate";
inline const std::string RELEASE = "/api/games/realtime/allocation/release";

// One player's game: a lobby session on its own loop and clock, with what it
// heard.
struct LobbyPlayer {
  LobbyPlayer(const std::string& base_url, const std::string& token)
      : token(token), session(loop, http, data_dir.path()) {
    session.configure_service(Dict{{"api_base_url", base_url}, {"client_version", "1.2.0"}});
    session.configure(GAME_KEY, "", 4);
    session.account().access_token = token;
    session.status_changed.connect([this](const std::string& text) { statuses.push_back(text); });
    session.lobby_changed.connect([this](const Dict& lobby) { lobbies.push_back(lobby); });
    session.admission_ready.connect([this](const Dict& a) { admissions.push_back(a); });
    session.lobbies_received.connect([this](const Array& rows) { lists.push_back(rows); });
  }

  // Frames until `done` holds. Small steps: the web service answers in real
  // time while the loop's clock is the test's, and a step too large would
  // let the 20 s give-up overtake an answer on a busy machine.
  bool wait_for(const std::function<bool()>& done, int max_real_ms = 10000,
                std::int64_t step_ms = 5) {
    return pump.until(done, max_real_ms, step_ms);
  }
  // Until no request runs and no cleanup waits.
  bool settle(int max_real_ms = 10000) {
    return wait_for([&] { return !session.request_running() && !session.cleanup_pending(); },
                    max_real_ms);
  }
  bool said(const std::string& text) const {
    for (const std::string& s : statuses)
      if (s == text) return true;
    return false;
  }
  std::string all_statuses() const { return ::testing::PrintToString(statuses); }

  std::string token;
  service_test::TempDir data_dir;
  ManualClock clock;
  MainLoop loop{clock};
  HttpClient http{loop};
  LoopPump pump{loop, clock};
  VeltoManagedLobbySession session;
  std::vector<std::string> statuses;
  std::vector<Dict> lobbies;
  std::vector<Dict> admissions;
  std::vector<Array> lists;
};

class RoomsServiceFixture : public service_test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    proxy_ = std::make_unique<ServiceProxy>(service().base_url());
    ASSERT_TRUE(proxy_->ok());
  }
  void TearDown() override { proxy_.reset(); }

  ServiceProxy& proxy() { return *proxy_; }

  // A player that reaches the service through the proxy.
  std::unique_ptr<LobbyPlayer> player(const std::string& username) {
    const service_test::LinkedAccount account = link_account(username, "Player " + username);
    return std::make_unique<LobbyPlayer>(proxy().url(), account.token);
  }

  // A relay for the kit's game in the registry, so allocations succeed.
  void register_relay(const std::string& endpoint = "enet://127.0.0.1:9300",
                      const std::string& protocol = PROTOCOL) {
    const service_test::RaceServer relay = register_server("kit-relay-1", GAME_KEY);
    Dict beat = heartbeat_body(relay, "us-east", 32, 0, "online", protocol, GAME_KEY);
    beat.set("endpoint", endpoint);
    const service_test::Reply reply =
        signed_post(relay, "/api/games/realtime/server/heartbeat", beat);
    ASSERT_TRUE(reply.ok()) << reply.body;
  }

  // The rooms the account holds on the service, as its recovery listing
  // shows them.
  Array rooms_of(const std::string& token) {
    return client().get(ROOMS + "list?game_key=" + GAME_KEY, token).json["lobbies"].as_array();
  }

  std::unique_ptr<ServiceProxy> proxy_;
};

}  // namespace fernhop::rooms_test
