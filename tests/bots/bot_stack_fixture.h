// The whole stack a bot plays against, on loopback: the project's own web
// service as a child process, and a real FernhopServer (peer transport and
// browser WebSocket on free ports) registered with it, on the same main loop
// as the bots under test. The loop runs on a manual clock so a 45-second race
// takes a few seconds (paced against the service's real time); every wait is bounded in frames and
// real time.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bots/fernhop_bot.h"
#include "core/log.h"
#include "http/http_client.h"
#include "online_support/loop_pacer.h"
#include "online_support/loopback_port.h"
#include "server/fernhop_server.h"
#include "server/fernhop_server_config.h"
#include "service/service_fixture.h"

namespace fernhop {

class BotStackFixture : public service_test::ServiceFixture {
 protected:
  void SetUp() override {
    // Bots make accounts on the pages: keep the password hashing cheap.
    service_test::ServiceSettings settings;
    settings.extra_args = {"--password-iterations", "10000"};
    start_service(settings);
    race_server_ = register_server("fernhop-live-local");
    ASSERT_GE(race_server_.secret.size(), 48u);
    clock_.set_unix_seconds(service().now());
    ::setenv("FERNHOP_DATA_DIR", (dir_.path() + "/client").c_str(), 1);
    udp_port_ = free_loopback_port(SOCK_DGRAM);
    tcp_port_ = free_loopback_port(SOCK_STREAM);
    const std::map<std::string, std::string> env = {
        {"GAME_SERVER_ENVIRONMENT", "live"},
        {"GAME_SERVER_PORT", std::to_string(udp_port_)},
        {"GAME_SERVER_BIND", "127.0.0.1"},
        {"GAME_SERVER_WEBSOCKET_PORT", std::to_string(tcp_port_)},
        {"GAME_SERVER_API_BASE_URL", service().base_url()},
        {"GAME_REALTIME_SERVER_AUTH_SECRET", race_server_.secret}};
    server_ = std::make_unique<FernhopServer>(
        loop_, read_fernhop_server_config([env](std::string_view name) {
          auto it = env.find(std::string(name));
          return it == env.end() ? std::string() : it->second;
        }));
    ASSERT_EQ(server_->start(), Error::ok);
    ASSERT_TRUE(pump_until([&] { return log_.contains("heartbeat_ok"); }, 10000))
        << service().log();
  }
  void TearDown() override {
    bots_.clear();
    server_.reset();
    ::unsetenv("FERNHOP_DATA_DIR");
    clear_log_secrets();
  }

  FernhopBotSettings bot_settings(const std::string& name) {
    FernhopBotSettings s;
    s.service_url = service().base_url();
    s.name = name;
    s.websocket_port = tcp_port_;
    s.data_directory = dir_.path() + "/bots/" + name;
    s.room_settings = Dict{{"course_mode", "endless"},
                           {"race_seconds", 45},
                           {"countdown_seconds", 3},
                           {"max_players", 8}};
    return s;
  }
  FernhopBot& add_bot(FernhopBotSettings settings) {
    bots_.push_back(std::make_unique<FernhopBot>(loop_, http_, std::move(settings)));
    return *bots_.back();
  }

  // One frame a sixtieth of a second of loop time later.
  void frame() {
    pacer_.pace(16667);
    clock_.advance_us(16667);
    loop_.run_frame();
  }
  bool pump_until(const std::function<bool()>& done, int max_real_ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_real_ms);
    for (int i = 0; i < 2000000 && !done(); ++i) {
      if (std::chrono::steady_clock::now() > deadline) break;
      frame();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return done();
  }

  // The results the service stored for a room: match id -> result body.
  std::map<std::string, Dict> stored_results(const std::string& room_code) {
    std::map<std::string, Dict> out;
    const service_test::Reply r = client().get("/api/games/fernhop/results?room_code=" + room_code);
    EXPECT_TRUE(r.ok()) << r.body;
    for (const Value& v : r.json.as_dict().get_array("results")) {
      const Dict& row = v.as_dict();
      EXPECT_EQ(out.count(row.get_string("match_id")), 0u) << "stored twice";
      out[row.get_string("match_id")] = row.get_dict("result");
    }
    return out;
  }

  LogCapture log_;
  ManualClock clock_;
  MainLoop loop_{clock_};
  LoopPacer pacer_;
  HttpClient http_{loop_};
  service_test::RaceServer race_server_;
  std::unique_ptr<FernhopServer> server_;
  std::vector<std::unique_ptr<FernhopBot>> bots_;
  int udp_port_ = 0;
  int tcp_port_ = 0;
};

}  // namespace fernhop
