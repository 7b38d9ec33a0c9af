// Trail courses: sections from the map's pattern list, clear zones around the
// markers, gap scaling, carrot lines and arcs, for every map and difficulty.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/value.h"
#include "sim/fernhop_course_catalog.h"
#include "sim/fernhop_world.h"

namespace fernhop {
namespace {

// Configures a trail race and returns it unstepped. Configuring already lays the sections that
// start within 4000 of the runners, so a test that needs just section 1, or its own calls to the
// course builders, can use this world directly. Tests that compare a course from start to finish
// go through built_trail.
FernhopWorld trail_world(const std::string& map, const std::string& difficulty,
                         std::int64_t seed = 3) {
  FernhopWorld w;
  w.configure(seed, "classic_race",
              Dict{{"course_mode", "trail"}, {"map_id", map}, {"difficulty_id", difficulty}});
  return w;
}

// The whole course, built at once: nothing is cleaned up behind.
FernhopWorld built_trail(const std::string& map, const std::string& difficulty,
                         std::int64_t seed = 3) {
  FernhopWorld w = trail_world(map, difficulty, seed);
  // Sections are queued by distance, so the runners are put at the finish first. Without this the
  // queue call would stop after the first three sections, at 850, 2050 and 3250.
  w.setup_state().world_distance = w.setup_state().course_length;
  w._queue_course_sections();
  return w;
}

// What each section places, as authored: type, offset from the section
// start, top y (-1: standing on the ground), width (-1: the type's own).
// "gap" widths are authored widths before the difficulty's scale.
struct Placed {
  const char* type;
  double offset;
  double y;
  double w;
};

// Expected layouts, kept apart from the world's own code so that a change there shows up as a
// mismatch. Lookups use at(), so a pattern missing here throws instead of passing as empty; "rest"
// is listed with no entries because it must place nothing. "@ground" stands for the map's own
// obstacle and has to be resolved before a size is looked up.
const std::map<std::string, std::vector<Placed>>& authored_obstacles() {
  static const std::map<std::string, std::vector<Placed>> table = {
      {"learn_log", {{"log", 190, -1, -1}}},
      {"rolling_bank", {{"hill-gradient", 60, -1, 290}, {"log", 630, -1, -1}}},
      {"snowbank", {{"hill-gradient", 60, -1, 290}, {"ice-spike", 630, -1, -1}}},
      {"timber_rhythm", {{"log", 80, -1, -1}, {"hay-bale", 570, -1, -1}}},
      {"orchard_perch", {{"jump-platform", 80, 520, 170}, {"hedge", 625, -1, -1}}},
      {"high_low", {{"owl", 100, 465, -1}, {"@ground", 650, -1, -1}}},
      {"rest", {}},
      {"learn_cactus", {{"cactus", 230, -1, -1}}},
      {"small_crossing", {{"gap", 180, 610, 130}, {"scorpion", 730, -1, -1}}},
      {"canyon_steps", {{"jump-platform", 100, 535, 165}, {"gap", 680, 610, 150}}},
      {"double_cactus", {{"cactus", 100, -1, -1}, {"cactus", 660, -1, -1}}},
      {"learn_snow", {{"snowman", 210, -1, -1}}},
      {"ridge_steps", {{"jump-platform", 90, 535, 175}, {"jump-platform", 615, 492, 185}}},
      {"summit_lift", {{"moving-platform", 80, 522, 215}, {"gap", 695, 610, 142}}},
      {"meadow_finale", {{"hedge", 60, -1, -1}, {"jump-platform", 600, 500, 190}}},
      {"canyon_finale", {{"gap", 120, 610, 165}, {"cactus", 760, -1, -1}}},
      {"summit_finale", {{"ice-spike", 100, -1, -1}, {"moving-platform", 665, 498, 210}}},
  };
  return table;
}

// Trail collision sizes of the ground types the sections use.
const std::map<std::string, std::pair<double, double>> kTrailSizes = {
    {"log", {74, 34}},    {"hay-bale", {58, 58}}, {"hedge", {80, 52}},   {"owl", {58, 38}},
    {"cactus", {48, 82}}, {"scorpion", {62, 32}}, {"snowman", {50, 66}}, {"ice-spike", {44, 70}},
};

// A name other than "meadow" or "desert" falls through to the snowman, so a new map needs its own
// line here.
std::string ground_type_for(const std::string& map) {
  if (map == "meadow") return "log";
  if (map == "desert") return "cactus";
  return "snowman";
}

// The test's own statement of the zone rule, for an obstacle covering x to x + w. The finish part
// has no upper end: on a 14400 course an obstacle ending at 14050 or later is held back, however
// far past the finish it lies.
bool in_clear_zone(double x, double w, double length) {
  if (x + w >= length - 350.0) return true;
  // Both comparisons are strict, so touching a zone's edge is allowed. Around a marker at 4800 the
  // zone runs from 4560 to 5040: an obstacle may end at 4560 or start at 5040. The marker at the
  // finish adds nothing to the 350 rule above.
  for (double m : {length / 3.0, 2.0 * length / 3.0, length})
    if (x + w > m - 240.0 && x < m + 240.0) return true;
  return false;
}

// Sections start at 850 + 1200 * k, and the counts fit starts below length - 600. For meadow that
// limit is 13800: section 10 starts at 12850 and is built, while the next would start at 14050,
// which leaves 11.
struct CourseCase {
  const char* map;
  double length;
  int sections;
  const char* last_pattern;
};

const CourseCase kCourses[] = {
    {"meadow", 14400.0, 11, "meadow_finale"},
    {"desert", 15600.0, 12, "canyon_finale"},
    {"mountains", 16800.0, 13, "summit_finale"},
};

struct DifficultyCase {
  const char* id;
  double gap_scale;
};

const DifficultyCase kDifficulties[] = {{"relaxed", 0.78}, {"standard", 1.0}, {"expert", 1.1}};

// Rebuilds the expected obstacles of each section from the catalog's pattern order, the authored
// table and the zone rule, then compares them one by one with what the world placed. Pattern k
// belongs to section k, with no wrapping.
TEST(TrailLayout, EveryMapAndDifficultyBuildsItsAuthoredSections) {
  for (const CourseCase& course : kCourses) {
    const Dict map_row = FernhopCourseCatalog::map_definition(course.map);
    const Array& patterns = map_row.get_array("patterns");
    for (const DifficultyCase& diff : kDifficulties) {
      SCOPED_TRACE(std::string(course.map) + "/" + diff.id);
      FernhopWorld w = built_trail(course.map, diff.id);
      ASSERT_DOUBLE_EQ(w.state().course_length, course.length);
      EXPECT_EQ(w.state().section_index, course.sections);
      // The cursor rests where the next section would have started, 14050 after meadow's eleven.
      EXPECT_DOUBLE_EQ(w.state().course_cursor, 850.0 + 1200.0 * course.sections);
      EXPECT_EQ(patterns[static_cast<std::size_t>(course.sections - 1)].as_string(),
                course.last_pattern);

      // Markers at a third, two thirds and the end.
      ASSERT_EQ(w.state().markers.size(), 3u);
      EXPECT_DOUBLE_EQ(w.state().markers[0].world_x, course.length / 3.0);
      EXPECT_DOUBLE_EQ(w.state().markers[1].world_x, 2.0 * course.length / 3.0);
      EXPECT_DOUBLE_EQ(w.state().markers[2].world_x, course.length);

      // The pointers refer into the world's own obstacle list, so w must not be changed while they
      // are in use. Grouping keeps placement order, which the comparison by index relies on.
      std::map<int, std::vector<const WorldObstacle*>> by_section;
      for (const WorldObstacle& o : w.state().obstacles) by_section[o.section].push_back(&o);

      for (int k = 0; k < course.sections; ++k) {
        const std::string pattern = patterns[static_cast<std::size_t>(k)].as_string();
        SCOPED_TRACE("section " + std::to_string(k) + " " + pattern);
        const double start = 850.0 + 1200.0 * k;
        struct Expected {
          std::string type;
          double offset;
          double y;
          double w;
        };
        std::vector<Expected> expected;
        for (const Placed& p : authored_obstacles().at(pattern)) {
          std::string type = p.type;
          // Resolved before the width, because kTrailSizes has no entry for "@ground".
          if (type == "@ground") type = ground_type_for(course.map);
          double width = p.w;
          if (type == "gap") width = p.w * diff.gap_scale;
          if (width < 0) width = kTrailSizes.at(type).first;
          // The zone test takes the scaled width, so a gap near a marker could be kept on one
          // difficulty and dropped on another. In meadow's section 3 the platform covers 4530 to
          // 4700 and is skipped, while the hedge at 5075 stays.
          if (in_clear_zone(start + p.offset, width, course.length)) continue;
          expected.push_back({type, p.offset, p.y, width});
        }
        // Indexing with [] gives an empty list for a section without obstacles, such as "rest",
        // where at() would throw.
        const std::vector<const WorldObstacle*>& got = by_section[k];
        // Has to stop the test on a mismatch, since the loop below reads expected[i] for every
        // obstacle found.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          const WorldObstacle& o = *got[i];
          const Expected& e = expected[i];
          EXPECT_EQ(o.type, e.type);
          EXPECT_DOUBLE_EQ(o.motion_base_x, start + e.offset);
          // Scales such as 0.78 have no exact binary form, so the two products may differ in their
          // last bits.
          EXPECT_NEAR(o.w, e.w, 1e-9);
          // Hills must be handled before the last branch: they carry y -1 in the table but have no
          // entry in kTrailSizes, so the lookup there would throw.
          if (o.kind == ItemKind::hill) {
            EXPECT_DOUBLE_EQ(o.h, 55.0);
          } else if (o.kind == ItemKind::gap) {
            EXPECT_DOUBLE_EQ(o.h, 110.0);
            EXPECT_DOUBLE_EQ(o.base_y, 610.0);
          } else if (e.y >= 0) {
            EXPECT_DOUBLE_EQ(o.base_y, e.y);
          } else {
            // base_y is the top edge and y grows downwards, so an obstacle standing on the ground
            // line at 610 has its top at 610 minus its height: 576 for a log 34 high.
            EXPECT_DOUBLE_EQ(o.base_y, 610.0 - kTrailSizes.at(o.type).second);
          }
          EXPECT_FALSE(o.rolling);
        }
      }

      // Nothing in a clear zone, no carrot near the finish.
      for (const WorldObstacle& o : w.state().obstacles)
        EXPECT_FALSE(in_clear_zone(o.world_x, o.w, course.length)) << o.id;
      for (const WorldCarrot& c : w.state().carrots)
        EXPECT_LT(c.world_x, course.length - 100.0) << c.id;
    }
  }
}

TEST(TrailLayout, MeadowSectionsCheckpointsAndACarrotLineThatOutlivesItsPlatform) {
  FernhopWorld w = built_trail("meadow", "standard");
  // Section 3 ("orchard_perch") starts at 4450: its platform would reach into
  // the zone around the checkpoint at 4800 and is held back; its golden line is not.
  bool platform = false;
  bool hedge = false;
  for (const WorldObstacle& o : w.state().obstacles) {
    if (o.section != 3) continue;
    platform = platform || o.type == "jump-platform";
    // 4450 + 625 = 5075, which is 35 past the end of the zone at 5040.
    hedge = hedge || (o.type == "hedge" && o.world_x == 5075.0);
  }
  EXPECT_FALSE(platform);
  EXPECT_TRUE(hedge);
  const int values[] = {1, 3, 1};
  for (int i = 0; i < 3; ++i) {
    // The id is made of the section number, the line's start x (4450 + 75) and the carrot's index.
    const std::string id = "line_3_4525_" + std::to_string(i);
    const WorldCarrot* found = nullptr;
    for (const WorldCarrot& c : w.state().carrots)
      if (c.id == id) found = &c;
    ASSERT_NE(found, nullptr) << id;
    EXPECT_DOUBLE_EQ(found->world_x, 4525.0 + 64.0 * i);
    EXPECT_DOUBLE_EQ(found->y, 610.0 - 154.0);
    EXPECT_EQ(found->value, values[i]);
  }
  // Opening carrots come before the first section.
  for (int i = 0; i < 4; ++i)
    EXPECT_DOUBLE_EQ(w.state().carrots[static_cast<std::size_t>(i)].world_x, 480.0 + 82.0 * i);
}

TEST(TrailLayout, HighLowUsesTheMapsGroundObstacle) {
  struct Case {
    const char* map;
    int section;
    const char* type;
  };
  // Placed 650 into the section, unless a marker holds it back (desert's first
  // "high_low" ground obstacle falls within reach of its first checkpoint).
  const Case cases[] = {{"meadow", 5, "log"}, {"desert", 9, "cactus"}, {"mountains", 3, "snowman"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    FernhopWorld w = built_trail(c.map, "standard");
    // These sums are whole numbers that a double holds exactly, so the == below is reliable.
    // Desert's section 9 gives 850 + 10800 + 650 = 12300.
    const double x = 850.0 + 1200.0 * c.section + 650.0;
    int found = 0;
    for (const WorldObstacle& o : w.state().obstacles)
      if (o.section == c.section && o.motion_base_x == x) {
        EXPECT_EQ(o.type, c.type);
        ++found;
      }
    EXPECT_EQ(found, 1);
  }
}

TEST(TrailLayout, GapWidthFollowsTheDifficulty) {
  struct Case {
    const char* difficulty;
    double width;
  };
  const Case cases[] = {{"relaxed", 101.4}, {"standard", 130.0}, {"expert", 143.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.difficulty);
    FernhopWorld w = trail_world("desert", c.difficulty);
    // Section 1 ("small_crossing") at 2050 opens with its 130-unit gap at 2230.
    const WorldObstacle* gap = nullptr;
    for (const WorldObstacle& o : w.state().obstacles)
      if (o.section == 1 && o.kind == ItemKind::gap) gap = &o;
    ASSERT_NE(gap, nullptr);
    // Scaling moves the far edge and leaves the start alone: the gap ends at 2331.4, 2360 or 2373
    // depending on the difficulty.
    EXPECT_DOUBLE_EQ(gap->world_x, 2230.0);
    EXPECT_NEAR(gap->w, c.width, 1e-9);
    EXPECT_DOUBLE_EQ(gap->h, 110.0);
    EXPECT_DOUBLE_EQ(gap->y, 610.0);
    EXPECT_EQ(gap->type, "gap");
  }
}

TEST(TrailClearZone, MarkersAndFinishHoldObstaclesBack) {
  FernhopWorld w = trail_world("meadow", "standard");  // markers 4800, 9600, 14400
  struct Case {
    double x;
    double width;
    bool clear;
  };
  const Case cases[] = {
      {4500.0, 60.0, false},  // ends exactly 240 before the checkpoint
      {4500.0, 60.5, true},  {5039.0, 10.0, true},
      {5040.0, 10.0, false},  // starts exactly 240 after it
      {9400.0, 0.0, true},   {13999.0, 50.0, false},
      {14000.0, 50.0, true},  // ends 350 before the finish
      {20000.0, 10.0, true}, {1000.0, 300.0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(w._checkpoint_clear_zone(c.x, c.width), c.clear) << c.x << " +" << c.width;
  // Endless courses have no clear zones.
  FernhopWorld endless;
  // On the meadow trail, 4700 to 4900 would lie inside the first checkpoint's zone.
  endless.configure(3, "classic_race", Dict{{"course_mode", "endless"}});
  EXPECT_FALSE(endless._checkpoint_clear_zone(4700.0, 200.0));
  // A held-back obstacle takes no id and no variant draw.
  const std::int64_t count = w.state().obstacle_count;
  const std::uint64_t state = w.state().rng.state();
  EXPECT_EQ(w._course_obstacle("log", 4700.0), nullptr);
  EXPECT_EQ(w.state().obstacle_count, count);
  EXPECT_EQ(w.state().rng.state(), state);
  // A generated type still draws its size first.
  EXPECT_EQ(w._course_obstacle("jump-platform", 4700.0, 520.0, 170.0), nullptr);
  EXPECT_NE(w.state().rng.state(), state);
}

// A generated type draws its own size first, even when the section gives a
// custom one; then every placed obstacle draws its variant and its phase.
TEST(TrailDraws, SizeDrawsThenVariantAndPhase) {
  constexpr double kTurn = 2.0 * 3.14159265358979323846;
  FernhopWorld w = trail_world("meadow", "standard");
  // Removes what configuring placed, so the new section's obstacles sit at indexes 0 and 1.
  w.setup_state().obstacles.clear();
  // A copy of the generator, taken after configuring and before the build. Replaying the draws on
  // it in the same order must give the values the world stored. Both obstacles of this section lie
  // well before the zone at 4560, so neither is held back.
  FernhopRandom replay = w.state().rng;
  w._build_course_section("rolling_bank", 2050.0);  // hill-gradient, then a log
  ASSERT_EQ(w.state().obstacles.size(), 2u);
  replay.randf();  // hill width, replaced by the authored 290
  replay.randf();  // hill height, replaced by the authored 55
  const std::int64_t hill_variant = replay.randi_range(0, 7);
  const double hill_phase = replay.randf() * kTurn;
  const std::int64_t log_variant = replay.randi_range(0, 7);
  const double log_phase = replay.randf() * kTurn;
  EXPECT_EQ(w.state().obstacles[0].type, "hill-gradient");
  EXPECT_DOUBLE_EQ(w.state().obstacles[0].w, 290.0);
  EXPECT_DOUBLE_EQ(w.state().obstacles[0].h, 55.0);
  EXPECT_EQ(w.state().obstacles[0].variant_id, hill_variant);
  EXPECT_DOUBLE_EQ(w.state().obstacles[0].motion_phase, hill_phase);
  EXPECT_EQ(w.state().obstacles[1].variant_id, log_variant);
  EXPECT_DOUBLE_EQ(w.state().obstacles[1].motion_phase, log_phase);
  // A gap draws its width once, before its scaled authored width replaces it.
  FernhopWorld g = trail_world("desert", "expert");
  g.setup_state().obstacles.clear();
  FernhopRandom gap_replay = g.state().rng;
  g._course_gap(2230.0, 130.0);
  ASSERT_EQ(g.state().obstacles.size(), 1u);
  gap_replay.randf();
  EXPECT_EQ(g.state().obstacles[0].variant_id, gap_replay.randi_range(0, 7));
  EXPECT_DOUBLE_EQ(g.state().obstacles[0].motion_phase, gap_replay.randf() * kTurn);
  EXPECT_DOUBLE_EQ(g.state().obstacles[0].w, 143.0);
  EXPECT_EQ(g.state().rng.state(), gap_replay.state());
  // Equal end states show that the section made no draws beyond the six replayed above.
  EXPECT_EQ(w.state().rng.state(), replay.state());
}

TEST(TrailCarrots, LinesAndArcs) {
  FernhopWorld w = trail_world("meadow", "standard");
  struct LineCase {
    int count;
    bool golden;
    int golden_index;  // -1: none
  };
  // The golden carrot sits at count / 2 in whole numbers: index 2 of 4, 1 of 3, 2 of 5 and 0 of 1.
  const LineCase lines[] = {{4, true, 2}, {3, true, 1}, {8, false, -1}, {5, true, 2}, {1, true, 0}};
  for (const LineCase& c : lines) {
    SCOPED_TRACE(c.count);
    w.setup_state().carrots.clear();
    // Ids take the section number from section_index, so it is fixed here to make them
    // predictable. It stays 4 for the arcs further down.
    w.setup_state().section_index = 4;
    // The fractional start shows that the id drops the fraction (2000) while world_x keeps it.
    // Height is measured up from the ground line: 610 - 110 = 500.
    w._course_line(2000.6, c.count, 110.0, c.golden);
    ASSERT_EQ(w.state().carrots.size(), static_cast<std::size_t>(c.count));
    for (int i = 0; i < c.count; ++i) {
      const WorldCarrot& carrot = w.state().carrots[static_cast<std::size_t>(i)];
      EXPECT_EQ(carrot.id, "line_4_2000_" + std::to_string(i));
      EXPECT_DOUBLE_EQ(carrot.world_x, 2000.6 + 64.0 * i);
      EXPECT_DOUBLE_EQ(carrot.y, 500.0);
      EXPECT_DOUBLE_EQ(carrot.w, 24.0);
      EXPECT_DOUBLE_EQ(carrot.h, 30.0);
      EXPECT_EQ(carrot.value, i == c.golden_index ? 3 : 1);
    }
  }
  w.setup_state().carrots.clear();
  w._course_arc(3000.0, 150.0);
  ASSERT_EQ(w.state().carrots.size(), 5u);
  // An arc is centred on its x and peaks at the given height. With 150 the carrots hang 88, 119,
  // 150, 119 and 88 above the ground, from x 2908 to 3092.
  const double ys[] = {610.0 - 88.0, 610.0 - 119.0, 610.0 - 150.0, 610.0 - 119.0, 610.0 - 88.0};
  for (int i = 0; i < 5; ++i) {
    const WorldCarrot& carrot = w.state().carrots[static_cast<std::size_t>(i)];
    EXPECT_EQ(carrot.id, "arc_4_3000_" + std::to_string(i));
    EXPECT_DOUBLE_EQ(carrot.world_x, 3000.0 + 46.0 * (i - 2));
    EXPECT_DOUBLE_EQ(carrot.y, ys[i]);
    EXPECT_EQ(carrot.value, i == 2 ? 3 : 1);
  }
  // Nothing within 100 of the finish at 14400.
  w.setup_state().carrots.clear();
  // The limit is 14300 and is itself excluded. The line would put carrots at 14250, 14314 and
  // 14378, so one remains; the arc would start at 14208, 14254 and 14300, so two remain. The
  // survivors keep their own indexes in their ids.
  w._course_line(14250.0, 3, 45.0);
  w._course_arc(14300.0, 100.0);
  std::vector<std::string> ids;
  for (const WorldCarrot& c : w.state().carrots) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"line_4_14250_0", "arc_4_14300_0", "arc_4_14300_1"}));
}

// Steps a race without players to the finish and checks that the queue stays ahead of it, ending
// with the same section counts as a course built at once.
TEST(TrailQueue, SectionsAreBuiltAheadAsTheRaceRuns) {
  for (const CourseCase& course : kCourses) {
    SCOPED_TRACE(course.map);
    FernhopWorld w = trail_world(course.map, "expert");
    // At the start: everything that starts within 4000 of the runners.
    EXPECT_EQ(w.state().section_index, 3);  // 850, 2050 and 3250 start within 4000
    int ticks = 0;
    // The tick cap ends the loop if the distance ever stops growing, so the test fails on its
    // checks instead of hanging.
    while (w.state().world_distance < course.length && ticks < 20000) {
      w.step();
      ++ticks;
      // The next section is never inside the view, and never far beyond the horizon.
      if (w.state().course_cursor < course.length - 600.0) {
        EXPECT_GE(w.state().course_cursor, w.state().world_distance + 4000.0);
        EXPECT_LT(w.state().course_cursor, w.state().world_distance + 5200.0);
      }
    }
    EXPECT_EQ(w.state().section_index, course.sections);
  }
}

TEST(TrailDeterminism, SameSeedSameCourse) {
  // Joins the JSON of the obstacles and then the carrots in list order, so a difference in a
  // written field or in the order changes the text.
  auto text = [](std::int64_t seed, const char* map) {
    FernhopWorld w = built_trail(map, "standard", seed);
    std::string out;
    for (const WorldObstacle& o : w.state().obstacles) out += to_json(Value(obstacle_to_dict(o)));
    for (const WorldCarrot& c : w.state().carrots) out += to_json(Value(carrot_to_dict(c)));
    return out;
  };
  for (const CourseCase& course : kCourses) {
    SCOPED_TRACE(course.map);
    EXPECT_EQ(text(12, course.map), text(12, course.map));
    EXPECT_NE(text(12, course.map), text(13, course.map));  // art variants and phases differ
  }
}

}  // namespace
}  // namespace fernhop
