// The dedicated server's registry side on an injected clock, against a small
// real web service: heartbeat intervals and retries, failure limits and the
// fail-closed exit code, what a heartbeat and a drain notice carry, and
// signed game requests with their allow-list.
#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "server/test_web_service.h"
#include "server/velto_dedicated_server.h"

namespace fernhop {
namespace {

using testing::TEST_SECRET;
using testing::TEST_SERVER_ID;
using testing::TestWebService;

// Drives a VeltoDedicatedServer by hand: a ManualClock decides when a heartbeat is due, while the
// answers come back in real time from a local TestWebService. The heartbeat tests therefore
// alternate two steps, moving the clock in one frame and then running the loop until the answer is
// in. Status fields on the service choose success or failure, and the server's signals feed the
// counters that the checks read. Other tests look at clamped settings, the JSON that is sent, and
// signed posts outside the heartbeat.
const std::string HEARTBEAT = "/api/games/realtime/server/heartbeat";

class RegistryTest : public ::testing::Test {
 protected:
  // The signals are connected before any test calls start(), because the first heartbeat goes out
  // there and its answer has to be counted.
  void SetUp() override {
    ASSERT_TRUE(service.http().ok());
    server.registry_heartbeat_succeeded.connect([this](const Dict&) { ++successes; });
    server.registry_heartbeat_failed.connect([this](const std::string& reason, int failures) {
      failure_reasons.push_back(reason);
      last_failures = failures;
    });
  }

  // Entries in `extra` replace the defaults of the same name. The capitals in the game key and
  // region and the blanks around the endpoint matter: the heartbeat is expected to carry
  // "fernhop", "eu-west" and the trimmed address.
  void configure(Dict extra = {}) {
    Dict o{{"server_id", TEST_SERVER_ID},
           {"game_key", "Fernhop"},
           {"protocol_version", "fernhop-v3"},
           {"region_id", "EU-West"},
           {"endpoint", " enet://127.0.0.1:9080 "},
           {"build_version", "1.14.0"},
           {"registry_api_base_url", service.base_url()},
           {"server_auth_secret", TEST_SECRET}};
    for (const auto& [k, v] : extra) o.set(k, v);
    server.configure(o);
  }

  // Counts successes and failures together since the start of the test, so wait_answers(3) means
  // the third answer overall, not three more.
  int answered() const { return successes + static_cast<int>(failure_reasons.size()); }

  // Waits in real time (the injected clock stands still) for the heartbeat
  // answers to reach `count`.
  bool wait_answers(int count) {
    return testing::run_loop_until(
        loop, [&] { return answered() >= count; }, 8000);
  }

  // Moves the injected clock in one frame.
  void advance(double seconds) {
    // The whole step falls into one frame. That frame can send a heartbeat that is due, but the
    // answer usually needs wait_answers() afterwards.
    clock.advance_seconds(seconds);
    loop.run_frame();
  }

  ManualClock clock;
  // The loop holds on to the clock and the server to the loop, so the three must stay declared in
  // this order.
  MainLoop loop{clock};
  TestWebService service;
  VeltoDedicatedServer server{loop};
  LogCapture logs;
  int successes = 0;
  std::vector<std::string> failure_reasons;
  int last_failures = 0;
};

TEST_F(RegistryTest, HeartbeatEveryFifteenSecondsAndEveryThreeAfterAFailure) {
  configure();
  ASSERT_EQ(server.start(0, "127.0.0.1"), Error::ok);
  EXPECT_EQ(server.heartbeat_attempts(), 1);  // the first goes out at start
  ASSERT_TRUE(wait_answers(1));
  EXPECT_EQ(successes, 1);

  // 14.9 s is just short of the 15 s interval; the next 0.1 s completes it and the second attempt
  // goes out.
  advance(14.9);
  EXPECT_EQ(server.heartbeat_attempts(), 1);
  advance(0.1);
  EXPECT_EQ(server.heartbeat_attempts(), 2);
  ASSERT_TRUE(wait_answers(2));

  // The status is changed before the clock moves, since the request leaves during advance().
  service.heartbeat_status = 500;
  advance(15.0);
  ASSERT_TRUE(wait_answers(3));
  EXPECT_EQ(last_failures, 1);
  EXPECT_EQ(failure_reasons.back(), "result=0 http=500 error=registry_unavailable");
  EXPECT_EQ(server.heartbeat_interval_seconds(), 3.0);
  // The interval is now 3 s, so 2.9 s leaves the count at 3 (start, 15 s, 30 s) and 0.1 s more
  // makes it 4.
  advance(2.9);
  EXPECT_EQ(server.heartbeat_attempts(), 3);
  advance(0.1);
  EXPECT_EQ(server.heartbeat_attempts(), 4);
  ASSERT_TRUE(wait_answers(4));
  EXPECT_EQ(last_failures, 2);

  // A success puts both the interval and the count back.
  service.heartbeat_status = 200;
  advance(3.0);
  ASSERT_TRUE(wait_answers(5));
  EXPECT_EQ(server.consecutive_heartbeat_failures(), 0);
  EXPECT_EQ(server.heartbeat_interval_seconds(), 15.0);
  EXPECT_TRUE(service.signature_failures().empty());

  // The attempt and success lines come once; every failure has its line.
  auto count = [&](std::string_view text) {
    // Counts lines that contain the text, not occurrences within a line.
    int n = 0;
    for (const auto& r : logs.records()) n += r.line.find(text) != std::string::npos ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count("VELTO_SERVER_REGISTRY | heartbeat_attempt | server=race-test-1 | game=fernhop | "
                  "version=1.14.0 | api=" +
                  service.base_url()),
            1);
  // Three heartbeats succeeded (the first two and the one after the failures), yet only one
  // success line is expected.
  EXPECT_EQ(count("VELTO_SERVER_REGISTRY | heartbeat_ok | server=race-test-1"), 1);
  EXPECT_EQ(count("VELTO_SERVER_REGISTRY | heartbeat_failed | failures="), 2);
  EXPECT_EQ(logs.lines(LogLevel::error).size(), 2u);
}

TEST_F(RegistryTest, FailureLimitsEndTheProcessWithCode78OnlyWhenFailClosed) {
  // In the last row the runtime limit of 3 lies above the startup limit of 2. An exit at the third
  // failure, not the second, shows that a success switches from one limit to the other.
  struct Case {
    const char* what;
    bool fail_closed;
    bool succeed_first;
    int startup_limit;
    int runtime_limit;
    int failures_until_exit;  // 0: never exits
  } cases[] = {
      {"fail-closed before any success", true, false, 4, 12, 4},
      {"fail-open keeps trying", false, false, 4, 12, 0},
      {"after a success the runtime limit counts", true, true, 2, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own clock, loop and server, so a quit request or failure count from one
    // cannot reach the next. The service and the captured log are shared.
    ManualClock case_clock;
    MainLoop case_loop(case_clock);
    VeltoDedicatedServer host(case_loop);
    int answers = 0, failures = 0;
    host.registry_heartbeat_succeeded.connect([&](const Dict&) { ++answers; });
    host.registry_heartbeat_failed.connect([&](const std::string&, int n) {
      ++answers;
      failures = n;
    });
    host.configure(Dict{{"server_id", TEST_SERVER_ID},
                        {"game_key", "fernhop"},
                        {"protocol_version", "fernhop-v3"},
                        {"registry_api_base_url", service.base_url()},
                        {"server_auth_secret", TEST_SECRET},
                        {"heartbeat_fail_closed", c.fail_closed},
                        {"startup_heartbeat_failure_limit", c.startup_limit},
                        {"runtime_heartbeat_failure_limit", c.runtime_limit}});
    // Set before start(), which sends the first heartbeat; the switch to 500 waits until that one
    // is answered.
    service.heartbeat_status = c.succeed_first ? 200 : 500;
    ASSERT_EQ(host.start(0, "127.0.0.1"), Error::ok);
    int expected_answers = 1;
    ASSERT_TRUE(testing::run_loop_until(case_loop, [&] { return answers >= expected_answers; }));
    service.heartbeat_status = 500;
    // A case that never exits runs two failures past its startup limit: 4 + 2 = 6.
    int limit_failures = c.failures_until_exit ? c.failures_until_exit : c.startup_limit + 2;
    // In the first case the heartbeat at start has already failed, so three more rounds reach 4.
    // In the last it succeeded, so three rounds lead from 0 to 3.
    while (failures < limit_failures) {
      ASSERT_FALSE(case_loop.quit_requested()) << failures;
      // Asks the server for its interval because it changes on the way: 15 s after a success, 3 s
      // after a failure.
      case_clock.advance_seconds(host.heartbeat_interval_seconds());
      case_loop.run_frame();
      ++expected_answers;
      ASSERT_TRUE(testing::run_loop_until(case_loop, [&] { return answers >= expected_answers; }));
    }
    // The limit line, one more frame, then the exit.
    case_loop.run_frame();
    case_loop.run_frame();
    if (c.failures_until_exit) {
      EXPECT_TRUE(host.shutdown_scheduled());
      EXPECT_TRUE(case_loop.quit_requested());
      EXPECT_EQ(case_loop.exit_code(), 78);
      EXPECT_EQ(failures, c.failures_until_exit);
      EXPECT_TRUE(logs.contains("VELTO_SERVER_REGISTRY | heartbeat_failure_limit | failures=" +
                                std::to_string(c.failures_until_exit) + " | exiting=78"));
    } else {
      EXPECT_FALSE(case_loop.quit_requested());
      EXPECT_EQ(host.heartbeat_interval_seconds(), 3.0);
    }
    // Without this, a limit line from an earlier case could satisfy the search in a later one.
    logs.clear();
  }
}

TEST_F(RegistryTest, LimitsAndSessionCountsAreClamped) {
  configure(Dict{{"startup_heartbeat_failure_limit", 10},
                 {"runtime_heartbeat_failure_limit", 5},
                 {"capacity", 2},
                 {"heartbeat_enabled", false}});
  EXPECT_EQ(server.startup_heartbeat_failure_limit(), 10);
  // The runtime limit is raised to the startup limit when it is set lower, here from 5 to 10.
  EXPECT_EQ(server.runtime_heartbeat_failure_limit(), 10);
  // Session counts are held between 0 and the capacity of 2: 99 becomes 2, -3 becomes 0, and the 5
  // below is sent as 2.
  server.set_external_session_count(99);
  EXPECT_EQ(server.external_session_count(), 2);
  server.set_external_session_count(-3);
  EXPECT_EQ(server.external_session_count(), 0);
  server.set_external_session_count(5);
  EXPECT_EQ(server.heartbeat_body().get_int("current_sessions"), 2);

  configure(Dict{{"capacity", 5000},
                 {"tick_rate", 1},
                 {"snapshot_rate", 500},
                 {"max_packet_bytes", 1},
                 {"startup_heartbeat_failure_limit", 0}});
  EXPECT_EQ(server.capacity(), 1000);
  EXPECT_EQ(server.max_packet_bytes(), 4096u);
  EXPECT_EQ(server.startup_heartbeat_failure_limit(), 1);
  Dict body = server.heartbeat_body();
  EXPECT_EQ(body.get_int("tick_rate"), 10);
  // The requested 500 comes down to 10, the same value the tick rate was raised to.
  EXPECT_EQ(body.get_int("snapshot_rate"), 10);
}

TEST_F(RegistryTest, HeartbeatAndDrainCarryTheServersState) {
  configure(Dict{{"capacity", 8}});
  // Set before start() so that the first heartbeat already reports 3 sessions.
  server.set_external_session_count(3);
  ASSERT_EQ(server.start(0, "127.0.0.1"), Error::ok);
  ASSERT_TRUE(wait_answers(1));
  server.begin_drain(true);
  // Arrival at the service is not enough: the request must also be over on the server's side
  // before the clock moves on.
  ASSERT_TRUE(testing::run_loop_until(loop, [&] {
    return service.requests_to("/api/games/realtime/server/drain").size() == 1 &&
           !server.registry_request_in_flight();
  }));
  // Draining does not stop the heartbeats; the next one is still due after 15 s and now reports
  // "draining".
  advance(15.0);
  ASSERT_TRUE(wait_answers(2));

  auto beats = service.requests_to(HEARTBEAT);
  ASSERT_EQ(beats.size(), 2u);
  Dict first = parse_json(beats[0].body).value.as_dict();
  Dict after_drain = parse_json(beats[1].body).value.as_dict();
  EXPECT_EQ(first.get_string("server_id"), TEST_SERVER_ID);
  EXPECT_EQ(first.get_string("game_key"), "fernhop");
  EXPECT_EQ(first.get_string("region_id"), "eu-west");
  EXPECT_EQ(first.get_string("endpoint"), "enet://127.0.0.1:9080");
  EXPECT_EQ(first.get_string("transport"), "enet_udp");
  EXPECT_EQ(first.get_string("protocol_version"), "fernhop-v3");
  EXPECT_EQ(first.get_string("status"), "online");
  EXPECT_EQ(first.get_int("capacity"), 8);
  EXPECT_EQ(first.get_int("current_sessions"), 3);
  EXPECT_EQ(first.get_int("tick_rate"), 60);
  EXPECT_EQ(first.get_int("snapshot_rate"), 20);
  EXPECT_EQ(first.get_string("build_version"), "1.14.0");
  const Dict& metadata = first.get_dict("metadata");
  // rfind with position 0 matches only at the beginning, so this is a prefix test. The length is 8
  // for "runtime_" plus 24 more characters.
  EXPECT_EQ(metadata.get_string("runtime_instance_id").rfind("runtime_", 0), 0u);
  EXPECT_EQ(metadata.get_string("runtime_instance_id").size(), 8u + 24u);
  EXPECT_EQ(metadata.get_int("process_started_unix"), 1767225600);  // when the node was made
  EXPECT_EQ(metadata.get_int("pending_admissions"), 0);
  EXPECT_EQ(after_drain.get_string("status"), "draining");
  EXPECT_EQ(after_drain.get_dict("metadata").get_string("runtime_instance_id"),
            metadata.get_string("runtime_instance_id"));
  // The whole text is compared, so the order of the keys and the lack of spaces count too.
  EXPECT_EQ(service.requests_to("/api/games/realtime/server/drain")[0].body,
            "{\"server_id\":\"race-test-1\",\"offline\":true}");
  EXPECT_TRUE(service.signature_failures().empty());
}

TEST_F(RegistryTest, HeartbeatWithoutRegistrySettingsFailsWithoutSending) {
  struct Case {
    Dict options;
    const char* reason;
  } cases[] = {
      {Dict{{"registry_api_base_url", ""}, {"server_auth_secret", TEST_SECRET}},
       "registry_api_base_url_missing"},
      {Dict{{"registry_api_base_url", "http://127.0.0.1:9"}, {"server_auth_secret", "short"}},
       "server_auth_secret_missing_or_too_short"},
  };
  for (auto& c : cases) {
    // Emptied for each case, so that exactly one new reason is expected below.
    failure_reasons.clear();
    server.configure(c.options);
    // A registry reporter that never listens still heartbeats per frame.
    advance(15.0);
    // There is no wait here: with unusable settings the failure is reported within the same frame,
    // without a round trip.
    ASSERT_EQ(failure_reasons.size(), 1u);
    EXPECT_EQ(failure_reasons[0], c.reason);
  }
  EXPECT_TRUE(service.http().requests().empty());
}

TEST_F(RegistryTest, SignedGameRequestsKeepToTheirAllowList) {
  configure(Dict{{"heartbeat_enabled", false}});
  std::vector<std::tuple<std::string, bool, Dict>> completed;
  server.signed_request_completed.connect([&](const std::string& path, bool ok, const Dict& p) {
    completed.emplace_back(path, ok, p);
  });
  Dict body{{"lobby_id", "lobby-1"}, {"standings", Array{}}};
  // The context is handed back in the completion payload. match_id is not in the body, so the
  // "m-9" expected below comes from here, while result_id gives way to the service's answer.
  Dict context{{"lobby_id", "lobby-1"}, {"match_id", "m-9"}, {"result_id", "not-copied"}};

  // The service does have this path, but it is not one that post_signed() accepts.
  EXPECT_EQ(server.post_signed("/api/games/realtime/server/heartbeat", body), Error::unauthorised);
  // Beginning with the permitted path is not enough to pass.
  EXPECT_EQ(server.post_signed("/api/games/fernhop/server/result/../../x", body),
            Error::unauthorised);
  // Here the path is permitted and the body of more than 70000 characters is what gets refused.
  EXPECT_EQ(server.post_signed("/api/games/fernhop/server/result",
                               Dict{{"pad", std::string(70000, 'x')}}),
            Error::invalid_data);

  const std::string result_path = "/api/games/fernhop/server/result";
  ASSERT_EQ(server.post_signed(result_path, body, context), Error::ok);
  ASSERT_TRUE(testing::run_loop_until(loop, [&] { return completed.size() == 1; }));
  EXPECT_EQ(std::get<0>(completed[0]), result_path);
  EXPECT_TRUE(std::get<1>(completed[0]));
  const Dict& payload = std::get<2>(completed[0]);
  EXPECT_EQ(payload.get_string("result_id"), "r1");  // the answer's own value wins
  EXPECT_EQ(payload.get_string("match_id"), "m-9");
  EXPECT_EQ(payload.get_string("lobby_id"), "lobby-1");

  service.result_status = 500;
  // Error::ok means only that the request was taken on. The HTTP 500 arrives later through the
  // signal, as ok = false and an error naming the status.
  ASSERT_EQ(server.post_signed(result_path, body, context), Error::ok);
  ASSERT_TRUE(testing::run_loop_until(loop, [&] { return completed.size() == 2; }));
  EXPECT_FALSE(std::get<1>(completed[1]));
  EXPECT_EQ(std::get<2>(completed[1]).get_string("error"), "signed_http_500");

  auto sent = service.requests_to(result_path);
  ASSERT_EQ(sent.size(), 2u);  // the refused calls sent nothing
  // Only the body goes over the wire; the context stays with the server.
  EXPECT_EQ(sent[0].body, to_json(Value(body)));
  // Heartbeats are switched off in this test, so the two result posts are all the service should
  // have seen.
  EXPECT_EQ(service.http().requests().size(), 2u);
  EXPECT_TRUE(service.signature_failures().empty());
}

}  // namespace
}  // namespace fernhop
