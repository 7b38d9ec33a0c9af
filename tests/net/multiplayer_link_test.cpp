// The realtime client against the real web service and a real race server
// host on loopback: allocation, the ENet connection, admission verified by
// the service, inputs, pings and pongs, state packets, the reconnect schedule
// on the injected clock, and a seat taken back after the host restarts.
#include <gtest/gtest.h>

#include "net/velto_multiplayer.h"
#include "protocol/wire_messages.h"
#include "race_link_fixture.h"

namespace fernhop {
namespace {

class MultiplayerLink : public RaceLinkFixture {
 protected:
  bool until_ready(VeltoMultiplayer& client) {
    return pump_.until([&] { return client.is_ready_for_gameplay(); });
  }
  // Gives the peer admitted last, or 0 while nobody has been admitted. After a second admission it
  // is the newer one.
  std::int64_t only_peer() const { return admitted_peers_.empty() ? 0 : admitted_peers_.back(); }
};

TEST_F(MultiplayerLink, AllocatesConnectsIsAdmittedSendsInputsAndMeasuresPongs) {
  const auto runner = join_room("juniper");
  VeltoMultiplayer client(loop_, http_);
  ClientLog log;
  log.listen(client);
  client.configure(client_options(runner));
  // client_options passes the address with a trailing slash, and the client reports it without
  // one.
  EXPECT_EQ(client.api_base_url(), service().base_url());
  // Before admission an input is refused with -1 and uses up no number, so the first input sent
  // after admission is still number 1.
  EXPECT_EQ(client.send_input(Dict{{"jump_pressed", true}}), -1);
  EXPECT_EQ(client.input_sequence, 0);

  ASSERT_EQ(client.allocate_and_connect(lobby_id_), Error::ok);
  ASSERT_TRUE(until_ready(client)) << ::testing::PrintToString(log.connection);
  const std::vector<std::string> states = {"allocating", "connecting", "transport_connected",
                                           "ready"};
  // The size is asserted first so that the loop below cannot index past the end of the log.
  ASSERT_EQ(log.connection.size(), states.size()) << ::testing::PrintToString(log.connection);
  for (std::size_t i = 0; i < states.size(); ++i) EXPECT_EQ(log.connection[i].first, states[i]);
  // The detail of allocating is the preferred region, because no room has been allocated a server
  // yet; the later states carry the lobby id.
  EXPECT_EQ(log.connection[0].second, "us-east");
  EXPECT_EQ(log.connection[2].second, lobby_id_);
  EXPECT_EQ(log.connection[3].second, lobby_id_);
  // Copied now because disconnecting clears the allocation, and both values are needed at the end
  // to ask the service about the seat.
  const std::string allocation_id = client.allocation.get_string("allocation_id");
  const std::string allocation_token = client.allocation.get_string("allocation_token");
  EXPECT_EQ(log.admission, (std::vector<std::pair<std::string, std::string>>{
                               {"verifying", allocation_id}, {"accepted", allocation_id}}));
  EXPECT_TRUE(client.pending_ticket().empty()) << "the ticket is single-use";
  ASSERT_EQ(admitted_claims_.size(), 1u);
  EXPECT_EQ(admitted_claims_[0].get_int("account_id"), runner.id);
  EXPECT_EQ(admitted_claims_[0].get_string("lobby_id"), lobby_id_);

  // Inputs arrive numbered, with the local tick and without the token.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(client.send_input(Dict{{"jump_pressed", i == 0}, {"jump_held", true}}), i + 1);
  // The inputs travel over the real connection and reach inputs_ through the fixture's
  // input_received handler, so the loop must run before they can be compared.
  ASSERT_TRUE(pump_.until([&] { return inputs_.size() >= 3; }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(inputs_[i].get_int("sequence"), i + 1);
    EXPECT_EQ(inputs_[i].get_string("resume"), "");
    EXPECT_TRUE(inputs_[i].get_dict("input").get_bool("jump_held"));
  }
  // VeltoNetworkMetrics counts a ping as a sent packet too, so this exact count is taken before
  // the test waits for pings and their pongs.
  EXPECT_EQ(client.metrics.sent_packets, 3);

  // A ping a second; the pong's round trip is on the loop's clock.
  ASSERT_TRUE(pump_.until([&] { return client.metrics.ping_received_packets >= 2; }));
  // A fresh record holds -1 for no sample, so zero or more shows that a round trip was measured.
  EXPECT_GE(client.metrics.ping_ms, 0.0);
  EXPECT_GE(client.metrics.last_sequence_received, 1);
  // A pong can answer no ping later than the last one sent.
  EXPECT_LE(client.metrics.last_sequence_received, client.ping_sequence());
  EXPECT_TRUE(client.send_reliable_event(wire::ClientEvent::set_ready(true).to_dict()));

  // Only the 20 latest pings are remembered: a pong for an older one is not
  // measured, one for a recent one is.
  std::vector<Dict> pongs;
  // Returning false withholds the call. Pongs from the server therefore stop counting, while those
  // handed to deliver_call below get past the filter, so the test decides which pongs are
  // measured.
  client.set_receive_filter([&](wire::RemoteCall call, const Dict& body) {
    if (call != wire::RemoteCall::client_pong) return true;
    pongs.push_back(body);
    return false;
  });
  // This is the number the next ping will carry, the first one sent while the pongs are withheld.
  const std::int64_t first_held = client.ping_sequence() + 1;
  pump_.pass_seconds(25.0, 100);
  // If first_held is 3, the latest ping must be at least 24. The 20 remembered ones are then 5 to
  // 24, and ping 3 has dropped out.
  ASSERT_GE(client.ping_sequence() - first_held, 21);
  EXPECT_EQ(client.outstanding_ping_count(), VeltoMultiplayer::OUTSTANDING_PING_LIMIT);
  // Taken after the wait, so that the two pongs below are the only ones that could change it.
  const std::int64_t measured = client.metrics.ping_received_packets;
  client.deliver_call(wire::RemoteCall::client_pong,
                      Dict{{"sequence", first_held}, {"client_time_ms", 0}});
  EXPECT_EQ(client.metrics.ping_received_packets, measured);
  // The latest ping is certainly among those remembered, so this pong raises the count by one.
  client.deliver_call(wire::RemoteCall::client_pong,
                      Dict{{"sequence", client.ping_sequence()}, {"client_time_ms", 0}});
  EXPECT_EQ(client.metrics.ping_received_packets, measured + 1);
  // The pings sent while the filter was in place stay unanswered, which shows as loss.
  EXPECT_GT(client.metrics.ping_loss_percent, 0.0);
  // An empty filter lets the calls through again.
  client.set_receive_filter({});

  client.disconnect_from_server(true);
  EXPECT_EQ(log.connection.back(),
            (std::pair<std::string, std::string>{"disconnected", "client_request"}));
  EXPECT_FALSE(client.has_peer());
  EXPECT_TRUE(client.allocation.empty());
  // The release of the seat is a request to the service. Asking about the seat before it has
  // finished could still find the seat held.
  ASSERT_TRUE(pump_.until([&] { return !client.ticket_client().is_busy(); }));
  // resume_answer turns the service's text to lower case, so the phrase searched for must be lower
  // case as well.
  EXPECT_NE(resume_answer(runner, allocation_id, allocation_token).find("can no longer be resumed"),
            std::string::npos)
      << "leaving released the seat";
}

TEST_F(MultiplayerLink, StatePacketsAreOrderedBufferedAndReconciled) {
  const auto runner = join_room("juniper");
  VeltoMultiplayer client(loop_, http_);
  ClientLog log;
  log.listen(client);
  client.configure(client_options(runner));
  ASSERT_EQ(client.allocate_and_connect(lobby_id_), Error::ok);
  ASSERT_TRUE(until_ready(client));
  // The server addresses its packets by this peer id, which the fixture recorded at admission.
  const std::int64_t peer = only_peer();

  // One packet to send and whether the client is expected to raise it as a snapshot or a delta.
  struct Sent {
    bool full;
    std::int64_t state_sequence;
    std::int64_t ack;  // -1: no key
    bool accepted;
  };
  // A packet passes when its number is not below the highest seen so far. After 4 the 3 is dropped
  // but another 4 passes; after 7 the 6 is dropped and the 8 passes.
  const std::vector<Sent> sent = {
      {true, 4, 0, true},  {false, 4, -1, true},  // a tick's light and full both pass
      {true, 3, 2, false},                        // older: dropped
      {true, 4, 5, true},  {false, 7, -1, true}, {false, 6, -1, false}, {true, 8, -1, true},
  };
  for (const Sent& s : sent) {
    Dict packet{{"tick", s.state_sequence * 3},
                {"server_time_ms", s.state_sequence * 50},
                {"full_snapshot", s.full},
                {"state_sequence", s.state_sequence}};
    // Leaving the key out altogether, instead of sending -1, checks that a packet without an
    // acknowledgement asks for no reconciliation.
    if (s.ack >= 0) packet.set("ack_input_sequence", s.ack);
    ASSERT_TRUE(s.full ? host_server_->send_snapshot(peer, packet)
                       : host_server_->send_delta(peer, packet));
    // One at a time: light packets travel unordered against full ones.
    const std::size_t before = log.snapshots.size() + log.deltas.size();
    // The result is not asserted, because for a packet that should be dropped this wait is meant
    // to run out. The comparison below decides.
    pump_.until([&] { return log.snapshots.size() + log.deltas.size() > before; }, 300);
    EXPECT_EQ(log.snapshots.size() + log.deltas.size() > before, s.accepted)
        << "sequence " << s.state_sequence;
  }
  // Of the three acknowledgements sent, 2 is missing because it came in the dropped snapshot
  // numbered 3.
  EXPECT_EQ(log.reconciliation_acks, (std::vector<std::int64_t>{0, 5}));
  EXPECT_EQ(client.highest_state_sequence(), 8);
  // Full snapshots alone are buffered: 4, 4 again and 8. The accepted light packets 4 and 7 are
  // not.
  ASSERT_EQ(client.snapshot_buffer().size(), 3u);

  // The buffer keeps the 64 latest; the pair brackets the render time.
  for (int i = 0; i < 70; ++i)
    host_server_->send_snapshot(
        peer, Dict{{"server_time_ms", 1000 + i * 100}, {"state_sequence", 9 + i}});
  ASSERT_TRUE(pump_.until([&] { return client.highest_state_sequence() == 78; }));
  ASSERT_EQ(client.snapshot_buffer().size(), VeltoMultiplayer::SNAPSHOT_BUFFER_LIMIT);
  // The loop sent numbers 9 to 78, and 78 - 64 + 1 = 15. That snapshot was sent at i = 6, so its
  // server time is 1000 + 600 = 1600, the oldest time the pairs below can give.
  EXPECT_EQ(client.snapshot_buffer().front().get_int("state_sequence"), 15);
  struct Pair {
    std::int64_t render;
    std::int64_t older, newer;
    double alpha;
  };
  // The second argument, 100, is taken off the render time first. 1725 becomes 1625, a quarter of
  // the way from 1600 to 1700, hence 0.25. Outside the buffer both halves are the nearest end with
  // alpha 0. 1800 becomes 1700, which is a snapshot's own time, so that one is the older half and
  // alpha is 0.
  for (const Pair& p : std::vector<Pair>{{1725, 1600, 1700, 0.25},
                                         {100, 1600, 1600, 0.0},      // before the buffer
                                         {99999, 7900, 7900, 0.0},    // after it
                                         {1800, 1700, 1800, 0.0}}) {  // exactly on one
    const Dict pair = client.interpolation_pair(p.render, 100);
    EXPECT_EQ(pair.get_dict("older").get_int("server_time_ms"), p.older) << p.render;
    EXPECT_EQ(pair.get_dict("newer").get_int("server_time_ms"), p.newer) << p.render;
    EXPECT_NEAR(pair.get_double("alpha"), p.alpha, 1e-9) << p.render;
  }
  client.disconnect_from_server(false);
  // Disconnecting empties the buffer. The pair still has an alpha of 0, and the default of 9 would
  // give away a missing key.
  const Dict empty = client.interpolation_pair(0);
  EXPECT_TRUE(empty.get_dict("older").empty());
  EXPECT_EQ(empty.get_double("alpha", 9), 0.0);
}

// The extra option replaces the host's secret, but the fixture still signs the heartbeat with the
// registered one. The service therefore keeps sending the client to this host, and the failure
// comes at admission instead of at allocation.
TEST_F(MultiplayerLink, RefusedAdmissionsBackOffThenFailAndReleaseTheSeat) {
  // A host that cannot have tickets verified refuses every admission.
  start_host(Dict{{"server_auth_secret", std::string(64, 'x')}});
  const auto runner = join_room("juniper");
  VeltoMultiplayer client(loop_, http_);
  ClientLog log;
  log.listen(client);
  client.configure(client_options(runner));
  std::vector<std::int64_t> delays;
  std::string held_id, held_token;
  // The delay is the planned time less the present loop time, so the client has to set
  // reconnect_next_at_ms before it raises reconnecting. The seat's id and token are copied at each
  // connecting, because the allocation is empty once the client has given up.
  client.connection_state_changed.connect([&](const std::string& state, const std::string&) {
    if (state == "reconnecting") delays.push_back(client.reconnect_next_at_ms - loop_.now_ms());
    if (state == "connecting") {
      held_id = client.allocation.get_string("allocation_id");
      held_token = client.allocation.get_string("allocation_token");
    }
  });
  ASSERT_EQ(client.allocate_and_connect(lobby_id_), Error::ok);
  // Each round waits for one refusal, checks the text of its detail, then steps the clock by hand
  // across the delay that was logged.
  for (int attempt = 1; attempt <= 8; ++attempt) {
    ASSERT_TRUE(
        pump_.until([&] { return delays.size() >= static_cast<std::size_t>(attempt); }, 10000, 1))
        << attempt << ::testing::PrintToString(log.connection);
    EXPECT_TRUE(starts_with(log.last_detail("reconnecting"), "admission_rejected:"));
    EXPECT_TRUE(
        ends_with(log.last_detail("reconnecting"), " // attempt " + std::to_string(attempt)));
    // Not a moment early: one millisecond short of the delay nothing starts.
    const std::size_t allocations = log.count("allocating");
    // With a delay of 500 the clock moves 499 ms and a frame runs without a new allocation; one
    // more millisecond and the next frame starts it. This relies on the clock still standing where
    // the delay was measured.
    clock_.advance_ms(delays.back() - 1);
    loop_.run_frame();
    EXPECT_EQ(log.count("allocating"), allocations);
    clock_.advance_ms(1);
    loop_.run_frame();
    EXPECT_EQ(log.count("allocating"), allocations + 1);
  }
  ASSERT_TRUE(pump_.until([&] { return log.saw("failed"); }, 10000, 1));
  // The delay doubles from 500 to 8000 and is then held at 15000, where another doubling would
  // give 16000.
  EXPECT_EQ(delays, (std::vector<std::int64_t>{500, 1000, 2000, 4000, 8000, 15000, 15000, 15000}));
  // The first allocation and eight retries make nine.
  EXPECT_EQ(log.count("allocating"), 9u);
  EXPECT_EQ(log.admission.back().first, "rejected");
  EXPECT_TRUE(client.allocation.empty());
  // One more than the eight delays: the refusal that ends in failed is counted as well.
  EXPECT_EQ(client.metrics.reconnects, 9);
  ASSERT_FALSE(held_id.empty());
  // Giving up releases the seat through a request, so that has to finish before the service is
  // asked.
  ASSERT_TRUE(pump_.until([&] { return !client.ticket_client().is_busy(); }));
  EXPECT_NE(resume_answer(runner, held_id, held_token).find("can no longer be resumed"),
            std::string::npos);
  // Parked: no further attempt however long we wait.
  pump_.pass_seconds(20.0, 1000);
  // The 20 s are longer than the longest delay of 15 s, so a retry that was still scheduled would
  // have shown.
  EXPECT_EQ(log.count("allocating"), 9u);
}

TEST_F(MultiplayerLink, AHostThatNeverAnswersTheAdmissionTimesOut) {
  // A bare ENet host: it takes the connection and says nothing.
  ENetAddress address{};
  enet_address_set_host_ip(&address, "127.0.0.1");
  // Port 0 lets the system choose a free port, which enet_socket_get_address reads back for the
  // announced endpoint.
  address.port = 0;
  // The two zeros leave the bandwidth unlimited in both directions. The channel count is the
  // client's own constant, so both ends agree on it.
  ENetHost* silent = enet_host_create(&address, 4, VeltoMultiplayer::CHANNEL_COUNT, 0, 0);
  ASSERT_NE(silent, nullptr);
  ENetAddress bound{};
  ASSERT_EQ(enet_socket_get_address(silent->socket, &bound), 0);
  // ENet completes a connection only while the host is serviced, so the silent host needs this
  // hook for the client to reach transport_connected. The timeout of 0 keeps the call from
  // blocking the shared loop, and at most 64 events are taken per poll. A received packet belongs
  // to the receiver, which has to destroy it.
  const LoopHandle service_silent = loop_.add_poll_hook([&] {
    ENetEvent event;
    for (int i = 0; i < 64 && enet_host_service(silent, &event, 0) > 0; ++i)
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  });
  // This second heartbeat for the same server replaces the endpoint that start_host announced, so
  // the allocation leads the client to the silent host.
  Dict body = heartbeat_body(race_server_);
  body.set("endpoint", "enet://127.0.0.1:" + std::to_string(bound.port));
  ASSERT_TRUE(signed_post(race_server_, "/api/games/realtime/server/heartbeat", body).ok());

  const auto runner = join_room("juniper");
  {
    // The inner block ends the client before its ENet counterpart is destroyed.
    VeltoMultiplayer client(loop_, http_);
    ClientLog log;
    log.listen(client);
    client.configure(client_options(runner));
    ASSERT_EQ(client.allocate_and_connect(lobby_id_), Error::ok);
    ASSERT_TRUE(pump_.until([&] { return log.saw("transport_connected"); }));
    // The wait stops just short of the limit, so that a client giving up too early is caught
    // before the next step waits for the time-out itself.
    pump_.pass_seconds(14.5, 500);
    EXPECT_FALSE(log.saw("reconnecting")) << "still within the admission time";
    ASSERT_TRUE(pump_.until([&] { return log.saw("reconnecting"); }, 10000, 250));
    EXPECT_EQ(log.last_detail("reconnecting"), "admission_timeout // attempt 1");
    // The time-out is treated like a refusal: it is logged as rejected, the connection is dropped
    // and a retry is scheduled.
    EXPECT_EQ(log.admission.back(),
              (std::pair<std::string, std::string>{"rejected", "admission_timeout"}));
    EXPECT_FALSE(client.has_peer());
  }
  // The hook uses the silent host, so it has to go before the host is destroyed.
  loop_.cancel(service_silent);
  enet_host_destroy(silent);
}

TEST_F(MultiplayerLink, AServerThatComesBackGivesTheSameSeatOnResumeProof) {
  const auto runner = join_room("juniper");
  VeltoMultiplayer client(loop_, http_);
  ClientLog log;
  log.listen(client);
  client.configure(client_options(runner));
  ASSERT_EQ(client.allocate_and_connect(lobby_id_), Error::ok);
  ASSERT_TRUE(until_ready(client));
  const std::string allocation_id = client.allocation.get_string("allocation_id");

  // The host goes away without a word, then starts again on the same port.
  host_server_->stop();
  ASSERT_TRUE(pump_.until([&] { return log.saw("reconnecting"); }, 40000, 50))
      << ::testing::PrintToString(log.connection);
  EXPECT_EQ(log.last_detail("reconnecting"), "server_disconnected // attempt 1");
  // Waiting for the transport's own time-out ran the loop clock ahead of
  // the wall clock; signed calls need them together again.
  clock_.set_unix_seconds(service().now());
  // start_host signs a heartbeat with the loop clock's time, so it must come after the clock has
  // been set. It binds port_ again, which is where the client's seat points.
  start_host();
  ASSERT_TRUE(pump_.until([&] { return client.is_ready_for_gameplay(); }, 20000, 50))
      << ::testing::PrintToString(log.connection);
  // The same id together with resumed shows that the old seat was taken back; a new allocation
  // would also have made the client ready.
  EXPECT_EQ(client.allocation.get_string("allocation_id"), allocation_id);
  EXPECT_TRUE(client.allocation.get_bool("resumed"));
  // The list is kept across the restart, so back() is the latest admission and front() the one
  // before the host went away.
  ASSERT_FALSE(admitted_claims_.empty());
  EXPECT_EQ(admitted_claims_.back().get_string("lobby_id"), lobby_id_);
  EXPECT_EQ(admitted_claims_.back().get_string("allocation_id"), allocation_id);
  // Admission sets the attempt number back, so a later loss of the connection starts again from
  // the shortest delay.
  EXPECT_EQ(client.reconnect_attempt, 0);
  // A retry may land before the host is back (a loaded machine); each
  // scheduled retry is counted, and admission keeps the count.
  EXPECT_GE(client.metrics.reconnects, 1);
  EXPECT_EQ(client.metrics.reconnects, static_cast<std::int64_t>(log.count("reconnecting")));
}

TEST_F(MultiplayerLink, ABadEndpointIsRetriedNotFollowed) {
  struct Case {
    std::string endpoint;
    bool valid;
  };
  // The scheme must be udp or enet, the host must not be empty and the port must be a plain number
  // from 1 to 65535. Spaces around the address are accepted, and an IPv6 host stands in brackets.
  const std::vector<Case> cases = {
      {"udp://10.0.0.5:9080", true},  {"  enet://127.0.0.1:1  ", true},
      {"enet://[::1]:9080", true},    {"udp://10.0.0.5:0", false},
      {"udp://10.0.0.5", false},      {"http://10.0.0.5:9080", false},
      {"enet://:9080", false},        {"enet://10.0.0.5:65536", false},
      {"enet://10.0.0.5:90x", false}, {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wire::parse_peer_endpoint(c.endpoint).has_value(), c.valid) << c.endpoint;
  const auto parsed = wire::parse_peer_endpoint("udp://10.0.0.5:9080");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "10.0.0.5");
  EXPECT_EQ(parsed->port, 9080);

  // An allocation naming a broken endpoint is retried, never followed.
  struct Opened : VeltoMultiplayer {
    using VeltoMultiplayer::_on_allocation_received;
    using VeltoMultiplayer::VeltoMultiplayer;
  };
  const auto runner = join_room("juniper");
  for (const Case& c : cases) {
    // A valid endpoint would make the client open a connection, which is not what this loop
    // checks.
    if (c.valid) continue;
    // Opened makes the handler public, so that a hand-made allocation can be passed in without a
    // request. Each case has its own client, so the attempt number starts at 1 every time.
    Opened client(loop_, http_);
    ClientLog log;
    log.listen(client);
    client.configure(client_options(runner));
    client._on_allocation_received(Dict{{"allocation_id", "alloc_1"},
                                        {"allocation_token", "token_1"},
                                        {"lobby_id", lobby_id_},
                                        {"server", Dict{{"endpoint", c.endpoint}}},
                                        {"ticket", Dict{{"ticket", "t"}}}});
    // The retry is already scheduled when the handler returns, so no frame has to run before the
    // check.
    EXPECT_EQ(log.last_detail("reconnecting"), "invalid_server_endpoint // attempt 1")
        << c.endpoint;
    EXPECT_FALSE(log.saw("connecting")) << c.endpoint;
    EXPECT_FALSE(client.has_peer());
    EXPECT_EQ(client.allocation.get_string("allocation_id"), "alloc_1") << "kept as resume proof";
  }
}

}  // namespace
}  // namespace fernhop
