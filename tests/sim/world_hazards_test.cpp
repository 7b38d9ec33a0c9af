// Hazards, pickups and crashes: the inset hit test with its three-tick
// confirmation, the swept pickup body and reach bonus, carrot scoring, hearts,
// team lives, life items and the grace after a crash.
#include <gtest/gtest.h>

#include "sim/fernhop_world.h"
#include "world_fixture.h"

namespace fernhop {
namespace {

using world_test::clear_course;
using world_test::hazard_at_screen;

// A trail world (two hearts each) with nothing on the course.
FernhopWorld empty_trail_world(const char* mode = "classic_race", int lives = 3) {
  FernhopWorld w;
  Dict s = world_test::trail_settings("meadow", "standard");
  s.set("shared_lives", lives);
  w.configure(11, mode, s);
  clear_course(w);
  return w;
}

// A long row of rocks from the given screen x: a runner on the ground stays in
// contact with one of them (the inset hit rectangle shrinks with width, so one
// long obstacle would not do).
void add_rock_row(FernhopWorld& w, double screen_x, int count = 150) {
  for (int i = 0; i < count; ++i)
    w.setup_state().obstacles.push_back(
        hazard_at_screen(w, "course_" + std::to_string(i), screen_x + 60.0 * i));
}

TEST(WorldHazardRect, InsetsByObstacleShape) {
  struct Case {
    const char* type;
    bool fly;
    ItemKind kind;
    double w, h;
    double side, top, bottom;
  };
  const Case cases[] = {
      {"owl", true, ItemKind::hazard, 58, 38, 10.44, 6.84, 5.32},
      {"rock", false, ItemKind::hazard, 50, 38, 7.0, 4.56, 2.28},
      {"pebble", false, ItemKind::hazard, 20, 20, 5.0, 3.0, 2.0},
      {"cactus", false, ItemKind::hazard, 48, 82, 9.6, 9.84, 4.92},
      {"sign", true, ItemKind::hazard, 20, 76, 7.0, 9.12, 4.56},  // thin art wins over flying
  };
  for (const Case& c : cases) {
    WorldObstacle o;
    o.type = c.type;
    o.fly = c.fly;
    o.kind = c.kind;
    o.w = c.w;
    o.h = c.h;
    o.world_x = 1000.0;
    o.y = 500.0;
    WorldRect r = FernhopWorld::hazard_collision_rect(o, 900.0);
    EXPECT_NEAR(r.x, 290.0 + c.side, 1e-9) << c.type;
    EXPECT_NEAR(r.y, 500.0 + c.top, 1e-9) << c.type;
    EXPECT_NEAR(r.w, c.w - 2 * c.side, 1e-9) << c.type;
    EXPECT_NEAR(r.h, c.h - c.top - c.bottom, 1e-9) << c.type;
  }
  WorldObstacle puddle;
  puddle.kind = ItemKind::scenery;
  EXPECT_TRUE(FernhopWorld::hazard_collision_rect(puddle, 0.0).empty());
}

TEST(WorldHazardContact, ThreeTicksInARowConfirmACrash) {
  struct Case {
    const char* pattern;  // '1' contact this tick, '0' none
    bool crashes;
  };
  const Case cases[] = {{"111", true}, {"11011", false}, {"110111", true}, {"1010101", false}};
  for (const Case& c : cases) {
    FernhopWorld w = empty_trail_world();
    w.add_player(1, "A", "player");
    FernhopRunner& r = w.setup_state().players[0];
    for (const char* p = c.pattern; *p != '\0'; ++p) {
      w.setup_state().obstacles.clear();
      if (*p == '1') w.setup_state().obstacles.push_back(hazard_at_screen(w, "course_5", 190.0));
      w._check_hazards(r);
    }
    EXPECT_EQ(r.hits == 1, c.crashes) << c.pattern;
    if (c.crashes) {
      EXPECT_EQ(r.last_crash_reason, "rock");
      EXPECT_EQ(r.last_crash_obstacle_id, "course_5");
      EXPECT_TRUE(r.hazard_contacts.empty());
    }
  }
}

// An obstacle without an id is counted under its type and the whole part of
// its world x, and that key is what the crash records.
TEST(WorldHazardContact, ObstaclesWithoutAnIdAreKeyedByTypeAndPlace) {
  struct Case {
    const char* type;
    const char* key;
    const char* reason;
  };
  const Case cases[] = {{"hedge", "hedge_1234", "hedge"}, {"", "hazard_1234", "hazard"}};
  for (const Case& c : cases) {
    FernhopWorld w = empty_trail_world();
    w.add_player(1, "A", "player");
    WorldObstacle o = hazard_at_screen(w, "", 190.0);
    o.type = c.type;
    o.world_x = o.motion_base_x = 1234.75;
    w.setup_state().world_distance = 1234.75;  // keeps it at screen x 190
    w.setup_state().obstacles.push_back(o);
    for (int i = 0; i < 2; ++i) w._check_hazards(w.setup_state().players[0]);
    ASSERT_EQ(w.state().players[0].hazard_contacts.size(), 1u) << c.key;
    EXPECT_EQ(w.state().players[0].hazard_contacts[0].key, c.key);
    w._check_hazards(w.setup_state().players[0]);
    EXPECT_EQ(w.state().players[0].hits, 1) << c.key;
    EXPECT_EQ(w.state().players[0].last_crash_obstacle_id, c.key);
    EXPECT_EQ(w.state().players[0].last_crash_reason, c.reason);
  }
}

TEST(WorldHazardContact, OverlapMustReachEightUnitsEachWay) {
  struct Case {
    const char* name;
    double screen_x;
    double top;
    bool contact;
  };
  // Hit box spans x 197..231 and y 573..605 for a runner on the ground. The
  // 50 by 20 test block is inset 7 at the sides and 3 at the top.
  const Case cases[] = {
      {"x overlap 8.0", 216.0, 580.0, true},
      {"x overlap 7.9", 216.1, 580.0, false},
      {"y overlap 8.0", 200.0, 594.0, true},
      {"y overlap 7.9", 200.0, 594.1, false},
  };
  for (const Case& c : cases) {
    FernhopWorld w = empty_trail_world();
    w.add_player(1, "A", "player");
    w.setup_state().obstacles.push_back(
        hazard_at_screen(w, "block", c.screen_x, 50.0, 20.0, c.top));
    w._check_hazards(w.setup_state().players[0]);
    EXPECT_EQ(w.state().players[0].hazard_contacts.size() == 1, c.contact) << c.name;
  }
}

TEST(WorldHazardContact, TerrainKindsNeverCrashByContact) {
  for (ItemKind kind : {ItemKind::gap, ItemKind::hill, ItemKind::platform, ItemKind::scenery}) {
    FernhopWorld w = empty_trail_world();
    w.add_player(1, "A", "player");
    WorldObstacle o = hazard_at_screen(w, "terrain", 180.0, 120.0, 60.0);
    o.kind = kind;
    w.setup_state().obstacles.push_back(o);
    for (int i = 0; i < 6; ++i) w._check_hazards(w.setup_state().players[0]);
    EXPECT_EQ(w.state().players[0].hits, 0) << item_kind_name(kind);
    EXPECT_TRUE(w.state().players[0].hazard_contacts.empty()) << item_kind_name(kind);
  }
}

// Steps a world with a long hazard under the runner, so contact never lapses.
TEST(WorldCrash, HeartsGraceAndCrashingOut) {
  FernhopWorld w = empty_trail_world();
  w.add_player(1, "A", "player");
  add_rock_row(w, 190.0);
  w.setup_state().obstacles[0].type = "hedge";
  for (int i = 0; i < 3; ++i) w.step();
  const FernhopRunner& r = w.state().players[0];
  ASSERT_EQ(r.hits, 1);
  EXPECT_EQ(r.hearts, 1);
  EXPECT_TRUE(r.alive);
  EXPECT_EQ(r.last_crash_tick, 3);
  EXPECT_EQ(r.last_crash_reason, "hedge");
  EXPECT_EQ(r.invulnerable_until_tick, 3 + 87);
  EXPECT_DOUBLE_EQ(r.vy, FernhopWorld::JUMP_LAUNCH_VELOCITY);
  EXPECT_DOUBLE_EQ(r.y, 566.0);
  // The grace: contacts stay empty and nothing crashes until tick 90.
  while (w.state().tick < 89) {
    w.step();
    ASSERT_EQ(r.hits, 1) << "tick " << w.state().tick;
    ASSERT_TRUE(r.hazard_contacts.empty());
  }
  for (int i = 0; i < 10 && r.alive; ++i) w.step();
  EXPECT_EQ(r.hits, 2);
  EXPECT_FALSE(r.alive);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.finished_tick, r.last_crash_tick);
  EXPECT_GE(r.last_crash_tick, 90 + 2);
  EXPECT_TRUE(w.state().race_finished);
}

TEST(WorldCrash, FallingThroughAGapCrashesWithItsId) {
  FernhopWorld w = empty_trail_world();
  w.add_player(1, "A", "player");
  WorldObstacle pit = hazard_at_screen(w, "course_9", 200.0, 900.0, 110.0, 610.0);
  pit.kind = ItemKind::gap;
  pit.type = "gap";
  w.setup_state().obstacles.push_back(pit);
  for (int i = 0; i < 60 && w.state().players[0].hits == 0; ++i) w.step();
  const FernhopRunner& r = w.state().players[0];
  EXPECT_EQ(r.hits, 1);
  EXPECT_EQ(r.last_crash_reason, "gap");
  EXPECT_EQ(r.last_crash_obstacle_id, "course_9");
  EXPECT_TRUE(r.fall_gap_id.empty());  // bounced back up

  // A fall during the grace after another crash crashes nothing and leaves
  // the record of that crash as it was; once the grace ends the fall counts.
  FernhopWorld graced = empty_trail_world();
  graced.add_player(1, "A", "player");
  FernhopRunner& g = graced.setup_state().players[0];
  g.invulnerable_until_tick = 40;
  g.last_crash_obstacle_id = "course_1";
  g.last_crash_reason = "rock";
  graced.setup_state().obstacles.push_back(pit);
  graced.setup_state().obstacles.back().world_x =
      graced.setup_state().obstacles.back().motion_base_x = 10.0;
  while (graced.state().tick < 39) {
    graced.step();
    ASSERT_EQ(g.hits, 0);
  }
  EXPECT_GT(g.y + 44.0, 700.0);
  EXPECT_EQ(g.last_crash_obstacle_id, "course_1");
  graced.step();
  EXPECT_EQ(g.hits, 1);
  EXPECT_EQ(g.last_crash_obstacle_id, "course_9");
  EXPECT_EQ(g.last_crash_reason, "gap");
}

TEST(WorldCrash, CoopTeamLives) {
  // Two lives: a crash costs one and the runner recovers.
  FernhopWorld two = empty_trail_world("friend_zone", 2);
  two.add_player(1, "A", "host");
  two.add_player(2, "B", "player");
  two.setup_state().players[1].invulnerable_until_tick = 1000;
  add_rock_row(two, 190.0);
  for (int i = 0; i < 3; ++i) two.step();
  EXPECT_EQ(two.state().shared_lives, 1);
  EXPECT_TRUE(two.state().players[0].alive);
  EXPECT_EQ(two.state().players[0].hearts, 2);  // hearts are not used in co-op
  EXPECT_FALSE(two.state().race_finished);

  // One life: the crash of any runner ends the race for all in that tick.
  FernhopWorld one = empty_trail_world("friend_zone", 1);
  one.add_player(1, "A", "host");
  one.add_player(2, "B", "player");
  one.setup_state().players[1].invulnerable_until_tick = 1000;
  add_rock_row(one, 190.0);
  for (int i = 0; i < 3; ++i) one.step();
  EXPECT_EQ(one.state().shared_lives, 0);
  for (const FernhopRunner& r : one.state().players) {
    EXPECT_FALSE(r.alive);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.finished_tick, 3);
  }
  EXPECT_TRUE(one.state().race_finished);
  EXPECT_EQ(one.state().players[1].hits, 0);
}

TEST(WorldPickups, CarrotsAndGoldenCarrotsScore) {
  FernhopWorld w = empty_trail_world();
  w.add_player(1, "A", "player");
  w.add_player(2, "B", "player");
  const double at = w.state().world_distance + 40.0;
  w._add_carrot("plain", at, 560.0, 1);
  w._add_carrot("gold", at + 10.0, 540.0, 3);
  w.step();
  for (const FernhopRunner& r : w.state().players) {
    EXPECT_EQ(r.carrots, 4);
    EXPECT_EQ(r.golden_carrots, 1);
    EXPECT_EQ(r.pickup_score, 28 + 84);
  }
  // Both runners took both carrots, each once.
  for (const WorldCarrot& c : w.state().carrots) {
    EXPECT_EQ(c.taken_by, (std::vector<std::int64_t>{1, 2})) << c.id;
    EXPECT_TRUE(c.has_taken_tick);
    EXPECT_EQ(c.taken_tick, 1);
  }
  for (int i = 0; i < 5; ++i) w.step();
  EXPECT_EQ(w.state().players[0].carrots, 4);
  EXPECT_GT(w.state().players[0].score, 112.0);  // pickups plus distance
  EXPECT_LT(w.state().players[0].score, 112.0 + 6 * 0.085 * 306.0 / 60.0 + 1e-9);
}

TEST(WorldPickups, ReachBonusAndSweptBody) {
  struct Case {
    const char* name;
    double item_x;  // screen x of a 24 by 30 item
    double item_y;
    double collection;
    double vy;
    bool picked;
  };
  // Body of a runner at y 566: x 176..275, y 537..614. The item box is 52 by
  // 64 around the item's centre, widened right by the scroll of one tick.
  const Case cases[] = {
      {"right edge, no bonus", 294.0, 560.0, 0.0, 0.0, false},
      {"right edge, full reach", 294.0, 560.0, 0.15, 0.0, true},
      {"reach is capped", 300.0, 560.0, 0.5, 0.0, false},
      {"above, no bonus", 200.0, 488.0, 0.0, 0.0, false},
      {"above, full reach", 200.0, 488.0, 0.15, 0.0, true},
      {"below, standing", 200.0, 637.0, 0.0, 0.0, false},
      {"below, rising fast", 200.0, 637.0, 0.0, -600.0, true},
  };
  for (const Case& c : cases) {
    FernhopWorld w = empty_trail_world();
    w.setup_state().speed = 0.0;
    FernhopRunner r;
    r.bonuses.collection = c.collection;
    r.vy = c.vy;
    EXPECT_EQ(w._pickup_overlaps_player(r, c.item_x, c.item_y, 24.0, 30.0), c.picked) << c.name;
  }
  // The scroll widens the item box to the right: an item just left of the body
  // is still taken while the course moves.
  FernhopWorld w = empty_trail_world();
  FernhopRunner r;
  w.setup_state().speed = 0.0;
  EXPECT_FALSE(w._pickup_overlaps_player(r, 176.0 - 26.0 - 12.0 - 4.0, 560.0, 24.0, 30.0));
  w.setup_state().speed = 300.0;
  EXPECT_TRUE(w._pickup_overlaps_player(r, 176.0 - 26.0 - 12.0 - 4.0, 560.0, 24.0, 30.0));
}

// The cheap test along the course only turns away items the exact test
// refuses too: for every reach, item width, scroll speed and vertical speed,
// the band of positions where an item overlaps ends well inside the band the
// cheap test lets through, on both sides.
TEST(WorldPickups, TheTestAlongTheCourseNeverDecidesAnOverlap) {
  for (double reach : {0.0, 0.05, 0.15, 0.4}) {
    for (double item_w : {0.0, 24.0, 60.0, 140.0}) {
      for (double speed : {0.0, 255.0, 900.0}) {
        for (double vy : {-900.0, 0.0, 700.0}) {
          FernhopRunner r;
          r.y = 500.0;
          r.vy = vy;
          r.bonuses.collection = reach;
          const double item_y = r.y + 20.0;  // level with the body
          double first = 0, last = 0;
          bool seen = false;
          for (double x = -600.0; x <= 600.0; x += 0.25) {
            if (!FernhopWorld::pickup_overlaps(r, x, item_y, item_w, 30.0, speed)) continue;
            if (!seen) first = x;
            seen = true;
            last = x;
          }
          SCOPED_TRACE(testing::Message() << "reach " << reach << " w " << item_w << " speed "
                                          << speed << " vy " << vy);
          ASSERT_TRUE(seen);
          EXPECT_TRUE(FernhopWorld::pickup_may_overlap(first - 8.0, item_w, speed));
          EXPECT_TRUE(FernhopWorld::pickup_may_overlap(last + 8.0, item_w, speed));
          EXPECT_FALSE(FernhopWorld::pickup_may_overlap(-2000.0, item_w, speed));
          EXPECT_FALSE(FernhopWorld::pickup_may_overlap(2000.0, item_w, speed));
        }
      }
    }
  }
}

TEST(WorldPickups, LifeItemsServeTheWholeTeamOnce) {
  FernhopWorld w = empty_trail_world("friend_zone", 99);
  w.add_player(1, "A", "host");
  w.add_player(2, "B", "player");
  WorldLifeItem item;
  item.id = "l_1";
  item.world_x = w.state().world_distance + 40.0;
  item.y = 540.0;
  w.setup_state().life_items.push_back(item);
  w.step();
  EXPECT_EQ(w.state().shared_lives, 99);  // capped, but still taken
  EXPECT_EQ(w.state().players[0].lives_collected, 1);
  EXPECT_EQ(w.state().players[1].lives_collected, 0);
  EXPECT_TRUE(w.state().life_items.empty());  // a taken item is cleaned up

  FernhopWorld low = empty_trail_world("friend_zone", 2);
  low.add_player(1, "A", "host");
  item.world_x = low.state().world_distance + 40.0;
  low.setup_state().life_items.push_back(item);
  low.step();
  EXPECT_EQ(low.state().shared_lives, 3);

  // Classic races ignore life items.
  FernhopWorld classic = empty_trail_world();
  classic.add_player(1, "A", "host");
  item.world_x = classic.state().world_distance + 40.0;
  classic.setup_state().life_items.push_back(item);
  classic.step();
  EXPECT_EQ(classic.state().players[0].lives_collected, 0);
  EXPECT_FALSE(classic.state().life_items.front().taken);
}

TEST(WorldPickups, LifeItemsSpawnOnTheTimer) {
  FernhopWorld w = empty_trail_world("friend_zone", 3);
  w.add_player(1, "A", "host");
  w.setup_state().players[0].invulnerable_until_tick = 100000;
  for (int i = 0; i < 339; ++i) w.step();
  EXPECT_TRUE(w.state().life_items.empty());
  w.step();
  ASSERT_EQ(w.state().life_items.size(), 1u);
  const WorldLifeItem& item = w.state().life_items[0];
  EXPECT_EQ(item.id, "l_340");
  EXPECT_DOUBLE_EQ(item.world_x, w.state().world_distance + 1120.0);
  const bool low = item.y >= 534.0 && item.y <= 552.0;
  const bool high = item.y >= 428.0 && item.y <= 498.0;
  EXPECT_TRUE(low || high) << item.y;
  EXPECT_GE(w.state().life_timer, 245.0);
  EXPECT_LE(w.state().life_timer, 820.0);
}

}  // namespace
}  // namespace fernhop
