// FernhopAutopilot: a runner that plays the way a client does. It reads only
// the snapshot a client would receive (the dictionary form of snapshot_for),
// looks ahead with the world's own static motion functions, and answers with
// the input frame to send for the next tick: press, hold or release.
//
// The look-ahead tries candidate plans (wait some ticks, press, hold for some
// ticks, release) over the next couple of seconds against the obstacles,
// gaps, platforms and carrots the snapshot shows, and keeps the plan that
// survives and collects the most. It keeps that plan while the runner moves
// as predicted and plans again when the plan has been played out, when the
// runner strays from the prediction, or every few ticks.
//
// run_autopilot_race plays a whole race with autopilot runners on a real
// world; the race tool and the course-clearing tests use it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/value.h"
#include "sim/fernhop_world.h"

namespace fernhop {

struct AutopilotOptions {
  int horizon_ticks = 80;        // ticks a plan is followed ahead
  int replan_every_ticks = 20;   // plan again at least this often
  double stray_tolerance = 1.0;  // units of y between prediction and snapshot
};

// What the last plan expects, for tools that explain a decision.
struct AutopilotPlan {
  int wait_ticks = -1;  // ticks until the press; -1 means no press in the plan
  int hold_ticks = 0;   // ticks the press is held (0: a tap)
  bool crashes = false;
  int crash_in_ticks = 0;
  int carrot_value = 0;
  int contact_ticks = 0;
  double score = 0.0;
};

class FernhopAutopilot {
 public:
  explicit FernhopAutopilot(std::int64_t account_id, AutopilotOptions options = {});

  // The input frame for the next tick, given the snapshot of the current one.
  InputFrame decide(const Dict& snapshot);
  Dict decide_dict(const Dict& snapshot) { return decide(snapshot).to_dict(); }
  // The frame the current plan gives for `tick` with no new snapshot to check
  // it against (a client between state packets); past the plan, or without
  // one, an idle frame that lets go of the button.
  InputFrame continue_plan(std::int64_t tick);

  // Forgets the plan and what it learnt of the scroll speed (a new race).
  void reset();

  std::int64_t account_id() const { return _account_id; }
  const AutopilotPlan& last_plan() const { return _plan; }
  std::int64_t plans_made() const { return _plans_made; }
  std::int64_t plans_tried() const { return _plans_tried; }

  // ---- Look-ahead internals (public for tests and tools) ----
  // One press: the offset of its frame from the plan's first frame (-1: the
  // button was already down when the plan began) and the ticks it is held
  // (0 is a tap: pressed and released in one frame).
  struct PlanJump {
    int press = -1;
    int hold = 0;
  };
  struct Plan {
    std::array<PlanJump, 2> jumps{};
    int count = 0;
  };
  struct Frame {
    bool pressed = false;
    bool held = false;
    bool released = false;
  };
  // The frame a plan sends `offset` ticks after it began.
  static Frame frame_at(const Plan& plan, int offset);

  struct Carrot {
    WorldCarrot item;
    bool boost = false;
  };
  // The course as the snapshot shows it, placed for each coming tick k
  // (k = 0 is the snapshot's own tick).
  struct Forecast {
    std::int64_t tick = 0;
    double difficulty = 0.0;
    std::vector<double> distance;                           // scroll distance at tick k
    std::vector<double> speed;                              // scroll speed of tick k
    std::vector<WorldObstacle> surfaces;                    // platforms, hills and gaps
    std::vector<std::vector<double>> surface_x, surface_y;  // [k][i]
    std::vector<WorldObstacle> hazards;
    std::vector<std::vector<WorldRect>> hazard_rects;  // [k][i], screen space
    std::vector<std::vector<int>> hazards_near;        // [k]: hazards inside the contact window
    std::vector<Carrot> carrots;
    std::vector<std::vector<double>> carrot_x;   // [k][i], screen x
    std::vector<std::vector<int>> carrots_near;  // [k]: carrots the pickup body can reach
  };
  struct Outcome {
    bool crashed = false;
    int crash_tick = 0;  // ticks after the snapshot
    int carrot_value = 0;
    int contact_ticks = 0;       // ticks touching a hazard without a crash
    int near_ticks = 0;          // ticks within a few units of one
    bool boosted = false;        // took a boost pickup (the plan ends there)
    double end_altitude = 0.0;   // highest surface stood on
    std::vector<double> y;       // predicted y after each tick
    std::vector<char> grounded;  // predicted support after each tick
  };
  Forecast forecast(const Dict& snapshot, int ticks) const;
  // Plays a plan on a copy of the runner's motion fields over the forecast;
  // past `horizon` ticks it only waits for a landing and counts no rewards.
  Outcome simulate(const FernhopRunner& runner, const Forecast& forecast, const Plan& plan,
                   int horizon) const;

 private:
  double _score(const Outcome& o, int wait) const;
  void _make_plan(const FernhopRunner& runner, const Dict& snapshot);

  std::int64_t _account_id;
  AutopilotOptions _options;
  AutopilotPlan _plan;

  // The plan being played; frame offsets count from _plan_tick.
  bool _has_plan = false;
  Plan _active;
  std::int64_t _plan_tick = 0;
  std::vector<double> _predicted_y;

  // Learnt from consecutive snapshots: how fast the scroll speed grows.
  bool _have_previous = false;
  std::int64_t _previous_tick = 0;
  double _previous_speed = 0.0;
  double _speed_gain_per_tick = 0.0;

  bool _holding = false;  // the last frame sent held the button
  std::int64_t _plans_made = 0;
  mutable std::int64_t _plans_tried = 0;
};

// ---- Whole races ---------------------------------------------------------------

struct AutopilotCrash {
  std::int64_t account_id = 0;
  std::int64_t tick = 0;
  std::int64_t distance = 0;
  std::string reason;
  std::string obstacle_id;
};

struct AutopilotRaceOptions {
  std::int64_t seed = 1;
  std::string mode = "classic_race";
  Dict settings;    // course settings record
  int runners = 1;  // autopilot runners, account ids 1..n
  std::int64_t max_ticks = 60 * 60 * 10;
  double stop_distance = 0;  // stop once the scroll passes it (0: run to the end)
  AutopilotOptions autopilot;
};

struct AutopilotRaceSummary {
  std::int64_t ticks = 0;
  double world_distance = 0.0;
  double speed = 0.0;
  bool race_finished = false;
  int runners_alive = 0;
  int runners_completed = 0;  // trail finish reached alive
  int hits = 0;               // crashes over all runners
  std::int64_t carrots = 0;   // carrot value over all runners
  double max_altitude = 0.0;
  std::vector<AutopilotCrash> crashes;
};

AutopilotRaceSummary run_autopilot_race(const AutopilotRaceOptions& options);

}  // namespace fernhop
