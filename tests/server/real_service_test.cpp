// The dedicated server against the project's own local web service (a real
// fernhop-service process): registered with its secret file, heartbeating,
// and admitting a client whose ticket comes from a real allocation.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/log.h"
#include "http/loopback_http_server.h"
#include "online_support/loopback_port.h"
#include "protocol/wire_messages.h"
#include "server/enet_test_client.h"
#include "server/velto_dedicated_server.h"
#include "service/service_fixture.h"

namespace fernhop {
namespace {

using service_test::ServiceFixture;
using testing::EnetTestClient;
using wire::RemoteCall;

// Follows one player from allocation to departure, with a VeltoDedicatedServer between the
// fixture's service and an ENet client. The service issues a ticket, the client sends it to the
// game server, and the server's signals tell the test what became of it. The game server and the
// client both run on the test's own thread, so neither moves on unless the test pumps them. Each
// step needs the one before it: a heartbeat that succeeds, a lobby, an allocation, a connection,
// then the admission.
class RealServiceTest : public ServiceFixture {};

TEST_F(RealServiceTest, AnAllocatedClientIsAdmittedWithItsAccountsClaims) {
  service_test::RaceServer registered = register_server("fernhop-live-1");
  // A secret that is too short makes the heartbeat fail before anything is sent, so the length is
  // checked before the server is configured.
  ASSERT_GE(registered.secret.size(), 48u);
  service_test::LinkedAccount host = link_account("host", "Host Hare");

  // The service runs on its own test clock; signed times must agree with it.
  ManualClock clock(service().now());
  MainLoop loop(clock);
  // The port is picked before configuring because the endpoint text has to name the same port that
  // start() binds.
  const int port = free_udp_loopback_port();
  VeltoDedicatedServer server(loop);
  int heartbeats_ok = 0;
  std::vector<std::string> heartbeat_failures;
  server.registry_heartbeat_succeeded.connect([&](const Dict&) { ++heartbeats_ok; });
  server.registry_heartbeat_failed.connect(
      [&](const std::string& reason, int) { heartbeat_failures.push_back(reason); });
  std::vector<std::string> recorded_ends;
  server.admission_client().disconnect_recorded.connect(
      [&](const std::string& id) { recorded_ends.push_back(id); });
  server.configure(Dict{{"server_id", registered.id},
                        {"environment", "live"},
                        {"game_key", "fernhop"},
                        {"protocol_version", "fernhop-v3"},
                        {"region_id", "us-east"},
                        {"endpoint", "enet://127.0.0.1:" + std::to_string(port)},
                        {"registry_api_base_url", service().base_url()},
                        {"server_auth_secret", registered.secret}});
  ASSERT_EQ(server.start(port, "127.0.0.1"), Error::ok);
  // Either outcome ends the wait, so a refused heartbeat shows its reason in the next check
  // instead of running into the time limit.
  ASSERT_TRUE(testing::run_loop_until(
      loop, [&] { return heartbeats_ok + static_cast<int>(heartbeat_failures.size()) > 0; }));
  ASSERT_EQ(heartbeats_ok, 1) << (heartbeat_failures.empty() ? "" : heartbeat_failures[0]);

  // The room and the allocation, as a client gets them.
  const service_test::Reply created = create_lobby(host);
  ASSERT_TRUE(created.ok()) << created.body;
  std::string lobby_id = created.json["lobby"]["lobby_id"].as_string();
  const service_test::Reply allocation = allocate(host, lobby_id);
  ASSERT_TRUE(allocation.ok()) << allocation.body;

  std::vector<Dict> accepted;
  std::vector<std::string> rejected;
  // Both outcomes are connected before the client sends its request, so an early answer cannot be
  // missed.
  server.admission_accepted.connect([&](std::int64_t, const Dict& c) { accepted.push_back(c); });
  server.admission_rejected.connect(
      [&](std::int64_t, const std::string& r) { rejected.push_back(r); });
  EnetTestClient client;
  ASSERT_TRUE(client.connect(server.port()));
  // Runs the server and the client in turn until the condition holds. 20000 rounds with a 300
  // microsecond sleep give at least 6 s before it gives up, and the last call to done() counts a
  // condition met in the final round.
  auto pump = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
      loop.run_frame();
      client.service();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return done();
  };
  ASSERT_TRUE(pump([&] { return client.connected; }));
  wire::AdmissionRequest request;
  request.ticket = allocation.json["ticket"]["ticket"].as_string();
  request.allocation_id = allocation.json["allocation_id"].as_string();
  request.allocation_token = allocation.json["allocation_token"].as_string();
  request.resume_token = request.allocation_token;
  request.environment = "live";
  client.send(RemoteCall::server_admission, request.to_dict(wire::Transport::peer));
  ASSERT_TRUE(pump([&] { return !accepted.empty() || !rejected.empty(); }));
  ASSERT_TRUE(rejected.empty()) << rejected[0];
  EXPECT_EQ(accepted[0].get_string("lobby_id"), lobby_id);
  EXPECT_EQ(accepted[0].get_int("account_id"), host.id);
  EXPECT_EQ(accepted[0].get_string("allocation_id"), request.allocation_id);
  EXPECT_EQ(accepted[0].get_string("game_key"), "fernhop");
  // The accepted signal fires inside the server. The client's copy of the result still has to
  // cross the socket, so both sides are pumped again.
  ASSERT_TRUE(pump([&] { return client.count(RemoteCall::client_admission_result) == 1; }));
  wire::AdmissionResult result =
      wire::AdmissionResult::from_dict(client.last(RemoteCall::client_admission_result)->body);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.account_id, host.id);

  // Leaving reports the session's end, and the service records it.
  client.disconnect();
  // The end is recorded only after the server has noticed the departure and the service has
  // answered its report, which takes further frames.
  ASSERT_TRUE(pump([&] { return !recorded_ends.empty(); }));
  EXPECT_EQ(recorded_ends[0], request.allocation_id);
  EXPECT_EQ(service().log().find(registered.secret), std::string::npos);
}

}  // namespace
}  // namespace fernhop
