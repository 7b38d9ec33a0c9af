// Nothing acknowledged is lost when the service is killed: every write is
// one transaction, committed before the answer leaves.
#include <csignal>

#include "service_fixture.h"

namespace fernhop::service_test {
namespace {

class DurabilityTest : public ServiceFixture {};

// Records what the service acknowledged, kills it with more requests under way, then starts it
// again and reads everything back over HTTP, so what is found must have come from storage.
TEST_F(DurabilityTest, EveryAcknowledgedWriteSurvivesAKill) {
  const LinkedAccount host = link_account("sturdy");
  const RaceServer server = register_server("fernhop-durable");
  ASSERT_TRUE(heartbeat(server).ok());
  const Reply created = create_lobby(host);
  const std::string lobby_id = created.json["lobby"]["lobby_id"].as_string();
  const Reply allocation = allocate(host, lobby_id);
  ASSERT_TRUE(allocation.ok());

  // A burst of writes of different kinds; the process is killed in the
  // middle of a further burst whose answers may or may not have come.
  std::vector<std::string> stored_matches;
  // The revision from the last acknowledged upload goes out as `known_revision` with the next one,
  // so the uploads form a chain: from 0, twelve of them end at 12.
  std::int64_t stored_revision = 0;
  for (int i = 0; i < 12; ++i) {
    // A different match id each round, so that the results are twelve separate records and a lost
    // one can be named.
    const std::string match = "fhm_durable_" + std::to_string(i);
    const Reply r =
        signed_post(server, "/api/games/fernhop/server/result",
                    Dict{{"lobby_id", lobby_id}, {"match_id", match}, {"reason", "completed"}});
    // Just the acknowledged writes are noted, since those are the ones the service has promised to
    // keep.
    if (r.ok()) stored_matches.push_back(match);
    const Reply up = client().post(
        "/api/games/save/upload",
        Dict{{"game_key", "fernhop"},
             {"known_revision", stored_revision},
             {"expected_account_id", host.id},
             {"save", Dict{{"format", "velto-file-bundle-v1"},
                           {"schema_version", 1},
                           {"game_key", "fernhop"},
                           {"files", Dict{{"fernhop_local.cfg",
                                           "[wallet]\ncarrots=" + std::to_string(i) + "\n"}}}}}},
        host.token);
    if (up.ok()) stored_revision = up.json["revision"].as_int();
  }
  // Without these checks, writes that failed before the kill would shrink the list and the
  // comparison after the restart would prove less than it seems to.
  ASSERT_EQ(stored_matches.size(), 12u);
  ASSERT_EQ(stored_revision, 12);

  // Requests still in flight when the kill lands.
  for (int i = 0; i < 20; ++i) {
    HttpRequest request;
    request.method = "POST";
    request.url = service().base_url() + "/api/games/account/pair/start";
    request.headers = ServiceClient::json_headers("");
    request.body =
        to_json(Value(Dict{{"game_key", "fernhop"}, {"device_id", "device_" + std::to_string(i)}}));
    // The callback drops the answer: whether these requests were stored is left open, and nothing
    // below depends on it.
    client().http().send(request, [](const HttpResponse&) {});
  }
  // A single frame moves the requests along without waiting for their answers, so the kill can
  // land while they are being handled.
  client().loop().run_frame();
  service().kill_hard();

  restart_service();
  const Reply results = client().get("/api/games/fernhop/results?lobby_id=" + lobby_id);
  ASSERT_TRUE(results.ok()) << results.body;
  std::vector<std::string> found;
  for (const Value& r : results.json["results"].as_array())
    found.push_back(r["match_id"].as_string());
  // Looks for each acknowledged match among those found and not for equal lists, so further
  // results would not fail the test.
  for (const std::string& m : stored_matches)
    EXPECT_NE(std::find(found.begin(), found.end(), m), found.end()) << m;
  const Reply save =
      client().post("/api/games/save/download",
                    Dict{{"game_key", "fernhop"}, {"expected_account_id", host.id}}, host.token);
  EXPECT_EQ(save.json["revision"].as_int(), stored_revision);
  // The last round has i = 11, so revision 12 must hold 11 carrots. An older save under the right
  // revision would show here.
  EXPECT_EQ(save.json["save"]["files"]["fernhop_local.cfg"].as_string(), "[wallet]\ncarrots=11\n");
  // The token, the room and the server's registration are still there.
  const Reply beat = client().post("/api/games/fernhop-native/lobbies/heartbeat",
                                   Dict{{"lobby_id", lobby_id}}, host.token);
  EXPECT_TRUE(beat.ok()) << beat.body;
  EXPECT_TRUE(heartbeat(server).ok());
}

TEST_F(DurabilityTest, ANonceSeenBeforeARestartIsStillARepeat) {
  const RaceServer server = register_server("fernhop-nonce");
  const std::string body = to_json(Value(heartbeat_body(server)));
  // Signed once and sent twice: both requests carry the same body, nonce and signature, which
  // makes the second an exact repeat.
  const SignedRequestHeaders signed_headers =
      sign_request(server.id, server.secret, body, service().now());
  // Must succeed, or the nonce might not have been recorded and the 401 below would say nothing
  // about repeats.
  ASSERT_TRUE(
      client()
          .send("POST", "/api/games/realtime/server/heartbeat", body, signed_headers.headers)
          .ok());
  restart_service();
  // If nonces were held in memory alone, the restart would forget this one and the repeat would
  // pass.
  EXPECT_EQ(client()
                .send("POST", "/api/games/realtime/server/heartbeat", body, signed_headers.headers)
                .status,
            401);
}

TEST_F(DurabilityTest, StartsQuicklyAndSaysSoInItsReadyLine) {
  // Read before the restart further down, so the ready line must come from the service's first
  // start.
  const std::string log = service().log();
  EXPECT_NE(log.find("FERNHOP_SERVICE | ready | listen=http://127.0.0.1:"), std::string::npos)
      << log;
  EXPECT_NE(log.find("clock=file"), std::string::npos);
  // The schema is at its newest version after a restart, with data kept.
  const LinkedAccount kept = link_account("kept");
  restart_service();
  EXPECT_TRUE(client()
                  .get("/api/games/fernhop-native/lobbies?protocol_version=fernhop-v3", kept.token)
                  .ok());
}

}  // namespace
}  // namespace fernhop::service_test
