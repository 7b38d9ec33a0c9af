// A real FernhopServer on its own main loop (driven by a manual clock, so
// minutes of race time pass in moments), its real ENet and WebSocket
// listeners on free loopback ports, a small real web service standing in for
// the one in production, and real clients.
//
// Time: the server's ticks only run when the test advances the clock
// (`tick`), while network traffic flows in real time (`pump_until` waits for
// it, bounded in count and in real time).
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

#include "core/files.h"
#include "core/log.h"
#include "core/main_loop.h"
#include "online_support/loopback_port.h"
#include "protocol/fernhop_websocket_client.h"
#include "server/fernhop_server.h"
#include "server/fernhop_server_enet_client.h"
#include "server/fernhop_server_table_fixture.h"
#include "server/fernhop_server_test_web.h"

namespace fernhop {

// A browser client: the WebSocket framing, packets kept as they arrive.
struct WebTestClient {
  FernhopWebSocketClient ws;
  std::vector<wire::DecodedWebPacket> packets;
  // Set before admission: the admission lists the compact state encoding.
  bool reads_compact_state = false;
  void poll() {
    ws.poll();
    for (auto& p : ws.take_packets()) packets.push_back(std::move(p));
  }
  std::vector<Dict> bodies(wire::WebPacketType type) const {
    std::vector<Dict> out;
    for (const auto& p : packets)
      if (p.status == wire::DecodeStatus::ok && p.type == type) out.push_back(p.body);
    return out;
  }
  std::vector<std::string> event_types() const {
    std::vector<std::string> out;
    for (const Dict& e : bodies(wire::WebPacketType::reliable_event))
      out.push_back(e.get_string("type"));
    return out;
  }
};

inline const std::string TEST_SERVER_SECRET =
    "test-secret-0123456789abcdefghijklmnopqrstuvwxyz-0123456789";

class LiveServerTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t TICK_US = 16667;

  void SetUp() override {
    clock.set_unix_seconds(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
    web = std::make_unique<RaceWebService>(TEST_SERVER_SECRET);
    dir = ::testing::TempDir() + "fernhop_live_" + std::to_string(::getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(make_directories(dir), Error::ok);
    drain_path = path_join(dir, "drain");
    remove_file(drain_path);
    udp_port = free_loopback_port(SOCK_DGRAM);
    tcp_port = free_loopback_port(SOCK_STREAM);
    env = {{"GAME_SERVER_PORT", std::to_string(udp_port)},
           {"GAME_SERVER_BIND", "127.0.0.1"},
           {"GAME_SERVER_WEBSOCKET_PORT", std::to_string(tcp_port)},
           {"GAME_SERVER_API_BASE_URL", web->api_base_url()},
           {"GAME_REALTIME_SERVER_AUTH_SECRET", TEST_SERVER_SECRET},
           {"GAME_SERVER_DRAIN_FILE", drain_path}};
  }
  void TearDown() override {
    clients.clear();
    server.reset();
    web.reset();
    clear_log_secrets();
  }

  void start_server() {
    server = std::make_unique<FernhopServer>(
        loop, read_fernhop_server_config([this](std::string_view name) {
          auto it = env.find(std::string(name));
          return it == env.end() ? std::string() : it->second;
        }));
    ASSERT_EQ(server->start(), Error::ok);
  }

  // One frame of everything without moving the server's clock.
  void pump_once() {
    loop.run_frame();
    for (auto& c : clients) c->poll();
    for (auto& w : web_clients) w->poll();
  }
  // Pumps until `done` holds: at most 5 s of real time.
  bool pump_until(const std::function<bool()>& done, int max_ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (std::chrono::steady_clock::now() < until) {
      pump_once();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }
  // One server tick (the clock moves 1/60 s), then what it sent arrives.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock.advance_us(TICK_US);
      pump_once();
    }
  }
  // Moves the clock by `ms` in ticks, letting traffic flow after each.
  void advance_ms(std::int64_t ms) {
    const std::int64_t until = clock.monotonic_us() + ms * 1000;
    while (clock.monotonic_us() < until) tick();
  }

  // Lets a long wait pass quickly: the clock moves in big steps, each frame
  // running the short burst of ticks the loop allows after a stall.
  void jump_ms(std::int64_t ms, std::int64_t step_ms = 2000) {
    for (std::int64_t done = 0; done < ms; done += step_ms) {
      clock.advance_ms(std::min(step_ms, ms - done));
      pump_once();
    }
  }

  NativeRaceClient& new_client() {
    clients.push_back(std::make_unique<NativeRaceClient>());
    return *clients.back();
  }

  // Connects a native client and sends an admission whose ticket the web
  // service answers with `claims`; returns the admission result (empty when
  // none came).
  Dict admit(NativeRaceClient& c, const Dict& claims) {
    const std::string ticket = "ticket-" + std::to_string(++tickets);
    web->add_ticket(ticket, claims);
    EXPECT_TRUE(c.connect(udp_port));
    EXPECT_TRUE(pump_until([&] { return c.connected(); }));
    Dict request{{"ticket", ticket},
                 {"allocation_id", claims.get_string("allocation_id")},
                 {"allocation_token", "token-" + ticket},
                 {"resume_token", "token-" + ticket},
                 {"game", "fernhop"},
                 {"protocol", "fernhop-v3"},
                 {"environment", "sandbox"}};
    if (c.reads_compact_state) request.set("body_encodings", Array{Value(std::int64_t{1})});
    c.send(wire::RemoteCall::server_admission, request);
    if (!pump_until([&] { return c.admission_result() != nullptr; })) return Dict();
    const Dict result = *c.admission_result();
    if (result.get_bool("ok")) {
      // The joined event and the first full packet follow the result.
      pump_until([&] { return !c.bodies(wire::RemoteCall::client_snapshot).empty(); });
    }
    return result;
  }
  Dict admit(NativeRaceClient& c, std::int64_t account, std::string role, Dict settings = {},
             std::string lobby = "lobby-1") {
    ClaimsRecipe s;
    s.account_id = account;
    s.role = std::move(role);
    s.settings = std::move(settings);
    s.lobby_id = std::move(lobby);
    return admit(c, make_claims(s));
  }

  WebTestClient& new_web_client() {
    web_clients.push_back(std::make_unique<WebTestClient>());
    return *web_clients.back();
  }
  // The same admission over the WebSocket.
  Dict admit_web(WebTestClient& c, const Dict& claims) {
    const std::string ticket = "ticket-" + std::to_string(++tickets);
    web->add_ticket(ticket, claims);
    EXPECT_EQ(c.ws.connect("127.0.0.1", tcp_port, wire::WEB_SOCKET_PATH,
                           {std::string(wire::WEB_SUBPROTOCOL)}),
              Error::ok);
    EXPECT_TRUE(pump_until([&] { return c.ws.is_open(); }));
    Dict request{{"ticket", ticket},
                 {"allocation_id", claims.get_string("allocation_id")},
                 {"allocation_token", "token-" + ticket},
                 {"game", "fernhop"},
                 {"protocol", "fernhop-v3"},
                 {"environment", "sandbox"}};
    if (c.reads_compact_state) request.set("body_encodings", Array{Value(std::int64_t{1})});
    c.ws.send_packet(wire::WebPacketType::admission, request);
    if (!pump_until([&] { return !c.bodies(wire::WebPacketType::admission_result).empty(); }))
      return Dict();
    const Dict result = c.bodies(wire::WebPacketType::admission_result).front();
    if (result.get_bool("ok"))
      pump_until([&] { return !c.bodies(wire::WebPacketType::snapshot).empty(); });
    return result;
  }

  void send_event(NativeRaceClient& c, Dict event) {
    c.send(wire::RemoteCall::server_reliable_event, event);
  }
  // Waits until a client has received an event of this type.
  bool wait_event(NativeRaceClient& c, std::string_view type) {
    return pump_until([&] {
      const auto types = c.event_types();
      return std::find(types.begin(), types.end(), type) != types.end();
    });
  }

  LogCapture log;
  ManualClock clock;
  MainLoop loop{clock};
  std::unique_ptr<RaceWebService> web;
  std::unique_ptr<FernhopServer> server;
  std::vector<std::unique_ptr<NativeRaceClient>> clients;
  std::vector<std::unique_ptr<WebTestClient>> web_clients;
  std::map<std::string, std::string> env;
  std::string dir, drain_path;
  int udp_port = 0, tcp_port = 0, tickets = 0;
};

}  // namespace fernhop
