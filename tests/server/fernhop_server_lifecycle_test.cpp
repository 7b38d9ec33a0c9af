// The race lifecycle on the lobby table: countdown, the packet schedule,
// finishing, members across disconnections, closing and result delivery.
#include <algorithm>
#include <map>

#include "server/fernhop_server_table_fixture.h"
#include "sim/fernhop_course_catalog.h"

namespace fernhop {
namespace {

using Kind = OutgoingMessage::Kind;

std::vector<OutgoingMessage> of_kind(const std::vector<OutgoingMessage>& out, Kind kind) {
  std::vector<OutgoingMessage> picked;
  for (const auto& m : out)
    if (m.kind == kind) picked.push_back(m);
  return picked;
}

TEST_F(LobbyTableTest, StartWaitsForConnectedPlayersAndNamesOnlyThem) {
  join(1, 1, "host");
  join(2, 2, "player");
  join(3, 3, "player");
  join(4, 4, "spectator");
  join(5, 5, "player");
  event(3, Dict{{"type", "rabbit_ready"}});
  table.on_peer_disconnected(enet(5));  // a dropped player is not waited for
  sent();
  event(2, Dict{{"type", "rabbit_start"}});
  event(1, Dict{{"type", "rabbit_start"}});
  auto out = sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].to, enet(2));
  EXPECT_EQ(out[0].payload().get_string("message"), "Only the host can start the race.");
  EXPECT_EQ(out[1].to, enet(1));
  EXPECT_EQ(out[1].payload().get_string("message"), "Waiting for Ready: Runner 2.");
  EXPECT_EQ(lobby().phase, LobbyPhase::lobby);

  event(2, Dict{{"type", "rabbit_ready"}, {"ready", true}});
  event(1, Dict{{"type", "rabbit_start"}});
  EXPECT_EQ(lobby().phase, LobbyPhase::countdown);
  EXPECT_EQ(lobby().round, 1);
  EXPECT_EQ(lobby().match_id.rfind("fhm_lobby-1_", 0), 0u);
}

TEST_F(LobbyTableTest, CountdownAndTrailRaceLengths) {
  struct Case {
    Dict settings;
    int seconds;
  };
  for (const Case& c : std::vector<Case>{{Dict{}, 5},
                                         {Dict{{"countdown_seconds", 1}}, 3},
                                         {Dict{{"countdown_seconds", 60}}, 20},
                                         {Dict{{"countdown_seconds", 7}}, 7}})
    EXPECT_EQ(FernhopLobbyTable::countdown_length_seconds(c.settings), c.seconds);

  FernhopWorld endless;
  endless.configure(1, "classic_race", Dict{});
  EXPECT_EQ(FernhopLobbyTable::race_length_seconds(Dict{}, endless), 300);
  EXPECT_EQ(FernhopLobbyTable::race_length_seconds(Dict{{"race_seconds", 10}}, endless), 45);
  EXPECT_EQ(FernhopLobbyTable::race_length_seconds(Dict{{"race_seconds", 9000}}, endless), 600);

  FernhopWorld trail;
  trail.configure(1, "classic_race", Dict{{"course_mode", "trail"}});
  trail.setup_state().difficulty_definition.set("speed", 255);
  trail.setup_state().course_length = 20000;  // 79 s at 255 px/s, rounded up, plus 30
  EXPECT_EQ(FernhopLobbyTable::race_length_seconds(Dict{{"race_seconds", 45}}, trail), 109);
  trail.setup_state().course_length = 1000;
  EXPECT_EQ(FernhopLobbyTable::race_length_seconds(Dict{}, trail), 45);
}

TEST_F(LobbyTableTest, RaceSendsLightPacketsEveryThirdTickAndFullEveryTwelfth) {
  seat_and_start(2, Dict{{"countdown_seconds", 3}});
  join(9, 9, "spectator");
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::racing));
  // The tick that began the race sent the start event and full packets at 0.
  ASSERT_EQ(lobby().world->state().tick, 0);
  sent();
  for (int t = 1; t <= 12; ++t) {
    tick();
    const auto out = sent();
    SCOPED_TRACE(t);
    std::vector<Kind> kinds_to_2;
    for (const auto& m : out)
      if (m.to == enet(2)) kinds_to_2.push_back(m.kind);
    std::vector<Kind> want;
    if (t % 3 == 0) want.push_back(Kind::light_state);
    if (t % 12 == 0) want.push_back(Kind::full_state);
    EXPECT_EQ(kinds_to_2, want);
    // Every connected member gets the same, spectators included.
    EXPECT_EQ(out.size(), want.size() * 3);
    for (const auto& m : out) {
      EXPECT_EQ(m.payload().get_int("state_sequence"), t);
      EXPECT_EQ(m.payload().get_int("tick"), t);
      EXPECT_EQ(m.payload().get_bool("full_snapshot", true), m.kind == Kind::full_state);
      EXPECT_EQ(m.payload().get_string("phase"), "racing");
      EXPECT_EQ(m.payload().get_int("race_remaining_ms"), (300 * 60 - t) * 1000 / 60);
    }
  }
}

// Countdowns that end together (a room filled every few seconds, countdowns
// of whole seconds) would put every race's full packets on the same ticks.
// Each race begins instead on a tick that few other races share for theirs,
// at most RACE_START_SPREAD_MS after its deadline; a lone race is not held.
TEST_F(LobbyTableTest, RacesEndingTheirCountdownsTogetherSpreadTheirFullPackets) {
  constexpr int LOBBIES = 30;
  constexpr int SLOTS = fernhop_server_limits::FULL_SNAPSHOT_EVERY_TICKS;
  std::map<std::int64_t, int> lobby_of_peer;
  for (int l = 0; l < LOBBIES; ++l) {
    ClaimsRecipe host;
    host.account_id = 100 + l;
    host.host_account_id = host.account_id;
    host.role = "host";
    host.lobby_id = "lobby-" + std::to_string(l);
    host.settings = Dict{{"countdown_seconds", 3}};
    ASSERT_TRUE(join(enet(host.account_id), make_claims(host)).accepted);
    event(host.account_id, Dict{{"type", "rabbit_start"}});
    lobby_of_peer[host.account_id] = l;
  }
  tick();
  const std::int64_t deadline = lobby("lobby-0").phase_deadline_ms;
  for (int l = 0; l < LOBBIES; ++l)
    ASSERT_EQ(lobby("lobby-" + std::to_string(l)).phase_deadline_ms, deadline);
  sent();

  // Tick on through two rounds of the schedule after the last start.
  std::map<int, std::int64_t> began_ms;
  std::vector<int> full_packets_per_tick;
  for (int t = 0; t < 60 * 5; ++t) {
    tick();
    for (int l = 0; l < LOBBIES; ++l)
      if (!began_ms.count(l) && lobby("lobby-" + std::to_string(l)).phase == LobbyPhase::racing)
        began_ms[l] = clock.monotonic_ms();
    int fulls = 0;
    for (const auto& m : sent())
      if (m.kind == Kind::full_state && lobby_of_peer.count(m.to.peer_id)) ++fulls;
    if (began_ms.size() == LOBBIES) full_packets_per_tick.push_back(fulls);
  }
  ASSERT_EQ(began_ms.size(), static_cast<std::size_t>(LOBBIES));
  for (const auto& [l, at] : began_ms) {
    EXPECT_GE(at, deadline) << l;
    EXPECT_LE(at, deadline + FernhopLobbyTable::RACE_START_SPREAD_MS + 17) << l;
  }
  // Thirty races over twelve slots: never more than three on one tick
  // (all thirty did before), and every slot in use.
  ASSERT_GE(full_packets_per_tick.size(), static_cast<std::size_t>(2 * SLOTS));
  const int busiest = *std::max_element(full_packets_per_tick.begin(), full_packets_per_tick.end());
  EXPECT_LE(busiest, (LOBBIES + SLOTS - 1) / SLOTS);
  int total = 0;
  for (int i = 0; i < SLOTS; ++i)
    total += full_packets_per_tick[full_packets_per_tick.size() - 1 - i];
  EXPECT_EQ(total, LOBBIES);
  const int quiet_ticks = static_cast<int>(
      std::count(full_packets_per_tick.end() - SLOTS, full_packets_per_tick.end(), 0));
  EXPECT_EQ(quiet_ticks, 0);
}

TEST_F(LobbyTableTest, RaceCutOffByTheTimerReportsTimerAndQueuesTheResult) {
  seat_and_start(3, Dict{{"race_seconds", 45}, {"countdown_seconds", 3}});
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::racing));
  // A runner who drops stays in the world unfinished, so the race runs to
  // its deadline.
  table.on_peer_disconnected(enet(3));
  sent();
  const std::int64_t before_ms = clock.unix_seconds();
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::results, 45 * 60 + 10));
  const FernhopLobby& l = lobby();
  EXPECT_EQ(l.world->state().tick, 45 * 60);
  const Dict& body = l.pending_result;
  EXPECT_EQ(body.get_string("reason"), "timer");
  EXPECT_EQ(body.get_string("match_id"), l.match_id);
  EXPECT_EQ(body.get_int("duration_ms"), 45000);
  EXPECT_EQ(body.get_int("rounds_played"), 1);
  EXPECT_GE(body.get_int("server_time_unix"), before_ms);
  EXPECT_EQ(body.get_dict("diagnostics").get_int("state_sequence"), 45 * 60);
  EXPECT_EQ(body.get_array("players").size(), 3u);
  EXPECT_TRUE(std::none_of(l.members.begin(), l.members.end(),
                           [](const FernhopMember& m) { return m.ready; }));
  const auto out = sent();
  const auto types = event_types(out, enet(1));
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), "rabbit_results");
  // The results event, then a full packet carrying the standings.
  const auto fulls = of_kind(out, Kind::full_state);
  ASSERT_FALSE(fulls.empty());
  EXPECT_EQ(fulls.back().payload().get_string("phase"), "results");
  EXPECT_TRUE(fulls.back().payload().has("standings"));
  EXPECT_EQ(fulls.back().payload().get_int("race_remaining_ms", -1), 0);
  // The world's own clock stamps the packets.
  EXPECT_EQ(fulls.back().payload().get_int("server_time_ms"), clock.monotonic_ms());
}

TEST_F(LobbyTableTest, HostDroppingInCountdownPausesIt) {
  seat_and_start(2);
  ASSERT_EQ(lobby().phase, LobbyPhase::countdown);
  sent();
  table.on_peer_disconnected(enet(1));
  const auto out = sent();
  EXPECT_EQ(
      event_types(out, enet(2)),
      (std::vector<std::string>{"rabbit_host_reconnecting", "rabbit_error", "rabbit_lobby_state"}));
  EXPECT_EQ(out[0].payload().get_int("remaining_ms"), 300000);
  EXPECT_EQ(out[1].payload().get_string("message"),
            "Countdown paused because a runner disconnected. Start again when everyone is ready.");
  EXPECT_EQ(out[2].payload().get_dict("lobby").get_string("phase"), "lobby");
  EXPECT_EQ(lobby().phase, LobbyPhase::lobby);
  EXPECT_EQ(lobby().phase_deadline_ms, 0);
}

TEST_F(LobbyTableTest, HostGoneForFiveMinutesDuringARaceClosesTheRoom) {
  seat_and_start(3, Dict{{"race_seconds", 600}, {"countdown_seconds", 3}});
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::racing));
  table.on_peer_disconnected(enet(1));
  sent();
  const std::int64_t dropped_at = clock.monotonic_ms();
  jump_ms(300000 - 20);
  EXPECT_EQ(lobby().phase, LobbyPhase::racing);
  sent();
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::closed, 10));
  EXPECT_GE(clock.monotonic_ms() - dropped_at, 300000);
  const auto out = sent();
  EXPECT_EQ(event_types(out, enet(2)).back(), "rabbit_room_closed");
  const auto types = event_types(out, enet(2));
  auto results = std::find(types.begin(), types.end(), "rabbit_results");
  ASSERT_NE(results, types.end());
  EXPECT_LT(results - types.begin(), static_cast<long>(types.size()) - 1);
  // Delivery starts in the same tick.
  auto posts = of_kind(out, Kind::post_result);
  ASSERT_EQ(posts.size(), 1u);
  std::vector<OutgoingMessage> drops = of_kind(out, Kind::drop);
  ASSERT_EQ(drops.size(), 2u);
  for (const auto& d : drops) {
    EXPECT_EQ(d.reason, "room_closed");
    EXPECT_EQ(d.delay_ms, 200);
    EXPECT_TRUE(d.notify);
  }
  const FernhopLobby& l = lobby();
  EXPECT_EQ(l.pending_result.get_string("reason"), "host_disconnected");

  // The result is still delivered; after that the lobby is forgotten but its
  // id still refuses admissions.
  ASSERT_NE(table.find_lobby("lobby-1"), nullptr);
  table.on_result_answer(posts[0].lobby_id, posts[0].match_id, true);
  tick();
  EXPECT_EQ(table.find_lobby("lobby-1"), nullptr);
  EXPECT_TRUE(table.is_closed_lobby("lobby-1"));
  EXPECT_EQ(join(20, 1, "host").reason, "room_closed");
  // Late traffic of its old peers finds nothing.
  table.on_reliable_event(enet(2), Dict{{"type", "rabbit_ready"}});
  table.on_peer_disconnected(enet(2));
  EXPECT_TRUE(sent().empty());
}

TEST_F(LobbyTableTest, ResultIsPostedOneAtATimeUntilAccepted) {
  seat_and_start(2, Dict{{"race_seconds", 45}, {"countdown_seconds", 3}});
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::results, 60 * 60));
  int posts = 0;
  std::string match;
  // The web service refuses for a minute; answers take a second to come.
  const std::int64_t refuse_until = clock.monotonic_ms() + 60000;
  std::int64_t answer_at = -1;
  std::int64_t last_answer_ms = 0;
  for (int t = 0; t < 60 * 90 && !lobby().result_reported; ++t) {
    tick();
    for (const auto& m : of_kind(sent(), Kind::post_result)) {
      ++posts;
      EXPECT_EQ(answer_at, -1) << "a second post while one is in flight";
      if (last_answer_ms > 0) EXPECT_GE(clock.monotonic_ms() - last_answer_ms, 5000);
      match = m.match_id;
      EXPECT_EQ(m.payload().get_string("match_id"), match);
      answer_at = clock.monotonic_ms() + 1000;
    }
    if (answer_at >= 0 && clock.monotonic_ms() >= answer_at) {
      answer_at = -1;
      last_answer_ms = clock.monotonic_ms();
      table.on_result_answer("lobby-1", match, clock.monotonic_ms() >= refuse_until);
    }
    if (t == 60 * 10) {
      // Meanwhile the host can neither start nor reopen.
      event(1, Dict{{"type", "rabbit_start"}});
      event(1, Dict{{"type", "rabbit_return_lobby"}});
      const auto out = sent();
      const auto errors = of_kind(out, Kind::event);
      ASSERT_EQ(errors.size(), 2u);
      EXPECT_EQ(errors[0].payload().get_string("message"),
                "Saving the last race. Try Start again in a moment.");
      EXPECT_EQ(errors[1].payload().get_string("message"),
                "Saving the last race. Your results will stay here until they are saved.");
    }
  }
  ASSERT_TRUE(lobby().result_reported);
  // One post per 6 s (5 s after each 1 s answer) over the refusing minute.
  EXPECT_GE(posts, 10);
  EXPECT_LE(posts, 12);
  ticks(60 * 20);
  EXPECT_TRUE(of_kind(sent(), Kind::post_result).empty()) << "delivered exactly once";
}

TEST_F(LobbyTableTest, ResultAnswerForAnotherMatchChangesNothing) {
  seat_and_start(2, Dict{{"race_seconds", 45}, {"countdown_seconds", 3}});
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::results, 60 * 60));
  tick();
  auto posts = of_kind(sent(), Kind::post_result);
  ASSERT_EQ(posts.size(), 1u);
  table.on_result_answer("lobby-1", "fhm_lobby-1_1", true);
  table.on_result_answer("lobby-9", posts[0].match_id, true);
  EXPECT_FALSE(lobby().result_reported);
  EXPECT_FALSE(lobby().pending_result.empty());
  table.on_result_answer("lobby-1", posts[0].match_id, true);
  EXPECT_TRUE(lobby().result_reported);
  EXPECT_TRUE(lobby().pending_result.empty());
}

TEST_F(LobbyTableTest, NextRaceStartsItsCountAtTheCountdown) {
  // A runner that reconnects during the second countdown must accept the
  // second race's packets: the count restarts with the new match id.
  seat_and_start(3, Dict{{"race_seconds", 45}, {"countdown_seconds", 3}});
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::racing));
  table.on_peer_disconnected(enet(3));  // keeps the race to its deadline
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::results, 60 * 60));
  tick();
  for (const auto& p : of_kind(sent(), Kind::post_result))
    table.on_result_answer(p.lobby_id, p.match_id, true);
  const std::string first_match = lobby().match_id;
  EXPECT_EQ(lobby().state_sequence, 45 * 60);
  event(2, Dict{{"type", "rabbit_ready"}});
  event(1, Dict{{"type", "rabbit_start"}});
  ASSERT_EQ(lobby().phase, LobbyPhase::countdown);
  EXPECT_NE(lobby().match_id, first_match);
  table.on_peer_disconnected(enet(2));
  // Countdown paused by the drop; the runner returns and the host restarts.
  join(12, 2, "player");
  event(12, Dict{{"type", "rabbit_ready"}});
  event(1, Dict{{"type", "rabbit_start"}});
  sent();
  event(12, Dict{{"type", "rabbit_request_snapshot"}});
  const auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payload().get_string("match_id"), lobby().match_id);
  EXPECT_EQ(out[0].payload().get_int("state_sequence"), 0);
  EXPECT_GT(out[0].payload().get_int("countdown_remaining_ms"), 0);
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::racing));
  ticks(3);
  for (const auto& m : sent())
    if (m.to == enet(12) && m.kind == Kind::light_state)
      EXPECT_EQ(m.payload().get_int("state_sequence"), 3);
}

TEST_F(LobbyTableTest, DisconnectedMembersExpireByPhase) {
  join(1, 1, "host", Dict{{"race_seconds", 45}});
  join(2, 2, "player");
  join(3, 3, "spectator");
  table.on_peer_disconnected(enet(2));
  table.on_peer_disconnected(enet(3));
  table.on_peer_disconnected(enet(1));
  jump_ms(299000);
  EXPECT_EQ(lobby().members.size(), 3u);
  // Host holds its seat (and the lobby closes with it); the others go.
  join(4, 1, "host");
  jump_ms(2000);
  ASSERT_EQ(lobby().members.size(), 1u);
  EXPECT_EQ(lobby().members[0].account_id, 1);

  // During a race an expired runner becomes a spectator; after it, it goes.
  join(5, 5, "player");
  join(6, 6, "player");
  event(5, Dict{{"type", "rabbit_ready"}});
  event(6, Dict{{"type", "rabbit_ready"}});
  event(4, Dict{{"type", "rabbit_start"}});
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::racing));
  table.on_peer_disconnected(enet(6));
  jump_ms(301000);
  ASSERT_NE(lobby().find_member(6), nullptr);
  EXPECT_EQ(lobby().find_member(6)->role, "spectator");
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::results, 60 * 301));
  tick();
  EXPECT_EQ(lobby().find_member(6), nullptr);
  EXPECT_NE(lobby().find_member(5), nullptr);
}

TEST_F(LobbyTableTest, EventSpamIsMergedAndRateLimited) {
  join(1, 1, "host");
  join(2, 2, "player");
  sent();
  for (int i = 0; i < 50; ++i) {
    event(2, Dict{{"type", "rabbit_cosmetics"}, {"skin", Dict{{"palette", i % 12}}}});
    event(2, Dict{{"type", "rabbit_ready"}, {"ready", i % 2 == 0}});
    event(2, Dict{{"type", "rabbit_request_snapshot"}});
  }
  auto out = sent();
  // One full packet answers the burst; no lobby state yet.
  EXPECT_EQ(of_kind(out, Kind::full_state).size(), 1u);
  EXPECT_TRUE(of_kind(out, Kind::event).empty());
  tick();
  out = sent();
  // The tick sends one lobby state per member, with the last values.
  ASSERT_EQ(out.size(), 2u);
  for (const auto& m : out) {
    EXPECT_EQ(m.payload().get_string("type"), "rabbit_lobby_state");
    const Dict& member = m.payload().get_dict("lobby").get_array("members")[1].as_dict();
    EXPECT_EQ(member.get_dict("skin").get_int("palette"), 49 % 12);
    EXPECT_FALSE(member.get_bool("ready", true));
  }
  clock.advance_ms(250);
  event(2, Dict{{"type", "rabbit_request_snapshot"}});
  EXPECT_EQ(of_kind(sent(), Kind::full_state).size(), 1u);
}

TEST_F(LobbyTableTest, InputsCountOnlyFromRunnersDuringTheRace) {
  seat_and_start(2, Dict{{"countdown_seconds", 3}});
  join(9, 9, "spectator");
  const Dict jump{{"sequence", 1}, {"tick", 1}, {"input", Dict{{"jump_pressed", true}}}};
  table.on_input(enet(2), jump);  // countdown: dropped
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::racing));
  EXPECT_EQ(lobby().world->find_player(2)->last_input_sequence, -1);
  table.on_input(enet(9), jump);
  EXPECT_EQ(lobby().world->find_player(9), nullptr);
  // A runner's inputs wait for their ticks (fernhop_server_input_intake_test).
  for (std::int64_t s = 1; s <= static_cast<std::int64_t>(fernhop_server_limits::INPUT_START_DEPTH);
       ++s)
    table.on_input(enet(2), Dict{{"sequence", s}, {"tick", s}, {"input", jump.get_dict("input")}});
  tick();
  EXPECT_EQ(lobby().world->find_player(2)->last_input_sequence, 1);
  table.on_input(enet(77), Dict{{"sequence", 2}});  // a peer outside any lobby
}

TEST_F(LobbyTableTest, HostReopensTheLobbyAfterTheResultIsSaved) {
  seat_and_start(2, Dict{{"race_seconds", 45}, {"countdown_seconds", 3}});
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::results, 60 * 60));
  tick();
  for (const auto& p : of_kind(sent(), Kind::post_result))
    table.on_result_answer(p.lobby_id, p.match_id, true);
  event(2, Dict{{"type", "rabbit_return_lobby"}});  // not the host
  EXPECT_EQ(lobby().phase, LobbyPhase::results);
  event(1, Dict{{"type", "rabbit_return_lobby"}});
  EXPECT_EQ(lobby().phase, LobbyPhase::lobby);
  EXPECT_EQ(lobby().world, nullptr);
  EXPECT_EQ(lobby().match_id, "");
  EXPECT_FALSE(lobby().result_reported);
  const auto out = sent();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().payload().get_string("type"), "rabbit_lobby_state");
}

}  // namespace
}  // namespace fernhop
