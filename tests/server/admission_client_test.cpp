// The admission client against a small real web service on loopback: what it
// sends, the refusals raised before any request, several verifications at
// once with their tags, the time-out, and the disconnect notice.
#include "server/velto_server_admission_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "server/test_web_service.h"

namespace fernhop {
namespace {

using testing::TEST_SECRET;
using testing::TEST_SERVER_ID;
using testing::TestWebService;

// Runs the admission client against a loopback web service and keeps each verdict as an Answer.
// The fixture feeds the accepted and the rejected signal into one list, so a test can check the
// order, number and tags of verdicts together. A refusal for bad input is in the list when verify
// returns; the other verdicts need the loop to run, which run_until does. Tickets that begin with
// "slow-" stay at the service's gate until a test opens it or the client's time-out passes.
struct Answer {
  std::int64_t peer;
  std::string reason;  // empty when accepted
  std::uint64_t tag;
  Dict claims;
};

class AdmissionClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.http().ok());
    // The trailing slash is deliberate: configure has to cut it, or the request paths would begin
    // with two slashes.
    client.configure(Dict{{"registry_api_base_url", service.base_url() + "/"},
                          {"server_id", TEST_SERVER_ID},
                          {"server_auth_secret", TEST_SECRET}});
    client.admission_accepted.connect([this](std::int64_t p, const Dict& c, std::uint64_t t) {
      answers.push_back({p, "", t, c});
    });
    client.admission_rejected.connect(
        [this](std::int64_t p, const std::string& r, std::uint64_t t) {
          answers.push_back({p, r, t, {}});
        });
  }

  bool run_until(const std::function<bool()>& done, int max_ms = 8000) {
    return testing::run_loop_until(loop, done, max_ms);
  }

  // The loop comes first because the client is built on it. No manual clock is injected here, so
  // the time-out test spends real time.
  MainLoop loop;
  TestWebService service;
  VeltoServerAdmissionClient client{loop};
  std::vector<Answer> answers;
};

TEST_F(AdmissionClientTest, ConfigureCleansItsOptions) {
  VeltoServerAdmissionClient c(loop);
  EXPECT_FALSE(c.ready_for_admission());
  // With both addresses given, api_base_url wins. The id loses its spaces, slash and exclamation
  // mark, so " race/1 ok! " becomes "race1ok", and a time-out of 99 s is lowered to 30 s.
  c.configure(Dict{{"api_base_url", "http://127.0.0.1:9/"},
                   {"registry_api_base_url", "http://ignored"},
                   {"server_id", " race/1 ok! "},
                   {"server_auth_secret", std::string(47, 's')},
                   {"request_timeout_seconds", 99}});
  EXPECT_EQ(c.api_base_url(), "http://127.0.0.1:9");
  EXPECT_EQ(c.server_id(), "race1ok");
  EXPECT_EQ(c.request_timeout_seconds(), 30.0);
  EXPECT_FALSE(c.ready_for_admission());  // 47 characters are not enough
  // Only two options are passed, and the server id and address stay as they were. 48 characters is
  // the shortest secret that makes the client ready, and 0.5 s is raised to 2 s.
  c.configure(Dict{{"server_auth_secret", std::string(48, 's')}, {"request_timeout_seconds", 0.5}});
  EXPECT_TRUE(c.ready_for_admission());
  EXPECT_EQ(c.request_timeout_seconds(), 2.0);
  EXPECT_EQ(c.api_base_url(), "http://127.0.0.1:9");  // kept when the option is missing
}

TEST_F(AdmissionClientTest, RefusalsBeforeAnyRequestAreRaisedBeforeVerifyReturns) {
  VeltoServerAdmissionClient unconfigured(loop);
  std::vector<std::string> reasons;
  unconfigured.admission_rejected.connect([&](std::int64_t, const std::string& r, std::uint64_t t) {
    reasons.push_back(r + "#" + std::to_string(t));
  });
  EXPECT_EQ(unconfigured.verify(5, Dict{{"ticket", "good-1"}}, 77), Error::not_configured);
  EXPECT_EQ(reasons, (std::vector<std::string>{"admission_service_unconfigured#77"}));

  struct Case {
    // Each of the first three payloads lacks one credential. The last has a number as its token,
    // which counts as missing and is not converted to text.
    Dict payload;
  } incomplete[] = {
      {Dict{{"allocation_id", "a"}, {"allocation_token", "t"}}},
      {Dict{{"ticket", "good-1"}, {"allocation_token", "t"}}},
      {Dict{{"ticket", "good-1"}, {"allocation_id", "a"}}},
      {Dict{{"ticket", "good-1"}, {"allocation_id", "a"}, {"allocation_token", 5}}},
  };
  for (auto& c : incomplete) {
    answers.clear();
    EXPECT_EQ(client.verify(9, c.payload, 3), Error::invalid_parameter);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].reason, "admission_credentials_incomplete");
    EXPECT_EQ(answers[0].tag, 3u);
  }
  // Gives a request that was started by mistake time to reach the service before the check that
  // none did.
  testing::run_loop_for(loop, 30);
  EXPECT_TRUE(service.requests_to(VeltoServerAdmissionClient::CONSUME_PATH.data()).empty());
}

TEST_F(AdmissionClientTest, ResumeTokenStandsInForAMissingAllocationToken) {
  Dict payload{{"ticket", "good-6"},
               {"allocation_id", "a6"},
               {"resume_token", "resume-6"},
               {"game", "other"},
               {"environment", "live"}};
  ASSERT_EQ(client.verify(14, payload, 1), Error::ok);
  ASSERT_TRUE(run_until([&] { return !answers.empty(); }));
  auto sent = service.requests_to("/api/games/realtime/server/admission/consume");
  ASSERT_EQ(sent.size(), 1u);
  // The resume token travels in the allocation_token field, the peer id comes from verify's
  // argument, and game and environment are left out. The comparison is exact, so the order of the
  // fields counts too.
  EXPECT_EQ(sent[0].body,
            "{\"ticket\":\"good-6\",\"allocation_id\":\"a6\",\"allocation_token\":\"resume-6\","
            "\"peer_id\":14}");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(service.signature_failures().empty());
  EXPECT_EQ(answers[0].reason, "");
  EXPECT_EQ(answers[0].claims, TestWebService::claims_for(6));
}

TEST_F(AdmissionClientTest, SeveralVerificationsInFlightKeepTheirOwnTags) {
  auto payload = [](const std::string& ticket) {
    return Dict{{"ticket", ticket}, {"allocation_id", "a"}, {"allocation_token", "t"}};
  };
  ASSERT_EQ(client.verify(2, payload("slow-1"), 101), Error::ok);
  ASSERT_EQ(client.verify(3, payload("slow-2"), 102), Error::ok);
  ASSERT_EQ(client.verify(4, payload("forbidden"), 103), Error::ok);
  EXPECT_EQ(client.requests_in_flight(), 3u);
  // The ticket sent last is answered first, because the other two are held at the gate. Verdicts
  // come in the order of completion, not of the calls.
  ASSERT_TRUE(run_until([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0].peer, 4);
  EXPECT_EQ(answers[0].tag, 103u);
  EXPECT_EQ(answers[0].reason, "ticket_already_used");
  ASSERT_TRUE(run_until([&] { return service.http().waiting_at_gate() == 2; }));
  EXPECT_EQ(answers.size(), 1u);
  service.http().open_gate();
  ASSERT_TRUE(run_until([&] { return answers.size() == 3; }));
  // The two released answers may come in either order, so each is matched by its peer: peer 2
  // belongs to tag 101 and account 1, peer 3 to tag 102 and account 2.
  for (const auto& a : {answers[1], answers[2]}) {
    EXPECT_EQ(a.reason, "");
    EXPECT_EQ(a.tag, a.peer == 2 ? 101u : 102u);
    EXPECT_EQ(a.claims.get_int("account_id"), a.peer == 2 ? 1 : 2);
  }
  EXPECT_EQ(client.requests_in_flight(), 0u);
}

TEST_F(AdmissionClientTest, ATimedOutVerificationIsRefusedOnce) {
  // Changes the time-out alone; the fixture's address, id and secret remain. 2 s is the shortest
  // the client takes, and the wait below allows 6 s for it.
  client.configure(Dict{{"request_timeout_seconds", 2.0}});
  ASSERT_EQ(client.verify(
                8, Dict{{"ticket", "slow-8"}, {"allocation_id", "a"}, {"allocation_token", "t"}}),
            Error::ok);
  ASSERT_TRUE(run_until([&] { return !answers.empty(); }, 6000));
  // Runs on for a moment so that a second verdict for the same verification would show up. The 0
  // in the reason stands where an HTTP status would be, as no answer came.
  testing::run_loop_for(loop, 20);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].reason, "admission_http_0");
}

TEST_F(AdmissionClientTest, DisconnectNoticeSendsOnlyACleanAllocationId) {
  std::vector<std::string> recorded;
  client.disconnect_recorded.connect([&](const std::string& id) { recorded.push_back(id); });
  // Nothing is left of this id once its characters are filtered, so it is refused just like the
  // empty one. In the next id spaces, slashes and the line break go but dots stay, giving
  // "alloc7..x".
  EXPECT_EQ(client.notify_disconnected("!!! ///"), Error::invalid_parameter);
  EXPECT_EQ(client.notify_disconnected(""), Error::invalid_parameter);
  EXPECT_EQ(client.notify_disconnected(" alloc 7/../x\n"), Error::ok);
  ASSERT_TRUE(run_until([&] { return !recorded.empty(); }));
  EXPECT_EQ(recorded, (std::vector<std::string>{"alloc7..x"}));
  auto sent = service.requests_to("/api/games/realtime/server/session/disconnected");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{\"allocation_id\":\"alloc7..x\"}");
  EXPECT_TRUE(service.signature_failures().empty());
  // The secret is there for signing and must not travel itself, so the body and each header value
  // of the recorded requests are searched for it.
  for (const auto& r : service.http().requests()) {
    EXPECT_EQ(r.body.find(TEST_SECRET), std::string::npos);
    for (const auto& [k, v] : r.headers) EXPECT_EQ(v.find(TEST_SECRET), std::string::npos);
  }
}

}  // namespace
}  // namespace fernhop
