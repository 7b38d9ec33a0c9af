// Remote runners in the race view: rows by the view's clock, their figures,
// and the local figure's look. The blending rules are tested in
// tests/prediction.
#include <gtest/gtest.h>

#include "arena_solo_fixture.h"

namespace fernhop {
namespace {

using arena_test::packet;
using arena_test::runner;

// Sets only what the view tests share; a test about crashes adds its own fields to the returned
// Dict.
Dict remote(std::int64_t id, double y, bool alive = true) {
  Dict r;
  r.set("account_id", id);
  r.set("display_name", "Runner " + std::to_string(id));
  r.set("y", y);
  r.set("alive", alive);
  return r;
}

// Replaces the packet's players list whole, so the local runner is in that list only when a caller
// adds it, as the figures test below does.
Dict with_players(std::int64_t tick, Array players) {
  Dict p = packet(tick, runner(566, true));
  p.set("players", std::move(players));
  return p;
}

// The result points into the caller's vector, which must outlive it and stay unchanged; null means
// no row has that account.
const FernhopRunner* row_of(const std::vector<FernhopRunner>& rows, std::int64_t id) {
  for (const FernhopRunner& row : rows)
    if (row.account_id == id) return &row;
  return nullptr;
}

TEST(ArenaInterpolation, JoinersShowAtOnceAndLeaversVanishAtOnce) {
  ManualClock clock;
  FernhopArena arena(&clock);
  arena.set_account(1);
  arena.set_authoritative(with_players(3, {remote(2, 500), remote(4, 300)}));
  // The packets arrive at 0 and 50 ms and the rows are read at 125 ms, so a target of 25 ms means
  // the view looks 100 ms back, halfway between them.
  clock.advance_ms(50);
  arena.set_authoritative(with_players(6, {remote(2, 520), remote(5, 333)}));
  clock.advance_ms(75);  // target 25 ms: between the two entries
  const std::vector<FernhopRunner> rows = arena.interpolated_remote_players();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(row_of(rows, 4), nullptr) << "left: gone at once";
  ASSERT_NE(row_of(rows, 5), nullptr);
  // Account 5 has no row in the first packet, so there is nothing to blend from and its y is
  // exactly 333.
  EXPECT_DOUBLE_EQ(row_of(rows, 5)->y, 333.0) << "joined: its own y";
  // The figures follow: one node per remote account, none for the local one.
  arena.sync_character_nodes();
  EXPECT_EQ(arena.remote_figures().size(), 2u);
  EXPECT_EQ(arena.remote_figures().count("4"), 0u);
  EXPECT_EQ(arena.remote_figures().count("5"), 1u);
}

TEST(ArenaInterpolation, RemoteFiguresStandBehindAndShowCrashesOnlyWhenFatal) {
  ManualClock clock;
  FernhopArena arena(&clock);
  arena.set_account(1);
  // The last crash and the finish share tick 90, so the crash ended this runner's race. The other
  // runner is just as dead but carries -1 as its crash tick.
  Dict crashed = remote(2, 566, false);
  crashed.set("last_crash_tick", 90);
  crashed.set("finished_tick", 90);
  crashed.set("grounded", true);
  crashed.set("support_y", 610.0);
  Dict quit = remote(3, 566, false);  // out of the race without a collision
  quit.set("last_crash_tick", -1);
  arena.set_authoritative(with_players(100, {crashed, quit, Value(runner(566, true))}));
  const auto& figures = arena.remote_figures();
  ASSERT_EQ(figures.size(), 2u);
  FernhopCharacterNode& fatal = *figures.at("2");
  FernhopCharacterNode& standing = *figures.at("3");
  EXPECT_TRUE(fatal.impact_enabled());
  EXPECT_FALSE(standing.impact_enabled());
  EXPECT_EQ(standing.current_frame(), FernhopCharacterArt::FRAME_IDLE_A);
  // Remote figures stand 22 px to the left of the local one: x is 130 here against 152 for the
  // local figure.
  EXPECT_FLOAT_EQ(standing.destination().x, static_cast<float>(190 - 22 - 38));
  EXPECT_FLOAT_EQ(arena.local_figure().destination().x, static_cast<float>(190 - 38));
}

TEST(ArenaInterpolation, LocalFigureWearsTheSnapshotsSkinUntilAnOverrideIsSet) {
  ManualClock clock;
  FernhopArena arena(&clock);
  arena.set_account(1);
  auto wearing = [&] { return arena.local_figure().skin().as_dict().get_string("breed"); };
  auto send = [&](std::int64_t tick, const char* breed) {
    Dict r = runner(566, true);
    Dict skin;
    skin.set("breed", breed);
    r.set("skin", skin);
    arena.set_authoritative(packet(tick, r));
  };
  arena.tick(1.0 / 60.0);
  EXPECT_EQ(wearing(), "cream") << "the default look before any snapshot";
  send(1, "silver");
  EXPECT_EQ(wearing(), "silver");
  // An unknown breed falls back to the default cream; the silver worn just before must not linger.
  send(2, "no-such-breed");
  EXPECT_EQ(wearing(), "cream") << "cleaned, not worn as sent";
  send(3, "midnight");
  arena.tick(1.0 / 60.0);
  EXPECT_EQ(wearing(), "midnight") << "each snapshot's skin, ticks in between or not";

  // The override comes after three snapshots and is checked again after a fourth, so it has to
  // beat both an earlier and a later skin.
  Dict chosen;
  chosen.set("breed", "dutch");
  arena.set_local_skin(Value(chosen));
  arena.tick(1.0 / 60.0);
  EXPECT_EQ(wearing(), "dutch");
  send(4, "silver");
  EXPECT_EQ(wearing(), "dutch") << "the override wins over later snapshots";
}

}  // namespace
}  // namespace fernhop
