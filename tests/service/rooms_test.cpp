// The managed rooms kit's paths: rooms of any game key, their own listing,
// recovery of a room whose answer was lost, and allocation on a relay.
#include "service_fixture.h"

namespace fernhop::service_test {
namespace {

// Drives the room calls over HTTP with linked accounts, then follows one room onto a relay. The
// create answer supplies the lobby id and room code that later calls send back, and the access
// token is the only thing in a request that says who is calling. Allocation needs more setup: the
// relay is registered and sends a signed heartbeat first, the host then allocates, and the relay
// consumes the admission.
const std::string ROOMS = "/api/games/rooms/";

class RoomsTest : public ServiceFixture {
 protected:
  // Returns the answer unchecked, so each test decides what to assert. The protocol string is the
  // same one used below by the list filter, the join and the relay's heartbeat.
  Reply create(const LinkedAccount& a, const std::string& visibility = "public",
               std::int64_t max_players = 4) {
    return client().post(ROOMS + "create",
                         Dict{{"game_key", "kitgame"},
                              {"visibility", visibility},
                              {"max_players", max_players},
                              {"protocol_version", "kitgame-rooms-v1"}},
                         a.token);
  }
};

TEST_F(RoomsTest, CreateJoinListLeaveAndHeartbeat) {
  const LinkedAccount host = link_account("kithost");
  const LinkedAccount guest = link_account("kitguest");
  const Reply created = create(host, "public", 2);
  ASSERT_TRUE(created.ok()) << created.body;
  const std::string lobby_id = created.json["lobby"]["lobby_id"].as_string();
  const std::string code = created.json["lobby"]["room_code"].as_string();
  EXPECT_FALSE(code.empty());

  const Reply listed =
      client().get(ROOMS + "list?game_key=kitgame&protocol_version=kitgame-rooms-v1", guest.token);
  ASSERT_TRUE(listed.ok()) << listed.body;
  ASSERT_EQ(listed.json["lobbies"].size(), 1u);
  // The fallback of true makes a missing is_host fail here instead of passing as false.
  EXPECT_FALSE(listed.json["lobbies"][0]["is_host"].as_bool(true));
  // The game's own directory does not show kit rooms, nor the other way round.
  EXPECT_EQ(
      client()
          .get("/api/games/fernhop-native/lobbies?protocol_version=kitgame-rooms-v1", guest.token)
          .json["lobbies"]
          .size(),
      0u);
  // Same caller and same open room, so only the game key can empty this list.
  EXPECT_EQ(client().get(ROOMS + "list?game_key=othergame", guest.token).json["lobbies"].size(),
            0u);

  // The guest joins by room code alone; the check on lobby_id below shows that the code leads to
  // the host's room.
  const Reply joined = client().post(
      ROOMS + "join",
      Dict{{"game_key", "kitgame"}, {"room_code", code}, {"protocol_version", "kitgame-rooms-v1"}},
      guest.token);
  ASSERT_TRUE(joined.ok()) << joined.body;
  EXPECT_EQ(joined.json["lobby"]["lobby_id"].as_string(), lobby_id);
  const Reply beat = client().post(
      ROOMS + "heartbeat", Dict{{"game_key", "kitgame"}, {"lobby_id", lobby_id}}, guest.token);
  ASSERT_TRUE(beat.ok()) << beat.body;
  // Host plus guest makes 2, which is also the max_players the room was created with.
  EXPECT_EQ(beat.json["lobby"]["player_count"].as_int(), 2);
  EXPECT_TRUE(
      client()
          .post(ROOMS + "leave", Dict{{"game_key", "kitgame"}, {"lobby_id", lobby_id}}, guest.token)
          .ok());
  // Once the guest has left, its heartbeat gets 404 although the host never left the room.
  EXPECT_EQ(client()
                .post(ROOMS + "heartbeat", Dict{{"game_key", "kitgame"}, {"lobby_id", lobby_id}},
                      guest.token)
                .status,
            404);
}

TEST_F(RoomsTest, RecoveryListingShowsTheCallersOwnCodeRooms) {
  const LinkedAccount host = link_account("lostanswer");
  const LinkedAccount other = link_account("bystander");
  ASSERT_TRUE(create(host, "code").ok());
  const Reply mine = client().get(ROOMS + "list?game_key=kitgame", host.token);
  // Asserts rather than expects, because the next line indexes the first entry.
  ASSERT_EQ(mine.json["lobbies"].size(), 1u);
  EXPECT_TRUE(mine.json["lobbies"][0]["is_host"].as_bool());
  EXPECT_EQ(client().get(ROOMS + "list?game_key=kitgame", other.token).json["lobbies"].size(), 0u);
}

TEST_F(RoomsTest, AllocationOnARelayCarriesItsWebEndpointAndProtocol) {
  const LinkedAccount host = link_account("relayhost");
  const RaceServer relay = register_server("kit-relay-1", "kitgame");
  // Region, capacity, sessions and status are spelled out only to reach the last two parameters,
  // whose defaults belong to another game.
  Dict beat = heartbeat_body(relay, "us-east", 32, 0, "online", "kitgame-rooms-v1", "kitgame");
  // Must be set before signed_post, which signs the body text as it is sent.
  beat["metadata"].dict().set("websocket_endpoint", "wss://relay.example:9121");
  ASSERT_TRUE(signed_post(relay, "/api/games/realtime/server/heartbeat", beat).ok());
  const std::string lobby_id = create(host).json["lobby"]["lobby_id"].as_string();
  // Posted directly because the fixture's allocate() sends another game key and protocol.
  const Reply allocation = client().post(
      "/api/games/realtime/allocate",
      Dict{{"protocol_version", "kitgame-rooms-v1"}, {"lobby_id", lobby_id}}, host.token);
  ASSERT_TRUE(allocation.ok()) << allocation.body;
  EXPECT_EQ(allocation.json["server"]["protocol_version"].as_string(), "kitgame-rooms-v1");
  EXPECT_EQ(allocation.json["server"]["websocket_endpoint"].as_string(),
            "wss://relay.example:9121");
  const Reply claims =
      signed_post(relay, "/api/games/realtime/server/admission/consume", consume_body(allocation));
  ASSERT_TRUE(claims.ok()) << claims.body;
  EXPECT_EQ(claims.json["game_key"].as_string(), "kitgame");
  EXPECT_EQ(claims.json["context"]["host_account_id"].as_int(), host.id);
  // 4 is the default max_players of create(), carried from the room into the claims.
  EXPECT_EQ(claims.json["context"]["max_players"].as_int(), 4);
  // The game's race servers are no place for another game's room.
  const RaceServer race = register_server("fernhop-race-1");
  ASSERT_TRUE(heartbeat(race).ok());
  // The body is the one the relay sent; only the signing server differs.
  const Reply wrong =
      signed_post(race, "/api/games/realtime/server/admission/consume", consume_body(allocation));
  EXPECT_EQ(wrong.status, 403);
}

}  // namespace
}  // namespace fernhop::service_test
