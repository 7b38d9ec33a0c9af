// The lobby directory client against the real local web service: create,
// list, join by code, heartbeat and leave; a full room, an unknown code, a
// room that went idle, requests the player called off, and an account whose
// device was revoked on the service while the game runs.
#include <gtest/gtest.h>

#include "http/http_client.h"
#include "net/fernhop_lobby_client.h"
#include "online_support/loop_pump.h"
#include "service/service_fixture.h"

namespace fernhop {
namespace {

using service_test::LinkedAccount;

// One player's game: a lobby client on its own loop, with what it heard.
struct Player {
  // The handlers capture this, so a Player must stay at one address for as long as it is in use;
  // LobbyService::player hands it out behind a unique_ptr for that reason.
  explicit Player(const std::string& base, const std::string& token) {
    lobby.configure(base, token);
    lobby.lobbies_received.connect([this](const Array& rows) { lists.push_back(rows); });
    lobby.lobby_ready.connect([this](const Dict& l) { ready.push_back(l); });
    lobby.lobby_left.connect([this](const std::string& id) { left.push_back(id); });
    lobby.request_failed.connect([this](const std::string& m) { failures.push_back(m); });
    lobby.room_unavailable.connect([this](const std::string& m) { unavailable.push_back(m); });
  }
  // Waits for heartbeats as well as foreground requests, so an answer to either has been handled
  // when this returns true. Start the request first: with nothing in flight the condition already
  // holds.
  bool settle() {
    return pump.until(
        [&] { return !lobby.foreground_in_flight() && !lobby.heartbeat_in_flight(); });
  }

  // The order of these members matters: the loop is built on the clock, the HTTP client and the
  // pump on the loop, and the lobby client on both loop and HTTP client. This clock belongs to one
  // player and is separate from the service's, so a test that lets time pass has to move both.
  ManualClock clock;
  MainLoop loop{clock};
  HttpClient http{loop};
  LoopPump pump{loop, clock};
  FernhopLobbyClient lobby{loop, http};
  std::vector<Array> lists;
  std::vector<Dict> ready;
  std::vector<std::string> left;
  std::vector<std::string> failures;
  std::vector<std::string> unavailable;
};

class LobbyService : public service_test::ServiceFixture {
 protected:
  std::unique_ptr<Player> player(const LinkedAccount& account) {
    return std::make_unique<Player>(service().base_url(), account.token);
  }
};

TEST_F(LobbyService, HostListJoinByCodeHeartbeatAndLeave) {
  const LinkedAccount host_account = link_account("hazel", "Hazel");
  const LinkedAccount guest_account = link_account("juniper", "Juniper");
  auto host = player(host_account);
  auto guest = player(guest_account);

  // Error::ok here means that the request was started. The room itself arrives through lobby_ready
  // once settle has run the loop.
  ASSERT_EQ(
      host->lobby.create_lobby(
          "friend_zone", "public", 4, 2, 120, 5,
          Dict{{"course_mode", "trail"}, {"map_id", "meadow"}, {"difficulty_id", "standard"}}),
      Error::ok);
  ASSERT_TRUE(host->settle());
  ASSERT_EQ(host->ready.size(), 1u) << ::testing::PrintToString(host->failures);
  const Dict room = host->ready[0];
  const std::string lobby_id = room.get_string("lobby_id");
  const std::string code = room.get_string("room_code");
  EXPECT_FALSE(lobby_id.empty());
  // A code from the service passes through the cleaning unchanged, so what the host reads out is
  // the form that a cleaned, typed code is compared with.
  EXPECT_EQ(_safe_room_code(code), code);
  EXPECT_EQ(room.get_string("mode"), "friend_zone");
  EXPECT_EQ(room.get_string("viewer_role"), "host");
  EXPECT_FALSE(room.get_bool("resumed_existing"));
  EXPECT_EQ(host->lobby.current_lobby(), room);
  EXPECT_TRUE(host->lobby.heartbeat_running());

  // The guest finds it in the public list.
  ASSERT_EQ(guest->lobby.list_lobbies("Friend_Zone"), Error::ok);
  ASSERT_TRUE(guest->settle());
  ASSERT_EQ(guest->lists.size(), 1u) << ::testing::PrintToString(guest->failures);
  const Array& rows = guest->lists[0];
  // One row shows that the filter ignores case: the room was created as friend_zone and asked for
  // as Friend_Zone. The reference rows points into guest->lists, which the next answer may
  // reallocate, so it must not be read after another list request.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["room_code"].as_string(), code);
  EXPECT_EQ(rows[0]["host_name"].as_string(), "Hazel");
  // The host takes one of the four places, so a room with nobody else in it counts 1.
  EXPECT_EQ(rows[0]["player_count"].as_int(), 1);
  EXPECT_EQ(rows[0]["max_players"].as_int(), 4);
  // The default of true makes a row without is_full fail the check instead of passing as not full.
  EXPECT_FALSE(rows[0]["is_full"].as_bool(true));
  ASSERT_EQ(guest->lobby.list_lobbies("classic_race"), Error::ok);
  ASSERT_TRUE(guest->settle());
  EXPECT_TRUE(guest->lists.back().empty()) << "the mode filter reaches the service";

  // Joined by the code as typed, with stray characters and in lower case.
  std::string typed = to_lower_ascii(code);
  // A code such as ABC234 is sent to join_lobby as ab-c234.
  typed.insert(2, "-");
  ASSERT_EQ(guest->lobby.join_lobby(typed), Error::ok);
  ASSERT_TRUE(guest->settle());
  ASSERT_EQ(guest->ready.size(), 1u) << ::testing::PrintToString(guest->failures);
  EXPECT_EQ(guest->ready[0].get_string("lobby_id"), lobby_id);
  EXPECT_EQ(guest->ready[0].get_string("viewer_role"), "player");

  // Heartbeats every 45 s keep the room alive well past its idle limit.
  for (int beat = 0; beat < 5; ++beat) {
    service().advance_clock(45);
    // The service's clock moves once per beat and each player's own clock moves by the same 45 s.
    // Five beats make 225 s, more than the 181 s that end a silent room in
    // ARoomThatWentIdleIsGoneAtTheNextHeartbeat.
    for (Player* p : {host.get(), guest.get()}) {
      p->pump.pass_seconds(45.0, 500);
      ASSERT_TRUE(p->settle());
      // A heartbeat that found the room gone would show up here, any other refused request in
      // failures.
      EXPECT_TRUE(p->unavailable.empty());
      EXPECT_TRUE(p->failures.empty()) << ::testing::PrintToString(p->failures);
    }
  }
  EXPECT_EQ(guest->lobby.current_lobby().get_string("lobby_id"), lobby_id);

  ASSERT_EQ(guest->lobby.leave_current(), Error::ok);
  ASSERT_TRUE(guest->settle());
  // The whole vector is compared, so the room must be reported as left exactly once.
  EXPECT_EQ(guest->left, std::vector<std::string>{lobby_id});
  EXPECT_TRUE(guest->lobby.current_lobby().empty());
  EXPECT_FALSE(guest->lobby.heartbeat_running());
  ASSERT_EQ(host->lobby.list_lobbies(), Error::ok);
  ASSERT_TRUE(host->settle());
  // The room outlives the guest: it is still listed, and its count is back to the host alone.
  ASSERT_EQ(host->lists.back().size(), 1u);
  EXPECT_EQ(host->lists.back()[0]["player_count"].as_int(), 1);
}

TEST_F(LobbyService, AFullRoomAndAnUnknownCodeAreRefusedWithTheServicesText) {
  auto host = player(link_account("ash"));
  auto first = player(link_account("elm"));
  auto late = player(link_account("fir"));
  // With room for two, the host and the first guest fill it, so the next join meets a full room.
  ASSERT_EQ(host->lobby.create_lobby("classic_race", "code", 2), Error::ok);
  ASSERT_TRUE(host->settle());
  ASSERT_EQ(host->ready.size(), 1u);
  const std::string code = host->ready[0].get_string("room_code");
  ASSERT_EQ(first->lobby.join_lobby(code), Error::ok);
  ASSERT_TRUE(first->settle());
  ASSERT_EQ(first->ready.size(), 1u);

  struct Case {
    std::string code;
    std::string message;
  } cases[] = {
      {code, "This room is full. Choose another room or start your own."},
      {"QQQQQQ", "This room is unavailable or expired. Check the code and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Both cases share one client, so the first message has to go before the second is compared as
    // the complete list of failures.
    late->failures.clear();
    ASSERT_EQ(late->lobby.join_lobby(c.code), Error::ok);
    ASSERT_TRUE(late->settle());
    EXPECT_EQ(late->failures, std::vector<std::string>{c.message});
    // A refused join must leave no trace of membership: no lobby_ready, and no heartbeat for a
    // room the player is not in.
    EXPECT_TRUE(late->ready.empty());
    EXPECT_FALSE(late->lobby.heartbeat_running());
  }
  // A code-only room is not in the public list.
  ASSERT_EQ(late->lobby.list_lobbies(), Error::ok);
  ASSERT_TRUE(late->settle());
  EXPECT_TRUE(late->lists.back().empty());
}

TEST_F(LobbyService, ARoomThatWentIdleIsGoneAtTheNextHeartbeat) {
  auto host = player(link_account("oak"));
  ASSERT_EQ(host->lobby.create_lobby("classic_race", "public", 4), Error::ok);
  ASSERT_TRUE(host->settle());
  ASSERT_EQ(host->ready.size(), 1u);
  // The service's clock jumps past the idle limit before the heartbeat.
  service().advance_clock(181);
  // The host's own clock has not moved yet, so its heartbeat falls due during these 45 s, after
  // the service has already aged the room by 181 s.
  host->pump.pass_seconds(45.0, 500);
  ASSERT_TRUE(host->settle());
  // The loss is reported through room_unavailable and not through request_failed, since the player
  // asked for nothing. The client also drops the room and stops its heartbeat.
  EXPECT_EQ(host->unavailable, std::vector<std::string>{"This room is no longer active."});
  EXPECT_TRUE(host->failures.empty());
  EXPECT_TRUE(host->lobby.current_lobby().empty());
  EXPECT_FALSE(host->lobby.heartbeat_running());
}

TEST_F(LobbyService, ARoomGainedByACalledOffRequestIsLeftAgainAtOnce) {
  const LinkedAccount host_account = link_account("pine");
  auto host = player(host_account);
  auto guest = player(link_account("yew"));
  ASSERT_EQ(host->lobby.create_lobby("classic_race", "public", 4), Error::ok);
  ASSERT_TRUE(host->settle());
  const std::string code = host->ready.at(0).get_string("room_code");

  // Join, then call it off before the answer: no lobby_ready, and a leave.
  ASSERT_EQ(guest->lobby.join_lobby(code), Error::ok);
  // The loop has not run since join_lobby, so the answer cannot have been handled yet and the
  // cancel comes first.
  guest->lobby.cancel_pending_lobby();
  // This wait has to cover the join's answer and the leave that follows it, because the host reads
  // the player count straight afterwards.
  ASSERT_TRUE(guest->settle());
  EXPECT_TRUE(guest->ready.empty());
  EXPECT_TRUE(guest->failures.empty());
  ASSERT_EQ(host->lobby.list_lobbies(), Error::ok);
  ASSERT_TRUE(host->settle());
  // A guest still seated would make this 2.
  EXPECT_EQ(host->lists.back().at(0)["player_count"].as_int(), 1) << "the guest left again";

  // Leaving while a create is in flight succeeds at once; the leave follows
  // the create's answer.
  auto other = player(link_account("larch"));
  ASSERT_EQ(other->lobby.create_lobby("classic_race", "public", 4), Error::ok);
  // No answer has come, so there is no room to name in a leave yet. The client notes the wish,
  // which leave_after_request shows, and acts on it later.
  EXPECT_EQ(other->lobby.leave_current(), Error::ok);
  EXPECT_TRUE(other->lobby.leave_after_request());
  ASSERT_TRUE(other->settle());
  EXPECT_TRUE(other->ready.empty());
  EXPECT_TRUE(other->lobby.current_lobby().empty());
  ASSERT_EQ(host->lobby.list_lobbies(), Error::ok);
  ASSERT_TRUE(host->settle());
  // If the called-off create had left its room open, the public list would hold two rows.
  EXPECT_EQ(host->lists.back().size(), 1u) << "only the host's room is open";
}

TEST_F(LobbyService, ADeviceRevokedOnTheServiceLosesItsRoomAndIsToldWhy) {
  const LinkedAccount account = link_account("willow");
  auto host = player(account);
  ASSERT_EQ(host->lobby.create_lobby("classic_race", "public", 4), Error::ok);
  ASSERT_TRUE(host->settle());
  ASSERT_EQ(host->ready.size(), 1u);
  // The admin tool prints the account's devices as a JSON array; the token_id of the first one is
  // what revoke-device takes below.
  const JsonParseResult devices = parse_json(service().admin({"list-devices", "willow"}).output);
  ASSERT_TRUE(devices.ok);
  ASSERT_EQ(service()
                .admin({"revoke-device", std::to_string(devices.value[0]["token_id"].as_int())})
                .exit_code,
            0);

  // The heartbeat's 401 ends the membership without a request failure...
  host->pump.pass_seconds(45.0, 500);
  ASSERT_TRUE(host->settle());
  // The wording is left open here and only has to be present. It is compared further down with the
  // text of a refused foreground request.
  ASSERT_EQ(host->unavailable.size(), 1u);
  EXPECT_FALSE(host->unavailable[0].empty());
  EXPECT_TRUE(host->failures.empty());
  EXPECT_TRUE(host->lobby.current_lobby().empty());
  // ...and the next request shows the service's refusal.
  ASSERT_EQ(host->lobby.list_lobbies(), Error::ok);
  ASSERT_TRUE(host->settle());
  ASSERT_EQ(host->failures.size(), 1u);
  // Both paths give the player the same reason, whether a heartbeat or a request of their own ran
  // into the revoked device.
  EXPECT_EQ(host->failures[0], host->unavailable[0]);
  // No list was requested before the revocation, so a single entry would mean that the refused
  // request had delivered rows.
  EXPECT_TRUE(host->lists.empty());
}

}  // namespace
}  // namespace fernhop
