// The account client against the real local web service: a whole pairing
// approved through the service's web pages as a browser would, the link file
// read back by a fresh client, unlinking, a pairing resumed after a restart,
// codes that expire or are rejected, a device revoked on the service, and a
// code the service no longer knows.
#include "account_fixture.h"
#include "core/log.h"
#include "online_support/browser_agent.h"
#include "service/service_harness.h"

namespace fernhop {
namespace {

using service_test::ServiceProcess;
using service_test::TempDir;

constexpr const char *PASSWORD = "correct-horse-battery";

class AccountService : public AccountFixture {
protected:
  void SetUp() override {
    AccountFixture::SetUp();
    service = std::make_unique<ServiceProcess>(service_dir.path());
    ASSERT_TRUE(service->start()) << service->log();
    ASSERT_EQ(service
                  ->admin({"create-account", "clover", "Clover Field"},
                          std::string(PASSWORD) + "\n")
                  .exit_code,
              0);
  }
  void TearDown() override {
    AccountFixture::TearDown();
    service.reset();
  }

  // Starts a pairing and waits for the code.
  void pair_until_pending(VeltoAccountClient &c) {
    ASSERT_EQ(c.begin_pairing(), Error::ok);
    ASSERT_TRUE(pump.until([&] { return events.last_state() == "pending"; }))
        << ::testing::PrintToString(events.state_names());
  }
  // The player in a browser: opens the approval page, signs in with the
  // page's form and presses "approve" (or "reject").
  void answer_in_browser(const std::string &approval_url,
                         const std::string &action) {
    BrowserAgent browser(service->base_url());
    const BrowserAgent::Page first = browser.get(approval_url);
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string code =
        BrowserAgent::hidden_field(first.body, "pair_code");
    ASSERT_FALSE(code.empty()) << first.body;
    const BrowserAgent::Page signed_in = browser.post_form(
        "/account/signin",
        {{"csrf", BrowserAgent::hidden_field(first.body, "csrf")},
         {"pair_code", code},
         {"username", "clover"},
         {"password", PASSWORD}});
    ASSERT_EQ(signed_in.status, 303) << signed_in.body;
    const BrowserAgent::Page approval = browser.get(signed_in.location);
    ASSERT_EQ(approval.status, 200);
    const std::string form_token =
        BrowserAgent::hidden_field(approval.body, "csrf");
    ASSERT_FALSE(form_token.empty()) << approval.body;
    const BrowserAgent::Page answered = browser.post_form(
        "/pair/" + action, {{"csrf", form_token}, {"pair_code", code}});
    ASSERT_EQ(answered.status, 200) << answered.body;
    const std::string done = action == "approve" ? "approved" : "rejected";
    ASSERT_NE(answered.body.find("This device was " + done + "."),
              std::string::npos)
        << answered.body;
  }
  bool wait_for_state(const std::string &state) {
    return pump.until([&] { return events.last_state() == state; }, 15000);
  }
  std::string token_id_of_only_device() {
    const JsonParseResult listed =
        parse_json(service->admin({"list-devices", "clover"}).output);
    if (!listed.ok || listed.value.size() != 1)
      return {};
    return std::to_string(listed.value[0]["token_id"].as_int());
  }

  TempDir service_dir;
  std::unique_ptr<ServiceProcess> service;
};

TEST_F(AccountService,
       AWholePairingApprovedInTheBrowserLinksAndSurvivesARestart) {
  LogCapture logs;
  VeltoBrowserAccountClient &c = launch(service->base_url());
  const std::string device = c.device_id;
  pair_until_pending(c);
  EXPECT_EQ(events.state_names().front(), "requesting");
  const Dict pending = events.states.back().second;
  EXPECT_EQ(pending.get_string("pair_code"), c.pair_code);
  EXPECT_FALSE(pending.has("pair_secret"))
      << "the screen never gets the secret";
  EXPECT_EQ(c.approval_url, service->base_url() + "/pair?code=" + c.pair_code);
  EXPECT_FALSE(c.expires_at.empty());
  EXPECT_TRUE(c.is_polling());
  const std::string secret = c.pair_secret;
  // The pairing is on disk, owner-only, before anything is approved.
  EXPECT_EQ(link_file().get_string("pair_code"), c.pair_code);
  EXPECT_EQ(link_file().get_string("pair_secret"), secret);
  EXPECT_EQ(link_mode(), 0600);

  // Polls keep answering "pending" until the player approves.
  pump.pass_seconds(4.5);
  EXPECT_EQ(events.last_state(), "pending");
  EXPECT_TRUE(events.linked.empty());

  answer_in_browser(c.approval_url, "approve");
  ASSERT_TRUE(wait_for_state("linked"))
      << ::testing::PrintToString(events.state_names());
  ASSERT_EQ(events.linked.size(), 1u);
  EXPECT_EQ(events.linked[0].get_string("display_name"), "Clover Field");
  EXPECT_GT(events.linked[0].get_int("id"), 0);
  EXPECT_FALSE(events.states.back().second.has("access_token"));
  EXPECT_TRUE(c.is_linked());
  EXPECT_FALSE(c.is_polling());
  EXPECT_TRUE(c.pair_code.empty());
  const std::string token = c.access_token;
  ASSERT_GE(token.size(), 20u);

  const Dict link = link_file();
  EXPECT_EQ(link.get_int("schema_version"), 1);
  EXPECT_EQ(link.get_string("access_token"), token);
  EXPECT_EQ(link.get_string("device_id"), device);
  EXPECT_EQ(link.get_dict("account").get_string("display_name"),
            "Clover Field");
  EXPECT_EQ(link.get_string("pair_code", "x"), "");
  EXPECT_EQ(link.get_string("pair_secret", "x"), "");
  EXPECT_EQ(link_mode(), 0600);

  // A new launch reads the link back and asks nothing.
  VeltoBrowserAccountClient &again = launch(service->base_url());
  EXPECT_TRUE(again.is_linked());
  EXPECT_EQ(again.access_token, token);
  EXPECT_EQ(again.device_id, device);
  EXPECT_EQ(again.account.get_string("display_name"), "Clover Field");
  pump.pass_seconds(3.0);
  EXPECT_FALSE(again.is_polling());
  EXPECT_FALSE(again.request_in_flight());
  EXPECT_TRUE(events.states.empty());

  again.unlink_local();
  EXPECT_EQ(events.state_names(), std::vector<std::string>{"unlinked"});
  EXPECT_EQ(link_file().get_string("access_token", "x"), "");
  EXPECT_EQ(launch(service->base_url()).is_linked(), false);

  // Neither secret reached a log line, here or in the service's output.
  for (const LogRecord &record : logs.records()) {
    EXPECT_EQ(record.line.find(token), std::string::npos) << record.line;
    EXPECT_EQ(record.line.find(secret), std::string::npos) << record.line;
  }
  EXPECT_EQ(service->log().find(token), std::string::npos);
  EXPECT_EQ(service->log().find(secret), std::string::npos);
}

TEST_F(AccountService, APairingBegunBeforeARestartFinishesByItself) {
  VeltoBrowserAccountClient &first = launch(service->base_url());
  pair_until_pending(first);
  const std::string code = first.pair_code;
  client.reset(); // the game quits while the code waits
  ASSERT_EQ(service->admin({"approve-pair", code, "clover"}).exit_code, 0);

  launch(service->base_url());
  ASSERT_TRUE(wait_for_state("linked"))
      << ::testing::PrintToString(events.state_names());
  EXPECT_EQ(events.linked.size(), 1u);
  EXPECT_TRUE(client->is_linked());
  EXPECT_EQ(link_file().get_string("pair_secret", "x"), "");
}

TEST_F(AccountService,
       ACodeThatCanNeverBeApprovedStopsPollingForGoodAndANewOneCanStart) {
  struct Case {
    const char *state;
    std::function<void(VeltoAccountClient &)> end_it;
  } cases[] = {
      {"expired",
       [this](VeltoAccountClient &) { service->advance_clock(601); }},
      {"rejected",
       [this](VeltoAccountClient &c) {
         answer_in_browser(c.approval_url, "reject");
       }},
      // Approved and the device revoked on the service before this client's
      // next poll collects the token.
      {"revoked",
       [this](VeltoAccountClient &c) {
         ASSERT_EQ(
             service->admin({"approve-pair", c.pair_code, "clover"}).exit_code,
             0);
         service_test::ServiceClient other(service->base_url());
         const service_test::Reply collected = other.post(
             "/api/games/account/pair/status",
             Dict{{"pair_code", c.pair_code}, {"pair_secret", c.pair_secret}});
         ASSERT_EQ(collected.json["state"].as_string(), "linked");
         ASSERT_EQ(service->admin({"revoke-device", token_id_of_only_device()})
                       .exit_code,
                   0);
       }},
  };
  for (const Case &test_case : cases) {
    SCOPED_TRACE(test_case.state);
    VeltoBrowserAccountClient &c = launch(service->base_url());
    pair_until_pending(c);
    const std::string code = c.pair_code;
    test_case.end_it(c);
    ASSERT_TRUE(wait_for_state(test_case.state))
        << ::testing::PrintToString(events.state_names());
    EXPECT_FALSE(c.is_polling());
    EXPECT_FALSE(c.is_linked());
    EXPECT_TRUE(c.pair_secret.empty());
    // Saved: the next launch does not poll the dead code again.
    EXPECT_EQ(link_file().get_string("pair_secret", "x"), "");
    VeltoBrowserAccountClient &relaunched = launch(service->base_url());
    pump.pass_seconds(4.5);
    EXPECT_FALSE(relaunched.is_polling());
    EXPECT_TRUE(events.states.empty());
    // A fresh pairing gets a fresh code.
    pair_until_pending(relaunched);
    EXPECT_NE(relaunched.pair_code, code);
    relaunched.unlink_local();
  }
}

TEST_F(AccountService, ACodeTheServiceNoLongerKnowsIsAskedAboutOnce) {
  // A pairing saved by an earlier launch whose code the service has purged.
  ASSERT_EQ(write_file(link_path(),
                       to_json(Value(
                           Dict{{"schema_version", 1},
                                {"device_id", "device_purged"},
                                {"pair_code", "ZZZZZZZZ"},
                                {"pair_secret", "gone-secret-gone-secret"}}))),
            Error::ok);
  VeltoBrowserAccountClient &c = launch(service->base_url());
  ASSERT_TRUE(wait_for_state("error"));
  EXPECT_EQ(events.states.back().second.get_int("response_code"), 404);
  ASSERT_EQ(events.failures.size(), 1u);
  EXPECT_FALSE(events.failures[0].empty());
  EXPECT_NE(events.failures[0], VeltoAccountClient::REQUEST_FAILED_TEXT)
      << "the service's own text";
  EXPECT_FALSE(c.is_polling());
  pump.pass_seconds(6.0);
  EXPECT_EQ(events.failures.size(), 1u) << "no poll after the refusal";
  EXPECT_EQ(link_file().get_string("pair_secret", "x"), "");
}

} // namespace
} // namespace fernhop
