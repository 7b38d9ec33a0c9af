// The room session end to end: players of a kit-based game, each with its own
// loop, create and join rooms on the real local web service and meet on the
// real room relay over ENet on loopback. The host's captured state reaches
// the members, their actions reach the host, and whatever the relay says to
// end a room (an "error", an "ended") closes it with the relay's own text.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/log.h"
#include "online_support/loop_pacer.h"
#include "online_support/loopback_port.h"
#include "rooms/relay/velto_room_server.h"
#include "rooms/room_session_fixture.h"

namespace fernhop::rooms_test {
namespace {

using Room = VeltoRoomSession;

class RoomSessionEndToEnd : public RoomsServiceFixture {
 protected:
  void SetUp() override {
    RoomsServiceFixture::SetUp();
    const service_test::RaceServer server = register_server("kit-relay-1", GAME_KEY);
    ASSERT_GE(server.secret.size(), 48u);
    relay_clock_.set_unix_seconds(service().now());
    const int native_port = free_udp_loopback_port();
    const int web_port = free_loopback_port();
    ASSERT_GT(native_port, 0);
    ASSERT_GT(web_port, 0);
    const std::map<std::string, std::string> env = {
        {"GAME_SERVER_ENVIRONMENT", "live"},
        {"GAME_SERVER_PORT", std::to_string(native_port)},
        {"GAME_SERVER_BIND", "127.0.0.1"},
        {"GAME_SERVER_WEB_PORT", std::to_string(web_port)},
        {"GAME_SERVER_WEBSOCKET_BIND", "127.0.0.1"},
        {"GAME_SERVER_API_BASE_URL", service().base_url()},
        {"GAME_REALTIME_SERVER_AUTH_SECRET", server.secret},
        {"GAME_SERVER_ID", server.id},
        {"GAME_SERVER_REGION", "us-east"},
        {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://127.0.0.1:" + std::to_string(native_port)}};
    VeltoBuildFacts build;
    build.environment = "live";
    build.website_base_url = service().base_url();
    relay_ = std::make_unique<VeltoRoomServer>(
        relay_loop_,
        VeltoRoomSettings::from_project(
            Dict{{"velto/online/game_key", GAME_KEY}, {"velto/online/max_players", 32}}),
        build, [env](std::string_view name) {
          auto it = env.find(std::string(name));
          return it == env.end() ? std::string() : it->second;
        });
    ASSERT_TRUE(relay_->start());
    // Allocations name the relay once the service has its heartbeat.
    ASSERT_TRUE(until([&] { return log_.contains("heartbeat_ok"); }));
  }
  void TearDown() override {
    players_.clear();
    relay_.reset();
    clear_log_secrets();
    RoomsServiceFixture::TearDown();
  }

  RoomPlayer& add_player(const std::string& username, int max_players = 4) {
    const service_test::LinkedAccount account = link_account(username, "Player " + username);
    players_.push_back(std::make_unique<RoomPlayer>(proxy().url(), account.token, max_players));
    tokens_[players_.back().get()] = account.token;
    return *players_.back();
  }
  // Creates a room (by code) and waits until its host is in it on the relay.
  RoomPlayer& host_room(const std::string& username, int max_players = 4) {
    RoomPlayer& host = add_player(username, max_players);
    EXPECT_EQ(host.lobby().create_lobby("code"), Error::ok);
    EXPECT_TRUE(until([&] { return host.room.is_active(); })) << host.all_statuses();
    return host;
  }
  RoomPlayer& join_room(const std::string& username, RoomPlayer& host) {
    RoomPlayer& member = add_player(username);
    EXPECT_EQ(member.lobby().join_lobby(host.lobby().lobby().get_string("room_code")), Error::ok);
    EXPECT_TRUE(until([&] { return member.room.is_active(); })) << member.all_statuses();
    return member;
  }

  // One frame of every loop, all clocks moving together (the relay's only
  // while it runs).
  void frame(std::int64_t ms) {
    if (relay_running_) {
      relay_clock_.advance_ms(ms);
      relay_loop_.run_frame();
    }
    for (auto& p : players_) {
      p->clock.advance_ms(ms);
      p->loop.run_frame();
    }
  }
  bool until(const std::function<bool()>& done, int max_real_ms = 15000, std::int64_t step_ms = 5) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_real_ms);
    for (int i = 0; i < 200000 && !done(); ++i) {
      if (std::chrono::steady_clock::now() > deadline) break;
      pacer_.pace(step_ms * 1000);
      frame(step_ms);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return done();
  }
  void pass_ms(std::int64_t ms, std::int64_t step_ms = 20) {
    for (std::int64_t t = 0; t < ms; t += step_ms) {
      pacer_.pace(step_ms * 1000);
      frame(step_ms);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }
  const std::string& token_of(RoomPlayer& p) { return tokens_[&p]; }

  LogCapture log_;
  ManualClock relay_clock_;
  MainLoop relay_loop_{relay_clock_};
  LoopPacer pacer_;
  std::unique_ptr<VeltoRoomServer> relay_;
  bool relay_running_ = true;
  std::vector<std::unique_ptr<RoomPlayer>> players_;
  std::map<RoomPlayer*, std::string> tokens_;
};

TEST_F(RoomSessionEndToEnd, AHostAndTwoMembersShareStateAndActions) {
  RoomPlayer& host = host_room("hazel");
  EXPECT_EQ(host.started, std::vector<bool>{true});
  EXPECT_TRUE(host.room.is_host());
  EXPECT_TRUE(host.said(Room::JOINED_TEXT));
  EXPECT_FALSE(host.panel_open());

  RoomPlayer& first = join_room("juniper", host);
  EXPECT_EQ(first.started, std::vector<bool>{false});
  EXPECT_FALSE(first.room.is_host());
  EXPECT_NE(first.room.local_player_id(), host.room.local_player_id());

  // The host's state, captured ten times a second, reaches the member.
  host.scene.state_to_send = Dict{{"tick", 1}, {"runners", Array{Dict{{"x", 12.5}}}}};
  ASSERT_TRUE(until([&] { return !first.scene.applied.empty(); }));
  EXPECT_EQ(Value(first.scene.applied.back()), host.scene.state_to_send);
  EXPECT_GT(host.scene.captures, 0);

  // A late joiner starts from the room's latest state.
  host.scene.state_to_send = Dict{{"tick", 2}};
  ASSERT_TRUE(until([&] {
    return !first.scene.applied.empty() && first.scene.applied.back().get_int("tick") == 2;
  }));
  RoomPlayer& second = join_room("sorrel", host);
  ASSERT_TRUE(until([&] { return !second.scene.applied.empty(); }));
  EXPECT_EQ(second.scene.applied.front().get_int("tick"), 2);

  // Every member sees the same roster, in join order, ids as text.
  ASSERT_TRUE(until([&] {
    return host.room.get_players().size() == 3 && first.room.get_players().size() == 3 &&
           second.room.get_players().size() == 3;
  }));
  const Array roster = host.room.get_players();
  EXPECT_EQ(roster[0]["id"].as_string(), host.room.local_player_id());
  EXPECT_EQ(roster[0]["name"].as_string(), "Player hazel");
  EXPECT_EQ(roster[1]["id"].as_string(), first.room.local_player_id());
  EXPECT_EQ(roster[2]["id"].as_string(), second.room.local_player_id());
  EXPECT_EQ(roster[2]["name"].as_string(), "Player sorrel");
  EXPECT_EQ(first.room.get_players(), roster);
  EXPECT_FALSE(host.rosters.empty());

  // The members' actions reach the host with their senders' ids.
  first.room.send_action(Dict{{"jump", true}});
  ASSERT_TRUE(until([&] { return host.scene.actions.size() == 1; }));
  second.room.send_action(Dict{{"wave", 3}});
  ASSERT_TRUE(until([&] { return host.scene.actions.size() == 2; }));
  EXPECT_EQ(host.scene.actions[0].first, (Dict{{"jump", true}}));
  EXPECT_EQ(host.scene.actions[0].second, first.room.local_player_id());
  EXPECT_EQ(host.scene.actions[1].first, (Dict{{"wave", 3}}));
  EXPECT_EQ(host.scene.actions[1].second, second.room.local_player_id());

  // The host's own action goes straight to its scene, before any frame runs:
  // no round trip through the relay.
  host.room.send_action(Dict{{"boost", 2}});
  ASSERT_EQ(host.scene.actions.size(), 3u);
  EXPECT_EQ(host.scene.actions[2].first, (Dict{{"boost", 2}}));
  EXPECT_EQ(host.scene.actions[2].second, host.room.local_player_id());
  pass_ms(300);
  EXPECT_EQ(host.scene.actions.size(), 3u);

  // States go one way, actions the other.
  EXPECT_TRUE(host.scene.applied.empty());
  EXPECT_TRUE(first.scene.actions.empty());
  EXPECT_TRUE(second.scene.actions.empty());
  EXPECT_EQ(first.scene.captures, 0);
}

TEST_F(RoomSessionEndToEnd, ARelayErrorClosesTheRoomWithItsText) {
  RoomPlayer& host = host_room("errhost");
  RoomPlayer& member = join_room("flooder", host);
  // Far more packets in a second than the relay takes from anyone.
  for (int i = 0; i < 120; ++i) member.room.send_action(Dict{{"press", i}});
  const std::string text = "The connection is sending updates too quickly. Please rejoin.";
  ASSERT_TRUE(until([&] { return member.said(text); })) << member.all_statuses();
  EXPECT_FALSE(member.room.is_active());
  EXPECT_FALSE(member.room.has_connection());
  EXPECT_EQ(member.ended, 1);
  EXPECT_TRUE(member.panel_open());
  ASSERT_TRUE(member.settle());
  EXPECT_EQ(member.statuses.back(), text);
  // Its seat and membership are given back; the room itself lives on.
  EXPECT_FALSE(member.lobby().active());
  EXPECT_TRUE(rooms_of(token_of(member)).empty());
  EXPECT_TRUE(host.room.is_active());
  ASSERT_TRUE(until([&] { return host.room.get_players().size() == 1; }));
}

TEST_F(RoomSessionEndToEnd, TheHostLeavingEndsTheRoomForEveryone) {
  RoomPlayer& host = host_room("leaver");
  RoomPlayer& member = join_room("stayer", host);
  host.room.leave_room();
  EXPECT_FALSE(host.room.is_active());
  EXPECT_EQ(host.ended, 1);
  const std::string text = "The host left. Create or join another lobby to keep playing.";
  ASSERT_TRUE(until([&] { return member.said(text); })) << member.all_statuses();
  EXPECT_FALSE(member.room.has_connection());
  EXPECT_EQ(member.ended, 1);
  ASSERT_TRUE(host.settle());
  ASSERT_TRUE(member.settle());
  EXPECT_TRUE(rooms_of(token_of(host)).empty());
  EXPECT_TRUE(rooms_of(token_of(member)).empty());
}

TEST_F(RoomSessionEndToEnd, AFailingHeartbeatClosesTheRoomConnection) {
  RoomPlayer& host = host_room("heartless");
  proxy().set_rule(ROOMS + "heartbeat", {ServiceProxy::Fault::fail_with_status, 500});
  // Pings keep the relay content meanwhile; the heartbeat at 30 s fails.
  ASSERT_TRUE(until([&] { return !host.room.has_connection(); }, 20000, 50)) << host.all_statuses();
  EXPECT_EQ(host.ended, 1);
  ASSERT_TRUE(host.settle());
  EXPECT_EQ(proxy().calls_to(RELEASE).size(), 1u);
  EXPECT_EQ(proxy().calls_to(ROOMS + "leave").size(), 1u);
  EXPECT_TRUE(rooms_of(token_of(host)).empty());
  // The relay hears the connection close, not a time-out later.
  EXPECT_TRUE(until([&] { return relay_->admitted_count() == 0; }, 5000));
}

TEST_F(RoomSessionEndToEnd, ADrainingRelayIsNoticedThenEndsTheRoom) {
  RoomPlayer& host = host_room("drained");
  relay_->begin_drain();
  ASSERT_TRUE(until([&] {
    return host.said("This game is updating. Please finish and rejoin in a moment.");
  })) << host.all_statuses();
  EXPECT_TRUE(host.room.is_active()) << "a notice only informs";
  const std::string text = "This game is updating. Please rejoin in a moment.";
  ASSERT_TRUE(until([&] { return host.said(text); }, 15000, 20)) << host.all_statuses();
  EXPECT_FALSE(host.room.has_connection());
  EXPECT_EQ(host.ended, 1);
}

TEST_F(RoomSessionEndToEnd, ARelayThatFallsSilentIsGivenUpAfter20Seconds) {
  RoomPlayer& host = host_room("forsaken");
  // The relay stops answering (its loop no longer turns); pings go unanswered.
  relay_running_ = false;
  pass_ms(19000, 100);
  EXPECT_TRUE(host.room.is_active()) << host.all_statuses();
  pass_ms(1500, 100);
  EXPECT_TRUE(host.said(Room::NOT_RESPONDING_TEXT)) << host.all_statuses();
  EXPECT_FALSE(host.room.has_connection());
  EXPECT_EQ(host.ended, 1);
  ASSERT_TRUE(host.settle());
  EXPECT_TRUE(rooms_of(token_of(host)).empty());
}

TEST_F(RoomSessionEndToEnd, ARoomOfNinePlayersMeetsOnTheRelay) {
  RoomPlayer& host = host_room("ninehost", 12);
  ASSERT_EQ(proxy().calls_to(ROOMS + "create").back().body.get_int("max_players"), 12);
  std::vector<RoomPlayer*> members;
  for (int i = 1; i <= 8; ++i) members.push_back(&join_room("nine" + std::to_string(i), host));
  ASSERT_TRUE(until([&] {
    for (RoomPlayer* m : members)
      if (m->room.get_players().size() != 9) return false;
    return host.room.get_players().size() == 9;
  }));
  host.scene.state_to_send = Dict{{"round", 9}};
  ASSERT_TRUE(until([&] {
    for (RoomPlayer* m : members)
      if (m->scene.applied.empty() || m->scene.applied.back().get_int("round") != 9) return false;
    return true;
  }));
  members.back()->room.send_action(Dict{{"last", true}});
  ASSERT_TRUE(until([&] { return host.scene.actions.size() == 1; }));
  EXPECT_EQ(host.scene.actions[0].second, members.back()->room.local_player_id());
}

}  // namespace
}  // namespace fernhop::rooms_test
