// The room directory over real HTTP: create (and resume), list with its
// filters, join by code, full rooms, leave, heartbeats and expiry.
#include "service_fixture.h"

namespace fernhop::service_test {
namespace {

const std::string LOBBIES = "/api/games/fernhop-native/lobbies";

// The fixture supplies the service, the HTTP client, linked accounts and create_lobby; the helpers
// here add the other room calls. They hand back the bare Reply without asserting on it, so a test
// can look at a refusal as easily as at a success.
class LobbiesTest : public ServiceFixture {
 protected:
  // The default query names a protocol because a list without one is answered with 400. Passing an
  // empty query is how a test reaches that refusal.
  Reply list(const LinkedAccount& a, const std::string& query = "?protocol_version=fernhop-v3") {
    return client().get(LOBBIES + query, a.token);
  }
  // lobby_id goes out empty, so the room has to be found by its code alone.
  Reply join(const LinkedAccount& a, const std::string& code, const std::string& role = "player") {
    return client().post(LOBBIES + "/join",
                         Dict{{"protocol_version", "fernhop-v3"},
                              {"room_code", code},
                              {"lobby_id", ""},
                              {"role", role}},
                         a.token);
  }
  Reply heartbeat(const LinkedAccount& a, const std::string& lobby_id) {
    return client().post(LOBBIES + "/heartbeat", Dict{{"lobby_id", lobby_id}}, a.token);
  }
};

TEST_F(LobbiesTest, CreateGivesAReadableCodeAndTheKeysTheShellReads) {
  const LinkedAccount host = link_account("hazel", "Hazel");
  // One request tries both ends of the limits: 99 lives come back as 12 and 10 seconds come back
  // as 45.
  const Reply created =
      create_lobby(host, {{"mode", "friend_zone"}, {"shared_lives", 99}, {"race_seconds", 10}});
  ASSERT_TRUE(created.ok()) << created.body;
  EXPECT_FALSE(created.json["resumed_existing"].as_bool(true));
  const Value& lobby = created.json["lobby"];
  const std::string code = lobby["room_code"].as_string();
  EXPECT_EQ(code.size(), 6u);
  // The code must pass through the cleaning function unchanged. If a code held a character that
  // cleaning drops or alters, a player typing it correctly would look up a different room.
  EXPECT_EQ(_safe_room_code(code), code);
  EXPECT_FALSE(lobby["lobby_id"].as_string().empty());
  EXPECT_EQ(lobby["mode"].as_string(), "friend_zone");
  EXPECT_EQ(lobby["viewer_role"].as_string(), "host");
  EXPECT_EQ(lobby["host_name"].as_string(), "Hazel");
  EXPECT_EQ(lobby["player_count"].as_int(), 1);
  EXPECT_EQ(lobby["max_players"].as_int(), 4);
  EXPECT_FALSE(lobby["is_full"].as_bool(true));
  // Settings arrive cleaned: out-of-range numbers are clamped.
  EXPECT_EQ(lobby["settings"]["shared_lives"].as_int(), 12);
  EXPECT_EQ(lobby["settings"]["race_seconds"].as_int(), 45);
  EXPECT_EQ(lobby["settings"]["course_mode"].as_string(), "trail");

  // Asking again returns the room this host already has.
  const Reply again = create_lobby(host);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.json["resumed_existing"].as_bool());
  // The second request names no mode and no settings, yet gets the first room's id. An existing
  // room is found by its host, not by how closely the request matches it.
  EXPECT_EQ(again.json["lobby"]["lobby_id"], lobby["lobby_id"]);
}

// Each room needs its own account, because a second create by the same host would resume the first
// room and the counts would come out short.
TEST_F(LobbiesTest, ListFiltersByProtocolModeAndVisibility) {
  const LinkedAccount a = link_account("ash");
  const LinkedAccount b = link_account("elm");
  const LinkedAccount c = link_account("fir");
  const LinkedAccount viewer = link_account("yew");
  ASSERT_TRUE(create_lobby(a, {{"mode", "classic_race"}}).ok());
  ASSERT_TRUE(create_lobby(b, {{"mode", "friend_zone"}}).ok());
  // This room must stay out of the lists. Under fernhop-v3 the count is 2, for ash and elm; had
  // the code-only room been listed it would be 3.
  ASSERT_TRUE(create_lobby(c, {{"visibility", "code"}}).ok());
  ASSERT_TRUE(create_lobby(viewer, {{"protocol_version", "fernhop-v2"}}).ok());

  struct Case {
    std::string query;
    std::size_t rooms;
  } cases[] = {
      {"?protocol_version=fernhop-v3", 2},
      {"?protocol_version=fernhop-v3&mode=friend_zone", 1},
      {"?protocol_version=fernhop-v3&mode=classic_race", 1},
      {"?protocol_version=fernhop-v2", 1},
      {"?protocol_version=fernhop-v9", 0},
  };
  for (const Case& c : cases) {
    const Reply r = list(viewer, c.query);
    ASSERT_TRUE(r.ok()) << c.query << r.body;
    EXPECT_EQ(r.json["lobbies"].size(), c.rooms) << c.query;
  }
  // The mode filter leaves exactly one row, so index 0 is the friend_zone room. The reply is kept
  // in a named variable because row refers into its JSON.
  const Reply rows = list(viewer, "?protocol_version=fernhop-v3&mode=friend_zone");
  const Value& row = rows.json["lobbies"][0];
  // Only the presence of the keys is checked, so a value of false or 0 passes as well.
  for (const char* key :
       {"room_code", "host_name", "mode", "player_count", "max_players", "is_full", "lobby_id"})
    EXPECT_TRUE(row.as_dict().has(key)) << key;
  // The first call has a token but no protocol and gets 400; the second has a good query but no
  // token and gets 401.
  EXPECT_EQ(list(viewer, "").status, 400);
  EXPECT_EQ(client().get(LOBBIES + "?protocol_version=fernhop-v3").status, 401);
}

TEST_F(LobbiesTest, JoinByCodeUntilTheRoomIsFull) {
  const LinkedAccount host = link_account("oak");
  // The host takes one of the two places, so a single guest fills the room.
  const Reply created = create_lobby(host, {{"max_players", 2}});
  const std::string code = created.json["lobby"]["room_code"].as_string();
  const LinkedAccount second = link_account("pine");
  const LinkedAccount third = link_account("spruce");

  // Lower case and stray characters are cleaned the way clients clean them.
  std::string typed = code;
  // tolower is undefined for negative values other than EOF, and plain char may be signed, hence
  // the cast to unsigned char first.
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The code is sent in lower case with a leading space and a trailing hyphen, and must still find
  // the room.
  const Reply joined = join(second, " " + typed + "-");
  ASSERT_TRUE(joined.ok()) << joined.body;
  EXPECT_EQ(joined.json["lobby"]["viewer_role"].as_string(), "player");
  EXPECT_TRUE(joined.json["lobby"]["is_full"].as_bool());
  EXPECT_FALSE(joined.json["resumed_existing"].as_bool(true));
  // The room is full by now, but this account is already in it. Its own membership has to be found
  // before the limit is applied, or a returning player would be turned away.
  EXPECT_TRUE(join(second, code).json["resumed_existing"].as_bool());

  const Reply full = join(third, code);
  EXPECT_EQ(full.status, 409);
  // The reply is lower-cased before the search, so the test pins the word but not its capitals.
  EXPECT_NE(to_lower_ascii(full.error()).find("full"), std::string::npos);
  // Spectators still fit.
  const Reply watching = join(third, code, "spectator");
  ASSERT_TRUE(watching.ok()) << watching.body;
  EXPECT_EQ(watching.json["lobby"]["viewer_role"].as_string(), "spectator");
  EXPECT_EQ(watching.json["lobby"]["spectator_count"].as_int(), 1);

  const Reply unknown = join(third, "ZZZZZZ");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(to_lower_ascii(unknown.error()).find("unavailable or expired"), std::string::npos);
  // The code is right and only the protocol differs. That gives 409 where an unknown code gives
  // 404, so the two cases can be told apart.
  const Reply wrong_version = client().post(
      LOBBIES + "/join",
      Dict{{"protocol_version", "fernhop-v2"}, {"room_code", code}, {"role", "player"}},
      third.token);
  EXPECT_EQ(wrong_version.status, 409);
}

TEST_F(LobbiesTest, LeavingFreesThePlaceAndTheHostLeavingClosesTheRoom) {
  const LinkedAccount host = link_account("willow");
  const LinkedAccount guest = link_account("poplar");
  const Reply created = create_lobby(host, {{"max_players", 2}});
  const std::string id = created.json["lobby"]["lobby_id"].as_string();
  const std::string code = created.json["lobby"]["room_code"].as_string();
  ASSERT_TRUE(join(guest, code).ok());
  const Reply left = client().post(LOBBIES + "/leave", Dict{{"lobby_id", id}}, guest.token);
  ASSERT_TRUE(left.ok()) << left.body;
  EXPECT_EQ(left.json["lobby_id"].as_string(), id);
  // The room is still open here, since the host has not left. The refusal is therefore about the
  // guest's membership and not about a closed room.
  const Reply gone = heartbeat(guest, id);
  EXPECT_NE(to_lower_ascii(gone.error()).find("membership was not found"), std::string::npos)
      << gone.body;
  // Leaving is not repeatable: a second leave finds no membership and is answered with 404.
  EXPECT_EQ(client().post(LOBBIES + "/leave", Dict{{"lobby_id", id}}, guest.token).status, 404);

  ASSERT_TRUE(client().post(LOBBIES + "/leave", Dict{{"lobby_id", id}}, host.token).ok());
  // The guest's token outlives its membership, so the guest can still list rooms and see that this
  // one is gone.
  EXPECT_EQ(list(guest).json["lobbies"].size(), 0u);
  EXPECT_EQ(join(guest, code).status, 404);
  // Creating again makes a new room rather than resuming the closed one.
  const Reply fresh = create_lobby(host);
  EXPECT_FALSE(fresh.json["resumed_existing"].as_bool(true));
  EXPECT_NE(fresh.json["lobby"]["lobby_id"].as_string(), id);
}

TEST_F(LobbiesTest, RoomsWithoutHeartbeatsExpireOnTheClock) {
  const LinkedAccount host = link_account("larch");
  const LinkedAccount guest = link_account("holly");
  const Reply created = create_lobby(host);
  const std::string id = created.json["lobby"]["lobby_id"].as_string();
  const std::string code = created.json["lobby"]["room_code"].as_string();
  ASSERT_TRUE(join(guest, code).ok());

  // Heartbeats 45 s apart keep it alive well past the idle limit.
  for (int i = 0; i < 6; ++i) {
    // Six steps of 45 s make 270 s, well beyond the 181 s that end the room further down. It can
    // only have survived because each beat renews it. The guest sends none, so its last sign of
    // life is the join, 270 s back.
    service().advance_clock(45);
    const Reply beat = heartbeat(host, id);
    ASSERT_TRUE(beat.ok()) << beat.body;
    EXPECT_EQ(beat.json["lobby"]["lobby_id"].as_string(), id);
  }
  EXPECT_EQ(list(guest).json["lobbies"].size(), 1u);
  // The guest stopped beating: its place is no longer counted.
  EXPECT_EQ(list(guest).json["lobbies"][0]["player_count"].as_int(), 1);

  service().advance_clock(181);
  // A late heartbeat gets 410 and does not revive the room: the list and the join that follow no
  // longer find it.
  const Reply late = heartbeat(host, id);
  EXPECT_EQ(late.status, 410);
  EXPECT_NE(to_lower_ascii(late.error()).find("no longer active"), std::string::npos);
  EXPECT_EQ(list(guest).json["lobbies"].size(), 0u);
  EXPECT_EQ(join(guest, code).status, 404);
}

TEST_F(LobbiesTest, TextsWithQuotesAndSqlArriveUnchanged) {
  const std::string tricky = "Rob'); DROP TABLE lobbies;-- \"B\" <b>";
  const LinkedAccount host = link_account("bobby", tricky);
  // Cleaning drops the quotes, spaces and equals sign and lowers the letters, so x' OR '1'='1
  // becomes xor11. The display name is free text and must come back exactly as given.
  const Reply created = create_lobby(host, {{"map_id", "x' OR '1'='1"}});
  ASSERT_TRUE(created.ok()) << created.body;
  EXPECT_EQ(created.json["lobby"]["host_name"].as_string(), tricky);
  const Reply listed = list(host);
  ASSERT_EQ(listed.json["lobbies"].size(), 1u);
  EXPECT_EQ(listed.json["lobbies"][0]["host_name"].as_string(), tricky);
  // Ids are cleaned by the one identifier rule, never interpreted.
  EXPECT_EQ(created.json["lobby"]["settings"]["map_id"].as_string(), "xor11");
  // Any refusal will do here; the test does not fix the status. What matters is that the text
  // matches no room, although this host does have one.
  const Reply injected =
      client().post(LOBBIES + "/heartbeat", Dict{{"lobby_id", "' OR 1=1 --"}}, host.token);
  EXPECT_FALSE(injected.ok());
}

}  // namespace
}  // namespace fernhop::service_test
