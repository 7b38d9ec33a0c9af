// Input sampling: the jump action with its edges, the pointer and JUMP button
// paths, the release that ends outside the arena, and the phase and
// input-enabled rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "arena_solo_fixture.h"
#include "ui/control.h"

namespace fernhop {
namespace {

using arena_test::kDelta;
using arena_test::packet;
using arena_test::runner;
using arena_test::SoloLoop;

InputEvent key(InputEventType type, Key k, bool echo = false) {
  InputEvent e;
  e.type = type;
  e.key = k;
  e.keycode = k == Key::space ? ' ' : 27;  // the raw codes of Space and Escape
  e.echo = echo;
  return e;
}

InputEvent pointer(InputEventType type, Vec2 at, bool from_touch = false) {
  InputEvent e;
  e.type = type;
  e.mouse_button = MouseButton::left;
  e.position = at;
  e.from_touch = from_touch;
  return e;
}

// An arena racing on a hand-made snapshot, recording every input frame.
struct Recorder {
  Recorder() {
    arena._apply_rect(Rect{0, 0, 1280, 720});
    arena.set_authoritative(packet(1, runner(566, true)));
    arena.input_frame.connect([this](const InputFrame& f) { frames.push_back(f); });
  }
  InputFrame step() {
    arena.tick(kDelta);
    return frames.empty() ? InputFrame{} : frames.back();
  }
  FernhopArena arena;
  std::vector<InputFrame> frames;
};

bool same(const InputFrame& a, const InputFrame& b) {
  return a.jump_pressed == b.jump_pressed && a.jump_held == b.jump_held &&
         a.jump_released == b.jump_released;
}

TEST(ArenaInput, KeyboardEdgesAreLatchedUntilTheNextTick) {
  Recorder r;
  // Press and release between two ticks: a tap, both edges in one frame.
  EXPECT_TRUE(r.arena.handle_unhandled_input(key(InputEventType::key_down, Key::space)));
  EXPECT_TRUE(r.arena.handle_unhandled_input(key(InputEventType::key_up, Key::space)));
  EXPECT_TRUE(same(r.step(), InputFrame{true, false, true, false, {}}));
  EXPECT_TRUE(same(r.step(), InputFrame{}));

  // A hold: pressed once, then held, then released.
  r.arena.handle_unhandled_input(key(InputEventType::key_down, Key::space));
  EXPECT_TRUE(same(r.step(), InputFrame{true, true, false, false, {}}));
  // Auto-repeat echoes are taken but are no new press.
  EXPECT_TRUE(r.arena.handle_unhandled_input(key(InputEventType::key_down, Key::space, true)));
  EXPECT_TRUE(same(r.step(), InputFrame{false, true, false, false, {}}));
  r.arena.handle_unhandled_input(key(InputEventType::key_up, Key::space));
  EXPECT_TRUE(same(r.step(), InputFrame{false, false, true, false, {}}));
  EXPECT_EQ(r.frames.size(), 5u);

  // Other keys are not the jump.
  EXPECT_FALSE(r.arena.handle_unhandled_input(key(InputEventType::key_down, Key::escape)));
}

TEST(ArenaInput, ControllerAButtonIsTheJumpToo) {
  Recorder r;
  InputEvent down;
  down.type = InputEventType::controller_button_down;
  down.controller_button = ControllerButton::a;
  EXPECT_TRUE(r.arena.handle_unhandled_input(down));
  EXPECT_TRUE(same(r.step(), InputFrame{true, true, false, false, {}}));
}

TEST(ArenaInput, NotRacingOrDisabledTakesNothing) {
  struct Case {
    const char* phase;
    bool enabled;
  };
  for (const Case c : {Case{"lobby", true}, Case{"countdown", true}, Case{"results", true},
                       Case{"racing", false}}) {
    Recorder r;
    r.arena.set_phase(c.phase);
    r.arena.set_input_enabled(c.enabled);
    EXPECT_FALSE(r.arena.handle_unhandled_input(key(InputEventType::key_down, Key::space)))
        << c.phase;
    EXPECT_FALSE(r.arena._gui_input(pointer(InputEventType::mouse_down, {600, 300}))) << c.phase;
    r.arena.set_touch_jump(true);
    EXPECT_FALSE(r.arena.touch_jump()) << c.phase;
    EXPECT_FALSE(r.arena.jump_pressed_edge()) << c.phase;
  }
}

TEST(ArenaInput, LeavingTheRacingPhaseClearsHeldState) {
  Recorder r;
  r.arena.handle_unhandled_input(key(InputEventType::key_down, Key::space));
  r.arena.set_touch_jump(true);
  r.arena.set_phase("results");
  EXPECT_FALSE(r.arena.jump_down());
  EXPECT_FALSE(r.arena.touch_jump());
  EXPECT_FALSE(r.arena.jump_pressed_edge());
  EXPECT_FALSE(r.arena.jump_released_edge());
  const std::size_t before = r.frames.size();
  r.arena.tick(kDelta);
  EXPECT_EQ(r.frames.size(), before) << "no input frame outside the race";
}

TEST(ArenaInput, PausedTickAdvancesNothing) {
  Recorder r;
  r.arena.set_phase("paused");
  const double t = r.arena.animation_time();
  const double tick = r.arena.predicted_tick();
  for (int i = 0; i < 10; ++i) r.arena.tick(kDelta);
  EXPECT_TRUE(r.frames.empty());
  EXPECT_EQ(r.arena.animation_time(), t);
  EXPECT_EQ(r.arena.predicted_tick(), tick);
  EXPECT_GT(r.arena.redraw_requests(), 0);
}

TEST(ArenaInput, PointerOnTheArenaJumpsAndTouchMadeMouseEventsAreSkipped) {
  Recorder r;
  // The mouse event made up from a touch is skipped; the touch itself counts.
  EXPECT_FALSE(r.arena._gui_input(pointer(InputEventType::mouse_down, {600, 300}, true)));
  EXPECT_FALSE(r.arena.touch_jump());
  InputEvent touch;
  touch.type = InputEventType::touch_down;
  touch.position = {600, 300};
  EXPECT_TRUE(r.arena._gui_input(touch));
  EXPECT_TRUE(same(r.step(), InputFrame{true, true, false, false, {}}));
  // Right button is not a jump.
  InputEvent right = pointer(InputEventType::mouse_down, {600, 300});
  right.mouse_button = MouseButton::right;
  EXPECT_FALSE(r.arena._gui_input(right));
}

TEST(ArenaInput, AHoldThatEndsOutsideTheArenaStillEnds) {
  // The arena sits in part of the window, under a real control tree.
  UiRoot ui({1280, 720});
  auto* arena = ui.content()->add<FernhopArena>();
  arena->set_anchors(0, 0, 0.5f, 1);
  ui.layout();
  arena->set_authoritative(packet(1, runner(566, true)));
  std::vector<InputFrame> frames;
  arena->input_frame.connect([&](const InputFrame& f) { frames.push_back(f); });

  auto feed = [&](const InputEvent& e) {
    arena->handle_window_input(e);
    ui.handle_input(e);
  };
  feed(pointer(InputEventType::mouse_down, {200, 300}));
  ASSERT_TRUE(arena->touch_jump());
  arena->tick(kDelta);
  feed(pointer(InputEventType::mouse_motion, {1000, 300}));
  feed(pointer(InputEventType::mouse_up, {1000, 300}));
  EXPECT_FALSE(arena->touch_jump());
  arena->tick(kDelta);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(same(frames[1], InputFrame{false, false, true, false, {}}));

  // The on-screen JUMP button path: pressed, slid off, released elsewhere.
  arena->set_touch_jump(true);
  arena->tick(kDelta);
  InputEvent up;
  up.type = InputEventType::touch_up;
  up.position = {1200, 700};
  feed(up);
  EXPECT_FALSE(arena->touch_jump());
  arena->tick(kDelta);
  EXPECT_TRUE(frames.back().jump_released);
  // A repeated call changes nothing and latches no edge.
  arena->set_touch_jump(false);
  EXPECT_FALSE(arena->jump_released_edge());
}

TEST(ArenaInput, LosingFocusLetsGoOfAHeldJump) {
  Recorder r;
  r.arena.handle_unhandled_input(key(InputEventType::key_down, Key::space));
  EXPECT_TRUE(same(r.step(), InputFrame{true, true, false, false, {}}));
  InputEvent lost;
  lost.type = InputEventType::focus_lost;
  r.arena.handle_window_input(lost);
  EXPECT_TRUE(same(r.step(), InputFrame{false, false, true, false, {}}));
  // Nothing held: losing focus again changes nothing.
  r.arena.handle_window_input(lost);
  EXPECT_TRUE(same(r.step(), InputFrame{}));
}

TEST(ArenaInput, DisablingInputMidHoldCutsTheJumpInTheWorld) {
  SoloLoop loop;
  loop.arena.set_touch_jump(true);
  for (int i = 0; i < 3; ++i) loop.tick();
  const FernhopRunner* r = loop.world.find_player(1);
  ASSERT_LT(r->vy, FernhopWorld::JUMP_CUT_VELOCITY) << "a held jump is rising fast";

  std::vector<InputFrame> frames;
  loop.arena.input_frame.connect([&](const InputFrame& f) { frames.push_back(f); });
  loop.arena.set_input_enabled(false);
  loop.tick();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].jump_released);
  EXPECT_FALSE(frames[0].jump_held);
  EXPECT_FALSE(frames[0].jump_pressed);
  // The cut to -426 then one tick of normal gravity.
  EXPECT_NEAR(r->vy, FernhopWorld::JUMP_CUT_VELOCITY + FernhopWorld::NORMAL_GRAVITY / 60.0, 1e-9);
  EXPECT_DOUBLE_EQ(loop.arena.predicted().vy, std::round(r->vy * 100.0) / 100.0);

  // While disabled, presses still produce frames but never a jump.
  loop.arena.set_touch_jump(true);
  loop.tick();
  EXPECT_FALSE(frames.back().jump_pressed);
  EXPECT_FALSE(frames.back().jump_held);
}

}  // namespace
}  // namespace fernhop
