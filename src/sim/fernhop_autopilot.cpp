#include "sim/fernhop_autopilot.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sim/fernhop_snapshot.h"

namespace fernhop {
namespace {

using W = FernhopWorld;

// Candidate presses: how many ticks to wait first, and how long to hold.
// Dense near "now", where timing matters most; sparse further out, where the
// plan will be made again before it is played.
constexpr std::array<int, 16> WAITS = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 19, 24, 30, 38, 48};
// 0 is a tap; 20 outlasts the hold lift and the cut, so it is a full jump.
// Presses soon get every hold; presses further off, which will be planned
// again before they are made, get a coarser choice.
constexpr std::array<int, 8> HOLDS = {0, 2, 4, 7, 10, 13, 16, 20};
constexpr std::array<int, 4> FAR_HOLDS = {0, 7, 13, 20};
constexpr int FAR_WAIT = 8;
// While the button is already down: release after this many more ticks.
constexpr std::array<int, 12> RELEASES = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20};
// A second press after the first jump lands, relative to that landing.
constexpr std::array<int, 9> RESCUE_WAITS = {-3, 0, 2, 5, 9, 14, 20, 27, 35};
constexpr std::array<int, 3> RESCUE_HOLDS = {0, 8, 20};
constexpr int RESCUE_PLANS = 6;
constexpr int FOLLOW_UP_PLANS = 3;
// After the horizon, a plan still in the air is followed until it lands, so
// a jump that ends in a gap is seen.
constexpr int LANDING_GRACE = 45;
constexpr double NEAR_MARGIN = 5.0;
constexpr double ALTITUDE_WORTH = 3.0;  // score per unit of altitude

using Plan = FernhopAutopilot::Plan;
using Frame = FernhopAutopilot::Frame;
using Outcome = FernhopAutopilot::Outcome;
using Forecast = FernhopAutopilot::Forecast;

// The motion fields only: copies of this are cheap.
FernhopRunner motion_copy(const FernhopRunner& r) {
  FernhopRunner m;
  m.account_id = r.account_id;
  m.bonuses = r.bonuses;
  m.fall_gap_id = r.fall_gap_id;
  m.y = r.y;
  m.vy = r.vy;
  m.grounded = r.grounded;
  m.jump_held = r.jump_held;
  m.jump_hold_ticks = r.jump_hold_ticks;
  m.jump_buffer_ticks = r.jump_buffer_ticks;
  m.coyote_ticks = r.coyote_ticks;
  m.jump_serial = r.jump_serial;
  m.boost_ticks = r.boost_ticks;
  m.boost_serial = r.boost_serial;
  m.max_altitude = r.max_altitude;
  m.support_y = r.support_y;
  m.fall_start_y = r.fall_start_y;
  m.alive = r.alive;
  m.finished = r.finished;
  return m;
}

// Running state of one simulated plan.
struct SimState {
  FernhopRunner runner;
  std::vector<int> contacts;      // consecutive contact ticks per hazard
  std::vector<int> last_contact;  // tick of each hazard's latest contact
  std::vector<char> taken;        // carrots collected
  Outcome outcome;
  int k = 0;  // ticks simulated
  bool done = false;
};

SimState start_state(const FernhopRunner& runner, const Forecast& fc) {
  SimState s;
  s.runner = motion_copy(runner);
  s.contacts.assign(fc.hazards.size(), 0);
  s.last_contact.assign(fc.hazards.size(), -10);
  s.taken.assign(fc.carrots.size(), 0);
  return s;
}

// One tick of a plan, in the order in which the world steps a runner:
// input, terrain for the tick, motion, pickups, the fall line, hazards.
void sim_tick(SimState& s, const Forecast& fc, std::vector<WorldObstacle>& terrain, const Frame& f,
              bool count_rewards) {
  const int k = s.k + 1;
  const auto ki = static_cast<std::size_t>(k);
  InputFrame input;
  input.jump_pressed = f.pressed;
  input.jump_held = f.held;
  input.jump_released = f.released;
  W::apply_player_input(s.runner, input);

  for (std::size_t i = 0; i < terrain.size(); ++i) {
    terrain[i].world_x = fc.surface_x[ki][i];
    terrain[i].previous_y = fc.surface_y[ki - 1][i];
    terrain[i].y = fc.surface_y[ki][i];
  }
  W::advance_player_motion(s.runner, fc.difficulty, terrain, fc.distance[ki]);
  Outcome& o = s.outcome;
  o.y.push_back(s.runner.y);
  o.grounded.push_back(s.runner.grounded ? 1 : 0);
  if (s.runner.grounded)
    o.end_altitude = std::max(o.end_altitude, W::GROUND_Y - s.runner.support_y);
  s.k = k;

  if (count_rewards) {
    for (int ci : fc.carrots_near[ki]) {
      const auto i = static_cast<std::size_t>(ci);
      if (s.taken[i]) continue;
      const WorldCarrot& c = fc.carrots[i].item;
      if (!W::pickup_overlaps(s.runner, fc.carrot_x[ki][i], c.y, c.w, c.h, fc.speed[ki])) continue;
      s.taken[i] = 1;
      o.carrot_value += std::max(1, c.value);
      if (fc.carrots[i].boost) {
        // The world launches the runner from here, so the rest of the plan
        // predicts nothing; a boost is a safe way up.
        o.boosted = true;
        s.done = true;
        return;
      }
    }
  }

  if (s.runner.y + W::RABBIT_HEIGHT > W::GROUND_Y + 90.0) {
    o.crashed = true;
    o.crash_tick = k;
    s.done = true;
    return;
  }

  const double bx = W::RABBIT_X + W::RABBIT_HITBOX_OFFSET_X;
  const double by = s.runner.y + W::RABBIT_HITBOX_OFFSET_Y;
  const double bx2 = bx + W::RABBIT_HITBOX_WIDTH;
  const double by2 = by + W::RABBIT_HITBOX_HEIGHT;
  const std::vector<WorldRect>& rects = fc.hazard_rects[ki];
  for (int hi : fc.hazards_near[ki]) {
    const auto i = static_cast<std::size_t>(hi);
    const WorldRect& r = rects[i];
    const double ow = std::min(bx2, r.x + r.w) - std::max(bx, r.x);
    const double oh = std::min(by2, r.y + r.h) - std::max(by, r.y);
    if (ow >= W::HAZARD_MIN_OVERLAP_X && oh >= W::HAZARD_MIN_OVERLAP_Y) {
      ++o.contact_ticks;
      // Contacts count only on consecutive ticks, as in the world.
      s.contacts[i] = s.last_contact[i] == k - 1 ? s.contacts[i] + 1 : 1;
      s.last_contact[i] = k;
      if (s.contacts[i] >= W::HAZARD_CONFIRM_TICKS) {
        o.crashed = true;
        o.crash_tick = k;
        s.done = true;
        return;
      }
    } else if (ow > -NEAR_MARGIN && oh > -NEAR_MARGIN) {
      ++o.near_ticks;
    }
  }
}

// Plays a plan from a state to the end of the forecast; past the horizon it
// stops at the first landing.
Outcome play(SimState s, const Forecast& fc, const Plan& plan, int horizon) {
  std::vector<WorldObstacle> terrain = fc.surfaces;
  const int last = static_cast<int>(fc.distance.size()) - 1;
  while (!s.done && s.k < last) {
    const bool past = s.k >= horizon;
    if (past && s.runner.grounded) break;
    sim_tick(s, fc, terrain, FernhopAutopilot::frame_at(plan, s.k), !past);
  }
  return std::move(s.outcome);
}

}  // namespace

FernhopAutopilot::FernhopAutopilot(std::int64_t account_id, AutopilotOptions options)
    : _account_id(account_id), _options(options) {}

void FernhopAutopilot::reset() {
  _has_plan = false;
  _active = {};
  _plan = {};
  _predicted_y.clear();
  _have_previous = false;
  _speed_gain_per_tick = 0.0;
  _holding = false;
}

FernhopAutopilot::Frame FernhopAutopilot::frame_at(const Plan& plan, int offset) {
  Frame f;
  for (int j = 0; j < plan.count; ++j) {
    const PlanJump& jump = plan.jumps[static_cast<std::size_t>(j)];
    if (jump.press < 0) {
      // Already down when the plan began: keep holding, then let go.
      if (offset < jump.hold) f.held = true;
      if (offset == jump.hold) f.released = true;
    } else if (offset == jump.press) {
      f.pressed = true;
      if (jump.hold > 0)
        f.held = true;
      else
        f.released = true;
    } else if (offset > jump.press && offset < jump.press + jump.hold) {
      f.held = true;
    } else if (jump.hold > 0 && offset == jump.press + jump.hold) {
      f.released = true;
    }
  }
  return f;
}

// ---- Forecast --------------------------------------------------------------------

FernhopAutopilot::Forecast FernhopAutopilot::forecast(const Dict& snapshot, int ticks) const {
  Forecast fc;
  fc.tick = snapshot.get_int("tick", 0);
  fc.difficulty = snapshot.get_double("difficulty", 0.0);
  const double d0 = snapshot.get_double("world_distance", 0.0);
  const double v0 = snapshot.get_double("speed", 243.0);
  fc.distance.resize(static_cast<std::size_t>(ticks) + 1);
  fc.speed.resize(static_cast<std::size_t>(ticks) + 1);
  fc.distance[0] = d0;
  fc.speed[0] = v0;
  for (int k = 1; k <= ticks; ++k) {
    const auto i = static_cast<std::size_t>(k);
    fc.speed[i] = v0 + _speed_gain_per_tick * k;
    fc.distance[i] = fc.distance[i - 1] + fc.speed[i] / 60.0;
  }
  const double reach = fc.distance.back() - d0;

  for (WorldObstacle& o : obstacles_from_snapshot(snapshot.get_array("obstacles"))) {
    // Far-off items cannot touch the runner within the forecast; rolling ones
    // may come up to their travel limit closer.
    const double roll = o.rolling ? o.motion_travel_limit : 0.0;
    const double sx = W::terrain_screen_x(o, d0);
    if (sx - roll > W::RABBIT_X + W::RABBIT_WIDTH + reach + 200.0) continue;
    if (sx + o.w + o.motion_x_amplitude < W::RABBIT_X - 200.0) continue;
    switch (o.kind) {
      case ItemKind::platform:
      case ItemKind::hill:
      case ItemKind::gap: fc.surfaces.push_back(std::move(o)); break;
      case ItemKind::scenery: break;
      default: fc.hazards.push_back(std::move(o)); break;
    }
  }
  for (const Value& v : snapshot.get_array("carrots")) {
    Carrot c;
    c.item = carrot_from_dict(v.as_dict());
    c.boost = c.item.boost;
    const double sx = W::RABBIT_X + c.item.world_x - d0;
    if (sx > W::RABBIT_X + reach + 300.0 || sx < -100.0) continue;
    fc.carrots.push_back(std::move(c));
  }

  fc.surface_x.assign(fc.distance.size(), {});
  fc.surface_y.assign(fc.distance.size(), {});
  fc.hazard_rects.assign(fc.distance.size(), {});
  fc.carrot_x.assign(fc.distance.size(), {});
  fc.hazards_near.assign(fc.distance.size(), {});
  fc.carrots_near.assign(fc.distance.size(), {});
  for (std::size_t k = 0; k < fc.distance.size(); ++k) {
    const std::int64_t at = fc.tick + static_cast<std::int64_t>(k);
    for (const WorldObstacle& s : fc.surfaces) {
      fc.surface_x[k].push_back(W::terrain_world_x(s, at));
      fc.surface_y[k].push_back(W::terrain_y(s, at, fc.difficulty));
    }
    for (const WorldObstacle& h : fc.hazards) {
      WorldObstacle placed = h;
      placed.world_x = W::terrain_world_x(h, at);
      placed.y = W::terrain_y(h, at, fc.difficulty);
      const WorldRect rect = W::hazard_collision_rect(placed, fc.distance[k]);
      if (!rect.empty() && rect.x <= W::HAZARD_WINDOW_RIGHT &&
          rect.x + rect.w >= W::HAZARD_WINDOW_LEFT)
        fc.hazards_near[k].push_back(static_cast<int>(fc.hazard_rects[k].size()));
      fc.hazard_rects[k].push_back(rect);
    }
    for (const Carrot& c : fc.carrots) {
      const double wx = c.item.rolling ? W::terrain_world_x(c.item, at) : c.item.world_x;
      const double sx = W::RABBIT_X + wx - fc.distance[k];
      // Generous bounds around the widest pickup body and item box.
      if (sx < W::RABBIT_X + 130.0 && sx + c.item.w > W::RABBIT_X - 100.0)
        fc.carrots_near[k].push_back(static_cast<int>(fc.carrot_x[k].size()));
      fc.carrot_x[k].push_back(sx);
    }
  }
  return fc;
}

// ---- Planning ----------------------------------------------------------------------

FernhopAutopilot::Outcome FernhopAutopilot::simulate(const FernhopRunner& runner,
                                                     const Forecast& fc, const Plan& plan,
                                                     int horizon) const {
  ++_plans_tried;
  return play(start_state(runner, fc), fc, plan, horizon);
}

double FernhopAutopilot::_score(const Outcome& o, int wait) const {
  double score = 0.0;
  // A crash is the worst outcome; a later one leaves more room to plan again.
  if (o.crashed) score -= 1e7 - o.crash_tick * 1e4;
  score += o.carrot_value * 100.0;
  if (o.boosted) score += 2000.0;
  // Height is worth having: sky routes climb on from there, with carrots on
  // every platform and boosts further up.
  if (!o.crashed) score += ALTITUDE_WORTH * std::max(0.0, o.end_altitude);
  score -= o.contact_ticks * 3000.0;
  score -= o.near_ticks * 30.0;
  // Equal outcomes: keep the button up, or press as late as possible, since a
  // later plan knows more.
  score += wait < 0 ? 8.0 : wait * 0.05;
  return score;
}

void FernhopAutopilot::_make_plan(const FernhopRunner& runner, const Dict& snapshot) {
  const int horizon = std::max(10, _options.horizon_ticks);
  const Forecast fc = forecast(snapshot, horizon + LANDING_GRACE);

  struct Candidate {
    Plan plan;
    Outcome outcome;
    double score = -1e18;
    int wait = -1;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(WAITS.size() * HOLDS.size() + 1);
  auto add = [&](const Plan& plan, Outcome outcome, int wait) {
    ++_plans_tried;
    Candidate c;
    c.plan = plan;
    c.score = _score(outcome, wait);
    c.outcome = std::move(outcome);
    c.wait = wait;
    candidates.push_back(std::move(c));
  };

  const SimState start = start_state(runner, fc);
  const bool holding = runner.jump_held;
  if (holding) {
    for (int h : RELEASES) {
      Plan p;
      p.jumps[p.count++] = {-1, h};
      add(p, play(start, fc, p, horizon), h);
    }
  } else {
    add(Plan{}, play(start, fc, Plan{}, horizon), -1);
    // Every wait shares the idle ticks before its press: play them once and
    // branch at each candidate wait.
    SimState prefix = start;
    std::vector<WorldObstacle> terrain = fc.surfaces;
    const int last = static_cast<int>(fc.distance.size()) - 1;
    const Outcome& idle = candidates.front().outcome;
    for (int wait : WAITS) {
      while (!prefix.done && prefix.k < wait && prefix.k < last)
        sim_tick(prefix, fc, terrain, Frame{}, true);
      if (prefix.done || prefix.k != wait) break;
      // A press in the air that no landing follows within the jump buffer
      // (and with no coyote time left) changes nothing: such plans equal the
      // idle one.
      if (!prefix.runner.grounded && prefix.runner.coyote_ticks <= 0) {
        bool lands = false;
        for (int i = wait;
             i < wait + W::JUMP_BUFFER_TICKS && i < static_cast<int>(idle.grounded.size()); ++i)
          lands = lands || idle.grounded[static_cast<std::size_t>(i)];
        if (!lands) continue;
      }
      auto branch = [&](int h) {
        Plan p;
        p.jumps[p.count++] = {wait, h};
        add(p, play(prefix, fc, p, horizon), wait);
      };
      if (wait < FAR_WAIT) {
        for (int h : HOLDS) branch(h);
      } else {
        for (int h : FAR_HOLDS) branch(h);
      }
    }
  }

  auto best_of = [&] {
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i)
      if (candidates[i].score > candidates[best].score) best = i;
    return best;
  };
  std::size_t best = best_of();

  // Second presses. When every plan crashes, one press may clear the first
  // obstacle while the next comes too soon for a plan of one press; and a
  // platform or hill ahead may need a hop over a hazard first and a climb
  // after. Give the most promising plans a second press around their landing.
  const bool crashing = candidates[best].outcome.crashed;
  bool climbable = false;
  for (const WorldObstacle& surface : fc.surfaces)
    climbable = climbable || surface.kind == ItemKind::platform || surface.kind == ItemKind::hill;
  if (crashing || climbable) {
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (crashing) return candidates[a].outcome.crash_tick > candidates[b].outcome.crash_tick;
      return candidates[a].score > candidates[b].score;
    });
    const int bases = crashing ? RESCUE_PLANS : FOLLOW_UP_PLANS;
    std::vector<Candidate> more;
    int tried = 0;
    for (std::size_t index : order) {
      if (tried >= bases) break;
      const Candidate& base = candidates[index];
      if (base.plan.count == 0) continue;
      ++tried;
      const PlanJump first = base.plan.jumps[0];
      const int first_end = std::max(0, first.press) + first.hold;
      // The frame after the runner next stands on something once the first
      // press is over: its landing, or at once if it never left its support.
      int landing = -1;
      const std::vector<char>& grounded = base.outcome.grounded;
      for (std::size_t i = static_cast<std::size_t>(first_end); i < grounded.size(); ++i) {
        if (grounded[i]) {
          landing = static_cast<int>(i) + 1;
          break;
        }
      }
      if (landing < 0) landing = first_end + 20;
      const int limit = base.outcome.crashed ? base.outcome.crash_tick : horizon;
      // Play the base plan once, branching off at each second press.
      SimState run = start;
      std::vector<WorldObstacle> terrain = fc.surfaces;
      for (int rw : RESCUE_WAITS) {
        const int press = landing + rw;
        if (press <= first_end || press >= limit) continue;
        while (!run.done && run.k < press)
          sim_tick(run, fc, terrain, frame_at(base.plan, run.k), true);
        if (run.done) break;
        for (int rh : RESCUE_HOLDS) {
          Plan p = base.plan;
          p.jumps[p.count++] = {press, rh};
          Candidate c;
          c.plan = p;
          c.outcome = play(run, fc, p, horizon);
          c.wait = base.wait;
          c.score = _score(c.outcome, c.wait);
          ++_plans_tried;
          more.push_back(std::move(c));
        }
      }
    }
    for (Candidate& c : more) candidates.push_back(std::move(c));
    best = best_of();
  }

  const Candidate& chosen = candidates[best];
  _active = chosen.plan;
  _has_plan = true;
  _plan_tick = fc.tick;
  _predicted_y = chosen.outcome.y;
  _plan.wait_ticks = holding ? 0 : chosen.wait;
  _plan.hold_ticks = chosen.plan.count > 0 ? chosen.plan.jumps[0].hold : 0;
  _plan.crashes = chosen.outcome.crashed;
  _plan.crash_in_ticks = chosen.outcome.crash_tick;
  _plan.carrot_value = chosen.outcome.carrot_value;
  _plan.contact_ticks = chosen.outcome.contact_ticks;
  _plan.score = chosen.score;
  ++_plans_made;
}

// ---- Decisions ---------------------------------------------------------------------

InputFrame FernhopAutopilot::decide(const Dict& snapshot) {
  InputFrame out;
  const std::int64_t tick = snapshot.get_int("tick", 0);
  const double speed = snapshot.get_double("speed", 243.0);
  if (_have_previous && tick < _previous_tick) reset();  // a new race began
  if (_have_previous && tick > _previous_tick)
    _speed_gain_per_tick = (speed - _previous_speed) / static_cast<double>(tick - _previous_tick);
  _have_previous = true;
  _previous_tick = tick;
  _previous_speed = speed;

  const Dict& record = snapshot.get_dict("authoritative_player");
  if (record.empty() || !record.get_bool("alive", true) || record.get_bool("finished", false) ||
      !record.get_bool("connected", true)) {
    _has_plan = false;
    out.jump_released = _holding;
    _holding = false;
    return out;
  }
  const double y = record.get_double("y", W::GROUND_Y - W::RABBIT_HEIGHT);

  bool replan = !_has_plan;
  if (_has_plan) {
    const std::int64_t offset = tick - _plan_tick;
    if (offset <= 0 || offset > static_cast<std::int64_t>(_predicted_y.size()) ||
        offset >= _options.replan_every_ticks ||
        std::abs(_predicted_y[static_cast<std::size_t>(offset - 1)] - y) > _options.stray_tolerance)
      replan = true;
  }
  if (replan) _make_plan(runner_from_dict(record), snapshot);

  const Frame f = frame_at(_active, static_cast<int>(tick - _plan_tick));
  out.jump_pressed = f.pressed;
  out.jump_held = f.held;
  // Never leave the button down by accident when a new plan lets go of it.
  out.jump_released = f.released || (_holding && !f.held);
  _holding = f.held;
  return out;
}

InputFrame FernhopAutopilot::continue_plan(std::int64_t tick) {
  InputFrame out;
  const std::int64_t offset = tick - _plan_tick;
  if (!_has_plan || offset < 0 || offset > static_cast<std::int64_t>(_predicted_y.size())) {
    out.jump_released = _holding;
    _holding = false;
    return out;
  }
  const Frame f = frame_at(_active, static_cast<int>(offset));
  out.jump_pressed = f.pressed;
  out.jump_held = f.held;
  out.jump_released = f.released || (_holding && !f.held);
  _holding = f.held;
  return out;
}

// ---- Whole races -----------------------------------------------------------------

AutopilotRaceSummary run_autopilot_race(const AutopilotRaceOptions& options) {
  FernhopWorld world;
  world.configure(options.seed, options.mode, options.settings);
  std::vector<FernhopAutopilot> pilots;
  std::vector<std::int64_t> sequences;
  std::vector<int> deaths;
  const int n = std::max(1, options.runners);
  for (int i = 0; i < n; ++i) {
    const std::int64_t id = i + 1;
    world.add_player(id, "Autopilot " + std::to_string(id), i == 0 ? "host" : "player");
    pilots.emplace_back(id, options.autopilot);
    sequences.push_back(0);
    deaths.push_back(0);
  }
  AutopilotRaceSummary summary;
  while (!world.state().race_finished && world.state().tick < options.max_ticks) {
    if (options.stop_distance > 0.0 && world.state().world_distance >= options.stop_distance) break;
    for (std::size_t i = 0; i < pilots.size(); ++i) {
      const std::int64_t id = pilots[i].account_id();
      const InputFrame input = pilots[i].decide(world.snapshot_for(id, false));
      world.apply_input(id, sequences[i]++, world.state().tick, input);
    }
    world.step();
    for (std::size_t i = 0; i < pilots.size(); ++i) {
      const FernhopRunner* r = world.find_player(pilots[i].account_id());
      if (!r || r->deaths == deaths[i]) continue;
      deaths[i] = r->deaths;
      summary.crashes.push_back({r->account_id, world.state().tick, r->distance,
                                 r->last_crash_reason, r->last_crash_obstacle_id});
    }
  }
  summary.ticks = world.state().tick;
  summary.world_distance = world.state().world_distance;
  summary.speed = world.state().speed;
  summary.race_finished = world.state().race_finished;
  for (const FernhopRunner& r : world.state().players) {
    if (r.alive) ++summary.runners_alive;
    if (r.course_completed) ++summary.runners_completed;
    summary.hits += r.hits;
    summary.carrots += r.carrots;
    summary.max_altitude = std::max(summary.max_altitude, r.max_altitude);
  }
  return summary;
}

}  // namespace fernhop
