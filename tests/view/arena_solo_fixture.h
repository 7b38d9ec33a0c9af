// Builders shared by the race view tests: a solo loop wired the way the shell
// wires it (input frame, then after the view's tick a world step, a snapshot
// and set_authoritative), and small hand-made snapshot packets for the
// reconciliation rules.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "sim/fernhop_world.h"
#include "view/fernhop_arena.h"

namespace fernhop::arena_test {

constexpr double kDelta = 1.0 / 60.0;

// A runner record with the motion fields the prediction reads.
inline Dict runner(double y, bool grounded, double vy = 0.0) {
  Dict r;
  r.set("account_id", 1);
  r.set("display_name", "Tester");
  r.set("y", y);
  r.set("vy", vy);
  r.set("grounded", grounded);
  r.set("jump_held", false);
  r.set("alive", true);
  r.set("finished", false);
  r.set("support_y", 610.0);
  return r;
}

inline Dict packet(std::int64_t tick, const Dict& player, std::string phase = "racing") {
  Dict p;
  p.set("tick", tick);
  p.set("world_distance", 243.0 / 60.0 * static_cast<double>(tick));
  p.set("speed", 243.0);
  p.set("difficulty", 0.0);
  p.set("scene", "meadow");
  p.set("course_mode", "endless");
  p.set("mode", "classic_race");
  p.set("players", Array{Value(player)});
  p.set("obstacles", Array{});
  p.set("carrots", Array{});
  p.set("life_items", Array{});
  p.set("authoritative_player", player);
  p.set("phase", std::move(phase));
  return p;
}

inline Dict frame(bool pressed, bool held, bool released) {
  return InputFrame{pressed, held, released, false, {}}.to_dict();
}

// A solo run: the arena's input frames drive a local world one step each,
// and every snapshot goes back to the arena once its tick is over.
struct SoloLoop {
  explicit SoloLoop(Dict settings = {}, std::int64_t seed = 7, std::string mode = "classic_race")
      : arena(&clock) {
    if (settings.empty()) settings.set("course_mode", "endless");
    world.configure(seed, mode, settings);
    world.add_player(1, "Tester", "player");
    arena.set_account(1);
    arena._apply_rect(Rect{0, 0, 1280, 720});
    arena.input_frame.connect([this](const InputFrame& input) { sampled = input; });
    Dict first = world.snapshot_for(1, true);
    first.set("phase", "racing");
    first.set("state_sequence", 0);
    arena.set_authoritative(first);
    arena.set_phase("racing");
  }

  void tick() {
    clock.advance_us(16667);
    sampled.reset();
    arena.tick(kDelta);
    if (!sampled) return;
    ++frames;
    world.apply_input(1, frames, frames, *sampled);
    world.step();
    Dict snap = world.snapshot_for(1, frames % 12 == 0);
    const std::string phase = world.state().race_finished ? "results" : "racing";
    snap.set("phase", phase);
    snap.set("state_sequence", frames);
    arena.set_authoritative(snap);
    arena.set_phase(phase);
  }

  ManualClock clock;
  FernhopWorld world;
  FernhopArena arena;
  std::int64_t frames = 0;
  std::optional<InputFrame> sampled;
};

}  // namespace fernhop::arena_test
