// A whole race against the project's own local web service: accounts, a room,
// allocations with their one-time tickets, four native runners and one in a
// browser, the race on a real FernhopServer, and its result accepted.
#include <algorithm>

#include "server/fernhop_server_live_fixture.h"
#include "service/service_fixture.h"

namespace fernhop {
namespace {

using service_test::LinkedAccount;
using service_test::Reply;
using wire::RemoteCall;

// The race server and its five clients run by turns on the test's own thread, so no message moves
// unless the test pumps. Two clocks are in play: the manual one the race server's loop reads,
// which moves only in tick, and real time, which bounds the waits.
class ServerWithServiceTest : public service_test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    race_server = register_server("fernhop-live-local");
    ASSERT_GE(race_server.secret.size(), 48u);
    // The race server signs with its clock: it must agree with the service's.
    clock.set_unix_seconds(service().now());
    // The ports are chosen before the configuration is read because the same numbers are used
    // later, by the clients that connect and by the check on the allocated endpoint.
    udp_port = free_loopback_port(SOCK_DGRAM);
    tcp_port = free_loopback_port(SOCK_STREAM);
    const std::map<std::string, std::string> env = {
        {"GAME_SERVER_ENVIRONMENT", "live"},
        {"GAME_SERVER_PORT", std::to_string(udp_port)},
        {"GAME_SERVER_BIND", "127.0.0.1"},
        {"GAME_SERVER_WEBSOCKET_PORT", std::to_string(tcp_port)},
        {"GAME_SERVER_API_BASE_URL", service().base_url()},
        {"GAME_REALTIME_SERVER_AUTH_SECRET", race_server.secret}};
    // The lookup owns a copy of the map and gives an empty string for a name that is not in it, so
    // settings exported in the shell that runs the tests cannot reach the server through it.
    server = std::make_unique<FernhopServer>(
        loop, read_fernhop_server_config([env](std::string_view name) {
          auto it = env.find(std::string(name));
          return it == env.end() ? std::string() : it->second;
        }));
    ASSERT_EQ(server->start(), Error::ok);
  }
  // Clients go before the server, and the server goes while the loop it was built on is still
  // alive.
  void TearDown() override {
    natives.clear();
    browsers.clear();
    server.reset();
    clear_log_secrets();
  }

  // One server frame, then one poll of each client. The manual clock is left alone, so waiting for
  // a message costs no race time.
  void pump_once() {
    loop.run_frame();
    for (auto& c : natives) c->poll();
    for (auto& b : browsers) b->poll();
  }
  // The deadline is in real time because sockets and the service do not follow the manual clock.
  // The condition is tested after each pass and once more at the deadline, so it may run many
  // times and must tolerate that. It may also pump or tick itself.
  bool pump_until(const std::function<bool()>& done, int max_ms = 8000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (std::chrono::steady_clock::now() < until) {
      pump_once();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }
  // One sixtieth of a second: 60 calls move the clock by 1,000,020 microseconds.
  void tick() {
    clock.advance_us(16667);
    pump_once();
  }

  // The allocation token goes in twice, as itself and as the resume token. The browser runner
  // erases the second copy before sending.
  static Dict admission_request(const Reply& allocation) {
    const std::string token = allocation.json["allocation_token"].as_string();
    return Dict{{"ticket", allocation.json["ticket"]["ticket"].as_string()},
                {"allocation_id", allocation.json["allocation_id"].as_string()},
                {"allocation_token", token},
                {"resume_token", token},
                {"game", "fernhop"},
                {"protocol", "fernhop-v3"},
                {"environment", "live"}};
  }

  LogCapture log;
  ManualClock clock;
  // Built from the clock, so it has to be declared after it; members are also destroyed in
  // reverse, which keeps the clock alive longer than the loop.
  MainLoop loop{clock};
  service_test::RaceServer race_server;
  std::unique_ptr<FernhopServer> server;
  std::vector<std::unique_ptr<NativeRaceClient>> natives;
  std::vector<std::unique_ptr<WebTestClient>> browsers;
  int udp_port = 0, tcp_port = 0;
};

TEST_F(ServerWithServiceTest, WholeRaceFromAdmissionToAcceptedResult) {
  // The first heartbeat puts the server in the registry.
  ASSERT_TRUE(pump_until([&] { return log.contains("heartbeat_ok"); })) << service().log();

  const LinkedAccount host = link_account("host", "Host Hare");
  const Reply created = create_lobby(host, {{"max_players", 8},
                                            {"course_mode", "endless"},
                                            {"race_seconds", 45},
                                            {"countdown_seconds", 3}});
  ASSERT_TRUE(created.ok()) << created.body;
  const std::string lobby_id = created.json["lobby"]["lobby_id"].as_string();
  const std::string room_code = created.json["lobby"]["room_code"].as_string();
  // The host sits at index 0, and allocations and natives are filled in the same order, so one
  // index means one runner in all three. Index 4, dina, is left for the browser.
  std::vector<LinkedAccount> accounts{host};
  for (const char* name : {"ann", "bob", "cyd", "dina"}) {
    accounts.push_back(link_account(name));
    ASSERT_TRUE(client()
                    .post("/api/games/fernhop-native/lobbies/join",
                          Dict{{"protocol_version", "fernhop-v3"},
                               {"room_code", room_code},
                               {"role", "player"}},
                          accounts.back().token)
                    .ok());
  }
  std::vector<Reply> allocations;
  for (const auto& a : accounts) {
    allocations.push_back(allocate(a, lobby_id));
    ASSERT_TRUE(allocations.back().ok()) << allocations.back().body;
    EXPECT_EQ(allocations.back().json["server"]["endpoint"].as_string(),
              "enet://127.0.0.1:" + std::to_string(udp_port));
  }

  // Four runners on the peer transport, the last one in a browser.
  for (int i = 0; i < 4; ++i) {
    // Held by pointer so that references to a client survive the vector growing.
    natives.push_back(std::make_unique<NativeRaceClient>());
    NativeRaceClient& c = *natives.back();
    ASSERT_TRUE(c.connect(udp_port));
    ASSERT_TRUE(pump_until([&] { return c.connected(); }));
    c.send(RemoteCall::server_admission, admission_request(allocations[i]));
    ASSERT_TRUE(pump_until([&] { return c.admission_result() != nullptr; }));
    ASSERT_TRUE(c.admission_result()->get_bool("ok")) << c.admission_result()->get_string("reason");
    EXPECT_EQ(c.admission_result()->get_int("account_id"), accounts[i].id);
  }
  browsers.push_back(std::make_unique<WebTestClient>());
  WebTestClient& browser = *browsers.back();
  ASSERT_EQ(browser.ws.connect("127.0.0.1", tcp_port, wire::WEB_SOCKET_PATH,
                               {std::string(wire::WEB_SUBPROTOCOL)}),
            Error::ok);
  ASSERT_TRUE(pump_until([&] { return browser.ws.is_open(); }));
  Dict web_request = admission_request(allocations[4]);
  web_request.erase("resume_token");
  browser.ws.send_packet(wire::WebPacketType::admission, web_request);
  ASSERT_TRUE(
      pump_until([&] { return !browser.bodies(wire::WebPacketType::admission_result).empty(); }));
  ASSERT_TRUE(browser.bodies(wire::WebPacketType::admission_result)[0].get_bool("ok"));

  // This points at the server's own lobby, read directly between passes, so the lobby must stay in
  // the table until the last check on it.
  const FernhopLobby* lobby = server->lobbies().find_lobby(lobby_id);
  ASSERT_NE(lobby, nullptr);
  ASSERT_EQ(lobby->members.size(), 5u);
  EXPECT_EQ(lobby->members[0].role, "host");
  for (int i = 1; i < 4; ++i)
    natives[i]->send(RemoteCall::server_reliable_event, Dict{{"type", "rabbit_ready"}});
  browser.ws.send_packet(wire::WebPacketType::reliable_event, Dict{{"type", "rabbit_ready"}});
  // Ready messages arrive over separate connections with no order between them, so the start is
  // held back until all four have been counted.
  ASSERT_TRUE(pump_until([&] {
    return std::all_of(lobby->members.begin() + 1, lobby->members.end(),
                       [](const FernhopMember& m) { return m.ready; });
  }));
  natives[0]->send(RemoteCall::server_reliable_event, Dict{{"type", "rabbit_start"}});
  ASSERT_TRUE(pump_until([&] { return lobby->phase == LobbyPhase::countdown; }));

  // The bound is 3600 ticks, about 60 seconds of manual clock. The 3 second countdown and 45
  // second race need about 2880, and running out shows up in the phase check below.
  for (int i = 0; i < 60 * 60 && lobby->phase != LobbyPhase::results; ++i) tick();
  ASSERT_EQ(lobby->phase, LobbyPhase::results);
  const std::string match_id = lobby->match_id;
  // The condition ticks as well, so the manual clock keeps moving while the result is on its way
  // to the service.
  ASSERT_TRUE(pump_until([&] {
    tick();
    return lobby->result_reported;
  })) << service().log();
  EXPECT_TRUE(
      log.contains("FERNHOP_RESULT | delivered | lobby=" + lobby_id + " | match=" + match_id));
  // Every runner on both transports heard the end of the race.
  auto heard_results = [](const std::vector<std::string>& types) {
    return std::find(types.begin(), types.end(), "rabbit_results") != types.end();
  };
  EXPECT_TRUE(pump_until([&] {
    return heard_results(browser.event_types()) &&
           std::all_of(natives.begin(), natives.end(),
                       [&](const auto& c) { return heard_results(c->event_types()); });
  }));
}

}  // namespace
}  // namespace fernhop
