// The rooms kit's own client against the relay: two games, each with its
// room session on its own loop, find each other through the web service and
// play through a real relay.
#include "rooms/relay_fixture.h"
#include "rooms/room_session_fixture.h"

namespace fernhop::relay_test {
namespace {

using rooms_test::RoomPlayer;

class RelayKitTest : public RelayFixture {
 protected:
  // One frame of the relay and of every game.
  bool pump_all(const std::vector<RoomPlayer*>& games, const std::function<bool()>& done,
                int max_real_ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_real_ms);
    for (int i = 0; i < 500000 && !done(); ++i) {
      if (std::chrono::steady_clock::now() > deadline) break;
      frame(5);
      for (RoomPlayer* game : games) {
        game->clock.advance_ms(5);
        game->loop.run_frame();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return done();
  }
};

TEST_F(RelayKitTest, TwoGamesPlayThroughTheRelay) {
  start_relay();
  const LinkedAccount host_account = link_account("kithost", "Player kithost");
  const LinkedAccount guest_account = link_account("kitguest", "Player kitguest");
  RoomPlayer host(service().base_url(), host_account.token);
  RoomPlayer guest(service().base_url(), guest_account.token);
  const std::vector<RoomPlayer*> games = {&host, &guest};
  std::string code;
  host.lobby().lobby_changed.connect([&](const Dict& lobby) {
    if (code.empty()) code = lobby.get_string("room_code");
  });

  ASSERT_EQ(host.lobby().create_lobby("public"), Error::ok);
  ASSERT_TRUE(pump_all(games, [&] { return host.room.is_active(); })) << host.all_statuses();
  EXPECT_TRUE(host.room.is_host());
  ASSERT_FALSE(code.empty());
  ASSERT_EQ(guest.lobby().join_lobby(code), Error::ok);
  ASSERT_TRUE(pump_all(games, [&] {
    return guest.room.is_active() && host.room.get_players().size() == 2;
  })) << guest.all_statuses();
  EXPECT_FALSE(guest.room.is_host());
  EXPECT_EQ(guest.room.get_players().size(), 2u);
  EXPECT_EQ(relay_->room_count(), 1u);

  // The host's scene state reaches the guest's scene, the guest's action the
  // host's.
  host.scene.state_to_send = Dict{{"level", 3}, {"doors", Array{true, false}}};
  ASSERT_TRUE(pump_all(games, [&] { return !guest.scene.applied.empty(); }));
  EXPECT_EQ(guest.scene.applied.back(), (Dict{{"level", 3}, {"doors", Array{true, false}}}));
  guest.room.send_action(Dict{{"open", 1}});
  ASSERT_TRUE(pump_all(games, [&] {
    for (const auto& [action, player] : host.scene.actions)
      if (player == guest.room.local_player_id()) return true;
    return false;
  }));
  bool seen = false;
  for (const auto& [action, player] : host.scene.actions)
    if (player == guest.room.local_player_id()) seen = action == Dict{{"open", 1}};
  EXPECT_TRUE(seen);

  // The host leaves: the relay ends the room and the guest's game hears it.
  host.room.leave_room();
  ASSERT_TRUE(pump_all(games, [&] { return guest.ended > 0; })) << guest.all_statuses();
  EXPECT_TRUE(pump_all(games, [&] { return relay_->room_count() == 0; }));
}

}  // namespace
}  // namespace fernhop::relay_test
