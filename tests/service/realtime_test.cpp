// Race servers over real HTTP: signed registry calls, allocation with its
// one-time ticket, admission claims, resume, release and match results.
#include <sys/stat.h>

#include "service_fixture.h"

namespace fernhop::service_test {
namespace {

const std::string HEARTBEAT = "/api/games/realtime/server/heartbeat";
const std::string CONSUME = "/api/games/realtime/server/admission/consume";
const std::string RESULT = "/api/games/fernhop/server/result";

// Two kinds of caller meet here. Players use their account token to join a room and call allocate,
// which names a server and gives a ticket and an allocation token. The race server then trades
// these for the player's claims through CONSUME, in a request signed with its own secret. Later
// calls go by the allocation id, so most tests keep the allocation reply.
class RealtimeTest : public ServiceFixture {
 protected:
  // A host with a room and one healthy server.
  void SetUp() override {
    // The base set-up comes first because every later step talks to the service.
    ServiceFixture::SetUp();
    server_ = register_server("fernhop-live-1");
    // Registering is not enough to be chosen: allocation looks for a healthy server, and health
    // comes from a recent heartbeat.
    ASSERT_TRUE(heartbeat(server_).ok());
    host_ = link_account("host", "Host Hare");
    const Reply created = create_lobby(host_, {{"mode", "friend_zone"}});
    lobby_id_ = created.json["lobby"]["lobby_id"].as_string();
    room_code_ = created.json["lobby"]["room_code"].as_string();
  }

  // EXPECT is used because the ASSERT macros return without a value and so only compile in void
  // functions. If the join fails, the test is marked as failed but goes on with an account that is
  // not in the room.
  LinkedAccount join_as(const std::string& name, const std::string& role = "player") {
    LinkedAccount a = link_account(name);
    EXPECT_TRUE(
        client()
            .post(
                "/api/games/fernhop-native/lobbies/join",
                Dict{{"protocol_version", "fernhop-v3"}, {"room_code", room_code_}, {"role", role}},
                a.token)
            .ok());
    return a;
  }

  RaceServer server_;
  LinkedAccount host_;
  // Both names of the room are kept: allocation, room heartbeats and match results go by the id,
  // while joining and reading results go by the code.
  std::string lobby_id_;
  std::string room_code_;
};

TEST_F(RealtimeTest, SecretFileIsTheOwnersAloneAndListedServersShowHealth) {
  // The struct keyword is required because stat is also the name of the function called on the
  // next line.
  struct stat st {};
  ASSERT_EQ(stat(server_.secret_path.c_str(), &st), 0);
  // st_mode holds the file type as well, and the mask keeps only the permission bits: a regular
  // file with mode 0100600 gives 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GE(server_.secret.size(), 48u);
  const CommandResult listed = service().admin({"list-servers"});
  EXPECT_EQ(listed.output.find(server_.secret), std::string::npos);
  JsonParseResult servers = parse_json(listed.output);
  ASSERT_TRUE(servers.ok) << listed.output;
  EXPECT_TRUE(servers.value[0]["healthy"].as_bool());
  // The heartbeat from SetUp is now at least 46 s old, which is past the limit for a healthy
  // server. Nothing else about the server has changed.
  service().advance_clock(46);
  EXPECT_FALSE(
      parse_json(service().admin({"list-servers"}).output).value[0]["healthy"].as_bool(true));
  EXPECT_EQ(service().log().find(server_.secret), std::string::npos);
}

TEST_F(RealtimeTest, SignedCallsRefuseReplaysStaleTimesChangedBodiesAndStrangers) {
  // The body is turned into text once and that same text is signed and sent, because the signature
  // covers the exact bytes. The changed-body case adds a single space, which leaves the JSON
  // meaning the same and must still be refused.
  const std::string body = to_json(Value(heartbeat_body(server_)));
  // Times come from the service's clock, since tests can move it away from the system clock.
  SignedRequestHeaders good = sign_request(server_.id, server_.secret, body, service().now());
  // This call has to succeed first. It uses up the nonce, which is what makes the same headers a
  // replay in the first case below.
  EXPECT_TRUE(client().send("POST", HEARTBEAT, body, good.headers).ok());

  struct Case {
    const char* name;
    std::string body;
    std::vector<HttpHeader> headers;
  };
  std::vector<Case> cases;
  cases.push_back({"replayed nonce", body, good.headers});
  // The signature is correct for the time it states, in this case and the next. Only the hour's
  // distance from the service's clock is wrong, once in each direction.
  cases.push_back({"stale timestamp", body,
                   sign_request(server_.id, server_.secret, body, service().now() - 3600).headers});
  cases.push_back({"future timestamp", body,
                   sign_request(server_.id, server_.secret, body, service().now() + 3600).headers});
  cases.push_back({"changed body", body + " ",
                   sign_request(server_.id, server_.secret, body, service().now()).headers});
  cases.push_back({"wrong secret", body,
                   sign_request(server_.id, std::string(64, 'x'), body, service().now()).headers});
  // The secret is a real one, but it belongs to another id, so knowing a secret does not help
  // without the name it was issued for.
  cases.push_back({"unknown server", body,
                   sign_request("stranger", server_.secret, body, service().now()).headers});
  cases.push_back({"unsigned", body, ServiceClient::json_headers("")});
  for (const Case& c : cases) {
    const Reply r = client().send("POST", HEARTBEAT, c.body, c.headers);
    EXPECT_EQ(r.status, 401) << c.name << ": " << r.body;
    EXPECT_FALSE(r.error().empty()) << c.name;
  }
  // A heartbeat signed by one server cannot speak for another.
  const RaceServer other = register_server("fernhop-live-2");
  // The signature is valid for the second server, so this is not a 401. The body names the first
  // server, and that mismatch makes the request a bad one, 400.
  const Reply spoof = signed_post(other, HEARTBEAT, heartbeat_body(server_));
  EXPECT_EQ(spoof.status, 400);
}

TEST_F(RealtimeTest, AllocationAndAdmissionGiveTheClaimsOfThatAccountAndRoom) {
  // The runner is not the host, so a mix-up between the caller's id and the host's id in the
  // claims would be noticed.
  const LinkedAccount runner = join_as("runner");
  const Reply allocation = allocate(runner, lobby_id_);
  ASSERT_TRUE(allocation.ok()) << allocation.body;
  EXPECT_EQ(allocation.json["lobby_id"].as_string(), lobby_id_);
  EXPECT_EQ(allocation.json["server"]["endpoint"].as_string(), "enet://127.0.0.1:9080");
  EXPECT_EQ(allocation.json["server"]["region_id"].as_string(), "us-east");
  EXPECT_FALSE(allocation.json["allocation_token"].as_string().empty());
  EXPECT_FALSE(allocation.json["ticket"]["ticket"].as_string().empty());

  const Reply claims = signed_post(server_, CONSUME, consume_body(allocation, 7));
  ASSERT_TRUE(claims.ok()) << claims.body;
  const Value& c = claims.json;
  EXPECT_EQ(c["game_key"].as_string(), "fernhop");
  EXPECT_EQ(c["protocol_version"].as_string(), "fernhop-v3");
  EXPECT_EQ(c["lobby_id"].as_string(), lobby_id_);
  EXPECT_EQ(c["account_id"].as_int(), runner.id);
  EXPECT_EQ(c["allocation_id"], allocation.json["allocation_id"]);
  EXPECT_EQ(c["display_name"].as_string(), runner.display_name);
  // The whole array is compared, so an extra permission fails the test just as a missing one does.
  // A plain player must not get rabbit:host.
  EXPECT_EQ(c["permissions"], Value(Array{"rabbit:play", "rabbit:spectate"}));
  const Value& context = c["context"];
  EXPECT_EQ(context["role"].as_string(), "player");
  EXPECT_EQ(context["mode"].as_string(), "friend_zone");
  EXPECT_EQ(context["host_account_id"].as_int(), host_.id);
  EXPECT_EQ(context["room_code"].as_string(), room_code_);
  EXPECT_EQ(context["max_players"].as_int(), 4);
  // These keys must be present whatever their values, even those the room's creator never named.
  for (const char* key : {"course_mode", "map_id", "difficulty_id", "shared_lives", "race_seconds",
                          "countdown_seconds", "allow_mid_game_joins"})
    EXPECT_TRUE(context["settings"].as_dict().has(key)) << key;
  EXPECT_EQ(context["settings"]["race_seconds"].as_int(), 120);

  // The ticket is single use.
  const Reply twice = signed_post(server_, CONSUME, consume_body(allocation, 7));
  // The status is 403 and not 401: the server's signature is accepted, and it is the spent ticket
  // that is turned down.
  EXPECT_EQ(twice.status, 403);
  EXPECT_NE(to_lower_ascii(twice.error()).find("invalid or revoked"), std::string::npos);
}

TEST_F(RealtimeTest, PermissionsFollowTheRole) {
  const LinkedAccount watcher = join_as("watcher", "spectator");
  // The accounts are held by pointer, so the table must not outlive watcher. Host and spectator
  // share one room, which leaves the role as the only reason for their permissions to differ.
  struct Case {
    const LinkedAccount* account;
    const char* role;
    Array permissions;
  } cases[] = {
      {&host_, "host", Array{"rabbit:play", "rabbit:host", "rabbit:spectate"}},
      {&watcher, "spectator", Array{"rabbit:spectate"}},
  };
  for (const Case& c : cases) {
    const Reply allocation = allocate(*c.account, lobby_id_);
    const Reply claims = signed_post(server_, CONSUME, consume_body(allocation));
    ASSERT_TRUE(claims.ok()) << c.role << claims.body;
    EXPECT_EQ(claims.json["context"]["role"].as_string(), c.role);
    EXPECT_EQ(claims.json["permissions"], Value(c.permissions)) << c.role;
  }
}

TEST_F(RealtimeTest, AdmissionRefusesOtherServersStaleTicketsAndForeignTokens) {
  const LinkedAccount runner = join_as("runner");
  const RaceServer other = register_server("fernhop-live-2");
  // The second server is made healthy, so its refusal cannot be blamed on a missing heartbeat. It
  // fails because the ticket was issued for server_.
  ASSERT_TRUE(heartbeat(other, "eu-west").ok());
  const Reply allocation = allocate(runner, lobby_id_);

  // Each body starts as a valid one and has one field spoiled, so the status can be traced to that
  // field. A wrong token is refused with 403, while an empty ticket is an incomplete request with
  // 400.
  Dict wrong_token = consume_body(allocation);
  wrong_token.set("allocation_token", "not-the-token");
  Dict incomplete = consume_body(allocation);
  incomplete.set("ticket", "");
  struct Case {
    const char* name;
    const RaceServer* server;
    Dict body;
    int status;
  } cases[] = {
      {"another server", &other, consume_body(allocation), 403},
      {"wrong allocation token", &server_, wrong_token, 403},
      {"incomplete", &server_, incomplete, 400},
  };
  for (const Case& c : cases) {
    const Reply r = signed_post(*c.server, CONSUME, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
  }
  // None of those spent the ticket...
  service().advance_clock(61);
  // ...but it lives for a minute only.
  const Reply late = signed_post(server_, CONSUME, consume_body(allocation));
  EXPECT_EQ(late.status, 403);
  // The wording also shows that the ticket was still unspent, because a used one is reported as
  // invalid or revoked.
  EXPECT_NE(to_lower_ascii(late.error()).find("expired"), std::string::npos);
}

TEST_F(RealtimeTest, AllocationPicksAHealthyServerWithRoomPreferringTheRegion) {
  // The room is bound to the first server that takes it; fresh rooms choose.
  const RaceServer europe = register_server("fernhop-eu-1");
  const RaceServer asia = register_server("fernhop-ap-1");
  ASSERT_TRUE(heartbeat(europe, "eu-west").ok());
  // This server is the only one in ap-south, and it is healthy but draining. That sets up the case
  // where the asked region has nothing to offer.
  ASSERT_TRUE(heartbeat(asia, "ap-south", 32, "draining").ok());

  // The draining server of the asked region is passed over for any other.
  struct Case {
    // The region is a preference and not a condition. For ap-south either remaining server will
    // do, and the test does not fix which.
    const char* region;
    std::vector<std::string> acceptable;
  } cases[] = {{"eu-west", {"fernhop-eu-1"}},
               {"us-east", {"fernhop-live-1"}},
               {"ap-south", {"fernhop-live-1", "fernhop-eu-1"}}};
  int n = 0;
  for (const Case& c : cases) {
    // A new host and room are needed in every round, because a room stays with its first server
    // and would ignore the later regions. The counter gives regional0, regional1 and regional2.
    const LinkedAccount host = link_account("regional" + std::to_string(n++));
    const Reply created = create_lobby(host);
    const Reply allocation =
        allocate(host, created.json["lobby"]["lobby_id"].as_string(), c.region);
    ASSERT_TRUE(allocation.ok()) << allocation.body;
    const std::string chosen = allocation.json["server"]["server_id"].as_string();
    // std::find returns the end iterator when the chosen server is not in the list, so a
    // difference from end means it was acceptable.
    EXPECT_NE(std::find(c.acceptable.begin(), c.acceptable.end(), chosen), c.acceptable.end())
        << c.region << " went to " << chosen;
  }
}

TEST_F(RealtimeTest, NoHealthyServerIsSaidInTheWordsClientsLookFor) {
  service().advance_clock(46);  // the only server's heartbeat is now too old
  // 503 says that the request itself was in order. The same call succeeds a few lines down, once
  // the server has sent a new heartbeat.
  const Reply none = allocate(host_, lobby_id_);
  EXPECT_EQ(none.status, 503);
  EXPECT_NE(to_lower_ascii(none.error()).find("no healthy multiplayer server"), std::string::npos);
  ASSERT_TRUE(heartbeat(server_).ok());
  EXPECT_TRUE(allocate(host_, lobby_id_).ok());

  // A full server is no choice either: capacity counts tickets not yet used.
  const LinkedAccount host = link_account("crowded");
  const RaceServer tiny = register_server("fernhop-tiny");
  // Draining the roomy server leaves the tiny one, with its capacity of 1, as the only choice.
  ASSERT_TRUE(heartbeat(server_, "us-east", 32, "draining").ok());
  ASSERT_TRUE(heartbeat(tiny, "us-east", 1).ok());
  const std::string lobby = create_lobby(host).json["lobby"]["lobby_id"].as_string();
  // The ticket is never consumed, yet it takes the tiny server's one place: 1 of 1 is in use
  // before any player has connected.
  ASSERT_TRUE(allocate(host, lobby).ok());
  const LinkedAccount second = link_account("second");
  // The second player has a room of their own that is not yet bound to a server, so the 503 can
  // only come from the lack of capacity.
  const std::string other_lobby = create_lobby(second).json["lobby"]["lobby_id"].as_string();
  EXPECT_EQ(allocate(second, other_lobby).status, 503);
}

TEST_F(RealtimeTest, AllocationNeedsMembershipOfAnActiveRoom) {
  const LinkedAccount stranger = link_account("stranger");
  // The stranger's token is valid, so the answer is 403 for not being in the room. The call at the
  // end of this test has no token at all and gets 401.
  const Reply refused = allocate(stranger, lobby_id_);
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(to_lower_ascii(refused.error()).find("join this fernhop lobby"), std::string::npos);
  EXPECT_EQ(allocate(stranger, "").status, 400);
  // The host is a member of this room, which leaves the protocol as the only thing wrong with the
  // request.
  const Reply wrong_protocol = client().post(
      "/api/games/realtime/allocate",
      Dict{{"game_key", "fernhop"}, {"protocol_version", "fernhop-v2"}, {"lobby_id", lobby_id_}},
      host_.token);
  EXPECT_NE(to_lower_ascii(wrong_protocol.error()).find("lobby or protocol is invalid"),
            std::string::npos);
  EXPECT_EQ(client().post("/api/games/realtime/allocate", Dict{{"lobby_id", lobby_id_}}).status,
            401);
}

TEST_F(RealtimeTest, ResumeHandsBackTheSameSeatOrSaysWhyNot) {
  const LinkedAccount runner = join_as("runner");
  const Reply first = allocate(runner, lobby_id_);
  const std::string id = first.json["allocation_id"].as_string();
  // The allocation id and this token together are the proof for a resume. The ticket is no part of
  // it, since it is spent on the first admission.
  const std::string token = first.json["allocation_token"].as_string();
  ASSERT_TRUE(signed_post(server_, CONSUME, consume_body(first)).ok());
  // The usual course of a dropped connection is played through first: the player is admitted, then
  // the server reports the session as disconnected.
  ASSERT_TRUE(signed_post(server_, "/api/games/realtime/server/session/disconnected",
                          Dict{{"allocation_id", id}})
                  .ok());

  const Reply resumed = allocate(runner, lobby_id_, "us-east", id, token);
  ASSERT_TRUE(resumed.ok()) << resumed.body;
  EXPECT_EQ(resumed.json["allocation_id"].as_string(), id);
  EXPECT_EQ(resumed.json["allocation_token"].as_string(), token);
  EXPECT_TRUE(resumed.json["resumed"].as_bool());
  // The seat keeps its id and token but gets a new ticket, because the first has been used and
  // could not be consumed again.
  EXPECT_NE(resumed.json["ticket"]["ticket"], first.json["ticket"]["ticket"]);
  EXPECT_TRUE(signed_post(server_, CONSUME, consume_body(resumed)).ok());

  const Reply forged = allocate(runner, lobby_id_, "us-east", id, "forged-token");
  EXPECT_NE(to_lower_ascii(forged.error()).find("resume proof was rejected"), std::string::npos);

  // Another room: the binding changed.
  const LinkedAccount other_host = link_account("otherhost");
  const std::string other_code = create_lobby(other_host).json["lobby"]["room_code"].as_string();
  // The runner joins the other room so that the next refusal is about the seat's binding. A player
  // outside that room would be refused for lack of membership.
  client().post(
      "/api/games/fernhop-native/lobbies/join",
      Dict{{"protocol_version", "fernhop-v3"}, {"room_code", other_code}, {"role", "player"}},
      runner.token);
  // This does not make another room: create_lobby resumes the one this host already has, and that
  // is where its id comes from.
  const std::string other_lobby = create_lobby(other_host).json["lobby"]["lobby_id"].as_string();
  const Reply moved = allocate(runner, other_lobby, "us-east", id, token);
  EXPECT_NE(to_lower_ascii(moved.error()).find("lobby/server binding changed"), std::string::npos)
      << moved.body;

  // The server went quiet: no longer there to reconnect to.
  service().advance_clock(50);
  // The clock has moved 50 s, more than the 46 s that make a server unhealthy. The runner's own
  // heartbeat renews its place in the room, so that the refusal concerns the server alone.
  client().post("/api/games/fernhop-native/lobbies/heartbeat", Dict{{"lobby_id", lobby_id_}},
                runner.token);
  const Reply quiet = allocate(runner, lobby_id_, "us-east", id, token);
  EXPECT_NE(to_lower_ascii(quiet.error()).find("no longer available for reconnect"),
            std::string::npos)
      << quiet.body;
  // The server is brought back to health, so the next refusal can only come from the release.
  ASSERT_TRUE(heartbeat(server_).ok());

  // Released: can no longer be resumed.
  const Reply released =
      client().post("/api/games/realtime/allocation/release",
                    Dict{{"allocation_id", id}, {"allocation_token", token}}, runner.token);
  ASSERT_TRUE(released.ok()) << released.body;
  EXPECT_EQ(released.json["allocation_id"].as_string(), id);
  const Reply after = allocate(runner, lobby_id_, "us-east", id, token);
  EXPECT_NE(to_lower_ascii(after.error()).find("can no longer be resumed"), std::string::npos)
      << after.body;
  // Release needs the token as well as the id. With a wrong token the answer is 404, as for an
  // allocation that does not exist.
  EXPECT_EQ(client()
                .post("/api/games/realtime/allocation/release",
                      Dict{{"allocation_id", id}, {"allocation_token", "x"}}, runner.token)
                .status,
            404);
}

TEST_F(RealtimeTest, ExpiredAllocationSaysSo) {
  const Reply first = allocate(host_, lobby_id_);
  // This is 21,601 s, one second past six hours.
  service().advance_clock(6 * 3600 + 1);
  // The server needs a fresh heartbeat, or its silence would be a second reason to refuse. The
  // room has had no heartbeats either, so the answer must name the allocation's age ahead of the
  // lapsed room.
  ASSERT_TRUE(heartbeat(server_).ok());
  const Reply expired =
      allocate(host_, lobby_id_, "us-east", first.json["allocation_id"].as_string(),
               first.json["allocation_token"].as_string());
  EXPECT_NE(to_lower_ascii(expired.error()).find("allocation expired"), std::string::npos)
      << expired.body;
}

TEST_F(RealtimeTest, DrainedServersGetNoNewSeats) {
  const Reply drained = signed_post(server_, "/api/games/realtime/server/drain",
                                    Dict{{"server_id", server_.id}, {"offline", false}});
  ASSERT_TRUE(drained.ok()) << drained.body;
  // This is the only registered server, so once it drains there is nothing left to choose and the
  // answer is 503.
  EXPECT_EQ(allocate(host_, lobby_id_).status, 503);
  // The same process reporting "online" again does not undo its drain.
  const Reply beat = heartbeat(server_);
  // The heartbeat's reply carries the status the service holds, not the one that was sent. The
  // second allocation confirms that the drain is really still in force.
  EXPECT_EQ(beat.json["status"].as_string(), "draining");
  EXPECT_EQ(allocate(host_, lobby_id_).status, 503);
}

TEST_F(RealtimeTest, ResultsAreStoredOncePerMatchAndReadBackUnchanged) {
  const Reply allocation = allocate(host_, lobby_id_);
  // Admitting the host puts the room on server_, which is needed because a server that did not
  // host the room gets 403 for its result.
  ASSERT_TRUE(signed_post(server_, CONSUME, consume_body(allocation)).ok());
  const std::string tricky = "Quote \" semi; '); DELETE FROM match_results; --";
  Dict body{{"lobby_id", lobby_id_},
            {"match_id", "fhm_" + lobby_id_ + "_1234"},
            {"mode", "friend_zone"},
            {"rounds_played", 1},
            {"reason", "completed"},
            {"winner_account_id", host_.id},
            {"players", Array{Dict{{"account_id", host_.id},
                                   {"display_name", tricky},
                                   {"score", 420},
                                   {"distance", 1200},
                                   {"carrots", 17},
                                   {"role", "host"}}}}};
  const Reply first = signed_post(server_, RESULT, body);
  ASSERT_TRUE(first.ok()) << first.body;
  EXPECT_EQ(first.json["match_id"], body["match_id"]);
  // The same match sent twice is accepted and marked as a duplicate, so a server that lost the
  // first answer can simply send it again.
  const Reply second = signed_post(server_, RESULT, body);
  ASSERT_TRUE(second.ok()) << second.body;
  EXPECT_TRUE(second.json["duplicate"].as_bool());

  const Reply read = client().get("/api/games/fernhop/results?room_code=" + room_code_);
  ASSERT_TRUE(read.ok()) << read.body;
  // One row after two successful posts shows that the repeat was not stored.
  ASSERT_EQ(read.json["results"].size(), 1u);
  // The stored result is compared as a whole, so a field that was dropped, added or altered
  // anywhere in it fails the test.
  EXPECT_EQ(read.json["results"][0]["result"], Value(body));
  EXPECT_EQ(read.json["results"][0]["result"]["players"][0]["display_name"].as_string(), tricky);

  const Reply page = client().get("/rooms/" + room_code_ + "/results");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("420"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>"), std::string::npos);
  // The page escapes the name for HTML: the double quote becomes &quot; and the single quote
  // becomes &#39;, while the semicolon typed in the name stays as it is.
  EXPECT_NE(page.body.find("Quote &quot; semi; &#39;); DELETE"), std::string::npos);

  // Only a server that hosted the room may post for it.
  const RaceServer other = register_server("fernhop-live-9");
  Dict foreign = body;
  // A new match id is used so that the request cannot be taken for a repeat of the stored match.
  // Only the sender is wrong.
  foreign.set("match_id", "fhm_other");
  EXPECT_EQ(signed_post(other, RESULT, foreign).status, 403);
  Dict no_match = body;
  no_match.set("match_id", "");
  EXPECT_EQ(signed_post(server_, RESULT, no_match).status, 400);
}

TEST_F(RealtimeTest, DisconnectNoticesNeedTheServerThatHeldTheSession) {
  const Reply allocation = allocate(host_, lobby_id_);
  ASSERT_TRUE(signed_post(server_, CONSUME, consume_body(allocation)).ok());
  const RaceServer other = register_server("fernhop-live-3");
  const Dict body{{"allocation_id", allocation.json["allocation_id"]}};
  // The other server signs correctly, so it gets past the signature check; the allocation is then
  // not found for it, which gives 404 and not 401.
  EXPECT_EQ(signed_post(other, "/api/games/realtime/server/session/disconnected", body).status,
            404);
  // The rightful server reports after the refused attempt, and with the same body. Its success
  // shows that the refusal left the session as it was.
  const Reply recorded =
      signed_post(server_, "/api/games/realtime/server/session/disconnected", body);
  ASSERT_TRUE(recorded.ok()) << recorded.body;
  EXPECT_EQ(recorded.json["allocation_id"], allocation.json["allocation_id"]);
}

}  // namespace
}  // namespace fernhop::service_test
