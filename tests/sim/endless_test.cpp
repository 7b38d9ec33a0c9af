// Endless course: opening beats, the phrase bag, phrases, spacing, rolling
// obstacles and the determinism of what a seed builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/value.h"
#include "sim/fernhop_world.h"

namespace fernhop {
namespace {

// Only the mode is given; normalising supplies the rest.
Dict endless_settings() { return Dict{{"course_mode", "endless"}}; }

// configure() also builds the opening of the course, so the world returned here already has
// obstacles and carrots in it. The seed fixes all later draws.
FernhopWorld endless_world(std::int64_t seed = 7) {
  FernhopWorld w;
  w.configure(seed, "classic_race", endless_settings());
  return w;
}

// A world with nothing built, so one builder's output can be read on its own.
FernhopWorld bare_endless_world(std::int64_t seed = 7) {
  // Only the three item lists are emptied. The obstacle counter, phrase bag, generator state and
  // build cursor stay as configure() left them, so a test that depends on one of these has to set
  // it or read its present value.
  FernhopWorld w = endless_world(seed);
  w.setup_state().obstacles.clear();
  w.setup_state().carrots.clear();
  w.setup_state().sky_routes.clear();
  return w;
}

// The pointer refers to an element of the world's own list, so it must not outlive the world or a
// change to that list. A missing id gives nullptr, which callers check before use.
const WorldCarrot* find_carrot(const FernhopWorld& w, const std::string& id) {
  for (const WorldCarrot& c : w.state().carrots)
    if (c.id == id) return &c;
  return nullptr;
}

// Takes a copy, so the caller's order is untouched. Duplicates are kept, which lets two bags be
// compared by content and count alike.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The order of this list matters: the draw test at the end of the file shuffles it by hand and
// expects the same result as the world.
const std::vector<std::string> kTierZero = {"timber_steps", "stone_skip",   "hay_run",
                                            "golden_hop",   "pond_friends", "forest_floor"};
const std::vector<std::string> kTierOneExtra = {"hedgerow", "owl_pass", "rolling_nuts",
                                                "berry_bounce"};
// "owl_pass" appears here and in the list before, so a full bag of the last tier has 6 + 4 + 4 =
// 14 entries with that phrase twice.
const std::vector<std::string> kTierTwoExtra = {"meadow_rhythm", "owl_pass", "boulder_roll",
                                                "puff_hop"};

// The expected numbers fit 300 + 170 * (1 - e^(-d / 9000)). At 9000 that is 300 + 170 * 0.632,
// about 407.5; far out it closes in on 470.
TEST(EndlessSpeed, CurveRisesFromStartTowardTop) {
  FernhopWorld w = endless_world();
  struct Case {
    double distance;
    double expected;
    double tolerance;
  };
  const Case cases[] = {
      {0.0, 300.0, 1e-9},    {-500.0, 300.0, 1e-9},  // no slower than the start behind it
      {9000.0, 407.5, 0.05}, {20000.0, 451.6, 0.05}, {1e7, 470.0, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_NEAR(w._endless_speed_at(c.distance), c.expected, c.tolerance);
  }
  // Strictly rising over the course, never reaching the top.
  double previous = 0.0;
  // The strict bound below the top holds because the range stops at 60000, where the curve is
  // still about 0.2 short. Much further out the difference would shrink into the rounding of a
  // double.
  for (double d = 0.0; d <= 60000.0; d += 2500.0) {
    const double s = w._endless_speed_at(d);
    EXPECT_GT(s, previous);
    EXPECT_LT(s, 470.0);
    previous = s;
  }
  // The tick takes its speed from the curve at the distance before the scroll.
  w.setup_state().world_distance = 9000.0;
  // One tick is a sixtieth of a second. From 9000 the world moves 407.5 / 60, about 6.8 units, and
  // the speed is read before that move; reading it afterwards would give a slightly different
  // value.
  w.step();
  EXPECT_DOUBLE_EQ(w.state().speed, w._endless_speed_at(9000.0));
  EXPECT_NEAR(w.state().world_distance, 9000.0 + w.state().speed / 60.0, 1e-9);
}

// A spacing is the obstacle's width plus the distance covered in one beat, using the speed
// forecast 1000 units further on. Looking ahead matters because the pace keeps growing on the way
// to the beat.
TEST(EndlessSpeed, SpacingKeepsBeatTimeAboveFloor) {
  FernhopWorld w = endless_world();
  // The first opening log: width 88 and 1.87 s at the speed forecast for x 1900.
  EXPECT_NEAR(w._endless_spacing(900.0, 88.0, 1.1), 709.6, 0.05);
  EXPECT_NEAR(w._endless_speed_at(1900.0), 332.4, 0.05);
  // Past 20000 a quick rhythm is held to 1.28 s.
  for (double at : {20000.0, 35000.0, 90000.0}) {
    SCOPED_TRACE(at);
    // With a rhythm of 0.98 the beat still lasts 1.28 s. At 20000 the forecast speed is about
    // 453.5, so the spacing is 66 + 453.5 * 1.28, about 646.5.
    EXPECT_DOUBLE_EQ(w._endless_spacing(at, 66.0, 0.98),
                     66.0 + w._endless_speed_at(at + 1000.0) * 1.28);
  }
  // Slow rhythms stretch the beat above the floor even far out.
  EXPECT_DOUBLE_EQ(w._endless_spacing(30000.0, 54.0, 1.25),
                   54.0 + w._endless_speed_at(31000.0) * 1.28 * 1.25);
}

// Configuring the world builds four fixed beats and no phrase yet, so the last pattern is empty.
// Later steps extend the course from the bag.
TEST(EndlessOpening, FourBeatsThenPhrases) {
  FernhopWorld w = endless_world();
  // The opening beats alone reach past the first build horizon.
  ASSERT_EQ(w.state().obstacles.size(), 4u);
  // The four beats took sections 0 to 3; this is the number the next section will get.
  EXPECT_EQ(w.state().section_index, 4);
  EXPECT_TRUE(w.state().last_endless_pattern.empty());
  // Four seconds at 60 ticks a second, enough scrolling for at least one phrase to be built.
  for (int t = 0; t < 240; ++t) w.step();
  ASSERT_GE(w.state().obstacles.size(), 5u);
  const char* types[] = {"log", "frog", "rock", "turtle"};
  double x = 900.0;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(types[i]);
    // The type table and the obstacle list share this index, so the opening beats must still be at
    // the front of the list after 240 steps.
    const WorldObstacle& o = w.state().obstacles[static_cast<std::size_t>(i)];
    EXPECT_EQ(o.type, types[i]);
    EXPECT_EQ(o.section, i);
    EXPECT_EQ(o.id, "course_" + std::to_string(i));
    EXPECT_DOUBLE_EQ(o.world_x, x);
    EXPECT_DOUBLE_EQ(o.y, FernhopWorld::GROUND_Y - o.h);
    EXPECT_FALSE(o.rolling);
    // No golden carrot over an opening beat.
    for (const WorldCarrot& c : w.state().carrots)
      EXPECT_NE(c.id.rfind("meadow_gold_" + std::to_string(i) + "_", 0), 0u) << c.id;
    // The expected place is worked out again from the spacing rule rather than read from the
    // previous obstacle, so an error in one beat is not carried over to the next.
    x += w._endless_spacing(x, o.w, 1.1);
  }
  EXPECT_NEAR(w.state().obstacles[1].world_x - 900.0, 709.6, 0.05);
  // Everything after the fourth beat belongs to a phrase drawn from the bag.
  for (std::size_t i = 4; i < w.state().obstacles.size(); ++i) {
    if (w.state().obstacles[i].sky) continue;
    EXPECT_GE(w.state().obstacles[i].section, 4);
  }
  EXPECT_GE(w.state().section_index, 5);
  // The second tier starts at 6500, so a phrase built this early should come from the first tier.
  EXPECT_NE(std::find(kTierZero.begin(), kTierZero.end(), w.state().last_endless_pattern),
            kTierZero.end());
  // Built at least 3600 units ahead of the scroll.
  EXPECT_GE(w.state().course_cursor, w.state().world_distance + 3600.0);
}

TEST(EndlessOpening, FirstBeatCarriesHopArcAndGroundLine) {
  FernhopWorld w = endless_world();
  // Hop arc over the log (width 88, centred on 944).
  struct Expect {
    const char* id;
    double x;
    double y;
  };
  // The middle carrot is at the log's centre, 900 + 88 / 2 = 944, and the outer ones 86 to either
  // side, at 858 and 1030. The middle one is 38 higher, as y grows downwards. Each id joins
  // section, centre and position in the arc.
  const Expect arc[] = {{"meadow_arc_0_944_0", 858.0, 533.0},
                        {"meadow_arc_0_944_1", 944.0, 495.0},
                        {"meadow_arc_0_944_2", 1030.0, 533.0}};
  for (const Expect& e : arc) {
    SCOPED_TRACE(e.id);
    const WorldCarrot* c = find_carrot(w, e.id);
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ(c->world_x, e.x);
    EXPECT_DOUBLE_EQ(c->y, e.y);
    EXPECT_EQ(c->value, 1);
    EXPECT_DOUBLE_EQ(c->w, 24.0);
    EXPECT_DOUBLE_EQ(c->h, 30.0);
  }
  // Ground line from 900 + 88 + 145 to the next beat less 175, every 82.
  const double next = w.state().obstacles[1].world_x;
  std::vector<double> xs;
  for (const WorldCarrot& c : w.state().carrots) {
    // rfind(prefix, 0) looks at position 0 only, which makes it a "starts with" test. The closing
    // underscore keeps section 0 from matching an id whose section number merely begins with 0.
    if (c.id.rfind("meadow_ground_0_", 0) != 0) continue;
    EXPECT_EQ(c.id, "meadow_ground_0_" + std::to_string(static_cast<int>(c.world_x)));
    EXPECT_DOUBLE_EQ(c.y, 560.0);
    xs.push_back(c.world_x);
  }
  // Must be fatal, because front() and back() on an empty vector are undefined.
  ASSERT_FALSE(xs.empty());
  EXPECT_DOUBLE_EQ(xs.front(), 1133.0);
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_DOUBLE_EQ(xs[i] - xs[i - 1], 82.0);
  EXPECT_LE(xs.back(), next - 175.0);
  // One more step of 82 would pass the end, so the line fills all the room it has. Together with
  // the check before it, this fixes the last carrot exactly.
  EXPECT_GT(xs.back() + 82.0, next - 175.0);
}

// The line steps by 82 while it has not passed the end. From 100 the third carrot falls on 264, so
// an end of 263.9 loses it.
TEST(EndlessCarrots, GroundLineBoundsAreInclusiveAndEmptyWhenReversed) {
  struct Case {
    double from;
    double to;
    std::vector<double> xs;
  };
  const Case cases[] = {
      {100.0, 264.0, {100.0, 182.0, 264.0}},  // the end itself gets a carrot
      {100.0, 263.9, {100.0, 182.0}},
      {500.0, 500.0, {500.0}},
      {500.0, 499.0, {}},  // next beat too close: no line at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    FernhopWorld w = bare_endless_world();
    // Any number will do, as long as it is the one expected in the ids below.
    w.setup_state().section_index = 12;
    w._endless_ground_carrots(c.from, c.to);
    ASSERT_EQ(w.state().carrots.size(), c.xs.size());
    for (std::size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_DOUBLE_EQ(w.state().carrots[i].world_x, c.xs[i]);
      EXPECT_EQ(w.state().carrots[i].id,
                "meadow_ground_12_" + std::to_string(static_cast<int>(c.xs[i])));
    }
  }
}

// A bag holds every phrase of its tier and is drained before it is refilled. Eight full bags are
// drawn at each distance, so each refill is also checked for a repeat across the join. The
// distances 12999 and 13000 show that a tier begins exactly on its boundary.
TEST(EndlessBag, EveryPatternOncePerBagWithoutImmediateRepeats) {
  struct Case {
    double distance;
    std::vector<std::string> expected;
  };
  std::vector<std::string> tier1 = kTierZero;
  tier1.insert(tier1.end(), kTierOneExtra.begin(), kTierOneExtra.end());
  std::vector<std::string> tier2 = tier1;
  tier2.insert(tier2.end(), kTierTwoExtra.begin(), kTierTwoExtra.end());
  const Case cases[] = {{1000.0, kTierZero}, {6500.0, tier1}, {12999.0, tier1}, {13000.0, tier2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    FernhopWorld w = bare_endless_world(31);
    // A tier of -1 matches no real tier, so the first draw has to fill the bag for the distance
    // given.
    w.setup_state().endless_pattern_bag.clear();
    w.setup_state().endless_pattern_tier = -1;
    w.setup_state().last_endless_pattern.clear();
    const std::size_t n = c.expected.size();
    std::string previous;
    int repeats = 0;
    for (int bag = 0; bag < 8; ++bag) {
      std::vector<std::string> drawn;
      for (std::size_t i = 0; i < n; ++i) {
        std::string p = w._next_endless_pattern(c.distance);
        if (p == previous) ++repeats;
        previous = p;
        // The next draw compares its candidate with this field, so the loop keeps it up to date by
        // hand after each draw.
        w.setup_state().last_endless_pattern = p;
        drawn.push_back(std::move(p));
        // With six phrases the bag holds 5 after the first draw and 0 after the sixth. The refill
        // waits for the next draw.
        EXPECT_EQ(w.state().endless_pattern_bag.size(), n - 1 - i);
      }
      EXPECT_EQ(sorted(drawn), sorted(c.expected)) << "bag " << bag;
    }
    // Only the doubled "owl_pass" can follow itself, and only when nothing else is left.
    if (c.distance < 13000.0) {
      EXPECT_EQ(repeats, 0);
    }
  }
}

// The same seed must give the same order. Two different seeds could by chance shuffle alike, so
// just one of the six others has to differ from seed 5.
TEST(EndlessBag, ShuffleDependsOnSeed) {
  auto first_bag = [](std::int64_t seed) {
    FernhopWorld w = bare_endless_world(seed);
    w.setup_state().endless_pattern_bag.clear();
    w.setup_state().endless_pattern_tier = -1;
    std::vector<std::string> order;
    for (int i = 0; i < 6; ++i) order.push_back(w._next_endless_pattern(100.0));
    return order;
  };
  EXPECT_EQ(first_bag(5), first_bag(5));
  int differing = 0;
  for (std::int64_t seed = 6; seed < 12; ++seed) differing += first_bag(seed) != first_bag(5);
  EXPECT_GT(differing, 0);
}

// Two draws from the first tier's six leave four. Crossing 6500 drops those four, fills ten new
// ones and draws one, which leaves nine.
TEST(EndlessBag, TierChangeEmptiesAndRefillsAtOnce) {
  FernhopWorld w = bare_endless_world();
  w.setup_state().endless_pattern_bag.clear();
  w.setup_state().endless_pattern_tier = -1;
  w._next_endless_pattern(6000.0);
  w._next_endless_pattern(6400.0);
  EXPECT_EQ(w.state().endless_pattern_tier, 0);
  EXPECT_EQ(w.state().endless_pattern_bag.size(), 4u);
  const std::string p = w._next_endless_pattern(6500.0);
  EXPECT_EQ(w.state().endless_pattern_tier, 1);
  EXPECT_EQ(w.state().endless_pattern_bag.size(), 9u);
  // The drawn phrase and the rest of the bag together must make up the new tier exactly. Leftovers
  // from the old bag would show up as duplicates.
  std::vector<std::string> all = w.state().endless_pattern_bag;
  all.push_back(p);
  std::vector<std::string> tier1 = kTierZero;
  tier1.insert(tier1.end(), kTierOneExtra.begin(), kTierOneExtra.end());
  EXPECT_EQ(sorted(all), sorted(tier1));
}

// Phrases are taken from the back. If the back entry equals the last phrase, it trades places with
// the first entry from the front that differs. With hay_run, golden_hop, owl_pass and last
// owl_pass, hay_run goes to the back and is drawn, leaving owl_pass, golden_hop. When nothing
// differs, the repeat is allowed.
TEST(EndlessBag, RepeatIsSwappedForFirstDifferentEntry) {
  struct Case {
    std::vector<std::string> bag;
    std::string last;
    std::string expected;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"hay_run", "golden_hop", "owl_pass"}, "owl_pass", "hay_run", {"owl_pass", "golden_hop"}},
      {{"owl_pass", "puff_hop", "owl_pass"}, "owl_pass", "puff_hop", {"owl_pass", "owl_pass"}},
      {{"owl_pass", "owl_pass"}, "owl_pass", "owl_pass", {"owl_pass"}},  // nothing else left
      {{"owl_pass"}, "owl_pass", "owl_pass", {}},
      {{"hay_run", "stone_skip"}, "hay_run", "stone_skip", {"hay_run"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    FernhopWorld w = bare_endless_world();
    // This tier has to match the distance of 15000 used below; otherwise the draw would throw away
    // the bag set up here and fill its own.
    w.setup_state().endless_pattern_tier = 2;
    w.setup_state().endless_pattern_bag = c.bag;
    w.setup_state().last_endless_pattern = c.last;
    EXPECT_EQ(w._next_endless_pattern(15000.0), c.expected);
    EXPECT_EQ(w.state().endless_pattern_bag, c.left);
  }
}

// The obstacle types a phrase must build, in order, and how many golden carrots come with them.
struct PhraseCase {
  const char* pattern;
  std::vector<std::string> types;
  int golden;
};

// An unknown name builds the same as "golden_hop": one log with one golden carrot. "pond_friends"
// is not listed because its second obstacle depends on a draw; it has its own test.
TEST(EndlessPhrases, EachPatternBuildsItsBeats) {
  const PhraseCase cases[] = {
      {"timber_steps", {"log", "log"}, 0},
      {"stone_skip", {"rock", "log"}, 0},
      {"hay_run", {"hay-bale", "log"}, 1},
      {"hedgerow", {"hedge", "rock"}, 1},
      {"meadow_rhythm", {"log", "rock", "hedge"}, 1},
      {"forest_floor", {"mushroom", "pinecone"}, 1},
      {"rolling_nuts", {"acorn", "snail"}, 0},
      {"berry_bounce", {"berry", "frog"}, 1},
      {"boulder_roll", {"boulder", "pinecone"}, 1},
      {"puff_hop", {"puff", "turtle"}, 1},
      {"golden_hop", {"log"}, 1},
      {"no_such_pattern", {"log"}, 1},
      {"owl_pass", {"owl", "log"}, 0},
  };
  for (const PhraseCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    FernhopWorld w = bare_endless_world();
    w.setup_state().section_index = 9;
    const double start = 5000.0;
    const double end = w._build_endless_phrase(c.pattern, start);
    std::vector<std::string> types;
    for (const WorldObstacle& o : w.state().obstacles) {
      types.push_back(o.type);
      EXPECT_EQ(o.section, 9);
      EXPECT_GE(o.world_x, start);
      // Compares the base position, which does not change when an item is animated. The returned
      // end is where the next phrase may start, so every obstacle has to lie before it.
      EXPECT_LT(o.motion_base_x, end);
    }
    EXPECT_EQ(types, c.types);
    int golden = 0;
    // A golden carrot is recognised by its value of 3; the ordinary ones in the hop arc are worth
    // 1.
    for (const WorldCarrot& c2 : w.state().carrots) golden += c2.value == 3;
    EXPECT_EQ(golden, c.golden);
    const WorldObstacle& first = w.state().obstacles.front();
    // A rolling obstacle waits 260 units beyond its place, so that offset is taken off before
    // comparing with the phrase's start.
    EXPECT_DOUBLE_EQ(first.rolling ? first.motion_base_x - 260.0 : first.motion_base_x, start);
    // 384 is 300 * 1.28: the slowest speed times the shortest beat, and so a lower limit for any
    // phrase.
    EXPECT_GT(end, start + 384.0);  // at least 1.28 s at the start speed
  }
}

TEST(EndlessPhrases, GoldenHopIsOneSlowLogBeat) {
  FernhopWorld w = bare_endless_world();
  w.setup_state().section_index = 6;
  const double end = w._build_endless_phrase("golden_hop", 4000.0);
  EXPECT_DOUBLE_EQ(end, 4000.0 + w._endless_spacing(4000.0, 88.0, 1.18));
  // The number in the id is the log's centre, 4000 + 88 / 2 = 4044, while the carrot itself is
  // placed at 4066.
  const WorldCarrot* gold = find_carrot(w, "meadow_gold_6_4044");
  ASSERT_NE(gold, nullptr);
  EXPECT_EQ(gold->value, 3);
  EXPECT_DOUBLE_EQ(gold->world_x, 4066.0);
  EXPECT_DOUBLE_EQ(gold->y, 363.0);
}

TEST(EndlessPhrases, PondFriendsChoiceFollowsTheDraw) {
  // Both partners show up across seeds, and each choice repeats for its seed.
  std::map<std::string, int> seen;
  // Two worlds per seed: agreement between them shows the choice comes from the seeded generator,
  // and 24 seeds give both outcomes room to appear.
  for (std::int64_t seed = 1; seed <= 24; ++seed) {
    FernhopWorld a = bare_endless_world(seed);
    FernhopWorld b = bare_endless_world(seed);
    a._build_endless_phrase("pond_friends", 5000.0);
    b._build_endless_phrase("pond_friends", 5000.0);
    ASSERT_EQ(a.state().obstacles.size(), 2u);
    EXPECT_EQ(a.state().obstacles[0].type, "frog");
    EXPECT_EQ(a.state().obstacles[1].type, b.state().obstacles[1].type);
    seen[a.state().obstacles[1].type] += 1;
  }
  // Indexing a map with a key it lacks inserts a zero, so a partner that never appeared fails this
  // check cleanly. The sum of 24 then rules out any third type.
  EXPECT_GT(seen["turtle"], 0);
  EXPECT_GT(seen["snail"], 0);
  EXPECT_EQ(seen["turtle"] + seen["snail"], 24);
}

TEST(EndlessPhrases, OwlPassFliesOverheadThenLog) {
  struct Case {
    double start;
    bool straight;
    double amplitude;
  };
  // The owl flies straight early on, later it does not, and further out its swing grows from 28 to
  // 42. The three distances sample these stages without fixing where each one begins.
  const Case cases[] = {{5000.0, true, 28.0}, {15000.0, false, 28.0}, {25000.0, false, 42.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    FernhopWorld w = bare_endless_world();
    w.setup_state().section_index = 20;
    w._build_endless_phrase("owl_pass", c.start);
    ASSERT_EQ(w.state().obstacles.size(), 2u);
    const WorldObstacle& owl = w.state().obstacles[0];
    EXPECT_EQ(owl.type, "owl");
    EXPECT_DOUBLE_EQ(owl.base_y, 446.0);
    EXPECT_TRUE(owl.fly);
    EXPECT_TRUE(owl.wave);
    EXPECT_EQ(owl.straight, c.straight);
    EXPECT_DOUBLE_EQ(owl.motion_amplitude, c.amplitude);
    EXPECT_DOUBLE_EQ(owl.motion_rate, 0.027);
    // The owl is 72 wide and its beat uses a rhythm of 1.15; the log must stand exactly one such
    // spacing further on.
    const double next = c.start + w._endless_spacing(c.start, 72.0, 1.15);
    EXPECT_DOUBLE_EQ(w.state().obstacles[1].world_x, next);
    // Ground carrots run under the owl, from 85 before it to 180 before the log.
    double first = 1e18;
    // Starting values beyond any real position. If no carrot matched, the first would stay at 1e18
    // and the check on it would fail, so an empty line cannot pass unnoticed.
    double last = -1e18;
    for (const WorldCarrot& carrot : w.state().carrots) {
      if (carrot.id.rfind("meadow_ground_20_", 0) != 0) continue;
      if (carrot.world_x >= next) continue;  // the log beat's own line
      first = std::min(first, carrot.world_x);
      last = std::max(last, carrot.world_x);
    }
    EXPECT_DOUBLE_EQ(first, c.start - 85.0);
    EXPECT_LE(last, next - 180.0);
    // Standing runners pass under even the widest swing.
    EXPECT_LT(owl.base_y + c.amplitude + owl.h, FernhopWorld::GROUND_Y - 44.0 + 7.0);
  }
}

TEST(EndlessObstacles, PlacementFieldsFollowTheType) {
  FernhopWorld w = bare_endless_world();
  w.setup_state().section_index = 3;
  // A tick other than zero, so that the check on the motion's origin tick cannot pass on a default
  // value.
  w.setup_state().tick = 40;
  struct Case {
    const char* type;
    double w;
    double h;
    double render_w;
    double amplitude;
    bool bounce;
  };
  const Case cases[] = {
      {"log", 88, 40, 116, 9.0, false},
      {"berry", 54, 38, 73, 32.0, true},
      {"puff", 64, 37, 94, 32.0, true},
      {"owl", 72, 43, 72, 28.0, false},  // no drawing size: the collision size stands in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Read rather than assumed to be zero: clearing the lists does not reset the counter. Ids come
    // from it, and reusing a number would give two obstacles the same id.
    const std::int64_t count = w.state().obstacle_count;
    WorldObstacle* o = w._course_obstacle(c.type, 2000.0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->id, "course_" + std::to_string(count));
    EXPECT_EQ(w.state().obstacle_count, count + 1);
    EXPECT_DOUBLE_EQ(o->w, c.w);
    EXPECT_DOUBLE_EQ(o->h, c.h);
    EXPECT_DOUBLE_EQ(o->render_w, c.render_w);
    // y is the top edge, measured downwards, so standing on the ground line at 610 means 610 less
    // the height: 570 for a log 40 high.
    EXPECT_DOUBLE_EQ(o->y, 610.0 - c.h);
    EXPECT_DOUBLE_EQ(o->base_y, o->y);
    EXPECT_DOUBLE_EQ(o->previous_y, o->y);
    EXPECT_DOUBLE_EQ(o->motion_amplitude, c.amplitude);
    EXPECT_EQ(o->bounce, c.bounce);
    EXPECT_EQ(o->motion_origin_tick, 40);
    EXPECT_EQ(o->section, 3);
    EXPECT_GE(o->variant_id, 0);
    EXPECT_LE(o->variant_id, 7);
    EXPECT_GE(o->motion_phase, 0.0);
    EXPECT_LT(o->motion_phase, 2.0 * 3.14159265358979323846);
  }
  // Custom sizes and heights; a generated type still takes its size draw.
  FernhopWorld a = bare_endless_world(3);
  FernhopWorld b = bare_endless_world(3);
  a._course_obstacle("jump-platform", 1000.0, 520.0, 170.0);
  b._course_obstacle("log", 1000.0);
  EXPECT_DOUBLE_EQ(a.state().obstacles[0].w, 170.0);
  EXPECT_DOUBLE_EQ(a.state().obstacles[0].y, 520.0);
  EXPECT_EQ(a.state().obstacles[0].kind, ItemKind::platform);
  // Both worlds start from the same generator state. The states differ afterwards although the
  // platform's width was given, so passing a size does not remove the extra draw; leaving it out
  // would shift everything built later.
  EXPECT_NE(a.state().rng.state(), b.state().rng.state());
  // A gap always sits on the ground line.
  WorldObstacle* gap = a._course_obstacle("gap", 1500.0, 400.0, 130.0, 110.0);
  ASSERT_NE(gap, nullptr);
  // The height of 400 passed in is ignored for a gap.
  EXPECT_DOUBLE_EQ(gap->y, 610.0);
  EXPECT_EQ(gap->kind, ItemKind::gap);
}

// A rolling obstacle is created 260 units beyond its place, waits there, then rolls back and
// stops. Its carrots must keep step, or the arc would no longer sit over it.
TEST(EndlessRolling, AcornWaitsThenRollsBackWithItsCarrots) {
  FernhopWorld w = bare_endless_world();
  w.setup_state().course_cursor = 1e9;  // nothing else is built while we watch
  w.setup_state().section_index = 15;
  const double x = w.state().world_distance + 4000.0;
  const double end = w._endless_ground_beat("acorn", x, 1.18, false);
  ASSERT_EQ(w.state().obstacles.size(), 1u);
  const WorldObstacle& acorn = w.state().obstacles[0];
  ASSERT_TRUE(acorn.rolling);
  EXPECT_DOUBLE_EQ(acorn.motion_base_x, x + 260.0);
  EXPECT_DOUBLE_EQ(acorn.world_x, x + 260.0);
  EXPECT_DOUBLE_EQ(acorn.motion_x_speed, -45.0);
  EXPECT_DOUBLE_EQ(acorn.motion_travel_limit, 260.0);
  // The obstacle is 4000 ahead and should start at 1500 ahead, so 2500 units of scroll come first.
  // Dividing by the speed gives seconds, times 60 gives ticks, and the cast drops the fraction.
  EXPECT_EQ(acorn.motion_start_tick,
            static_cast<std::int64_t>(2500.0 / w._endless_speed_at(x) * 60.0));
  // The next beat is pushed 260 further.
  EXPECT_DOUBLE_EQ(end, x + w._endless_spacing(x, 53.0, 1.18) + 260.0);

  // Hop carrots ride along, offset from their rest place by the same 260.
  std::vector<std::string> arc_ids;
  for (const WorldCarrot& c : w.state().carrots) {
    if (c.id.rfind("meadow_arc_", 0) != 0) continue;
    arc_ids.push_back(c.id);
    // The arc carries the obstacle's own start tick. With a different one the carrots would leave
    // earlier or later than the acorn.
    EXPECT_TRUE(c.rolling);
    EXPECT_EQ(c.motion_start_tick, acorn.motion_start_tick);
  }
  ASSERT_EQ(arc_ids.size(), 3u);

  // Animate the world's items tick by tick: beyond its place until the start
  // tick, then back to its place at 45 units a second, the carrots in step.
  const std::int64_t start_tick = acorn.motion_start_tick;
  // Rolling 260 units at 45 a second takes about 347 ticks, so 420 ticks past the start also
  // covers the rest at the end. Only the tick is changed and the animation called directly, so the
  // course does not scroll.
  for (std::int64_t t = 0; t <= start_tick + 420; t += 7) {
    w.setup_state().tick = t;
    w._animate_obstacles();
    const WorldObstacle& o = w.state().obstacles[0];
    const double expected =
        x + 260.0 -
        std::min(260.0,
                 45.0 * static_cast<double>(std::max<std::int64_t>(0, t - start_tick)) / 60.0);
    EXPECT_NEAR(o.world_x, expected, 1e-9) << t;
    for (const WorldCarrot& c : w.state().carrots) {
      if (!c.rolling) continue;
      // The distance between carrot and obstacle must equal the distance between their base
      // positions at every moment, not just at either end.
      EXPECT_NEAR(c.world_x - o.world_x, c.motion_base_x - o.motion_base_x, 1e-9) << c.id;
    }
  }
  EXPECT_DOUBLE_EQ(w.state().obstacles[0].world_x, x);
  const WorldCarrot* middle = find_carrot(w, arc_ids[1]);
  ASSERT_NE(middle, nullptr);
  // The acorn is 53 wide, so the middle carrot ends up over its centre.
  EXPECT_DOUBLE_EQ(middle->world_x, x + 53.0 / 2.0);
}

TEST(EndlessRolling, StartsRollingOnceAboutFifteenHundredAhead) {
  FernhopWorld w = bare_endless_world();
  w.setup_state().course_cursor = 1e9;
  const double x = 4000.0;
  w._course_obstacle("acorn", x);
  const std::int64_t start_tick = w.state().obstacles[0].motion_start_tick;
  // Real steps this time, scrolling included. The obstacle must not move at all before its start
  // tick.
  while (w.state().tick < start_tick) {
    w.step();
    ASSERT_EQ(w.state().obstacles.size(), 1u);
    EXPECT_DOUBLE_EQ(w.state().obstacles[0].world_x, x + 260.0);
  }
  // The forecast speed is the one at its place, so it starts a little early:
  // never closer than 1500.
  EXPECT_GE(x - w.state().world_distance, 1500.0);
  // The wait was worked out from the speed at 4000, which is higher than the speed on the way
  // there. The world therefore covers less than the planned 2500 units, and more than 1500 remain
  // when rolling begins.
  EXPECT_LT(x - w.state().world_distance, 2000.0);
  // One tick of rolling is 45 / 60 = 0.75 units, enough for the strict comparison.
  w.step();
  EXPECT_LT(w.state().obstacles[0].world_x, x + 260.0);
}

// At 1000 ahead the starting distance of 1500 has already been passed, so the wait is zero and the
// start tick equals the current tick, 500.
TEST(EndlessRolling, ObstacleAlreadyCloseRollsAtOnce) {
  FernhopWorld w = bare_endless_world();
  w.setup_state().world_distance = 3000.0;
  w.setup_state().tick = 500;
  WorldObstacle* boulder = w._course_obstacle("boulder", 4000.0);  // 1000 ahead
  ASSERT_NE(boulder, nullptr);
  EXPECT_TRUE(boulder->rolling);
  EXPECT_EQ(boulder->motion_start_tick, 500);
  // Only spinning types roll; trail courses never roll.
  EXPECT_FALSE(w._course_obstacle("berry", 4000.0)->rolling);
  FernhopWorld trail;
  trail.configure(7, "classic_race", Dict{{"course_mode", "trail"}, {"map_id", "desert"}});
  WorldObstacle* tumbleweed = trail._course_obstacle("tumbleweed", 2000.0);
  ASSERT_NE(tumbleweed, nullptr);
  // A spinning type is not enough by itself: the tumbleweed spins, yet on a trail course it stays
  // at its place.
  EXPECT_TRUE(tumbleweed->spin);
  EXPECT_FALSE(tumbleweed->rolling);
}

// The server, a replay and a client's prediction only agree when every draw
// comes in the same order, so replay the generator by hand and compare.
TEST(EndlessDraws, BagShuffleThenVariantAndPhasePerObstacleThenPondChoice) {
  constexpr double kTurn = 2.0 * 3.14159265358979323846;
  for (std::int64_t seed : {41, 42, 43, 44}) {
    SCOPED_TRACE(seed);
    FernhopWorld w = bare_endless_world(seed);
    w.setup_state().endless_pattern_bag.clear();
    w.setup_state().endless_pattern_tier = -1;
    w.setup_state().last_endless_pattern.clear();
    // A copy of the generator taken before the first draw. It then advances apart from the world's
    // own, and equal states later mean that both made the same draws.
    FernhopRandom replay = w.state().rng;

    // The bag is filled in table order and shuffled from its last index down.
    std::vector<std::string> bag = kTierZero;
    // Each entry from the last down to index 1 trades places with one at or below it. Stopping at
    // 1 also keeps the unsigned index from wrapping below zero.
    for (std::size_t i = bag.size() - 1; i >= 1; --i)
      std::swap(bag[i],
                bag[static_cast<std::size_t>(replay.randi_range(0, static_cast<std::int64_t>(i)))]);
    EXPECT_EQ(w._next_endless_pattern(1000.0), bag.back());
    bag.pop_back();
    EXPECT_EQ(w.state().endless_pattern_bag, bag);
    // Equal states show that nothing else was drawn. An extra or missing draw would change every
    // obstacle that follows, even if this bag looked right.
    EXPECT_EQ(w.state().rng.state(), replay.state());

    // "pond_friends": the frog's variant and phase, then the partner choice,
    // then the partner's variant and phase.
    w._build_endless_phrase("pond_friends", 5000.0);
    ASSERT_EQ(w.state().obstacles.size(), 2u);
    const std::int64_t frog_variant = replay.randi_range(0, 7);
    const double frog_phase = replay.randf() * kTurn;
    // The choice falls between the two obstacles' draws. Moving it, for example to pick both types
    // up front, would change the course built from every seed.
    const double choice = replay.randf();
    const std::int64_t partner_variant = replay.randi_range(0, 7);
    const double partner_phase = replay.randf() * kTurn;
    EXPECT_EQ(w.state().obstacles[0].variant_id, frog_variant);
    EXPECT_DOUBLE_EQ(w.state().obstacles[0].motion_phase, frog_phase);
    EXPECT_EQ(w.state().obstacles[1].type, choice < 0.5 ? "turtle" : "snail");
    EXPECT_EQ(w.state().obstacles[1].variant_id, partner_variant);
    EXPECT_DOUBLE_EQ(w.state().obstacles[1].motion_phase, partner_phase);
    EXPECT_EQ(w.state().rng.state(), replay.state());
  }
}

// Everything a seed builds, as the wire sees it.
std::string course_text(const FernhopWorld& w) {
  // Obstacles first, then carrots, each in list order, so two courses give equal text only if the
  // order of their items agrees too.
  Array items;
  for (const WorldObstacle& o : w.state().obstacles) items.emplace_back(obstacle_to_dict(o));
  for (const WorldCarrot& c : w.state().carrots) items.emplace_back(carrot_to_dict(c));
  return to_json(Value(std::move(items)));
}

// Runs the same seed twice for 4200 ticks, which is 70 seconds, and compares everything recorded.
// The run has to get past 13000 so that phrases from all three tiers have been drawn.
TEST(EndlessDeterminism, SameSeedBuildsSameCourseDeepIntoTheRace) {
  auto run = [](std::int64_t seed) {
    FernhopWorld w = endless_world(seed);
    // One runner that cannot crash, so sky routes open and boosts are taken.
    w.add_player(11, "Pip", "host");
    // A tick far beyond the end of the run, so the protection does not expire on the way.
    w.setup_state().players[0].invulnerable_until_tick = 1 << 30;
    std::vector<std::string> checkpoints;
    std::vector<std::string> patterns;
    for (int t = 1; t <= 4200; ++t) {
      w.step();
      // Adds an entry only when the pattern changes, so a phrase that directly follows itself is
      // recorded once. The first entry may be empty, since no phrase has been drawn yet at the
      // start.
      if (patterns.empty() || patterns.back() != w.state().last_endless_pattern)
        patterns.push_back(w.state().last_endless_pattern);
      // Six snapshots, from tick 700 to 4200. A difference in the middle of the run shows even if
      // the two worlds look alike at the end.
      if (t % 700 == 0) checkpoints.push_back(course_text(w));
    }
    return std::make_tuple(checkpoints, patterns, w.state().world_distance, w.state().rng.state(),
                           w.state().endless_pattern_tier);
  };
  const auto a = run(99);
  const auto b = run(99);
  // The parts are compared one at a time, so a failure tells whether the items, the phrase order
  // or the generator state went apart.
  EXPECT_EQ(std::get<0>(a), std::get<0>(b));
  EXPECT_EQ(std::get<1>(a), std::get<1>(b));
  EXPECT_EQ(std::get<3>(a), std::get<3>(b));
  EXPECT_GT(std::get<2>(a), 13000.0);  // far enough for every tier
  EXPECT_EQ(std::get<4>(a), 2);
  const auto c = run(100);
  // Guards against a course that ignores its seed, which would pass all the equality checks above.
  EXPECT_NE(std::get<0>(a), std::get<0>(c));
}

}  // namespace
}  // namespace fernhop
