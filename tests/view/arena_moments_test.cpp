// The first-run hold lesson (its arcs played on the real world), checkpoint
// flags with their passing moment, and the crash outline, drawn by the
// headless renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "arena_solo_fixture.h"
#include "view_test_support.h"

namespace fernhop {
namespace {

using arena_test::kDelta;
using arena_test::packet;
using arena_test::runner;
using arena_test::SoloLoop;

// Returns a marker text when there is no hint line, so a missing hint can be told from one with
// empty text.
std::string hint_of(const FernhopArena& arena) {
  for (const ArenaHudText& l : arena.hud_texts())
    if (l.id == "hint") return l.text;
  return "(none)";
}

Dict endless_meadow() {
  return Dict{{"course_mode", "endless"},
              {"map_id", "meadow"},
              {"difficulty_id", "standard"},
              {"shared_lives", 0}};
}

// Plays a fresh endless run and jumps once, where the lesson's arcs take off,
// holding for `hold` ticks (0: a quick tap). Whether the runner got past the
// hazard the lesson points at.
bool jump_from_the_lesson_take_off(int hold) {
  SoloLoop run(endless_meadow(), 7);
  run.arena.set_hold_lesson(true);
  run.tick();
  // The lesson is in screen positions of this moment. The two distances below are worked out
  // before the next tick, because they add the current scroll to those positions.
  const ArenaHoldLesson lesson = run.arena.hold_lesson_view();
  EXPECT_TRUE(lesson.shown);
  if (!lesson.shown) return false;
  // The arcs begin at the feet's middle; the runner's feet reach that point
  // when the course has scrolled by the difference.
  const double take_off_distance = run.arena.display_world_distance() + lesson.hold_arc.front().x -
                                   (FernhopWorld::RABBIT_X + FernhopWorld::RABBIT_WIDTH * 0.5);
  // The scroll at which the hazard's right edge lies 40 px behind the runner's left edge, so
  // passing it means the hazard is fully cleared and not merely touched.
  const double hazard_end =
      run.arena.display_world_distance() + (lesson.hazard.right() - FernhopWorld::RABBIT_X) + 40.0;
  // Minus one means the jump has not started; from zero on it counts the ticks the button has been
  // down, and it stops changing once it equals `hold`.
  int held = -1;
  for (int i = 0; i < 600 && !run.world.state().race_finished; ++i) {
    const double step = run.world.state().speed / 60.0;
    // Half a step of tolerance picks the tick nearest to the take-off point. With a step of 8 the
    // press comes once the runner is within 4 of it, instead of up to a whole step late.
    if (held < 0 && run.world.state().world_distance + step * 0.5 >= take_off_distance) {
      run.arena.set_touch_jump(true);
      held = 0;
      // Press and release both fall before the next tick, so the arena latches both edges and
      // sends them in one frame as a tap.
      if (hold == 0) run.arena.set_touch_jump(false);
    } else if (held >= 0 && held < hold) {
      // The count goes up before the tick runs, so the button is down for exactly `hold` ticks:
      // with a hold of 2 it is pressed before the first tick and let go before the third.
      if (++held == hold) run.arena.set_touch_jump(false);
    }
    run.tick();
    // Stops soon after the hazard, before a later one could end the run and spoil the result.
    if (run.world.state().world_distance > hazard_end) break;
  }
  // Being past the hazard is not enough, the runner must also be alive. A run that ends in a crash
  // or uses up its 600 ticks before that distance gives false.
  const FernhopRunner* r = run.world.find_player(1);
  return r != nullptr && r->alive && run.world.state().world_distance > hazard_end;
}

// Both runs share the course and the take-off point and differ only in how long the button is
// held, so the hold alone decides the outcome.
TEST(ArenaHoldLesson, TheHeldArcClearsTheFirstHazardWhereTheTapFromTheSameSpotDoesNot) {
  EXPECT_TRUE(jump_from_the_lesson_take_off(FernhopArena::LESSON_HOLD_TICKS))
      << "a jump held as the lesson shows, from where it shows it, clears";
  EXPECT_FALSE(jump_from_the_lesson_take_off(0)) << "a quick tap from there comes down on it";
}

TEST(ArenaHoldLesson, ShowsOnlyBeforeTheFirstHazardWithTheTipsOnAndTheLessonOn) {
  SoloLoop run(endless_meadow(), 7);
  run.tick();
  EXPECT_FALSE(run.arena.hold_lesson_view().shown) << "off unless the shell turns it on";
  EXPECT_EQ(hint_of(run.arena), "SPACE / CLICK TO HOP");

  run.arena.set_hold_lesson(true);
  const ArenaHoldLesson lesson = run.arena.hold_lesson_view();
  ASSERT_TRUE(lesson.shown);
  EXPECT_EQ(hint_of(run.arena), "HOLD SPACE / CLICK TO JUMP HIGHER");
  // The held arc rises well above the tap's and lands beyond the hazard.
  float hold_top = 1e9f, tap_top = 1e9f;
  // Screen y grows downwards, so the smallest y is the top of an arc; the held arc must peak more
  // than 60 px above the tap's.
  for (const Vec2 p : lesson.hold_arc) hold_top = std::min(hold_top, p.y);
  for (const Vec2 p : lesson.tap_arc) tap_top = std::min(tap_top, p.y);
  EXPECT_LT(hold_top, tap_top - 60.0f);
  EXPECT_LT(hold_top, lesson.hazard.y);
  EXPECT_GT(lesson.hold_arc.back().x, lesson.hazard.right());
  EXPECT_LT(lesson.hold_arc.front().x, lesson.hazard.x);
  EXPECT_LT(lesson.pose.bottom(), lesson.hazard.y) << "the pose floats above the hazard";
  EXPECT_TRUE(lesson.tap_hits) << "the tap's hop is shown running into it";
  // The arc traces the middle of the feet, so the runner's front edge is half a width further
  // right. That edge, not the arc's end, has to reach the hazard.
  EXPECT_GE(lesson.tap_arc.back().x + FernhopWorld::RABBIT_WIDTH * 0.5, lesson.hazard.x);

  run.arena.set_starting_hints(false);
  EXPECT_FALSE(run.arena.hold_lesson_view().shown) << "the tips setting turns it off too";
  run.arena.set_starting_hints(true);
  run.arena.set_input_devices(false, true);
  EXPECT_EQ(hint_of(run.arena), "TOUCH AND HOLD TO JUMP HIGHER");
  run.arena.set_input_devices(false, false);

  // Holding through the hazard: once it is behind the runner the lesson is over.
  run.arena.set_touch_jump(true);
  // Ends as soon as the lesson goes; the cap of 400 ticks makes a lesson that never ends fail the
  // check below instead of hanging the test.
  for (int i = 0; i < 400 && run.arena.hold_lesson_view().shown; ++i) {
    if (run.world.find_player(1)->grounded) run.arena.set_touch_jump(false);
    run.tick();
    if (!run.arena.touch_jump()) run.arena.set_touch_jump(true);
  }
  EXPECT_FALSE(run.arena.hold_lesson_view().shown);
  EXPECT_NE(hint_of(run.arena), "HOLD SPACE / CLICK TO JUMP HIGHER");
}

TEST(ArenaHoldLesson, IsDrawnAboveTheHazard) {
  auto canvas = test::make_canvas(1280, 720);
  ASSERT_NE(canvas, nullptr);
  // Each picture comes from a fresh run with the same settings and a single tick, so the lesson is
  // the only intended difference between the two.
  auto frame_of = [&](bool lesson) {
    SoloLoop run(endless_meadow(), 7);
    run.arena.set_preferences(true);  // dashes that stand still
    run.arena.set_hold_lesson(lesson);
    run.tick();
    canvas->begin_frame(Color::rgb(0, 0, 0));
    run.arena.draw_arena(*canvas);
    canvas->end_frame();
    return std::make_pair(canvas->read_pixels(), run.arena.hold_lesson_view());
  };
  const auto [with, lesson] = frame_of(true);
  const auto [without, none] = frame_of(false);
  ASSERT_TRUE(lesson.shown);
  // The space above the hazard, up to the arc's top, changes with the lesson.
  const Rect above{lesson.hazard.x - 40.0f, lesson.pose.y, lesson.hazard.w + 80.0f,
                   lesson.hazard.y - lesson.pose.y};
  // A pixel counts only when its colour moves by more than 40, and over 600 of them are needed, so
  // a few faint differences cannot pass for a drawn lesson.
  long long changed = 0;
  for (int y = static_cast<int>(above.y); y < static_cast<int>(above.bottom()); ++y)
    for (int x = static_cast<int>(above.x); x < static_cast<int>(above.right()); ++x)
      if (with.pixel(x, y).distance(without.pixel(x, y)) > 40) ++changed;
  EXPECT_GT(changed, 600);
}

// ---- Checkpoint flags ---------------------------------------------------------------

Dict trail_packet(std::int64_t tick, const std::string& map, std::int64_t checkpoints,
                  double distance) {
  Dict r = runner(566, true);
  // Counts the checkpoints passed in course order: with 1 the flag at 3000 is reached and the one
  // at 6000 is not.
  r.set("checkpoints", checkpoints);
  Dict p = packet(tick, r);
  p.set("course_mode", "trail");
  p.set("map_id", map);
  p.set("world_distance", distance);
  p.set("course_length", 9000.0);
  p.set("markers",
        Array{Value(Dict{{"type", "checkpoint"}, {"world_x", 3000.0}, {"name", "Hill"}}),
              Value(Dict{{"type", "checkpoint"}, {"world_x", 6000.0}, {"name", "Brook"}}),
              Value(Dict{{"type", "finish"}, {"world_x", 9000.0}})});
  return p;
}

TEST(ArenaCheckpointFlags, AReachedFlagIsRaisedDuringItsMomentAndAtOnceUnderLessMotion) {
  for (const bool reduced : {false, true}) {
    FernhopArena arena;
    arena._apply_rect(Rect{0, 0, 1280, 720});
    arena.set_preferences(reduced);
    // The first packet sets the baseline with no checkpoint passed. At distance 2900 the flag at
    // 3000 is 100 ahead, hence its x of the runner's plus 100.
    arena.set_authoritative(trail_packet(10, "desert", 0, 2900.0));
    std::vector<ArenaFlag> flags = arena.checkpoint_flags();
    ASSERT_EQ(flags.size(), 2u) << "the finish keeps its own art";
    EXPECT_EQ(flags[0].style, "desert");
    EXPECT_FLOAT_EQ(flags[0].x, static_cast<float>(FernhopWorld::RABBIT_X + 100.0));
    EXPECT_FALSE(flags[0].reached);
    EXPECT_EQ(flags[0].raise, 0.0f) << "a flag not reached yet hangs low";

    // The count going from 0 to 1 between two packets is what starts the moment.
    arena.set_authoritative(trail_packet(11, "desert", 1, 3004.0));
    flags = arena.checkpoint_flags();
    EXPECT_TRUE(flags[0].reached);
    EXPECT_FALSE(flags[1].reached);
    if (reduced) {
      EXPECT_EQ(flags[0].raise, 1.0f);
      EXPECT_EQ(flags[0].moment, 0.0f);
      EXPECT_TRUE(arena.particles().empty());
    } else {
      EXPECT_LT(flags[0].raise, 0.2f) << "it starts from low";
      EXPECT_GT(flags[0].moment, 0.9f);
      EXPECT_FALSE(arena.particles().empty());
      // The overshoot is over before the loop ends, so the peak has to be tracked on every tick;
      // the last reading alone would show just the settled value of 1.
      float highest = 0.0f;
      for (int i = 0; i < 60; ++i) {
        arena.tick(kDelta);
        highest = std::max(highest, arena.checkpoint_flags()[0].raise);
      }
      EXPECT_GT(highest, 1.0f) << "it springs up past the top and settles";
      EXPECT_EQ(arena.checkpoint_flags()[0].raise, 1.0f);
      EXPECT_EQ(arena.checkpoint_flags()[0].moment, 0.0f);
    }
    // The banner keeps its rules: it shows in a trail race, with the moment.
    bool banner = false;
    for (const ArenaHudText& l : arena.hud_texts()) banner = banner || l.id == "banner";
    EXPECT_TRUE(banner);
  }
}

TEST(ArenaCheckpointFlags, EachMapFliesItsOwnClothOnceReached) {
  auto canvas = test::make_canvas(1280, 720);
  ASSERT_NE(canvas, nullptr);
  const struct {
    const char* map;
    const char* style;
    Rgba8 cloth;
  } table[] = {{"meadow", "meadow", {0x5f, 0xb8, 0x45, 255}},
               {"desert", "desert", {0xe0, 0x6f, 0x34, 255}},
               {"mountains", "mountains", {0x3f, 0x8f, 0xd6, 255}},
               {"somewhere", "meadow", {0x5f, 0xb8, 0x45, 255}}};
  // The last row names a map without a cloth of its own, which must fall back to the meadow style
  // and colour.
  for (const auto& row : table) {
    FernhopArena arena;
    arena._apply_rect(Rect{0, 0, 1280, 720});
    arena.set_preferences(true);  // a still cloth
    // Two packets at the same distance raise the flag without moving it: it stays 500 px ahead of
    // the runner, and less motion puts it at the top at once.
    arena.set_authoritative(trail_packet(10, row.map, 0, 2500.0));
    arena.set_authoritative(trail_packet(11, row.map, 1, 2500.0));
    const ArenaFlag flag = arena.checkpoint_flags()[0];
    EXPECT_EQ(flag.style, row.style) << row.map;
    canvas->begin_frame(Color::rgb(0, 0, 0));
    arena.draw_arena(*canvas);
    canvas->end_frame();
    // Right of the emblem, in the middle of the cloth.
    const int x = static_cast<int>(flag.cloth.x + flag.cloth.w * 0.55f);
    const int y = static_cast<int>(flag.cloth.y + flag.cloth.h * 0.5f);
    EXPECT_LE(canvas->pixel(x, y).distance(row.cloth), 30) << row.map;
  }
}

// ---- Crash outline ------------------------------------------------------------------

TEST(ArenaCrashOutline, FramesTheHazardAsDrawnWithRoundedCorners) {
  for (const bool reduced : {false, true}) {
    FernhopArena arena;
    arena._apply_rect(Rect{0, 0, 1280, 720});
    arena.set_preferences(reduced);
    Dict log{{"id", "log_1"},    {"type", "log"},     {"kind", "hazard"},
             {"world_x", 700.0}, {"y", 572.0},        {"w", 76.0},
             {"h", 38.0},        {"render_w", 100.0}, {"render_h", 46.0}};
    // The crash packet starts as a copy of this row, so only the death count and the crash fields
    // differ between the two.
    Dict before = runner(566, true);
    before.set("deaths", 0);
    Dict p1 = packet(10, before);
    p1.set("world_distance", 300.0);
    p1.set("obstacles", Array{Value(log)});
    arena.set_authoritative(p1);
    // A width of zero is how the arena says there is no outline.
    EXPECT_EQ(arena.crash_outline_rect().w, 0.0f) << "nothing before a crash";
    Dict hit = before;
    hit.set("deaths", 1);
    hit.set("last_crash_tick", 11);
    hit.set("last_crash_obstacle_id", "log_1");
    hit.set("last_crash_reason", "log");
    Dict p2 = packet(11, hit);
    p2.set("world_distance", 300.0);
    p2.set("obstacles", Array{Value(log)});
    arena.set_authoritative(p2);

    // 8 px outside the log's picture (clear of the rabbit's figure) (centred on its box, on its
    // bottom).
    const Rect r = arena.crash_outline_rect();
    // The box is 76 wide and the picture 100, so from the box's left edge go 38 to the centre and
    // 50 back: the picture starts 12 px further left than the box.
    const float left = static_cast<float>(FernhopWorld::RABBIT_X + 700.0 - 300.0) + 38.0f - 50.0f;
    EXPECT_FLOAT_EQ(r.x, left - 8.0f);
    // The picture's 100 plus 8 on each side.
    EXPECT_FLOAT_EQ(r.w, 116.0f);
    // The box's bottom is 572 + 38 = 610, and the picture stands on it.
    EXPECT_FLOAT_EQ(r.bottom(), 610.0f + 8.0f);
    // The picture's 46 plus 8 above and below; the box's own height of 38 plays no part.
    EXPECT_FLOAT_EQ(r.h, 62.0f);

    auto canvas = test::make_canvas(1280, 720);
    ASSERT_NE(canvas, nullptr);
    canvas->begin_frame(Color::rgb(0, 0, 0));
    arena.draw_arena(*canvas);
    canvas->end_frame();
    const Rgba8 gold{0xff, 0xe6, 0x9a, 255};
    // Right after the crash the outline is drawn 4 px further out than its rect, unless motion is
    // reduced, so both pixel probes move outwards by that much.
    const float settle = reduced ? 0.0f : 4.0f;
    // The line runs along the top edge...
    bool on_edge = false;
    // Looks 2 px up and down, because the line's exact row depends on rounding and on its
    // thickness.
    for (int dy = -2; dy <= 2; ++dy)
      on_edge = on_edge || canvas->pixel(static_cast<int>(r.x + r.w * 0.5f),
                                         static_cast<int>(r.y - settle) + dy)
                                   .distance(gold) < 60;
    EXPECT_TRUE(on_edge) << "reduced motion " << reduced;
    // ...and rounds the corner instead of meeting in a square one.
    const Rgba8 corner =
        canvas->pixel(static_cast<int>(r.x - settle + 1.0f), static_cast<int>(r.y - settle + 1.0f));
    // A square corner would put the line's gold on this pixel, so here the colour must be clearly
    // different from it.
    EXPECT_GT(corner.distance(gold), 80) << "reduced motion " << reduced;
  }
}

}  // namespace
}  // namespace fernhop
