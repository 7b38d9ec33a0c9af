// Drawing and HUD: the camera's rules, name pills, rolling obstacles, the HUD
// readouts and hints, and real frames from the headless renderer (clipping to
// the arena, the red wash and its absence under reduced motion).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "arena_solo_fixture.h"
#include "view_test_support.h"

namespace fernhop {
namespace {

using arena_test::kDelta;
using arena_test::packet;
using arena_test::runner;

// Builds arenas from hand-made snapshots and checks what they would show, either through their
// accessors (camera height, name pills, HUD texts by id) or by drawing frames on a headless canvas
// and comparing pixels. A snapshot has to go in before there is anything to read, and a rectangle
// has to be applied before a frame is drawn. Tests that tick an arena mostly use the countdown
// phase, where the runner stays where the snapshot put it. Pixel tests draw a second frame without
// the thing under test and count the differences.
std::string text_of(const FernhopArena& arena, std::string_view id) {
  for (const ArenaHudText& l : arena.hud_texts())
    if (l.id == id) return l.text;
  return "(none)";
}

TEST(ArenaCamera, RisesWithASkyLedgeAndReturnsExactlyToZero) {
  FernhopArena arena;
  arena.tick(kDelta);
  EXPECT_EQ(arena.camera_y(), 0.0) << "nothing moves before the first snapshot";
  Dict high = runner(-34, true);  // feet 600 px above the ground line
  high.set("support_y", 10.0);
  // Countdown keeps the runner standing on the ledge; while racing, the ticks would run it on.
  arena.set_authoritative(packet(1, high, "countdown"));
  for (int i = 0; i < 180; ++i) {
    arena.tick(kDelta);
    // A height on screen is the world height minus the camera's. The feet are at 10, so a camera
    // at -320 shows them at 330. From the first tick they must be at 190 or lower down the screen,
    // so the camera has to be at -180 or higher up straight away and may glide only from there.
    const double feet_on_screen = 10.0 - arena.camera_y();
    ASSERT_GE(feet_on_screen, 190.0 - 1e-9);
    ASSERT_LE(feet_on_screen, 620.0 + 1e-9);
  }
  EXPECT_NEAR(10.0 - arena.camera_y(), 330.0, 1.0) << "settles with the feet 330 px down";
  EXPECT_TRUE(arena.altitude_hint_shown());
  // 600 px above the ground line read as 60 m, ten px to the metre.
  EXPECT_EQ(text_of(arena, "altitude"), "\xE2\x86\x91 60 m");

  arena.set_authoritative(packet(2, runner(566, true), "countdown"));
  int ticks = 0;
  // Compared with zero exactly on purpose: a camera that only crept closer would keep the world a
  // fraction of a pixel off. The limit of 600 ends the loop if it never arrives.
  while (arena.camera_y() != 0.0 && ticks < 600) {
    arena.tick(kDelta);
    ++ticks;
    // On the way down the camera must not swing past the ground either.
    ASSERT_LE(arena.camera_y(), 0.0);
  }
  EXPECT_EQ(arena.camera_y(), 0.0);
  EXPECT_LT(ticks, 200);
}

TEST(ArenaCamera, NeverLooksBelowGroundAndTheClimbHintShowsOncePerRace) {
  FernhopArena arena;
  // The runner is only 6 px off the ground and shows no height yet, so it is the boost that brings
  // up the hint.
  Dict boosting = runner(560, false, -900);
  boosting.set("boost_ticks", 40);
  arena.set_authoritative(packet(1, boosting, "countdown"));
  arena.tick(kDelta);
  EXPECT_EQ(arena.camera_y(), 0.0);
  EXPECT_TRUE(arena.altitude_hint_shown());
  EXPECT_EQ(text_of(arena, "climb_hint"), "KEEP HOPPING TO CLIMB");
  // 250 ticks are a little over four seconds, enough for the hint to run out.
  for (int i = 0; i < 250; ++i) arena.tick(kDelta);
  EXPECT_EQ(arena.altitude_hint_timer(), 0.0);
  arena.set_authoritative(packet(2, boosting, "countdown"));
  arena.tick(kDelta);
  EXPECT_EQ(arena.altitude_hint_timer(), 0.0) << "once per race";
  // A tick lower than the last one is what marks a new race here: 1 after 2. The hint may then
  // show again.
  arena.set_authoritative(packet(1, boosting, "countdown"));  // a new race
  arena.tick(kDelta);
  EXPECT_GT(arena.altitude_hint_timer(), 0.0);
}

// Runners without a name and runners out of view are passed over before the limit of four is
// counted. With "High" at -900 the other four still all get a pill; counting first would leave out
// "Di". Names are cut at 20 characters.
TEST(ArenaOverlays, AtMostFourNamePillsAndOffViewOnesTakeNoPlace) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> rows;  // display name, y
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"six runners",
       {{"Ann", 566}, {"Bo", 566}, {"Cy", 566}, {"Di", 566}, {"Ed", 566}, {"Flo", 566}},
       {"Ann", "Bo", "Cy", "Di"}},
      {"empty names get none", {{"", 566}, {"Bo", 566}, {"", 566}, {"Di", 566}}, {"Bo", "Di"}},
      {"one far above the view",
       {{"High", -900}, {"Ann", 566}, {"Bo", 566}, {"Cy", 566}, {"Di", 566}},
       {"Ann", "Bo", "Cy", "Di"}},
      {"long names are cut", {{"Abcdefghijklmnopqrstuvwxyz", 566}}, {"Abcdefghijklmnopqrst"}},
  };
  for (const Case& c : cases) {
    // Declared before the arena that is given its address, so it is destroyed after it.
    ManualClock clock;
    FernhopArena arena(&clock);
    arena.set_account(1);
    Array rows{Value(runner(566, true))};
    // The other runners count from 2 because 1 is the local account.
    std::int64_t id = 2;
    for (const auto& [name, y] : c.rows) {
      Dict r = runner(y, true);
      r.set("account_id", id++);
      r.set("display_name", name);
      rows.push_back(Value(r));
    }
    Dict p = packet(5, runner(566, true));
    p.set("players", rows);
    arena.set_authoritative(p);
    std::vector<std::string> shown;
    for (const ArenaNamePill& pill : arena.name_pills()) shown.push_back(pill.text);
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

// The end tick is not included: with 60 as the end, the shield shows at tick 50 and is gone at 60.
TEST(ArenaOverlays, ShieldShowsWhileInvulnerable) {
  FernhopArena arena;
  Dict r = runner(566, true);
  r.set("invulnerable_until_tick", 60);
  arena.set_authoritative(packet(50, r));
  EXPECT_TRUE(arena.shield_visible());
  arena.set_authoritative(packet(60, r));
  EXPECT_FALSE(arena.shield_visible());
}

// A rolling thing turns by the distance covered divided by its radius, and the radius comes from
// the drawn width, 44 / 2 = 22, not from the collision box, which would give 20. From tick 100 to
// 220 it covers 2 s * -45 = -90. Before its start tick it has covered nothing.
TEST(ArenaObstacles, RollingTurnsByTravelOverRadiusAndSpinByRollSpeed) {
  Dict rolling;
  rolling.set("world_x", 1000.0);
  rolling.set("motion_base_x", 1000.0);
  rolling.set("motion_x_speed", -45.0);
  rolling.set("motion_start_tick", 100);
  rolling.set("w", 40.0);
  rolling.set("h", 40.0);
  rolling.set("render_w", 44.0);
  rolling.set("render_h", 44.0);
  rolling.set("rolling", true);
  const WorldObstacle item = obstacle_from_dict(rolling);
  // Two seconds after its start it has rolled 90 units; radius 22.
  EXPECT_NEAR(FernhopArena::obstacle_angle(item, 220), -90.0 / 22.0, 1e-12);
  EXPECT_NEAR(FernhopArena::obstacle_angle(item, 50), 0.0, 1e-12) << "still waiting";

  Dict spinning;
  // Half of 20 is only 10, so the lower limit of 18 applies: 1.5 s * 120 / 18 = 10.
  spinning.set("w", 20.0);
  spinning.set("h", 20.0);
  spinning.set("spin", true);
  spinning.set("roll_speed", 120.0);
  const WorldObstacle spinner = obstacle_from_dict(spinning);
  // Radius never below 18.
  EXPECT_NEAR(FernhopArena::obstacle_angle(spinner, 90), 1.5 * 120.0 / 18.0, 1e-12);
}

// ---- Each map's course art ----

Dict course_item(const char* type, const char* kind, double x, double y, double w, double h) {
  // No world x is set, so the item stands at the x given here, which is also its pixel column in
  // draw_course.
  Dict item;
  item.set("type", type);
  item.set("kind", kind);
  item.set("x", x);
  item.set("y", y);
  item.set("w", w);
  item.set("h", h);
  return item;
}

// One ground-level trail frame of a scene with the given course items.
Image draw_course(std::string_view scene, const Array& obstacles) {
  // Canvas and arena rectangle are both 1280 by 720, so one world unit is one pixel and the tests
  // can use item boxes as pixel boxes.
  auto canvas = test::make_canvas(1280, 720);
  EXPECT_NE(canvas, nullptr);
  // The ASSERT macros return without a value and can't be used in a function that returns an
  // image, so the failure is recorded above and an empty image goes back.
  if (!canvas) return {};
  FernhopArena arena;
  arena._apply_rect(Rect{0, 0, 1280, 720});
  // Reduced motion is on and no tick is run, so two frames of one scene differ only by the items
  // passed in.
  arena.set_preferences(true);
  Dict state = packet(5, runner(566, true));
  state.set("scene", std::string(scene));
  state.set("course_mode", "trail");
  state.set("obstacles", obstacles);
  arena.set_authoritative(state);
  canvas->begin_frame(Color::rgb(255, 0, 255));
  arena.draw_arena(*canvas);
  Image out = canvas->read_pixels();
  canvas->end_frame();
  return out;
}

// Pixels of a box that the drawn item changed from the bare scene, in a colour.
long long drawn_in(const Image& img, const Image& bare, const Rect& r, bool (*colour)(Rgba8)) {
  long long n = 0;
  for (int y = static_cast<int>(r.y); y < static_cast<int>(r.bottom()); ++y) {
    for (int x = static_cast<int>(r.x); x < static_cast<int>(r.right()); ++x) {
      const Rgba8 p = img.pixel(x, y);
      // Both conditions are needed. The comparison with the bare scene keeps out background that
      // already has the colour, such as snow behind a snowman, and the colour test keeps out the
      // rest of the drawing.
      n += p.distance(bare.pixel(x, y)) > 30 && colour(p) ? 1 : 0;
    }
  }
  return n;
}

TEST(ArenaCourseArt, TrailHazardsAreDrawnAsThemselvesNotAsTheRock) {
  // "OUCH! CACTUS" used to be said over a brown rock: every hazard of the
  // trail maps fell back to the rock image. Each is now its own picture,
  // standing in its collision box.
  const struct {
    const char* scene;
    const char* type;
    double w, h;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    bool (*colour)(Rgba8);
    double share;  // of the box at least in that colour
  } table[] = {
      {"desert", "cactus", 48, 82, [](Rgba8 p) { return p.g > p.r + 25 && p.g > p.b + 25; }, 0.3},
      {"desert", "scorpion", 62, 32,
       [](Rgba8 p) { return p.r > 160 && p.r > p.g + 70 && p.g > p.b; }, 0.12},
      {"mountains", "snowman", 50, 66,
       [](Rgba8 p) {
         // The darkest channel is above 225, which means close to white.
         return std::min({p.r, p.g, p.b}) > 225;
       },
       0.12},
      {"mountains", "ice-spike", 44, 70,
       [](Rgba8 p) {
         // Bright, and at least as blue as it is red, which separates ice from warm light stone.
         return std::min({p.r, p.g, p.b}) > 170 && p.b >= p.r;
       },
       0.08},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.type);
    // The bottom edge lies on the ground line at 610, so the 82 high cactus starts at 528.
    const Rect box{600.0f, static_cast<float>(610.0 - row.h), static_cast<float>(row.w),
                   static_cast<float>(row.h)};
    const Image own = draw_course(
        row.scene, Array{Value(course_item(row.type, "hazard", box.x, box.y, box.w, box.h))});
    // The same box with a rock in it, to prove that the colour test can tell the two apart.
    const Image rock = draw_course(
        row.scene, Array{Value(course_item("rock", "hazard", box.x, box.y, box.w, box.h))});
    const Image bare = draw_course(row.scene, Array{});
    const double area = static_cast<double>(box.w * box.h);
    // For the cactus the box has 48 * 82 = 3936 pixels. At least 30 percent, about 1181, must be
    // green, while the rock may have fewer than 197 such pixels.
    EXPECT_GT(static_cast<double>(drawn_in(own, bare, box, row.colour)), row.share * area);
    EXPECT_LT(static_cast<double>(drawn_in(rock, bare, box, row.colour)), 0.05 * area)
        << "the rock must not pass for it";
  }
}

TEST(ArenaCourseArt, LedgesAndGapsCarryTheDarkOutlineOfTheProps) {
  // The three channels add up to at most 765, so a sum under 150 is near black whatever the tint.
  auto dark = [](Rgba8 p) { return p.r + p.g + p.b < 150; };
  for (const char* scene : {"meadow", "desert", "mountains"}) {
    SCOPED_TRACE(scene);
    const Image img =
        draw_course(scene, Array{Value(course_item("jump-platform", "platform", 700, 535, 170, 18)),
                                 Value(course_item("gap", "gap", 1000, 610, 130, 110))});
    // The ledge's two cut sides and its bottom edge.
    for (int y = 545; y < 595; y += 5) {
      EXPECT_TRUE(dark(img.pixel(700, y))) << "left side at " << y;
      // The platform starts at 700 and is 170 wide, so 869 is its last column.
      EXPECT_TRUE(dark(img.pixel(869, y))) << "right side at " << y;
    }
    // The drawn ledge reaches much further down than the platform that carries the runner, which
    // ends at 535 + 18 = 553.
    for (int x = 710; x < 860; x += 10) EXPECT_TRUE(dark(img.pixel(x, 598))) << "bottom at " << x;
    // Inside, the ledge is the map's own ground, not the outline.
    EXPECT_FALSE(dark(img.pixel(785, 570)));
    // The gap's edges, just outside the opening where the ground used to run
    // straight into the hole.
    for (int y = 625; y < 715; y += 10) {
      // The opening covers columns 1000 to 1129, so 999 and 1130 are the first columns outside it.
      EXPECT_TRUE(dark(img.pixel(999, y))) << "gap's left edge at " << y;
      EXPECT_TRUE(dark(img.pixel(1130, y))) << "gap's right edge at " << y;
    }
  }
}

TEST(ArenaCourseArt, BanksAreMadeOfTheMapsOwnGround) {
  // A bank in the pass is snow, not a grey mound; the meadow's stays grassy.
  const Array bank{Value(course_item("hill-gradient", "hill", 600, 610, 290, 55))};
  const Image pass = draw_course("mountains", bank);
  const Image meadow = draw_course("meadow", bank);
  // 745 is the middle of the bank, which runs from 600 to 890, and the others lie 65 to each side.
  // At y 590 all three are 20 px above the ground line, so they hit the bank and not the ground
  // below it.
  for (int x : {680, 745, 810}) {
    const Rgba8 snow = pass.pixel(x, 590);
    // The darkest channel is tested, since a light grey mound would fail on it just as a coloured
    // one would.
    EXPECT_GT(std::min({snow.r, snow.g, snow.b}), 215) << x;
    const Rgba8 grass = meadow.pixel(x, 590);
    EXPECT_GT(grass.g, grass.r + 20) << x;
  }
}

// Each case changes one field of the same snapshot. 60500 ms round up to 61 s and show as 1:01.
// The capped clock reads 16666666 * 60 + 40 = 1000000000 seconds, so the huge value is limited
// before it is turned into a whole number.
TEST(ArenaHud, ReadoutsFollowTheSnapshot) {
  struct Case {
    const char* name;
    const char* key;
    Value value;
    const char* id;
    std::string text;
  };
  const Case cases[] = {
      {"clock rounds up", "race_remaining_ms", Value(60500), "race_clock", "1:01"},
      {"clock at a minute", "race_remaining_ms", Value(59001), "race_clock", "1:00"},
      {"clock at zero", "race_remaining_ms", Value(0), "race_clock", "0:00"},
      {"no clock when negative", "race_remaining_ms", Value(-1), "race_clock", "(none)"},
      {"no clock when not a number", "race_remaining_ms", Value(std::nan("")), "race_clock",
       "(none)"},
      // A figure no race reaches still reads as a time, not as overflowed nonsense.
      {"clock capped", "race_remaining_ms", Value(1.0e300), "race_clock", "16666666:40"},
      {"team lives in co-op", "mode", Value("friend_zone"), "team_lives", "3"},
      {"no team lives otherwise", "mode", Value("classic_race"), "team_lives", "(none)"},
  };
  for (const Case& c : cases) {
    FernhopArena arena;
    Dict r = runner(566, true);
    r.set("score", 1234);
    r.set("distance", 4567);
    r.set("carrots", 12);
    Dict p = packet(5, r);
    p.set("shared_lives", 3);
    // Set last, so the case's value replaces whatever the packet already holds under that key.
    p.set(c.key, c.value);
    arena.set_authoritative(p);
    EXPECT_EQ(text_of(arena, c.id), c.text) << c.name;
    // Checked in every case, so an odd clock or mode can't disturb the other readouts. The
    // distance is ten to the metre and cut, not rounded: 4567 gives 456 m. On the ground there is
    // no altitude text.
    EXPECT_EQ(text_of(arena, "score"), "1234");
    EXPECT_EQ(text_of(arena, "distance"), "456 m");
    EXPECT_EQ(text_of(arena, "carrots"), "12");
    EXPECT_EQ(text_of(arena, "altitude"), "(none)");
  }
}

// A trail run shows the hearts its difficulty gives and pops the one lost
// (not under reduced motion), and a progress bar with a flag per marker.
TEST(ArenaHud, TrailRunsShowTheirHeartsAndProgress) {
  const struct {
    const char* difficulty;
    bool reduced_motion;
    int hearts;
  } table[] = {{"relaxed", false, 3}, {"standard", true, 2}, {"expert", false, 1}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.difficulty);
    arena_test::SoloLoop solo(
        Dict{{"course_mode", "trail"}, {"map_id", "meadow"}, {"difficulty_id", row.difficulty}});
    // True turns reduced motion on, before the crash, because the pop depends on it.
    solo.arena.set_preferences(row.reduced_motion);
    ArenaHudHearts hearts = solo.arena.hud_hearts();
    ASSERT_TRUE(hearts.shown);
    EXPECT_EQ(hearts.max_hearts, row.hearts);
    EXPECT_EQ(hearts.hearts, row.hearts);
    // -1 means that no heart is popping.
    EXPECT_EQ(hearts.popping, -1);
    const ArenaHudProgress start = solo.arena.hud_progress();
    ASSERT_TRUE(start.shown);
    ASSERT_EQ(start.flags.size(), 3u);
    EXPECT_NEAR(start.flags[0].first, 1.0f / 3.0f, 1e-3f);
    EXPECT_NEAR(start.flags[1].first, 2.0f / 3.0f, 1e-3f);
    EXPECT_FLOAT_EQ(start.flags[2].first, 1.0f);
    EXPECT_FALSE(start.flags[0].second);
    // Already true at the start of the run, so this value does not mean that a flag was reached;
    // it sets the last one apart.
    EXPECT_TRUE(start.flags[2].second);

    // The rabbit never jumps: the first crash costs a heart.
    for (int i = 0; i < 60 * 60 && solo.arena.hud_hearts().hearts == row.hearts; ++i) solo.tick();
    // Read again, because the earlier value is a copy from before the crash.
    hearts = solo.arena.hud_hearts();
    ASSERT_EQ(hearts.hearts, row.hearts - 1);
    // Hearts count from 0, so the one lost has the index of the new total: going from 3 to 2 pops
    // heart 2, and going from 1 to 0 pops heart 0.
    EXPECT_EQ(hearts.popping, row.reduced_motion ? -1 : row.hearts - 1);
    if (!row.reduced_motion) EXPECT_GT(hearts.pop, 0.5f);
    EXPECT_GT(solo.arena.hud_progress().fraction, start.fraction);
    // One second of ticks, enough for the pop to end.
    for (int i = 0; i < 60; ++i) solo.tick();
    EXPECT_EQ(solo.arena.hud_hearts().popping, -1) << "the pop runs out";
  }
  // Made without options, this run is endless: it has no hearts to lose and no end to measure
  // progress against.
  arena_test::SoloLoop endless;
  EXPECT_FALSE(endless.arena.hud_hearts().shown);
  EXPECT_FALSE(endless.arena.hud_progress().shown);
}

// The text depends on the distance first: early on it names the input device, with touch going
// before a controller when both are present, and later it explains the higher jump whatever the
// device. 2400 is still inside the window and 2401 is not.
TEST(ArenaHud, OnboardingHintNamesTheDeviceAndEndsWithDistance) {
  struct Case {
    const char* name;
    double distance;
    bool controller, touch, hints;
    std::string text;
  };
  const Case cases[] = {
      {"keyboard", 0, false, false, true, "SPACE / CLICK TO HOP"},
      {"controller", 100, true, false, true, "CONTROLLER A TO HOP"},
      {"touch wins", 100, true, true, true, "TAP TO HOP"},
      {"later: hold", 1450, false, false, true, "HOLD FOR A HIGHER JUMP"},
      {"at the end of the window", 2400, false, false, true, "HOLD FOR A HIGHER JUMP"},
      {"past it", 2401, false, false, true, "(none)"},
      {"hints off", 0, false, false, false, "(none)"},
  };
  for (const Case& c : cases) {
    FernhopArena arena;
    arena.set_input_devices(c.controller, c.touch);
    arena.set_starting_hints(c.hints);
    Dict p = packet(5, runner(566, true));
    p.set("world_distance", c.distance);
    arena.set_authoritative(p);
    EXPECT_EQ(text_of(arena, "hint"), c.text) << c.name;
  }
  FernhopArena arena;
  arena.set_authoritative(packet(5, runner(566, true)));
  // Switched off after the snapshot, so the hint has to follow the current setting and not the one
  // at arrival.
  arena.set_input_enabled(false);
  EXPECT_EQ(text_of(arena, "hint"), "(none)") << "not while input is off";

  // A spectator has no runner of its own to hop with.
  FernhopArena watching;
  Dict p = packet(5, runner(566, true));
  p.set("authoritative_player", Dict{});
  watching.set_authoritative(p);
  // Makes sure the race is on, so the missing hint can only come from the missing runner.
  ASSERT_TRUE(watching.racing());
  EXPECT_EQ(text_of(watching, "hint"), "(none)") << "no local runner";
}

TEST(ArenaHud, ASpectatorReadsTheLeadingRunnerAndAPlayerItsOwn) {
  auto row = [](std::int64_t id, const char* name, std::int64_t distance, bool alive) {
    Dict r = runner(566, true);
    r.set("account_id", id);
    r.set("display_name", name);
    r.set("distance", distance);
    // Half the distance, so each runner's score is different and 2550 can only be Clover's, 5100 /
    // 2. Name, distance and score must all come from the same leader.
    r.set("score", distance / 2);
    r.set("alive", alive);
    return r;
  };
  // The furthest runner still running leads; one further but out does not.
  Dict p = packet(5, Dict{});
  p.set("players", Array{Value(row(1, "Hazel", 4200, true)), Value(row(2, "Bramble", 9000, false)),
                         Value(row(3, "Clover", 5100, true))});
  // An empty record stands for having no runner, which makes this client a spectator.
  p.set("authoritative_player", Dict{});
  FernhopArena watching;
  watching.set_authoritative(p);
  EXPECT_EQ(text_of(watching, "watching"), "Watching Clover");
  EXPECT_EQ(text_of(watching, "distance"), "510 m");
  EXPECT_EQ(text_of(watching, "score"), "2550");

  // A runner of one's own: no one else's name, one's own distance.
  p.set("authoritative_player", row(1, "Hazel", 4200, true));
  // A fresh arena with the same rows. Clover still leads, yet the readouts must give the local
  // runner's 4200.
  FernhopArena racing;
  racing.set_authoritative(p);
  EXPECT_EQ(text_of(racing, "watching"), "(none)");
  EXPECT_EQ(text_of(racing, "distance"), "420 m");
}

// ---- Real frames ------------------------------------------------------------------

Rgba8 at(HeadlessCanvas& canvas, int x, int y) { return canvas.pixel(x, y); }

// The canvas is filled with magenta first, so any pixel still magenta was not drawn on. The
// rectangle covers columns 100 to 499 and rows 80 to 379, and the probes lie just outside each
// side, then inside near the top and near the bottom.
TEST(ArenaFrame, DrawsInsideItsRectangleOnlyAndNothingWhenEmpty) {
  auto canvas = test::make_canvas(640, 480);
  ASSERT_NE(canvas, nullptr);
  FernhopArena arena;
  arena.set_authoritative(packet(5, runner(566, true)));
  const Rgba8 magenta{255, 0, 255, 255};

  // An empty rectangle must draw nothing, even in the middle of the canvas.
  arena._apply_rect(Rect{0, 0, 0, 0});
  canvas->begin_frame(Color::rgb(255, 0, 255));
  arena.draw_arena(*canvas);
  canvas->end_frame();
  EXPECT_EQ(at(*canvas, 320, 240), magenta);

  arena._apply_rect(Rect{100, 80, 400, 300});
  canvas->begin_frame(Color::rgb(255, 0, 255));
  arena.draw_arena(*canvas);
  canvas->end_frame();
  EXPECT_EQ(at(*canvas, 99, 200), magenta);
  EXPECT_EQ(at(*canvas, 501, 200), magenta);
  EXPECT_EQ(at(*canvas, 300, 79), magenta);
  EXPECT_EQ(at(*canvas, 300, 381), magenta);
  EXPECT_NE(at(*canvas, 300, 150), magenta) << "sky";
  EXPECT_NE(at(*canvas, 300, 370), magenta) << "ground";
}

// Two arenas get the same snapshots apart from the crash in the second one, so any difference in
// the sky comes from the wash. Both take a first snapshot without deaths, because a first snapshot
// never counts as a crash.
TEST(ArenaFrame, CrashWashesTheViewRedUnlessReducedMotion) {
  for (const bool reduced : {false, true}) {
    auto plain = test::make_canvas(320, 180);
    auto hit = test::make_canvas(320, 180);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(hit, nullptr);
    FernhopArena calm, crashed;
    for (FernhopArena* a : {&calm, &crashed}) {
      a->set_preferences(reduced);
      a->_apply_rect(Rect{0, 0, 320, 180});
      Dict r = runner(566, true);
      r.set("deaths", 0);
      a->set_authoritative(packet(5, r, "countdown"));
    }
    Dict r = runner(566, true);
    r.set("deaths", 0);
    calm.set_authoritative(packet(6, r, "countdown"));
    r.set("deaths", 1);
    r.set("last_crash_tick", 6);
    crashed.set_authoritative(packet(6, r, "countdown"));
    // Holds with reduced motion too: the flash value is still set, and it is the drawing that
    // leaves the wash out.
    ASSERT_EQ(crashed.impact_flash(), 1.0);
    for (auto [canvas, arena] : {std::pair{plain.get(), &calm}, std::pair{hit.get(), &crashed}}) {
      canvas->begin_frame(Color::rgb(0, 0, 0));
      arena->draw_arena(*canvas);
      canvas->end_frame();
    }
    // A patch of sky away from the HUD texts.
    const Rgba8 a = at(*plain, 260, 90);
    const Rgba8 b = at(*hit, 260, 90);
    if (reduced) {
      EXPECT_LE(a.distance(b), 2) << "no wash under reduced motion";
    } else {
      // Compares how far red leads blue in each frame, so a sky that only got brighter or darker
      // overall does not pass as red.
      EXPECT_GT(static_cast<int>(b.r) - static_cast<int>(b.b), static_cast<int>(a.r) - a.b + 20)
          << "the wash turns the sky red";
    }
  }
}

TEST(ArenaFrame, CameraShiftsTheWorldLayerButNotTheHud) {
  auto canvas = test::make_canvas(640, 360);
  ASSERT_NE(canvas, nullptr);
  FernhopArena arena;
  arena._apply_rect(Rect{0, 0, 640, 360});
  arena.set_authoritative(packet(5, runner(566, true), "countdown"));
  canvas->begin_frame(Color::rgb(0, 0, 0));
  arena.draw_arena(*canvas);
  canvas->end_frame();
  const Image ground_level = canvas->read_pixels();

  Dict high = runner(-34, true);
  high.set("support_y", 10.0);
  arena.set_authoritative(packet(6, high, "countdown"));
  // Two seconds of ticks for the camera to climb; the check after it makes sure it rose far enough
  // for the pixel test.
  for (int i = 0; i < 120; ++i) arena.tick(kDelta);
  ASSERT_LT(arena.camera_y(), -200.0);
  canvas->begin_frame(Color::rgb(0, 0, 0));
  arena.draw_arena(*canvas);
  canvas->end_frame();
  const Image raised = canvas->read_pixels();
  // The ground strip (bottom rows at ground level) has moved down out of view.
  auto row_differs = [&](int y) {
    int differing = 0;
    // Every eighth column gives 80 samples, so more than half of the row has to change.
    for (int x = 0; x < 640; x += 8) {
      const Rgba8 p = ground_level.pixel(x, y);
      const Rgba8 q = raised.pixel(x, y);
      if (p.distance(q) > 24) ++differing;
    }
    return differing;
  };
  // The canvas is half the size of the world view, so row 340 shows world height 680, which is
  // ground. With the camera above -200 the same row shows a height under 480, up in the air.
  EXPECT_GT(row_differs(340), 40);
}

// A course marker stands at its world x when it has one, else at the "x" it
// was sent with; either way it is drawn there and nowhere else.
TEST(ArenaFrame, MarkersStandAtTheirWorldXOrTheXAsSent) {
  struct Case {
    const char* name;
    // Keys to set on the marker, one or both, to find out which of them decides its place.
    std::vector<std::pair<const char*, double>> place;
  };
  const Case cases[] = {
      {"world x", {{"world_x", 700.0 - 190.0 + 400.0}}},
      {"x as sent", {{"x", 700.0}}},
      {"world x wins", {{"world_x", 700.0 - 190.0 + 400.0}, {"x", 190.0}}},
  };
  // A new canvas and arena for every frame, so nothing is carried over from an earlier case.
  auto draw = [](const Dict& p) {
    auto canvas = test::make_canvas(1280, 720);
    FernhopArena arena;
    arena._apply_rect(Rect{0, 0, 1280, 720});
    arena.set_starting_hints(false);
    arena.set_authoritative(p);
    canvas->begin_frame(Color::rgb(0, 0, 0));
    arena.draw_arena(*canvas);
    canvas->end_frame();
    return canvas->read_pixels();
  };
  Dict bare = packet(5, runner(566, true), "countdown");
  // With 400 travelled, a world x lands on screen at world x - 400 + 190. The 910 in the cases
  // therefore comes out at 700, the same place as the x sent directly.
  bare.set("world_distance", 400.0);
  const Image without = draw(bare);
  // Pixels that differ from the bare course inside [x0, x1) above the ground.
  auto differing = [&](const Image& with, int x0, int x1) {
    // Every second row and column is sampled, about 13000 points in the 230 px wide band around
    // the finish, of which more than 500 must differ.
    int n = 0;
    for (int y = 380; y < 610; y += 2)
      for (int x = x0; x < x1; x += 2)
        if (with.pixel(x, y).distance(without.pixel(x, y)) > 24) ++n;
    return n;
  };
  for (const Case& c : cases) {
    Dict finish;
    finish.set("id", "finish");
    finish.set("type", "finish");
    for (const auto& [key, value] : c.place) finish.set(key, value);
    Dict p = bare;
    p.set("markers", Array{Value(finish)});
    const Image with = draw(p);
    EXPECT_GT(differing(with, 585, 815), 500) << c.name << ": the finish stands at x 700";
    // In the last case the x as sent is 190, inside this range, so a finish drawn there by mistake
    // would be caught.
    EXPECT_EQ(differing(with, 0, 470), 0) << c.name << ": and nowhere near the runner";
  }
}

// Far into a run (7000 was one of the distances that did it) the software
// renderer of this platform's SDL (2.26) crashed on the scenery's mirrored
// woodland tiles, until the canvas stopped handing it mirrored rectangles.
TEST(ArenaFrame, DrawsFarIntoARun) {
  auto canvas = test::make_canvas(1280, 720);
  ASSERT_NE(canvas, nullptr);
  FernhopArena arena;
  arena._apply_rect(Rect{0, 0, 1280, 720});
  Dict p = packet(800, runner(566, true));
  p.set("world_distance", 7000.0);
  arena.set_authoritative(p);
  canvas->begin_frame(Color::rgb(255, 0, 255));
  arena.draw_arena(*canvas);
  canvas->end_frame();
  // Getting this far shows that the frame was drawn to its end, and the changed pixel that scenery
  // covers the magenta.
  EXPECT_NE(canvas->pixel(640, 200), (Rgba8{255, 0, 255, 255}));
}

}  // namespace
}  // namespace fernhop
