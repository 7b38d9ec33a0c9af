// A real local web service with a registered race server, a host account
// with a room, and a real race server host (VeltoDedicatedServer, ENet on a
// free loopback port) on the same main loop as the client under test. The
// host verifies every admission with the service, as in production.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "http/http_client.h"
#include "online_support/loop_pump.h"
#include "server/velto_dedicated_server.h"
#include "service/service_fixture.h"

namespace fernhop {

// What a client raised, in order.
struct ClientLog {
  // Each entry is the state and its detail, in the order raised, so a test can check the whole
  // path a client took.
  std::vector<std::pair<std::string, std::string>> connection;
  std::vector<std::pair<std::string, std::string>> admission;
  std::vector<Dict> snapshots;
  std::vector<Dict> deltas;
  std::vector<Dict> events;
  // Only the acknowledged input number is kept; the packet that came with it is already in
  // snapshots.
  std::vector<std::int64_t> reconciliation_acks;

  // A template, so that any client type with these six signals can be logged. The handlers capture
  // this, so the log has to stay at its address while the client can raise signals.
  template <class Client>
  void listen(Client& client) {
    client.connection_state_changed.connect(
        [this](const std::string& s, const std::string& d) { connection.emplace_back(s, d); });
    client.admission_state_changed.connect(
        [this](const std::string& s, const std::string& d) { admission.emplace_back(s, d); });
    client.authoritative_snapshot_received.connect(
        [this](const Dict& p) { snapshots.push_back(p); });
    client.authoritative_delta_received.connect([this](const Dict& p) { deltas.push_back(p); });
    client.reliable_event_received.connect([this](const Dict& e) { events.push_back(e); });
    client.reconciliation_requested.connect(
        [this](const Dict&, std::int64_t ack) { reconciliation_acks.push_back(ack); });
  }
  // Looks at the connection states alone; an admission state such as rejected is not found here.
  bool saw(const std::string& state) const {
    for (const auto& [s, d] : connection)
      if (s == state) return true;
    return false;
  }
  std::size_t count(const std::string& state) const {
    std::size_t n = 0;
    // The comparison adds 1 or 0.
    for (const auto& [s, d] : connection) n += s == state;
    return n;
  }
  // Searches from the end, so with several retries it gives the newest detail. A state that was
  // never raised gives an empty string, which fails a comparison with any real detail.
  std::string last_detail(const std::string& state) const {
    for (auto it = connection.rbegin(); it != connection.rend(); ++it)
      if (it->first == state) return it->second;
    return {};
  }
};

class RaceLinkFixture : public service_test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ::setenv(DATA_DIR_ENV, data_dir_.path().c_str(), 1);
    // Signed calls carry the loop clock's Unix time; the service checks it.
    clock_.set_unix_seconds(service().now());
    // The registration supplies the id and secret that start_host needs, and the room must exist
    // before a client can join it, so both come before the host starts.
    race_server_ = register_server("fernhop-live-1");
    host_ = link_account("hazel", "Hazel");
    const service_test::Reply created = create_lobby(host_);
    // A failed create ends the set-up here, before the ids are read from the reply.
    ASSERT_TRUE(created.ok()) << created.body;
    lobby_id_ = created.json["lobby"]["lobby_id"].as_string();
    room_code_ = created.json["lobby"]["room_code"].as_string();
    start_host();
  }
  void TearDown() override {
    // The host goes first, while the loop it runs on and the data directory setting are still in
    // place.
    host_server_.reset();
    ::unsetenv(DATA_DIR_ENV);
  }

  // (Re)starts the race server host; the same port once it had one.
  void start_host(Dict extra = {}) {
    // The assignment destroys the previous host before start binds the port below, which is what
    // lets a restart use the same port.
    host_server_ = std::make_unique<VeltoDedicatedServer>(loop_);
    // The host's own heartbeat is off; the single one signed at the end of this method announces
    // it instead, so no further signed call runs in the background of a test.
    Dict options{{"server_id", race_server_.id},
                 {"environment", "live"},
                 {"game_key", "fernhop"},
                 {"protocol_version", "fernhop-v3"},
                 {"region_id", "us-east"},
                 {"registry_api_base_url", service().base_url()},
                 {"server_auth_secret", race_server_.secret},
                 {"heartbeat_enabled", false}};
    // Applied last, so an extra option replaces the default of the same name, as the test with a
    // different server_auth_secret needs.
    for (auto& [k, v] : extra) options.set(k, v);
    host_server_->configure(options);
    // Each new host needs its handlers connected afresh. The lists are not cleared, so after a
    // restart they still hold the earlier admissions and back() is the latest.
    host_server_->admission_accepted.connect([this](std::int64_t peer, const Dict& claims) {
      admitted_peers_.push_back(peer);
      admitted_claims_.push_back(claims);
    });
    host_server_->input_received.connect(
        [this](std::int64_t, const Dict& packet) { inputs_.push_back(packet); });
    ASSERT_EQ(host_server_->start(port_, "127.0.0.1"), Error::ok);
    // port_ is 0 before the first start, which asks for a free port. Storing the real one makes
    // every later start bind it again.
    port_ = host_server_->port();
    Dict body = heartbeat_body(race_server_);
    // The service passes this endpoint on to clients, so it has to carry the port that was really
    // bound.
    body.set("endpoint", "enet://127.0.0.1:" + std::to_string(port_));
    ASSERT_TRUE(signed_post(race_server_, "/api/games/realtime/server/heartbeat", body).ok());
  }

  // Hands back the reply as it is, for a caller that expects a refusal; join_room below expects
  // success.
  service_test::Reply join_code(const service_test::LinkedAccount& account,
                                const std::string& code) {
    return client().post(
        "/api/games/fernhop-native/lobbies/join",
        Dict{{"protocol_version", "fernhop-v3"}, {"room_code", code}, {"role", "player"}},
        account.token);
  }

  service_test::LinkedAccount join_room(const std::string& name) {
    service_test::LinkedAccount account = link_account(name);
    // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that returns
    // void, and this one returns the account.
    EXPECT_TRUE(client()
                    .post("/api/games/fernhop-native/lobbies/join",
                          Dict{{"protocol_version", "fernhop-v3"},
                               {"room_code", room_code_},
                               {"role", "player"}},
                          account.token)
                    .ok());
    return account;
  }

  Dict client_options(const service_test::LinkedAccount& account) {
    // The slash added to api_base_url is one the client has to trim; the first link test compares
    // the result with the plain address.
    return Dict{{"environment", "live"},
                {"game_key", "fernhop"},
                {"protocol_version", "fernhop-v3"},
                {"api_base_url", service().base_url() + "/"},
                {"account_token", account.token},
                {"preferred_region", "us-east"},
                {"tick_rate", 60},
                {"snapshot_rate", 20},
                {"reconnect_enabled", true},
                {"max_packet_bytes", 65536}};
  }

  // Whether the service still lets this allocation be resumed.
  std::string resume_answer(const service_test::LinkedAccount& account, const std::string& id,
                            const std::string& token) {
    // This is a real allocation request that presents the old id and token as proof. An ok answer
    // means that the service has resumed the seat, so the question is not a mere lookup and
    // belongs at the end of a test.
    const service_test::Reply r = allocate(account, lobby_id_, "us-east", id, token);
    return r.ok() ? "resumed" : to_lower_ascii(r.error());
  }

  // The clock, loop, HTTP client and pump build on one another in this order. The host is declared
  // after the loop, so it is also destroyed before it.
  ManualClock clock_;
  MainLoop loop_{clock_};
  HttpClient http_{loop_};
  LoopPump pump_{loop_, clock_};
  service_test::TempDir data_dir_;
  service_test::RaceServer race_server_;
  service_test::LinkedAccount host_;
  std::string lobby_id_;
  std::string room_code_;
  int port_ = 0;
  std::unique_ptr<VeltoDedicatedServer> host_server_;
  std::vector<std::int64_t> admitted_peers_;
  std::vector<Dict> admitted_claims_;
  std::vector<Dict> inputs_;
};

}  // namespace fernhop
