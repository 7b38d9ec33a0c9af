// The game's race connection client against the real race server
// (FernhopServer, on the same main loop) and the real web service: a host
// joins its room, readies, starts, races, and every full state packet
// acknowledges the inputs sent before the one before it; the race server
// stopped mid-race and started again takes the client back into the same
// lobby on its resume proof.
#include <gtest/gtest.h>

#include "net/race_server_fixture.h"

namespace fernhop {
namespace {

TEST_F(RaceServerLink, HostRacesWithInputsAcknowledgedAndRejoinsAfterTheServerRestarts) {
  ClientLog log;
  auto client = make_client(log);
  ASSERT_EQ(client->allocate_and_connect(lobby_id_), Error::ok);
  ASSERT_TRUE(pump_.until([&] { return client->is_ready_for_gameplay(); }))
      << ::testing::PrintToString(log.connection);
  ASSERT_TRUE(
      pump_.until([&] { return saw_event(log, "rabbit_lobby_joined") && !log.snapshots.empty(); }));
  const std::string allocation_id = client->allocation.get_string("allocation_id");

  ASSERT_TRUE(client->send_reliable_event(wire::ClientEvent::set_ready(true).to_dict()));
  pump_.pass_seconds(0.2, 17);
  ASSERT_TRUE(client->send_reliable_event(wire::ClientEvent::start().to_dict()));
  ASSERT_TRUE(pump_.until([&] { return saw_event(log, "rabbit_race_started"); }, 20000, 17))
      << ::testing::PrintToString(log.events);
  const std::string match = client->state_match_id();
  EXPECT_FALSE(match.empty());

  int checked = 0;
  const std::size_t before = log.snapshots.size();
  ASSERT_TRUE(race_until(
      *client, log, [&] { return log.snapshots.size() >= before + 20; }, &checked));
  EXPECT_GE(checked, 15);
  EXPECT_GT(client->input_sequence, 60);
  EXPECT_FALSE(client->input_alignment_pending());
  // It asked for compact state packets, got them, and read every one.
  ASSERT_TRUE(server_->lobbies().find_lobby(lobby_id_));
  EXPECT_TRUE(server_->lobbies().find_lobby(lobby_id_)->members.at(0).reads_compact_state);
  EXPECT_EQ(client->state_packets_without_baseline(), 0);
  // Its inputs told the server which packets it holds, and the server took
  // light packets against those.
  EXPECT_GT(server_->lobbies()
                .find_lobby(lobby_id_)
                ->members.at(0)
                .state_baselines.acknowledgements_taken(),
            5);

  // The race server goes away mid-race and comes back on the same port.
  const std::size_t joined_events = log.events.size();
  server_.reset();
  ASSERT_TRUE(pump_.until([&] { return log.saw("reconnecting"); }, 40000, 50));
  clock_.set_unix_seconds(service().now());
  start_server();
  ASSERT_TRUE(pump_.until([&] { return client->is_ready_for_gameplay(); }, 20000, 50))
      << ::testing::PrintToString(log.connection);
  EXPECT_EQ(client->allocation.get_string("allocation_id"), allocation_id);
  ASSERT_TRUE(pump_.until([&] { return server_->lobbies().find_lobby(lobby_id_) != nullptr; }));
  Dict rejoined;
  ASSERT_TRUE(pump_.until([&] {
    for (std::size_t i = joined_events; i < log.events.size(); ++i)
      if (log.events[i].get_string("type") == "rabbit_lobby_joined") rejoined = log.events[i];
    return !rejoined.empty();
  }));
  EXPECT_EQ(rejoined.get_dict("lobby").get_string("lobby_id"), lobby_id_);
  // The new server's packets are read afresh: nothing of the old
  // connection's baselines is taken for the new one's.
  const std::size_t after_rejoin = log.snapshots.size();
  ASSERT_TRUE(client->send_reliable_event(wire::ClientEvent::request_snapshot().to_dict()));
  ASSERT_TRUE(pump_.until([&] { return log.snapshots.size() > after_rejoin; }));
  EXPECT_EQ(client->state_packets_without_baseline(), 0);
}

}  // namespace
}  // namespace fernhop
