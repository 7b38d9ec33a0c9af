// The dedicated server host on real ENet sockets over loopback, with a client
// built on the wire module and a small real web service answering each case:
// admission accepted and refused, the deadline on an injected clock, answers
// that come too late, the size rule, received traffic and pongs, and the ends
// of sessions with and without the registry report.
#include "protocol/wire_compact.h"
#include "server/velto_dedicated_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log.h"
#include "protocol/wire_compact.h"
#include "protocol/wire_messages.h"
#include "server/enet_test_client.h"
#include "server/test_web_service.h"

namespace fernhop {
namespace {

using testing::EnetTestClient;
using testing::TEST_SECRET;
using testing::TEST_SERVER_ID;
using testing::TestWebService;
using wire::RemoteCall;

// Plays whole sessions between test clients, the dedicated server and a small web service. A peer
// that connects is pending; its admission request makes the server ask the service, and the peer
// is then either seated with the claims that came back or refused and dropped. The fixture's
// handlers collect the server's signals in `seen`, which tests compare with what the client
// received and what the service was asked at the two paths below. Server time is a manual clock
// moved by pump or by the test, while sockets and web service run in real time, so waits are loops
// and not single steps.
const std::string CONSUME = "/api/games/realtime/server/admission/consume";
const std::string DISCONNECTED = "/api/games/realtime/server/session/disconnected";

// The ticket's text selects the service's answer, for example "good-42", "forbidden" or "slow-5".
// The token follows from the allocation, so "a42" gives "token-a42", and the resume token repeats
// it.
Dict admission_request(const std::string& ticket, const std::string& allocation = "alloc") {
  wire::AdmissionRequest request;
  request.ticket = ticket;
  request.allocation_id = allocation;
  request.allocation_token = "token-" + allocation;
  request.resume_token = request.allocation_token;
  return request.to_dict(wire::Transport::peer);
}

// Tests that run several cases assign an empty value to it between them. The handlers reach it
// through the fixture, so they go on recording into the emptied lists.
struct Recorded {
  std::vector<std::pair<std::int64_t, std::string>> rejected;
  std::vector<std::pair<std::int64_t, Dict>> accepted, verified, disconnected, inputs, events,
      requested;
};

class DedicatedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.http().ok());
    server.admission_rejected.connect(
        [this](std::int64_t p, const std::string& r) { seen.rejected.emplace_back(p, r); });
    server.admission_accepted.connect(
        [this](std::int64_t p, const Dict& c) { seen.accepted.emplace_back(p, c); });
    server.admission_verified.connect(
        [this](std::int64_t p, const Dict& c) { seen.verified.emplace_back(p, c); });
    server.admission_requested.connect(
        [this](std::int64_t p, const Dict& c) { seen.requested.emplace_back(p, c); });
    server.peer_session_disconnected.connect(
        [this](std::int64_t p, const Dict& c) { seen.disconnected.emplace_back(p, c); });
    server.input_received.connect(
        [this](std::int64_t p, const Dict& c) { seen.inputs.emplace_back(p, c); });
    server.reliable_event_received.connect(
        [this](std::int64_t p, const Dict& c) { seen.events.emplace_back(p, c); });
  }

  Dict options(Dict extra = {}) {
    // The slash after the address and the white space around the secret have to be removed by
    // configure, or the signed requests would fail. Both size limits are set to 4096 so that tests
    // can reach them with small packets.
    Dict o{{"server_id", TEST_SERVER_ID},
           {"game_key", "fernhop"},
           {"protocol_version", "fernhop-v3"},
           {"registry_api_base_url", service.base_url() + "/"},
           {"server_auth_secret", "  " + TEST_SECRET + "\n"},
           {"heartbeat_enabled", false},
           {"max_packet_bytes", 4096},
           {"max_send_packet_bytes", 4096}};
    // Entries in extra replace defaults of the same name, since they are set last.
    for (const auto& [k, v] : extra) o.set(k, v);
    return o;
  }

  void start(Dict extra = {}) {
    server.configure(options(std::move(extra)));
    // Port 0 lets the system pick a free port, and clients read the actual one from server.port().
    ASSERT_EQ(server.start(0, "127.0.0.1"), Error::ok);
    ASSERT_GT(server.port(), 0);
  }

  // Frames of the loop and services of the clients, with the manual clock
  // moving 1 ms per round, until `done` or the bound.
  template <typename Predicate>
  bool pump(Predicate done, std::vector<EnetTestClient*> clients, int max_rounds = 6000) {
    // The condition is tested before each round, so one that already holds costs no time, and once
    // more after the last round. Only the clients in the list are serviced; one that is left out
    // neither sends nor receives meanwhile.
    for (int i = 0; i < max_rounds; ++i) {
      if (done()) return true;
      loop.run_frame();
      for (auto* c : clients) c->service();
      clock.advance_ms(1);
      // Real time for the sockets and the web service; at most 6 s of it
      // passes on the injected clock, well inside the admission deadline.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  void connect(EnetTestClient& client) {
    ASSERT_TRUE(client.connect(server.port()));
    // Waits for both ends, since either may see the connection first. If another peer is already
    // pending, the server's half holds from the start and client.connected alone decides.
    ASSERT_TRUE(pump([&] { return client.connected && server.pending_count() > 0; }, {&client}));
  }

  std::int64_t admit(EnetTestClient& client, int account) {
    // Needs a client that has not had an admission result yet, because the wait below ends at the
    // first one it finds. Account 42 sends ticket "good-42" with allocation "a42".
    connect(client);
    std::size_t before = seen.accepted.size();
    client.send(RemoteCall::server_admission, admission_request("good-" + std::to_string(account),
                                                                "a" + std::to_string(account)));
    EXPECT_TRUE(
        pump([&] { return client.count(RemoteCall::client_admission_result) > 0; }, {&client}));
    EXPECT_EQ(seen.accepted.size(), before + 1);
    // The id comes from the newest accepted signal. 0 means that nobody was accepted; it cannot be
    // a client, whose ids start at 2.
    return seen.accepted.empty() ? 0 : seen.accepted.back().first;
  }

  // The loop holds on to the clock and the server to the loop, so each is declared after what it
  // uses and destroyed before it.
  ManualClock clock;
  MainLoop loop{clock};
  TestWebService service;
  VeltoDedicatedServer server{loop};
  Recorded seen;
  LogCapture logs;
};

TEST_F(DedicatedServerTest, AcceptedAdmissionSeatsThePeerWithItsClaims) {
  start();
  EnetTestClient client;
  std::int64_t peer = admit(client, 42);
  ASSERT_GE(peer, 2);  // the server itself is 1

  const testing::ReceivedCall* result = client.last(RemoteCall::client_admission_result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->channel, wire::CHANNEL_RELIABLE);
  EXPECT_TRUE(result->reliable);
  wire::AdmissionResult read = wire::AdmissionResult::from_dict(result->body);
  EXPECT_TRUE(read.ok);
  // "alloc-42" comes from the service's claims, whereas the client asked with "a42". The result is
  // therefore built from what the service confirmed and not from the request.
  EXPECT_EQ(read.allocation_id, "alloc-42");
  EXPECT_EQ(read.account_id, 42);
  EXPECT_EQ(read.lobby_id, "lobby-1");
  EXPECT_EQ(read.server_id, TEST_SERVER_ID);
  EXPECT_EQ(read.protocol_version, "fernhop-v3");

  EXPECT_TRUE(server.is_admitted(peer));
  EXPECT_EQ(server.claims_for(peer), TestWebService::claims_for(42));
  EXPECT_EQ(seen.accepted.back().second, TestWebService::claims_for(42));
  EXPECT_EQ(server.pending_count(), 0u);

  // What went to the web service: the three credentials and the peer id,
  // signed over exactly the bytes sent.
  auto consumed = service.requests_to(CONSUME);
  ASSERT_EQ(consumed.size(), 1u);
  EXPECT_EQ(consumed[0].body,
            "{\"ticket\":\"good-42\",\"allocation_id\":\"a42\","
            "\"allocation_token\":\"token-a42\",\"peer_id\":" +
                std::to_string(peer) + "}");
  EXPECT_EQ(consumed[0].header("X-VELTO-Realtime-Server"), TEST_SERVER_ID);
  EXPECT_TRUE(service.signature_failures().empty());
  EXPECT_TRUE(logs.contains("admission_accepted"));

  // State packets and events reach it on their channels and modes.
  EXPECT_TRUE(server.send_snapshot(peer, Dict{{"phase", "lobby"}}));
  EXPECT_TRUE(server.send_delta(peer, Dict{{"phase", "racing"}}));
  EXPECT_TRUE(server.send_reliable_event(peer, Dict{{"type", "rabbit_lobby_state"}}));
  ASSERT_TRUE(pump([&] { return client.count(RemoteCall::client_reliable_event) > 0; }, {&client}));
  ASSERT_NE(client.last(RemoteCall::client_snapshot), nullptr);
  EXPECT_TRUE(client.last(RemoteCall::client_snapshot)->reliable);
  ASSERT_NE(client.last(RemoteCall::client_delta), nullptr);
  EXPECT_FALSE(client.last(RemoteCall::client_delta)->reliable);
  EXPECT_EQ(client.last(RemoteCall::client_delta)->channel, wire::CHANNEL_STATE);
  // Nothing goes to peers that are not admitted.
  EXPECT_FALSE(server.send_snapshot(peer + 100, Dict{{"phase", "lobby"}}));

  // Above the MTU a light packet stays unreliable (fragments, lost whole);
  // only the full packet is reliable.
  Dict large{{"phase", "racing"}, {"pad", std::string(3500, 'x')}};
  // The padding of 3500 characters makes the packet larger than one datagram carries but keeps it
  // under the send limit of 4096 bytes, so both sends must succeed.
  std::size_t before = client.received.size();
  ASSERT_TRUE(server.send_delta(peer, large));
  ASSERT_TRUE(server.send_snapshot(peer, large));
  ASSERT_TRUE(pump([&] { return client.received.size() >= before + 2; }, {&client}));
  for (std::size_t i = before; i < client.received.size(); ++i) {
    const testing::ReceivedCall& got = client.received[i];
    EXPECT_EQ(got.body, large);
    // Judged by the kind of call and not by position, because the unreliable delta and the
    // reliable snapshot may arrive in either order.
    EXPECT_EQ(got.reliable, got.call == RemoteCall::client_snapshot);
  }
}

TEST_F(DedicatedServerTest, EveryRefusalReachesTheClientOnceAndDropsIt) {
  // The first five requests get as far as the web service, and the reason comes from its answer:
  // its error text cut to 160 characters, or a text built from the status, such as
  // "admission_http_502". The last two are refused by the server itself, which asks_service
  // records as false.
  struct Case {
    const char* what;
    Dict request;
    std::string reason;
    bool asks_service;
  } cases[] = {
      {"403 with an error text", admission_request("forbidden"), "ticket_already_used", true},
      {"502 without a body", admission_request("bad-gateway"), "admission_http_502", true},
      {"answer over the cap", admission_request("huge"), "admission_response_too_large", true},
      {"ok false without a text", admission_request("not-ok"), "admission_rejected", true},
      {"long error text is cut", admission_request("long-error"), std::string(160, 'e'), true},
      {"credentials incomplete", Dict{{"ticket", "good-1"}}, "admission_credentials_incomplete",
       false},
      {"too large",
       [] {
         Dict d = admission_request("good-1");
         d.set("padding", std::string(5000, 'p'));
         return d;
       }(),
       "admission_payload_too_large", false},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seen = {};
    // The service's log runs on through all cases, unlike `seen`, so each case looks at the growth
    // since this point.
    std::size_t asked_before = service.requests_to(CONSUME).size();
    EnetTestClient client;
    connect(client);
    client.send(RemoteCall::server_admission, c.request);
    // The result has to reach the client before the drop does. Once the client is disconnected
    // nothing more can come, which makes the count of exactly one final.
    ASSERT_TRUE(pump([&] { return client.disconnected; }, {&client}));
    ASSERT_EQ(client.count(RemoteCall::client_admission_result), 1);
    wire::AdmissionResult result =
        wire::AdmissionResult::from_dict(client.last(RemoteCall::client_admission_result)->body);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, c.reason);
    ASSERT_EQ(seen.rejected.size(), 1u);
    EXPECT_EQ(seen.rejected[0].second, c.reason);
    EXPECT_TRUE(seen.accepted.empty());
    // A refused peer never had a session, so the game must not hear that one ended.
    EXPECT_TRUE(seen.disconnected.empty());
    EXPECT_EQ(service.requests_to(CONSUME).size() - asked_before, c.asks_service ? 1u : 0u);
    EXPECT_EQ(server.pending_count(), 0u);
  }
  EXPECT_EQ(server.admitted_count(), 0u);
  EXPECT_TRUE(logs.contains("admission_refused"));
}

TEST_F(DedicatedServerTest, DrainingAndDuplicateAdmissionsAreRefused) {
  start();
  EnetTestClient admitted;
  std::int64_t peer = admit(admitted, 7);

  // A second request from an admitted peer: refused and dropped, and its
  // session counts as ended for the game and the web service.
  admitted.send(RemoteCall::server_admission, admission_request("good-7", "a7"));
  ASSERT_TRUE(pump([&] { return admitted.disconnected; }, {&admitted}));
  ASSERT_EQ(seen.rejected.size(), 1u);
  EXPECT_EQ(seen.rejected[0], std::make_pair(peer, std::string("duplicate_admission")));
  EXPECT_EQ(
      wire::AdmissionResult::from_dict(admitted.last(RemoteCall::client_admission_result)->body)
          .reason,
      "duplicate_admission");
  ASSERT_EQ(seen.disconnected.size(), 1u);
  EXPECT_EQ(seen.disconnected[0].first, peer);
  EXPECT_FALSE(server.is_admitted(peer));
  // No client is left to service here; running the loop is enough for the server to send its
  // report.
  ASSERT_TRUE(pump([&] { return service.requests_to(DISCONNECTED).size() == 1; }, {}));

  server.begin_drain();
  EnetTestClient late;
  // A draining server still takes the connection. The refusal comes only when the peer asks for
  // admission.
  connect(late);
  late.send(RemoteCall::server_admission, admission_request("good-8", "a8"));
  ASSERT_TRUE(pump([&] { return late.disconnected; }, {&late}));
  EXPECT_EQ(
      wire::AdmissionResult::from_dict(late.last(RemoteCall::client_admission_result)->body).reason,
      "server_draining");
  // The single request is the first admission of account 7. The duplicate was refused without
  // asking as well.
  EXPECT_EQ(service.requests_to(CONSUME).size(), 1u);  // never asked for the drained one
}

TEST_F(DedicatedServerTest, AdmissionDeadlineOnTheInjectedClock) {
  start();
  EnetTestClient silent;
  connect(silent);
  // Just before the deadline nothing happens; at it the peer is refused.
  clock.advance_ms(VeltoDedicatedServer::ADMISSION_TIMEOUT_MS - 50);
  // The deadline counts from when the server saw the peer, and connect has moved the clock a
  // little since then. The margin of 50 ms leaves room for that.
  loop.run_frame();
  EXPECT_TRUE(seen.rejected.empty());
  clock.advance_ms(50);
  loop.run_frame();
  // The signal is raised in the very frame that finds the deadline passed. The client learns of it
  // later, once its socket is serviced, and the drop that follows must not raise a second refusal.
  ASSERT_EQ(seen.rejected.size(), 1u);
  EXPECT_EQ(seen.rejected[0].second, "admission_timeout");
  ASSERT_TRUE(pump([&] { return silent.disconnected; }, {&silent}));
  EXPECT_EQ(wire::AdmissionResult::from_dict(silent.last(RemoteCall::client_admission_result)->body)
                .reason,
            "admission_timeout");
  EXPECT_EQ(seen.rejected.size(), 1u);

  // Deadlines of peers that came at different times each hold: the later
  // one comes five seconds after the earlier, whatever frames run between.
  EnetTestClient early, later;
  ASSERT_TRUE(early.connect(server.port()));
  // Waits for exact counts: 1 shows that the silent peer is gone and the early one is in, and 2
  // further down shows that the later one is pending beside it.
  ASSERT_TRUE(pump([&] { return server.pending_count() == 1; }, {&early}));
  clock.advance_ms(5000);
  loop.run_frame();
  ASSERT_TRUE(later.connect(server.port()));
  ASSERT_TRUE(pump([&] { return server.pending_count() == 2; }, {&early, &later}));
  clock.advance_ms(VeltoDedicatedServer::ADMISSION_TIMEOUT_MS - 5000);
  loop.run_frame();
  ASSERT_EQ(seen.rejected.size(), 2u);
  // The later peer has now waited 5 s less than the time-out. Adding 4 s leaves it 1 s short, so
  // the count stays at 2; adding 2 s more takes it 1 s past, and it is refused third.
  clock.advance_ms(4000);
  loop.run_frame();
  EXPECT_EQ(seen.rejected.size(), 2u);
  clock.advance_ms(2000);
  loop.run_frame();
  ASSERT_EQ(seen.rejected.size(), 3u);
  EXPECT_NE(seen.rejected[1].first, seen.rejected[2].first);
}

TEST_F(DedicatedServerTest, AVerificationThatAnswersTooLateSeatsNobodyAndIsReported) {
  start();
  EnetTestClient client;
  connect(client);
  client.send(RemoteCall::server_admission, admission_request("slow-5", "a5"));
  // The request must be held at the gate before the clock jumps. Otherwise the deadline would pass
  // with no verification under way, and the late answer would never be put to the test.
  ASSERT_TRUE(pump([&] { return service.http().waiting_at_gate() == 1; }, {&client}));
  // The deadline passes while the web service is still thinking.
  clock.advance_ms(VeltoDedicatedServer::ADMISSION_TIMEOUT_MS);
  loop.run_frame();
  ASSERT_EQ(seen.rejected.size(), 1u);
  EXPECT_EQ(seen.rejected[0].second, "admission_timeout");
  // The answer arrives within the 0.15 s before the drop: it must not seat
  // the refused peer; the consumed ticket's session is reported as ended.
  service.http().open_gate();
  ASSERT_TRUE(pump([&] { return service.requests_to(DISCONNECTED).size() == 1; }, {&client}, 3000));
  EXPECT_TRUE(seen.accepted.empty());
  EXPECT_EQ(server.admitted_count(), 0u);
  // The id is the one in the claims, "alloc-5", not the "a5" that the client sent. The late answer
  // is thus still read, for the sake of this report.
  EXPECT_EQ(service.requests_to(DISCONNECTED)[0].body, "{\"allocation_id\":\"alloc-5\"}");
  ASSERT_TRUE(pump([&] { return client.disconnected; }, {&client}));
  // The client has the time-out refusal and nothing else: the late acceptance sends no second
  // result.
  EXPECT_EQ(client.count(RemoteCall::client_admission_result), 1);
  EXPECT_EQ(seen.rejected.size(), 1u);
}

TEST_F(DedicatedServerTest, DeferredAcceptanceLeavesTheDecisionToTheGame) {
  start(Dict{{"defer_admission_acceptance", true}});
  EnetTestClient first, second;
  connect(first);
  first.send(RemoteCall::server_admission, admission_request("good-11", "a11"));
  ASSERT_TRUE(pump([&] { return seen.verified.size() == 1; }, {&first}));
  // With acceptance deferred, a good ticket raises only the verified signal. The peer stays
  // pending until the game calls accept_admission, which then sends the result and seats it.
  EXPECT_TRUE(seen.accepted.empty());
  std::int64_t peer = seen.verified[0].first;
  server.accept_admission(peer, seen.verified[0].second);
  ASSERT_TRUE(
      pump([&] { return first.count(RemoteCall::client_admission_result) == 1; }, {&first}));
  EXPECT_TRUE(
      wire::AdmissionResult::from_dict(first.last(RemoteCall::client_admission_result)->body).ok);
  EXPECT_TRUE(server.is_admitted(peer));

  // The game's answer for a peer that left meanwhile seats nobody.
  connect(second);
  second.send(RemoteCall::server_admission, admission_request("good-12", "a12"));
  ASSERT_TRUE(pump([&] { return seen.verified.size() == 2; }, {&second}));
  second.disconnect();
  std::int64_t gone = seen.verified[1].first;
  // The server must have noticed the departure before the game answers, or accept_admission would
  // still find the peer pending.
  ASSERT_TRUE(pump([&] { return server.pending_count() == 0; }, {&second}));
  server.accept_admission(gone, seen.verified[1].second);
  EXPECT_FALSE(server.is_admitted(gone));
  ASSERT_TRUE(pump([&] { return service.requests_to(DISCONNECTED).size() == 1; }, {}));
  // The web service has already consumed this ticket, so the session that never began must be
  // reported as ended.
  EXPECT_EQ(service.requests_to(DISCONNECTED)[0].body, "{\"allocation_id\":\"alloc-12\"}");
  EXPECT_EQ(seen.accepted.size(), 1u);
}

TEST_F(DedicatedServerTest, SizeRuleHoldsToTheByteForAdmissionsAndInputs) {
  start();
  // A request whose compact JSON is exactly the limit passes (the service
  // refuses the unknown ticket, which shows it was asked); one byte more is
  // refused unread.
  auto padded = [](std::size_t json_bytes) {
    Dict d = admission_request("not-ok");
    d.set("padding", "");
    // Measured with the padding empty. Each 'p' then adds exactly one byte, since it needs no
    // escaping: with a base of 150 bytes, for instance, 3946 of them make 4096.
    std::size_t base = json_byte_length(Value(d));
    d.set("padding", std::string(json_bytes - base, 'p'));
    EXPECT_EQ(json_byte_length(Value(d)), json_bytes);
    return d;
  };
  struct Case {
    std::size_t bytes;
    const char* reason;
  } cases[] = {{4096, "admission_rejected"}, {4097, "admission_payload_too_large"}};
  // The reason tells who refused. At 4096 bytes it is the web service's answer to the ticket; at
  // 4097 the server refuses by itself.
  for (const auto& c : cases) {
    seen = {};
    EnetTestClient client;
    connect(client);
    client.send(RemoteCall::server_admission, padded(c.bytes));
    ASSERT_TRUE(pump([&] { return seen.rejected.size() == 1; }, {&client}));
    EXPECT_EQ(seen.rejected[0].second, c.reason) << c.bytes;
  }

  seen = {};
  EnetTestClient runner;
  std::int64_t peer = admit(runner, 3);
  auto input_of = [](std::size_t json_bytes) {
    Dict d{{"sequence", 1}, {"tick", 5}, {"input", Dict{}}, {"pad", ""}};
    // The length is taken before set runs, while pad is still empty, so the filled text brings the
    // JSON to exactly json_bytes.
    d.set("pad", std::string(json_bytes - json_byte_length(Value(d)), 'x'));
    return d;
  };
  // The oversized input goes first, so that the one recorded below can be told by its length of
  // 4096 as the one that fits.
  runner.send(RemoteCall::server_input, input_of(4097));
  runner.send(RemoteCall::server_input, input_of(4096));
  runner.send(RemoteCall::server_reliable_event, Dict{{"type", "rabbit_ready"}, {"ready", true}});
  ASSERT_TRUE(pump([&] { return seen.events.size() == 1; }, {&runner}));
  // The result is ignored on purpose. These 50 rounds only give a second input, which would be
  // wrong, the time to appear.
  pump([&] { return seen.inputs.size() > 1; }, {&runner}, 50);
  ASSERT_EQ(seen.inputs.size(), 1u);
  EXPECT_EQ(seen.inputs[0].first, peer);
  EXPECT_EQ(json_byte_length(Value(seen.inputs[0].second)), 4096u);
  EXPECT_EQ(seen.events[0].second.get_string("type"), "rabbit_ready");

  // What the server sends obeys the same rule.
  Dict big{{"pad", std::string(5000, 'x')}};
  EXPECT_FALSE(server.send_snapshot(peer, big));
  EXPECT_FALSE(server.broadcast_delta(big));
  EXPECT_FALSE(server.send_reliable_event(peer, big));
}

// With a typed handler, inputs of both framings arrive read into the typed
// input, under the same size rule, and only from admitted peers.
TEST_F(DedicatedServerTest, InputsReadStraightIntoTheTypedInput) {
  std::vector<std::pair<std::int64_t, wire::InputCall>> typed;
  std::vector<std::uint64_t> acknowledged;
  // Connecting this handler is what switches inputs to the typed path; the fixture's
  // input_received handler is connected as well and must then stay silent.
  server.input_call_received.connect(
      [&](std::int64_t p, const wire::InputCall& in) { typed.emplace_back(p, in); });
  server.state_acknowledged.connect(
      [&](std::int64_t, std::uint64_t id) { acknowledged.push_back(id); });
  start();
  EnetTestClient stranger, runner;
  connect(stranger);
  // The stranger is connected but never admitted, so this input must not turn up among the typed
  // ones, which are later checked to come from the runner alone.
  stranger.send(RemoteCall::server_input, Dict{{"sequence", 1}, {"tick", 1}});
  const std::int64_t peer = admit(runner, 6);

  InputFrame pressed;
  pressed.jump_pressed = pressed.jump_held = true;
  Dict with_metrics = pressed.to_dict();
  with_metrics.set("metrics", Dict{{"ping_ms", 33}});
  Dict at_limit{{"sequence", 4}, {"tick", 8}, {"input", Dict{}}, {"pad", ""}};
  at_limit.set("pad", std::string(4096 - json_byte_length(Value(at_limit)), 'x'));
  Dict over_limit = at_limit;
  // One more character takes the JSON from 4096 to 4097 bytes, just over the limit.
  over_limit.set("pad", at_limit.get_string("pad") + "x");
  runner.send(RemoteCall::server_input, wire::InputPacket{1, 5, pressed.to_dict()}.to_dict());
  runner.send(RemoteCall::server_input, wire::InputPacket{2, 6, with_metrics}.to_dict());
  // Builds the second framing by hand: a compact header that acknowledges state 41, followed by
  // the ordinary encoding of the same call without its own header.
  std::string compact;
  wire::append_compact_input_header(compact, 41);
  compact += wire::encode_call(RemoteCall::server_input,
                               wire::InputPacket{3, 7, InputFrame().to_dict()}.to_dict())
                 .substr(wire::CALL_HEADER_BYTES);
  runner.send_frame(RemoteCall::server_input, compact);
  runner.send(RemoteCall::server_input, over_limit);
  runner.send(RemoteCall::server_input, at_limit);
  // Five inputs were sent and four must arrive, with sequences 1 to 4. The oversized one shares
  // sequence 4 with the last, so the extra rounds below would expose it as a fifth entry.
  ASSERT_TRUE(pump([&] { return typed.size() >= 4; }, {&runner, &stranger}));
  pump([&] { return typed.size() > 4; }, {&runner, &stranger}, 50);

  ASSERT_EQ(typed.size(), 4u);
  for (const auto& [p, in] : typed) EXPECT_EQ(p, peer);
  EXPECT_EQ(typed[0].second, (wire::InputCall{1, 5, pressed}));
  EXPECT_EQ(typed[1].second.sequence, 2);
  EXPECT_TRUE(typed[1].second.input.has_metrics);
  EXPECT_EQ(typed[1].second.input.metrics.ping_ms, 33);
  EXPECT_EQ(typed[2].second, (wire::InputCall{3, 7, InputFrame()}));
  EXPECT_EQ(typed[3].second.sequence, 4);
  // Only the compact framing carries an acknowledgement, so one id is expected although four
  // inputs arrived.
  EXPECT_EQ(acknowledged, std::vector<std::uint64_t>{41});
  EXPECT_TRUE(seen.inputs.empty());  // nothing went the dictionary's way
}

TEST_F(DedicatedServerTest, PongsOnlyForAdmittedPeersWithOnlyThePingFields) {
  start();
  EnetTestClient stranger, runner;
  connect(stranger);
  // The echo_me field must not come back: a pong repeats the sequence and the client's time and
  // nothing else.
  Dict ping{{"sequence", 9}, {"client_time_ms", 123456}, {"echo_me", std::string(100, 'z')}};
  stranger.send(RemoteCall::server_ping, ping);
  stranger.send(RemoteCall::server_input, Dict{{"sequence", 1}});
  stranger.send(RemoteCall::server_reliable_event, Dict{{"type", "rabbit_start"}});

  std::int64_t peer = admit(runner, 4);
  runner.send(RemoteCall::server_ping, ping);
  runner.send(RemoteCall::server_ping, Dict{{"sequence", 10}, {"pad", std::string(5000, 'p')}});
  runner.send(RemoteCall::server_ping, Dict{{"sequence", 11}, {"client_time_ms", 5}});
  ASSERT_TRUE(
      pump([&] { return runner.count(RemoteCall::client_pong) == 2; }, {&runner, &stranger}));
  // The condition never holds, so this runs the full 30 rounds and gives an unwanted pong time to
  // arrive.
  pump([&] { return false; }, {&runner, &stranger}, 30);

  EXPECT_EQ(stranger.count(RemoteCall::client_pong), 0);
  EXPECT_TRUE(seen.inputs.empty());
  EXPECT_TRUE(seen.events.empty());
  ASSERT_EQ(runner.count(RemoteCall::client_pong), 2);  // the oversized ping got none
  // The last two calls received are the pongs, so the one before the last answers sequence 9 and
  // the last one answers 11.
  const testing::ReceivedCall& pong = runner.received[runner.received.size() - 2];
  EXPECT_EQ(pong.call, RemoteCall::client_pong);
  EXPECT_EQ(pong.body, (Dict{{"sequence", 9}, {"client_time_ms", 123456}}));
  EXPECT_EQ(pong.channel, wire::CHANNEL_DIAGNOSTICS);
  EXPECT_FALSE(pong.reliable);
  EXPECT_EQ(runner.last(RemoteCall::client_pong)->body,
            (Dict{{"sequence", 11}, {"client_time_ms", 5}}));
  EXPECT_GE(peer, 2);
}

TEST_F(DedicatedServerTest, SessionEndsAreReportedUnlessTheGameSaysNot) {
  start();
  EnetTestClient leaves, kicked, refused;
  std::int64_t leaver = admit(leaves, 21);
  std::int64_t kick = admit(kicked, 22);

  // A peer that leaves by itself: the game hears it and the web service too.
  leaves.disconnect();
  // The leaving client stays in the list because its disconnect must still be carried by its
  // socket.
  ASSERT_TRUE(pump([&] { return seen.disconnected.size() == 1; }, {&leaves, &kicked}));
  EXPECT_EQ(seen.disconnected[0].first, leaver);
  EXPECT_EQ(seen.disconnected[0].second.get_string("allocation_id"), "alloc-21");
  ASSERT_TRUE(pump([&] { return service.requests_to(DISCONNECTED).size() == 1; }, {&kicked}));
  EXPECT_EQ(service.requests_to(DISCONNECTED)[0].body, "{\"allocation_id\":\"alloc-21\"}");

  // Dropped by the game without the report: a notice first, then the drop.
  server.disconnect_peer(kick, "session_replaced_by_reconnect", false);
  ASSERT_TRUE(pump([&] { return kicked.disconnected; }, {&kicked}));
  ASSERT_NE(kicked.last(RemoteCall::client_reliable_event), nullptr);
  EXPECT_EQ(kicked.last(RemoteCall::client_reliable_event)->body,
            (Dict{{"type", "disconnect_notice"}, {"reason", "session_replaced_by_reconnect"}}));
  // The false argument silences only the report to the web service. The game itself still hears
  // that the session ended.
  ASSERT_EQ(seen.disconnected.size(), 2u);
  EXPECT_EQ(seen.disconnected[1].first, kick);
  // Gives a report sent by mistake 100 rounds to reach the service before the count is compared
  // again.
  pump([&] { return false; }, {}, 100);
  EXPECT_EQ(service.requests_to(DISCONNECTED).size(), 1u);

  // A refused peer that hangs up before its drop: refused, never a session.
  connect(refused);
  refused.send(RemoteCall::server_admission, admission_request("forbidden"));
  ASSERT_TRUE(
      pump([&] { return refused.count(RemoteCall::client_admission_result) == 1; }, {&refused}));
  refused.disconnect();
  ASSERT_TRUE(
      pump([&] { return server.pending_count() == 0 && seen.rejected.size() == 1; }, {&refused}));
  // 200 rounds move the clock by 200 ms, beyond the 0.15 s after which a refused peer is dropped,
  // so the delayed drop falls due for a peer that has already gone.
  pump([&] { return false; }, {&refused}, 200);
  EXPECT_EQ(seen.disconnected.size(), 2u);
  EXPECT_EQ(server.admitted_count(), 0u);
}

TEST_F(DedicatedServerTest, WithoutAVerifierTheGameIsAskedAndStartIsRefusedUnconfigured) {
  VeltoDedicatedServer bare(loop);
  bare.configure(Dict{{"server_id", "x"}, {"game_key", "fernhop"}});
  EXPECT_EQ(bare.start(0, "127.0.0.1"), Error::not_configured);  // no protocol version
  // Now the protocol version is there, but the registry address comes with a secret that is too
  // short. That is a different error, and the server must not be left started.
  bare.configure(Dict{{"server_id", "x"},
                      {"game_key", "fernhop"},
                      {"protocol_version", "fernhop-v3"},
                      {"registry_api_base_url", service.base_url()},
                      {"server_auth_secret", "short"}});
  EXPECT_EQ(bare.start(0, "127.0.0.1"), Error::unauthorised);
  EXPECT_FALSE(bare.is_started());
}

TEST_F(DedicatedServerTest, ClientsSendAtMostTheClientLimitWhileTheServerSendsUpToItsOwn) {
  // Out of the box: a 40-runner state packet is over 64 KiB, so what the
  // server sends may reach the larger limit, while what a client sends stays
  // at the smaller one.
  Dict o = options();
  // Without these two entries the server falls back on its own limits. The start helper cannot be
  // used here, as it would put both back at 4096.
  o.erase("max_packet_bytes");
  o.erase("max_send_packet_bytes");
  server.configure(o);
  ASSERT_EQ(server.start(0, "127.0.0.1"), Error::ok);
  EnetTestClient runner;
  std::int64_t peer = admit(runner, 41);
  auto input_of = [](std::size_t json_bytes) {
    Dict d{{"sequence", 1}, {"tick", 5}, {"input", Dict{}}, {"pad", ""}};
    d.set("pad", std::string(json_bytes - json_byte_length(Value(d)), 'x'));
    return d;
  };
  // As in the 4096-byte test, the input that is one byte too long goes first and the event marks
  // the end. The single input recorded must have exactly the client limit's length.
  runner.send(RemoteCall::server_input, input_of(wire::CLIENT_PACKET_LIMIT + 1));
  runner.send(RemoteCall::server_input, input_of(wire::CLIENT_PACKET_LIMIT));
  runner.send(RemoteCall::server_reliable_event, Dict{{"type", "rabbit_ready"}, {"ready", true}});
  ASSERT_TRUE(pump([&] { return seen.events.size() == 1; }, {&runner}));
  pump([&] { return seen.inputs.size() > 1; }, {&runner}, 50);
  ASSERT_EQ(seen.inputs.size(), 1u);
  EXPECT_EQ(json_byte_length(Value(seen.inputs[0].second)), wire::CLIENT_PACKET_LIMIT);

  auto packet_of = [](std::size_t json_bytes) {
    Dict d{{"pad", ""}};
    d.set("pad", std::string(json_bytes - json_byte_length(Value(d)), 'x'));
    return d;
  };
  // One byte over the server's limit is refused by the return value. The count of one snapshot
  // below shows that nothing of it was sent.
  EXPECT_FALSE(server.send_snapshot(peer, packet_of(wire::SERVER_PACKET_LIMIT + 1)));
  EXPECT_TRUE(server.send_snapshot(peer, packet_of(wire::SERVER_PACKET_LIMIT)));
  ASSERT_TRUE(pump([&] { return runner.count(RemoteCall::client_snapshot) == 1; }, {&runner}));
  EXPECT_EQ(json_byte_length(Value(runner.last(RemoteCall::client_snapshot)->body)),
            wire::SERVER_PACKET_LIMIT);
}

TEST_F(DedicatedServerTest, BroadcastsReachEveryAdmittedPeerOrOneLobby) {
  start();
  EnetTestClient a, b;
  admit(a, 31);
  admit(b, 32);
  EXPECT_TRUE(server.broadcast_reliable_event(Dict{{"type", "rabbit_lobby_state"}}));
  // Both peers' claims name "lobby-1", so this event has nobody to go to. That is still a success
  // for the call, and each client must end up with only the first event.
  EXPECT_TRUE(server.broadcast_reliable_event(Dict{{"type", "rabbit_error"}}, "other-lobby"));
  EXPECT_TRUE(server.broadcast_snapshot(Dict{{"phase", "lobby"}}));
  EXPECT_TRUE(server.broadcast_delta(Dict{{"phase", "racing"}}));
  ASSERT_TRUE(pump(
      [&] {
        return a.count(RemoteCall::client_snapshot) == 1 &&
               b.count(RemoteCall::client_snapshot) == 1;
      },
      {&a, &b}));
  // The result is not checked because a delta is unreliable and may be lost. The rounds still give
  // both copies time to arrive.
  pump(
      [&] {
        return a.count(RemoteCall::client_delta) == 1 && b.count(RemoteCall::client_delta) == 1;
      },
      {&a, &b}, 200);
  for (EnetTestClient* c : {&a, &b}) {
    EXPECT_EQ(c->count(RemoteCall::client_reliable_event), 1);
    EXPECT_EQ(c->last(RemoteCall::client_reliable_event)->body.get_string("type"),
              "rabbit_lobby_state");
  }
}

}  // namespace
}  // namespace fernhop
