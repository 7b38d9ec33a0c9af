// The room session up to the relay: when the kit stays off, the address
// rules for the relay an allocation names, and a relay that never answers.
// Every failure closes the room, gives room and allocation back on the web
// service, shows its text and opens the panel.
#include <gtest/gtest.h>

#include <algorithm>

#include "online_support/loopback_port.h"
#include "rooms/room_session_fixture.h"

namespace fernhop::rooms_test {
namespace {

using Room = VeltoRoomSession;

// Follows a room session from parsing a relay address to giving up on a silent relay. The plain
// tests need no web service: they call the parser, build sessions from altered options, or use an
// address the HTTP client refuses. The RoomSessionService tests run a RoomPlayer against the real
// service through the proxy, let an allocation lead to an unusable relay, and finish in
// expect_given_back, which checks both the service's side and the player's.
TEST(RoomSessionAddress, NativeEndpointRules) {
  struct Case {
    const char* endpoint;
    std::string problem;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"enet://127.0.0.1:9300", "", "127.0.0.1", 9300},
      {"udp://relay.local:65535", "", "relay.local", 65535},
      {"enet://[::1]:7000", "", "::1", 7000},
      {"enet://a:b:1", "", "a:b", 1},
      {"wss://relay.example:9121", Room::INVALID_ADDRESS_TEXT, "", 0},
      {"ENET://127.0.0.1:9300", Room::INVALID_ADDRESS_TEXT, "", 0},
      {"", Room::INVALID_ADDRESS_TEXT, "", 0},
      {"enet://127.0.0.1", Room::INCOMPLETE_ADDRESS_TEXT, "", 0},
      {"enet://127.0.0.1:", Room::INCOMPLETE_ADDRESS_TEXT, "", 0},
      {"enet://127.0.0.1:90x", Room::INCOMPLETE_ADDRESS_TEXT, "", 0},
      {"enet://127.0.0.1:0", Room::INVALID_PORT_TEXT, "", 0},
      {"enet://127.0.0.1:65536", Room::INVALID_PORT_TEXT, "", 0},
      {"udp://127.0.0.1:-4", Room::INVALID_PORT_TEXT, "", 0},
  };
  for (const Case& c : cases) {
    // The stale values show that a failed parse also writes its outputs, leaving an empty host and
    // port 0.
    std::string host = "stale";
    int port = -1;
    EXPECT_EQ(Room::parse_native_endpoint(c.endpoint, host, port), c.problem) << c.endpoint;
    EXPECT_EQ(host, c.host) << c.endpoint;
    EXPECT_EQ(port, c.port) << c.endpoint;
  }
}

TEST(RoomSessionStart, TheKitStaysOffWhereItHasNoPlace) {
  ManualClock clock;
  MainLoop loop(clock);
  HttpClient http(loop);
  service_test::TempDir dir;
  VeltoRoomSessionOptions plain = room_options("http://127.0.0.1:1", dir.path());

  VeltoRoomSessionOptions server = plain;
  server.dedicated_server = true;
  VeltoRoomSessionOptions relay = plain;
  relay.main_scene_is_room_relay = true;
  VeltoRoomSessionOptions keyless = plain;
  keyless.project_settings.set("velto/online/game_key", "");
  // Each copy differs from the plain options in one setting, so that setting alone turns the kit
  // off. The two calls at the end must cope with having no lobby session.
  for (VeltoRoomSessionOptions* options : {&server, &relay, &keyless}) {
    Room room(loop, http, *options);
    EXPECT_FALSE(room.enabled());
    EXPECT_EQ(room.lobby_session(), nullptr);
    room.send_action(Dict{{"jump", true}});
    room.leave_room();
  }

  // The largest room: 2..32.
  for (const auto& [asked, kept] : {std::pair{99, 32}, std::pair{9, 9}, std::pair{1, 2}}) {
    plain.project_settings.set("velto/online/max_players", asked);
    Room room(loop, http, plain);
    ASSERT_TRUE(room.enabled());
    EXPECT_EQ(room.lobby_session()->protocol_version(), "kitgame-rooms-v1");
    EXPECT_EQ(room.lobby_session()->max_players(), kept) << asked;
    EXPECT_FALSE(room.is_active());
    EXPECT_FALSE(room.is_host());
  }
}

TEST(RoomSessionStart, ARequestThatCannotStartFailsAtOnceAndCallsTheRoomOff) {
  ManualClock clock;
  MainLoop loop(clock);
  HttpClient http(loop);
  service_test::TempDir dir;
  // Not an address the HTTP client takes: nothing is ever sent.
  Room room(loop, http, room_options("ftp://127.0.0.1:21", dir.path()));
  VeltoManagedLobbySession& lobby = *room.lobby_session();
  lobby.account().access_token = "tok_linked";
  std::vector<std::string> statuses;
  lobby.status_changed.connect([&](const std::string& text) { statuses.push_back(text); });
  EXPECT_EQ(lobby.create_lobby("public"), Error::ok);
  EXPECT_FALSE(lobby.request_running());
  // No frame has run since create_lobby, so the failure text must have been raised inside that
  // call, although the call itself returned ok.
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), VeltoManagedLobbySession::NATIVE_START_FAILED_TEXT);
  EXPECT_TRUE(lobby.cancelled());
  EXPECT_FALSE(lobby.wanted());
  // A lost create is recovered, and the recovery cannot start either: it is
  // tried three times in all, then dropped.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(),
                       VeltoManagedLobbySession::NATIVE_START_FAILED_TEXT),
            4);
  EXPECT_FALSE(lobby.active());
}

class RoomSessionService : public RoomsServiceFixture {
 protected:
  std::unique_ptr<RoomPlayer> room_player(const std::string& username) {
    const service_test::LinkedAccount account = link_account(username, "Player " + username);
    // Kept for expect_given_back, which lists this account's rooms. A later call replaces it, so
    // the check applies to the player made last.
    token_ = account.token;
    return std::make_unique<RoomPlayer>(proxy().url(), account.token);
  }
  // The room and its allocation were given back on the service.
  void expect_given_back(RoomPlayer& p) {
    // The failure text can appear before the release and leave calls have finished, so the calls
    // are counted only once the cleanup is over.
    ASSERT_TRUE(p.settle()) << p.all_statuses();
    ASSERT_EQ(proxy().calls_to(RELEASE).size(), 1u);
    EXPECT_EQ(proxy().calls_to(RELEASE)[0].answered_status, 200);
    ASSERT_EQ(proxy().calls_to(ROOMS + "leave").size(), 1u);
    EXPECT_EQ(proxy().calls_to(ROOMS + "leave")[0].answered_status, 200);
    EXPECT_TRUE(rooms_of(token_).empty());
    EXPECT_FALSE(p.room.has_connection());
    EXPECT_FALSE(p.lobby().active());
    EXPECT_TRUE(p.panel_open());
  }
  std::string token_;
};

TEST_F(RoomSessionService, AnAddressTheRoomSessionCannotUseEndsTheRoom) {
  register_relay();
  const struct {
    const char* endpoint;
    const char* text;
  } cases[] = {
      {"ws://127.0.0.1:9300", Room::INVALID_ADDRESS_TEXT},
      {"enet://127.0.0.1", Room::INCOMPLETE_ADDRESS_TEXT},
      {"enet://127.0.0.1:0", Room::INVALID_PORT_TEXT},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // A new proxy starts with no recorded calls and no rules, which lets expect_given_back demand
    // exactly one release and one leave for each case.
    proxy_ = std::make_unique<ServiceProxy>(service().base_url());
    const std::string endpoint = c.endpoint;
    // Only the answer is altered. The registry still holds a usable relay, so the service makes a
    // real allocation that has to be released.
    proxy().set_rule(ALLOCATE, {ServiceProxy::Fault::rewrite_answer, 0,
                                [endpoint](Value& a) { a["server"]["endpoint"] = endpoint; }});
    auto p = room_player("badaddress" + std::to_string(++n));
    ASSERT_EQ(p->lobby().create_lobby("public"), Error::ok);
    ASSERT_TRUE(p->wait_for([&] { return p->said(c.text); })) << p->all_statuses();
    expect_given_back(*p);
    // The cleanup that follows must not replace the failure text with another status.
    EXPECT_EQ(p->statuses.back(), c.text);
    EXPECT_TRUE(p->started.empty());
  }
}

TEST_F(RoomSessionService, ARelayThatNeverAnswersTimesOutAfter25Seconds) {
  // A UDP port nothing listens on: the connection never completes.
  register_relay("enet://127.0.0.1:" + std::to_string(free_udp_loopback_port()));
  auto p = room_player("silentrelay");
  ASSERT_EQ(p->lobby().create_lobby("public"), Error::ok);
  ASSERT_TRUE(p->wait_for([&] { return p->room.has_connection(); })) << p->all_statuses();
  // The waiting time starts with the connection. 24 s stays under the limit of 25 s, and the
  // further 1.5 s brings it to 25.5 s, just past it.
  p->pump.pass_seconds(24.0, 250);
  EXPECT_TRUE(p->room.has_connection()) << "still waiting before 25 s";
  p->pump.pass_seconds(1.5, 250);
  EXPECT_TRUE(p->said(Room::NOT_RESPONDING_TEXT)) << p->all_statuses();
  expect_given_back(*p);
  EXPECT_EQ(p->ended, 0) << "never joined, so never ended";
}

}  // namespace
}  // namespace fernhop::rooms_test
