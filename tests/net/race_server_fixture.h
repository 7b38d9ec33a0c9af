// The real race server (FernhopServer, on the test's main loop) registered
// with the real local web service, and a host account with a room on it, for
// tests of the game's race connection client and of the online session.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "core/log.h"
#include "net/fernhop_multiplayer.h"
#include "net/race_link_fixture.h"
#include "online_support/loop_pump.h"
#include "online_support/loopback_port.h"
#include "protocol/wire_messages.h"
#include "server/fernhop_server.h"

namespace fernhop {

class RaceServerLink : public service_test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ::setenv(DATA_DIR_ENV, data_dir_.path().c_str(), 1);
    clock_.set_unix_seconds(service().now());
    race_server_ = register_server("fernhop-live-local");
    udp_port_ = free_udp_loopback_port();
    tcp_port_ = free_loopback_port();
    before_server_start();
    start_server();
    host_ = link_account("hazel", "Hazel");
    const service_test::Reply created = create_lobby(host_, {{"course_mode", "endless"},
                                                             {"mode", "friend_zone"},
                                                             {"shared_lives", 12},
                                                             {"race_seconds", race_seconds_},
                                                             {"countdown_seconds", 3}});
    ASSERT_TRUE(created.ok()) << created.body;
    lobby_id_ = created.json["lobby"]["lobby_id"].as_string();
    room_code_ = created.json["lobby"]["room_code"].as_string();
  }
  // Runs once the ports are chosen, before the server starts: a test may put
  // something in front of it (and name it in `server_env_`).
  virtual void before_server_start() {}
  void TearDown() override {
    server_.reset();
    clear_log_secrets();
    ::unsetenv(DATA_DIR_ENV);
  }
  void start_server() {
    const std::map<std::string, std::string> base_env = {
        {"GAME_SERVER_ENVIRONMENT", "live"},
        {"GAME_SERVER_PORT", std::to_string(udp_port_)},
        {"GAME_SERVER_BIND", "127.0.0.1"},
        {"GAME_SERVER_WEBSOCKET_PORT", std::to_string(tcp_port_)},
        {"GAME_SERVER_API_BASE_URL", service().base_url()},
        {"GAME_REALTIME_SERVER_AUTH_SECRET", race_server_.secret}};
    std::map<std::string, std::string> env = base_env;
    for (const auto& [name, value] : server_env_) env[name] = value;
    server_ = std::make_unique<FernhopServer>(
        loop_, read_fernhop_server_config([env](std::string_view name) {
          auto it = env.find(std::string(name));
          return it == env.end() ? std::string() : it->second;
        }));
    ASSERT_EQ(server_->start(), Error::ok);
    // Registered once its first heartbeat is in.
    ASSERT_TRUE(pump_.until(
        [&] {
          return parse_json(service().admin({"list-servers"}).output).value[0]["healthy"].as_bool();
        },
        10000, 100));
  }
  // A client of the host, or of `account`.
  std::unique_ptr<FernhopMultiplayer> make_client(
      ClientLog& log, const service_test::LinkedAccount* account = nullptr) {
    auto client = std::make_unique<FernhopMultiplayer>(loop_, http_);
    log.listen(*client);
    client->configure(Dict{{"environment", "live"},
                           {"game_key", "fernhop"},
                           {"protocol_version", "fernhop-v3"},
                           {"api_base_url", service().base_url()},
                           {"account_token", (account ? *account : host_).token},
                           {"preferred_region", "us-east"}});
    return client;
  }
  // A second runner: a linked account that joined the host's room.
  service_test::LinkedAccount join_room(const std::string& name) {
    service_test::LinkedAccount account = link_account(name);
    EXPECT_TRUE(client()
                    .post("/api/games/fernhop-native/lobbies/join",
                          Dict{{"protocol_version", "fernhop-v3"},
                               {"room_code", room_code_},
                               {"role", "player"}},
                          account.token)
                    .ok());
    return account;
  }
  static bool saw_event(const ClientLog& log, std::string_view type) {
    for (const Dict& e : log.events)
      if (e.get_string("type") == type) return true;
    return false;
  }
  // Sends a held jump on every tick until `done`, checking that each full
  // packet acknowledges what was sent before the previous full packet.
  bool race_until(FernhopMultiplayer& client, ClientLog& log, const std::function<bool()>& done,
                  int* checked_packets) {
    std::int64_t sent_before_previous_full = 0;
    std::int64_t sent_before_this_full = 0;
    std::size_t seen_snapshots = log.snapshots.size();
    return pump_.until(
        [&] {
          while (seen_snapshots < log.snapshots.size()) {
            const Dict& packet = log.snapshots[seen_snapshots++];
            if (packet.get_string("phase") != "racing") continue;
            if (sent_before_previous_full > 0) {
              EXPECT_GE(packet.get_int("ack_input_sequence", -1), sent_before_previous_full);
              ++*checked_packets;
            }
            sent_before_previous_full = sent_before_this_full;
            sent_before_this_full = client.input_sequence;
          }
          if (client.is_ready_for_gameplay() && client.state_match_id() != "")
            client.send_input(
                Dict{{"jump_pressed", false}, {"jump_held", false}, {"jump_released", false}});
          return done();
        },
        20000, 17);
  }

  ManualClock clock_;
  MainLoop loop_{clock_};
  HttpClient http_{loop_};
  LoopPump pump_{loop_, clock_};
  service_test::TempDir data_dir_;
  service_test::RaceServer race_server_;
  service_test::LinkedAccount host_;
  std::string lobby_id_;
  std::string room_code_;
  std::int64_t race_seconds_ = 45;                 // set before SetUp for a longer race
  std::map<std::string, std::string> server_env_;  // on top of the defaults
  int udp_port_ = 0, tcp_port_ = 0;
  std::unique_ptr<FernhopServer> server_;
};

}  // namespace fernhop
