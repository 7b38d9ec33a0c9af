// Device pairing over real HTTP: start, poll, approval, expiry, revocation,
// and what the approval forms refuse.
#include <sys/stat.h>

#include "service_fixture.h"

namespace fernhop::service_test {
namespace {

// The helpers play the device, which has no account token yet and is known only by its pair code
// and secret. The account holder's side, approving and revoking, goes through service().admin. The
// Reply from start_pairing carries both values from one step to the next, so a test must keep it
// to poll again.
class PairingTest : public ServiceFixture {
 protected:
  Reply start_pairing(const std::string& device = "device_one") {
    return client().post(
        "/api/games/account/pair/start",
        Dict{{"game_key", "fernhop"}, {"client_version", "1.14.0"}, {"device_id", device}});
  }
  // An empty override stands for the real secret, so this helper cannot send an empty one. Tests
  // of missing fields build their own bodies.
  Reply poll(const Reply& start, const std::string& secret_override = {}) {
    return client().post(
        "/api/games/account/pair/status",
        Dict{{"pair_code", start.json["pair_code"]},
             {"pair_secret",
              secret_override.empty() ? start.json["pair_secret"].as_string() : secret_override}});
  }
};

TEST_F(PairingTest, StartGivesCodeSecretApprovalPageAndExpiry) {
  const Reply start = start_pairing();
  ASSERT_TRUE(start.ok()) << start.body;
  const std::string code = start.json["pair_code"].as_string();
  EXPECT_EQ(code.size(), 8u);
  // Pair codes are longer than room codes, 8 characters against 6, but must survive the same
  // cleaning unchanged.
  EXPECT_EQ(_safe_room_code(code), code);
  EXPECT_GE(start.json["pair_secret"].as_string().size(), 32u);
  EXPECT_EQ(start.json["approval_url"].as_string(), service().base_url() + "/pair?code=" + code);
  // The approval page is served at that address and names the code.
  const Reply page = client().get("/pair?code=" + code);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(code), std::string::npos);
  EXPECT_FALSE(start.json["expires_at"].as_string().empty());
  // Neither opening the approval page nor polling approves anything; the pairing stays pending.
  EXPECT_EQ(poll(start).json["state"].as_string(), "pending");
}

TEST_F(PairingTest, ApprovedPairingLinksOnceAndAReplacedTokenStopsWorking) {
  service().admin({"create-account", "maple", "Maple"}, "correct-horse-battery\n");
  const Reply start = start_pairing();
  // Approval names only the code and the account. The token reaches the device through its next
  // poll, which has to show the secret.
  ASSERT_EQ(
      service().admin({"approve-pair", start.json["pair_code"].as_string(), "maple"}).exit_code, 0);
  const Reply linked = poll(start);
  ASSERT_EQ(linked.json["state"].as_string(), "linked") << linked.body;
  EXPECT_EQ(linked.json["account"]["display_name"].as_string(), "Maple");
  EXPECT_GT(linked.json["account"]["id"].as_int(), 0);
  const std::string first = linked.json["access_token"].as_string();
  EXPECT_GE(first.size(), 40u);
  // The first token is shown to work before the second poll. Without this step the 401 below could
  // not be put down to the replacement.
  EXPECT_TRUE(
      client().get("/api/games/fernhop-native/lobbies?protocol_version=fernhop-v3", first).ok());

  // A repeated poll (a lost answer) hands out a new token and retires the
  // old one, so only one token per pairing ever works.
  const Reply again = poll(start);
  ASSERT_EQ(again.json["state"].as_string(), "linked");
  const std::string second = again.json["access_token"].as_string();
  EXPECT_NE(second, first);
  EXPECT_EQ(
      client().get("/api/games/fernhop-native/lobbies?protocol_version=fernhop-v3", first).status,
      401);
  EXPECT_TRUE(
      client().get("/api/games/fernhop-native/lobbies?protocol_version=fernhop-v3", second).ok());

  // The token is stored only as a hash: its text is nowhere in the database
  // files, nor in the log.
  for (const auto& entry : std::filesystem::directory_iterator(service().data_dir() + "/data"))
    EXPECT_EQ(read_file(entry.path().string()).find(second), std::string::npos) << entry.path();
  EXPECT_EQ(service().log().find(second), std::string::npos);
  // The pairing secret is looked for as well, because whoever holds it together with the code can
  // poll for a new token, as this test has just done.
  EXPECT_EQ(service().log().find(start.json["pair_secret"].as_string()), std::string::npos);
}

TEST_F(PairingTest, RevokedDeviceIsToldOnPollAndRefusedOnCalls) {
  const LinkedAccount account = link_account("birch");
  const CommandResult devices = service().admin({"list-devices", "birch"});
  JsonParseResult listed = parse_json(devices.output);
  ASSERT_TRUE(listed.ok) << devices.output;
  // A newly linked account has exactly one device. This has to stop the test on failure, since the
  // next step reads element 0.
  ASSERT_EQ(listed.value.size(), 1u);
  const std::string token_id = std::to_string(listed.value[0]["token_id"].as_int());
  ASSERT_EQ(service().admin({"revoke-device", token_id}).exit_code, 0);
  EXPECT_EQ(client()
                .get("/api/games/fernhop-native/lobbies?protocol_version=fernhop-v3", account.token)
                .status,
            401);
  // Revoking the same token again fails with a non-zero exit code; it is not treated as a harmless
  // repeat.
  EXPECT_NE(service().admin({"revoke-device", token_id}).exit_code, 0);
}

// The pairing is done by hand instead of through link_account, because the start reply is needed
// to poll again after the revocation.
TEST_F(PairingTest, RevocationIsTheStateOfALaterPoll) {
  service().admin({"create-account", "cedar", "Cedar"}, "correct-horse-battery\n");
  const Reply start = start_pairing();
  service().admin({"approve-pair", start.json["pair_code"].as_string(), "cedar"});
  // Reaching linked first shows that the later revoked is a change of state and not simply the
  // first answer.
  ASSERT_EQ(poll(start).json["state"].as_string(), "linked");
  JsonParseResult listed = parse_json(service().admin({"list-devices", "cedar"}).output);
  service().admin({"revoke-device", std::to_string(listed.value[0]["token_id"].as_int())});
  EXPECT_EQ(poll(start).json["state"].as_string(), "revoked");
}

TEST_F(PairingTest, UnapprovedPairingExpiresOnTheClock) {
  const Reply start = start_pairing();
  // The two steps add up: the pairing is pending at 599 s and expired at 601 s, so its end lies
  // between them. A change to the lifetime has to move both steps.
  service().advance_clock(599);
  EXPECT_EQ(poll(start).json["state"].as_string(), "pending");
  service().advance_clock(2);
  EXPECT_EQ(poll(start).json["state"].as_string(), "expired");
  // Too late to approve.
  service().admin({"create-account", "alder", "Alder"}, "correct-horse-battery\n");
  // The account exists by now, so the failing exit code is due to the expired pairing and not to
  // an unknown name.
  EXPECT_NE(
      service().admin({"approve-pair", start.json["pair_code"].as_string(), "alder"}).exit_code, 0);
  EXPECT_EQ(poll(start).json["state"].as_string(), "expired");
}

TEST_F(PairingTest, RefusesMissingFieldsAndWrongSecrets) {
  // A real pairing lets the status cases go wrong in one part each: a true code with a false
  // secret, or a true secret with a false code. Both give 404, so the answer does not reveal
  // whether a code exists. A missing field is a malformed request and gives 400.
  const Reply start = start_pairing();
  struct Case {
    const char* name;
    std::string path;
    Dict body;
    int status;
  } cases[] = {
      {"no game key", "/api/games/account/pair/start", Dict{{"device_id", "device_x"}}, 400},
      {"no device", "/api/games/account/pair/start", Dict{{"game_key", "fernhop"}}, 400},
      {"wrong secret", "/api/games/account/pair/status",
       Dict{{"pair_code", start.json["pair_code"]}, {"pair_secret", "not-the-secret"}}, 404},
      {"unknown code", "/api/games/account/pair/status",
       Dict{{"pair_code", "ZZZZZZZZ"}, {"pair_secret", start.json["pair_secret"]}}, 404},
      {"no secret", "/api/games/account/pair/status", Dict{{"pair_code", start.json["pair_code"]}},
       400},
  };
  for (const Case& c : cases) {
    const Reply r = client().post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_FALSE(r.json["ok"].as_bool(true)) << c.name;
    EXPECT_FALSE(r.error().empty()) << c.name;
  }
  // send takes the body as raw text, which is needed here because post builds it from a Dict and
  // could not produce this cut-off array.
  const Reply not_json = client().send("POST", "/api/games/account/pair/start", "[1,2",
                                       ServiceClient::json_headers(""));
  EXPECT_EQ(not_json.status, 400);
  EXPECT_FALSE(not_json.error().empty());
  // This body is well-formed JSON of 70,015 bytes, so the refusal is about its size and the status
  // is 413, not 400.
  const Reply huge = client().send("POST", "/api/games/account/pair/start",
                                   "{\"game_key\":\"" + std::string(70000, 'a') + "\"}",
                                   ServiceClient::json_headers(""));
  EXPECT_EQ(huge.status, 413);
}

TEST_F(PairingTest, ApprovalFormsRefuseRequestsWithoutTheirToken) {
  const Reply start = start_pairing();
  const std::string code = start.json["pair_code"].as_string();
  // A forged cross-site post: no session, no form token, a foreign origin.
  for (const char* path : {"/pair/approve", "/pair/reject", "/account/signin", "/account/signup"}) {
    // One body holds the fields for all four forms, so no path can refuse merely because a field
    // is missing. Each path only has to answer something other than 303.
    const Reply forged = client().send(
        "POST", path,
        "pair_code=" + code + "&username=oak&password=correct-horse-battery&display_name=Oak",
        {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", "http://evil.example"}});
    EXPECT_NE(forged.status, 303) << path;
  }
  // The statuses alone would not show that nothing happened. Still pending means the pairing was
  // neither approved nor rejected, and the empty device list means no token came of it.
  EXPECT_EQ(poll(start).json["state"].as_string(), "pending");
  const CommandResult devices = service().admin({"list-devices"});
  EXPECT_EQ(parse_json(devices.output).value.size(), 0u);
}

TEST_F(PairingTest, SandboxKeepsItsOwnAccountsAndPairings) {
  const LinkedAccount live = link_account("rowan");
  // The same account name is linked on both sides without a clash. Each token is then tried on
  // both, and must work on its own side and get 401 on the other.
  const LinkedAccount sandbox = link_account("rowan", "Sandbox Rowan", "/SandBox");
  EXPECT_TRUE(client()
                  .get("/SandBox/api/games/fernhop-native/lobbies?protocol_version=fernhop-v3",
                       sandbox.token)
                  .ok());
  EXPECT_EQ(
      client()
          .get("/SandBox/api/games/fernhop-native/lobbies?protocol_version=fernhop-v3", live.token)
          .status,
      401);
  EXPECT_EQ(client()
                .get("/api/games/fernhop-native/lobbies?protocol_version=fernhop-v3", sandbox.token)
                .status,
            401);
  const Reply start = client().post("/SandBox/api/games/account/pair/start",
                                    Dict{{"game_key", "fernhop"}, {"device_id", "device_s"}});
  // The address must keep the prefix, or the browser would open the live side, which does not know
  // this pairing.
  EXPECT_NE(start.json["approval_url"].as_string().find("/SandBox/pair?code="), std::string::npos);
}

class PairingRateLimitTest : public ServiceFixture {
 protected:
  // This replaces the base SetUp without calling it, because the service has to start with
  // different settings for the limit tested below to apply.
  void SetUp() override { start_service(ServiceSettings{true}); }
};

TEST_F(PairingRateLimitTest, ManyStartsFromOneAddressAreSlowedDown) {
  int refused = 0;
  int accepted = 0;
  for (int i = 0; i < 35; ++i) {
    // Each request names a different device, so a limit counted per device would never be reached.
    // Of the 35 starts, 30 pass and the last 5 are expected to be refused.
    const Reply r =
        client().post("/api/games/account/pair/start",
                      Dict{{"game_key", "fernhop"}, {"device_id", "device_" + std::to_string(i)}});
    if (r.status == 429) {
      ++refused;
      EXPECT_FALSE(r.error().empty());
    } else if (r.ok()) {
      // Any other status is counted in neither total, so an unexpected error shows up as a sum
      // below 35.
      ++accepted;
    }
  }
  EXPECT_EQ(accepted, 30);
  EXPECT_EQ(refused, 5);
  // The refusals are temporary: 61 s later on the service's clock a start is accepted again.
  service().advance_clock(61);
  EXPECT_TRUE(client()
                  .post("/api/games/account/pair/start",
                        Dict{{"game_key", "fernhop"}, {"device_id", "device_late"}})
                  .ok());
}

}  // namespace
}  // namespace fernhop::service_test
