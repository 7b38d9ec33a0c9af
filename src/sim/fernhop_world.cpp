// Race world state, runners, inputs and the tick.
#include "sim/fernhop_world.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sim/fernhop_cosmetic_catalog.h"
#include "sim/fernhop_course_catalog.h"
#include "sim/fernhop_world_fields.h"
#include "sim/fernhop_world_math.h"
#include "sim/fernhop_world_text.h"

namespace fernhop {

namespace {

// NaN fails both comparisons and comes back unchanged, so callers that clamp reals test for NaN
// themselves. The bounds must be in order, with lo not above hi.
template <typename T>
T clamp_value(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// A whole number read from outside: a real is cut toward zero and one beyond
// the integer range saturates, so a later clamp still sees which side it was
// on. False for anything that is not a number (or is NaN): the caller keeps
// its own value then.
bool read_whole(const Value* v, std::int64_t& out) {
  if (v == nullptr) return false;
  if (v->is_int()) {
    out = v->as_int(0);
    return true;
  }
  if (!v->is_number()) return false;
  const double d = v->as_double(0.0);
  if (std::isnan(d)) return false;
  // The literal rounds to 2^63 as a double, one past INT64_MAX, so the test has to include
  // equality: casting that value would be undefined. In between, the cast cuts toward zero, so 2.9
  // gives 2 and -2.9 gives -2, while 1e30 saturates to INT64_MAX.
  if (d >= 9223372036854775807.0)
    out = INT64_MAX;
  else if (d <= -9223372036854775807.0)
    out = INT64_MIN;
  else
    out = static_cast<std::int64_t>(d);
  return true;
}

// What a look's items add on a trail (they add nothing to an endless run).
RunnerBonuses look_bonuses(const PlayerSkin& look, bool trail) {
  if (!trail) return RunnerBonuses();
  const CosmeticBonuses b = FernhopCosmeticCatalog::loadout_bonus_values(look);
  RunnerBonuses out;
  out.jump = b.jump;
  out.collection = b.collection;
  out.xp = b.xp;
  return out;
}

}  // namespace

// ---- Small typed helpers -----------------------------------------------------

bool WorldCarrot::taken_by_runner(std::int64_t account_id) const {
  for (std::int64_t id : taken_by)
    if (id == account_id) return true;
  return false;
}

// A key that cannot be read falls back to 0.0, which means no bonus. Nothing is capped here; the
// xp share is limited where it is used, in _update_player_xp.
RunnerBonuses RunnerBonuses::from_dict(const Dict& bonuses) {
  RunnerBonuses out;
  out.jump = sim_fields::read_real(bonuses, "jump", 0.0);
  out.collection = sim_fields::read_real(bonuses, "collection", 0.0);
  out.xp = sim_fields::read_real(bonuses, "xp", 0.0);
  return out;
}

Dict RunnerBonuses::to_dict() const {
  Dict d;
  d.reserve(3);
  d.append("jump", jump);
  d.append("collection", collection);
  d.append("xp", xp);
  return d;
}

// Builds a frame whose has_* flags record which figures were really sent, so that apply_input can
// leave the runner's other figures alone. A "metrics" value that is not a dictionary counts as no
// metrics at all.
InputFrame InputFrame::from_dict(const Dict& input) {
  InputFrame frame;
  frame.jump_pressed = input.get_bool("jump_pressed", false);
  frame.jump_held = input.get_bool("jump_held", false);
  frame.jump_released = input.get_bool("jump_released", false);
  const Value* metrics = input.find("metrics");
  if (metrics != nullptr && metrics->is_dict()) {
    const Dict& m = metrics->as_dict();
    frame.has_metrics = true;
    frame.metrics.has_ping_ms = read_whole(m.find("ping_ms"), frame.metrics.ping_ms);
    frame.metrics.has_jitter_ms = read_whole(m.find("jitter_ms"), frame.metrics.jitter_ms);
    // Unlike the whole-number figures, a real is taken even when it is NaN; apply_input drops NaN
    // before it reaches the runner.
    if (const Value* v = m.find("packet_loss_percent"); v != nullptr && v->is_number()) {
      frame.metrics.has_packet_loss_percent = true;
      frame.metrics.packet_loss_percent = v->as_double(0.0);
    }
    frame.metrics.has_reconciliations =
        read_whole(m.find("reconciliations"), frame.metrics.reconciliations);
    if (const Value* v = m.find("max_prediction_error"); v != nullptr && v->is_number()) {
      frame.metrics.has_max_prediction_error = true;
      frame.metrics.max_prediction_error = v->as_double(0.0);
    }
  }
  return frame;
}

// The inverse of from_dict: a figure is written only when its flag is set, so reading the result
// back does not turn a missing figure into a reported zero.
Dict InputFrame::to_dict() const {
  Dict d;
  d.set("jump_pressed", jump_pressed);
  d.set("jump_held", jump_held);
  d.set("jump_released", jump_released);
  if (has_metrics) {
    Dict m;
    if (metrics.has_ping_ms) m.set("ping_ms", metrics.ping_ms);
    if (metrics.has_jitter_ms) m.set("jitter_ms", metrics.jitter_ms);
    if (metrics.has_packet_loss_percent) m.set("packet_loss_percent", metrics.packet_loss_percent);
    if (metrics.has_reconciliations) m.set("reconciliations", metrics.reconciliations);
    if (metrics.has_max_prediction_error)
      m.set("max_prediction_error", metrics.max_prediction_error);
    d.set("metrics", std::move(m));
  }
  return d;
}

// ---- World -------------------------------------------------------------------

FernhopWorld::FernhopWorld() { rng.seed(static_cast<std::uint64_t>(seed)); }

// Resets the whole race and builds its opening stretch. The order matters: settings pick the map
// and rules rows, those give the length and speeds, and the generator, cursors and empty lists
// must all be in place before the first sections are queued. Runners are cleared too, so they have
// to be added after this call.
void FernhopWorld::configure(std::int64_t race_seed, std::string_view race_mode,
                             const Dict& trusted_settings) {
  // Seed and mode.
  seed = std::max<std::int64_t>(1, race_seed);
  mode = race_mode == "friend_zone" ? "friend_zone" : "classic_race";
  _coop = mode == "friend_zone";

  // Settings.
  settings = FernhopCourseCatalog::normalize_settings(trusted_settings);
  course_mode = settings.get_string("course_mode", "endless");
  map_id = settings.get_string("map_id", "meadow");
  difficulty_id = settings.get_string("difficulty_id", "standard");
  _trail = course_mode == "trail";

  // Definitions, with typed copies for the tick.
  const CourseMapRow& map_row =
      _trail ? FernhopCourseCatalog::map_row(map_id) : FernhopCourseCatalog::endless_map_row();
  // An endless run takes the one endless row for its map and its rules, even though map_id and
  // difficulty_id still hold what the settings said.
  const CourseDifficultyRow& rules_row = _trail
                                             ? FernhopCourseCatalog::difficulty_row(difficulty_id)
                                             : FernhopCourseCatalog::endless_rules_row();
  map_definition = FernhopCourseCatalog::to_dict(map_row);
  difficulty_definition = FernhopCourseCatalog::to_dict(rules_row);
  _rules = course_rules(difficulty_definition);
  _map_scene = map_definition.get_string("scene", "meadow");
  _map_name = map_definition.get_string("name", "Cloverbrook Trail");
  _difficulty_name = difficulty_definition.get_string("name", "Standard");
  _stage_names.clear();
  for (const Value& v : map_definition.get_array("stages")) _stage_names.push_back(v.as_string());
  _patterns.clear();
  for (const Value& v : map_definition.get_array("patterns")) _patterns.push_back(v.as_string());

  // Length and first stage.
  course_length = _trail ? map_definition.get_double("length", 0.0) : 0.0;
  segment_name = _stage_names.empty() ? std::string() : _stage_names.front();

  // Course building state.
  checkpoint_index = 0;
  // Both values are world x, the same scale as world_distance, which starts at 0. The first built
  // section therefore lies some way ahead of the runners.
  course_cursor = _trail ? 850.0 : 900.0;
  section_index = 0;
  markers.clear();
  endless_pattern_bag.clear();
  sky_routes.clear();
  endless_pattern_tier = -1;
  last_endless_pattern.clear();
  sky_route_serial = 0;
  sky_entry_cooldown = 0;

  // Randomness.
  rng.seed(static_cast<std::uint64_t>(seed));

  // Motion state.
  tick = 0;
  world_distance = 0.0;
  speed = _rules.speed;
  difficulty = 0.0;
  current_scene = _map_scene;

  // Team and items.
  std::int64_t lives = 3;  // kept when the setting is missing or not a number
  read_whole(settings.find("shared_lives"), lives);
  // Co-op starts with 1 to 99 lives: a setting of 0 becomes 1 and 250 becomes 99. The lower bound
  // matters because step() ends a co-op race as soon as the count is 0 or less. Outside co-op the
  // count stays 0 and step() does not test it.
  shared_lives = _coop ? static_cast<int>(clamp_value<std::int64_t>(lives, 1, 99)) : 0;
  team_score = 0;
  life_timer = 340.0;
  obstacles.clear();
  carrots.clear();
  life_items.clear();
  players.clear();
  race_finished = false;
  obstacle_count = 0;

  // Opening carrots (no draws).
  const double opening_x = _trail ? 480.0 : 330.0;
  // Places four carrots 82 apart at y 560: world x 330, 412, 494 and 576 on an endless run, or
  // 480, 562, 644 and 726 on a trail.
  for (int i = 0; i < 4; ++i)
    _add_carrot("opening_" + std::to_string(i), opening_x + 82.0 * i, GROUND_Y - 50.0);

  // Trail markers exist before any section is built: the builder keeps
  // clear of them.
  if (_trail) {
    // The checkpoints stand at the same thirds that _step_player and _segment_name_for_distance
    // divide the course into, so the three have to change together. A course of 9000 has them at
    // 3000 and 6000, with the finish at 9000.
    markers.push_back({"checkpoint_1", "checkpoint", course_length / 3.0, "Checkpoint 1"});
    markers.push_back({"checkpoint_2", "checkpoint", 2.0 * course_length / 3.0, "Checkpoint 2"});
    markers.push_back({"finish", "finish", course_length, "Trail complete"});
  }

  // First sections.
  _queue_course_sections();

  // First sky route.
  if (!_trail) {
    _add_sky_route(3400.0, 0.0, 900);
    _queue_sky_routes();
  }
}

// The fallbacks repeat the defaults of CourseRules, so an empty dictionary gives the same rules as
// a default-made struct. Keep the two in step.
CourseRules FernhopWorld::course_rules(const Dict& difficulty_definition) {
  CourseRules rules;
  rules.speed = difficulty_definition.get_double("speed", 300.0);
  rules.max_speed = difficulty_definition.get_double("max_speed", 470.0);
  rules.ramp_distance = difficulty_definition.get_double("ramp_distance", 9000.0);
  rules.gap_scale = difficulty_definition.get_double("gap_scale", 1.0);
  rules.xp_multiplier = difficulty_definition.get_double("xp_multiplier", 1.0);
  rules.hearts = static_cast<int>(difficulty_definition.get_int("hearts", 2));
  return rules;
}

CourseRules FernhopWorld::course_rules(std::string_view course_mode,
                                       std::string_view difficulty_id) {
  // Any mode text other than "trail" selects the endless rules, and the difficulty id is then
  // ignored.
  const bool trail = course_mode == "trail";
  return course_rules(
      FernhopCourseCatalog::to_dict(trail ? FernhopCourseCatalog::difficulty_row(difficulty_id)
                                          : FernhopCourseCatalog::endless_rules_row()));
}

// Depends only on its arguments, so the same rules and distance give the same speed to whoever
// calls it. Both branches start at rules.speed when the distance is 0.
double FernhopWorld::scroll_speed_at(const CourseRules& rules, bool trail, double course_length,
                                     double distance) {
  if (trail) {
    // The floor of 1.0 keeps a zero length from dividing by zero. With speeds 300 to 470 on a
    // course of 9000, distance 4500 gives progress 0.5 and speed 385; past the finish the speed
    // stays at 470.
    const double progress = std::clamp(distance / std::max(1.0, course_length), 0.0, 1.0);
    return rules.speed + (rules.max_speed - rules.speed) * progress;
  }
  // The rise flattens out as the run goes on. With speeds 300 to 470 and a ramp of 9000, distance
  // 9000 gives 300 + 170 * (1 - 1/e), about 407.5. A negative distance counts as 0.
  const double ramp = std::max(1.0, rules.ramp_distance);
  return rules.speed +
         (rules.max_speed - rules.speed) * (1.0 - sim_math::exp(-std::max(0.0, distance) / ramp));
}

// Returns a pointer into the players vector, or null for an unknown id. It stops being valid once
// add_player appends a runner or configure clears the list, so do not keep it across those calls.
FernhopRunner* FernhopWorld::find_player(std::int64_t account_id) {
  for (FernhopRunner& r : players)
    if (r.account_id == account_id) return &r;
  return nullptr;
}

const FernhopRunner* FernhopWorld::find_player(std::int64_t account_id) const {
  for (const FernhopRunner& r : players)
    if (r.account_id == account_id) return &r;
  return nullptr;
}

// Adds a runner or, for an id already in the race, brings the same one back: its score, role, skin
// and bonuses stay, and the role and skin passed in are ignored. Ids of 0 or below and spectators
// are turned away without a row.
void FernhopWorld::add_player(std::int64_t account_id, std::string_view display_name,
                              std::string_view role, const Dict& skin) {
  if (account_id <= 0 || role == "spectator") return;
  if (FernhopRunner* existing = find_player(account_id)) {
    // Has to run before connected is set below, since it tells a real return from a repeated join.
    // A returning runner gets 87 ticks of grace, about 1.45 seconds: back at tick 1000, a fall can
    // count again from tick 1087.
    if (!existing->connected && existing->alive && !existing->finished) {
      existing->invulnerable_until_tick = tick + RESPAWN_INVULNERABLE_TICKS;
      existing->hazard_contacts.clear();
    }
    existing->connected = true;
    existing->display_name = sim_text::utf8_prefix(display_name, sim_text::MAX_NAME_CHARS);
    existing->reconnects += 1;
    return;
  }
  FernhopRunner r;
  r.account_id = account_id;
  r.display_name = sim_text::utf8_prefix(display_name, sim_text::MAX_NAME_CHARS);
  r.role = std::string(role);
  const PlayerSkin look = FernhopCosmeticCatalog::normalize_skin_typed(skin);
  r.skin = look.to_dict();
  r.bonuses = look_bonuses(look, _trail);
  r.hearts = _rules.hearts;
  r.max_hearts = _rules.hearts;
  r.scene = current_scene;
  players.push_back(std::move(r));
}

// A runner who drops out keeps its place in the list, but _step_player skips it, so its distance,
// score and XP stand still. Reconnecting through here gives no grace ticks and adds nothing to
// reconnects; add_player does both.
void FernhopWorld::set_connected(std::int64_t account_id, bool connected) {
  FernhopRunner* r = find_player(account_id);
  if (r == nullptr) return;
  r->connected = connected;
  if (!connected) {
    // Clears the held button, the buffered jump and the coyote ticks, so input from before the
    // break cannot set off a jump after it.
    r->jump_held = false;
    r->jump_buffer_ticks = 0;
    r->coyote_ticks = 0;
    r->hazard_contacts.clear();
  }
}

void FernhopWorld::set_player_skin(std::int64_t account_id, const Dict& skin) {
  FernhopRunner* r = find_player(account_id);
  if (r == nullptr) return;
  const PlayerSkin look = FernhopCosmeticCatalog::normalize_skin_typed(skin);
  r->skin = look.to_dict();
  // A look changed during a race never changes its bonuses.
  if (tick == 0) r->bonuses = look_bonuses(look, _trail);
}

bool FernhopWorld::apply_input(std::int64_t account_id, std::int64_t sequence,
                               std::int64_t client_tick, const Dict& input) {
  return apply_input(account_id, sequence, client_tick, InputFrame::from_dict(input));
}

// Returns whether the sequence was accepted, not whether the runner moved. A new runner's last
// sequence is -1, so its first may be 0 to 599; repeats, older numbers and larger leaps are
// refused and change nothing.
bool FernhopWorld::apply_input(std::int64_t account_id, std::int64_t sequence,
                               std::int64_t client_tick, const InputFrame& input) {
  FernhopRunner* r = find_player(account_id);
  if (r == nullptr) return false;
  // Written as a comparison against last + window so a huge sequence cannot
  // overflow the difference.
  if (sequence <= r->last_input_sequence ||
      sequence > r->last_input_sequence + INPUT_SEQUENCE_WINDOW)
    return false;
  r->last_input_sequence = sequence;
  r->last_client_tick = client_tick;
  // The sequence is recorded before this test, so input for a dead or finished runner is still
  // used up and reported as accepted, with no effect on motion or link figures.
  if (!r->alive || r->finished) return true;
  apply_player_input(*r, input);
  if (input.has_metrics) {
    const InputMetrics& m = input.metrics;
    if (m.has_ping_ms) r->average_ping_ms = clamp_value<std::int64_t>(m.ping_ms, 0, 60000);
    if (m.has_jitter_ms) r->jitter_ms = clamp_value<std::int64_t>(m.jitter_ms, 0, 60000);
    // The NaN test has to come first because clamp_value would pass NaN through to the runner's
    // record.
    if (m.has_packet_loss_percent && !std::isnan(m.packet_loss_percent))
      r->packet_loss_percent = clamp_value(m.packet_loss_percent, 0.0, 100.0);
    if (m.has_reconciliations)
      r->reconciliations = clamp_value<std::int64_t>(m.reconciliations, 0, 1000000);
    if (m.has_max_prediction_error && !std::isnan(m.max_prediction_error))
      r->max_prediction_error = clamp_value(m.max_prediction_error, 0.0, 1000000.0);
  }
  return true;
}

// Returns a reference, hence the static empty string for a map without stage names. The result
// refers into _stage_names and lasts until the next configure.
const std::string& FernhopWorld::_segment_name_for_distance() const {
  static const std::string NO_STAGE_NAME;
  if (_stage_names.empty()) return NO_STAGE_NAME;
  std::size_t stage = 0;
  if (_trail) {
    double third = course_length / 3.0;
    // On a course of 9000, distance 6500 gives stage 2. At the finish the quotient is 3 and the
    // clamp brings it back to 2; it also runs before the cast, so that no out-of-range real is
    // converted.
    double reached = third > 0.0 ? std::floor(world_distance / third) : 0.0;
    stage = static_cast<std::size_t>(clamp_value(reached, 0.0, 2.0));
  } else if (world_distance < 3200.0) {
    stage = 0;
  } else if (world_distance < 9000.0) {
    stage = 1;
  } else if (world_distance < 20000.0) {
    stage = 2;
  } else {
    stage = 3;
  }
  // A map with fewer names than stages shows its last name for the remaining ones.
  return _stage_names[std::min(stage, _stage_names.size() - 1)];
}

// Runs one tick in a fixed order: scroll, build the course ahead, place terrain, step the runners,
// then finish, clean up and settle the team. Worlds that are to stay alike depend on this order,
// as later stages read what earlier ones wrote.
void FernhopWorld::step() {
  // A finished race stands still.
  if (race_finished) return;
  tick += 1;

  // Speed.
  speed = scroll_speed_at(_rules, _trail, course_length, world_distance);
  // Difficulty (held at zero), scroll and scene.
  difficulty = 0.0;
  // The speed comes from the distance before this move, so the tick that starts at 0 uses the
  // starting speed. At 300 per second the world moves 5 units a tick.
  world_distance += speed / 60.0;
  if (current_scene != _map_scene) current_scene = _map_scene;

  // Segment name.
  if (!_stage_names.empty()) {
    const std::string& name = _segment_name_for_distance();
    if (name != segment_name) segment_name = name;
  }

  // Course ahead.
  _queue_course_sections();
  if (!_trail) _queue_sky_routes();

  // Co-op life items.
  if (_coop) {
    // The timer counts ticks, not seconds: from 340, the first spawn call comes on tick 340, a
    // little under six seconds in.
    life_timer -= 1.0;
    if (life_timer <= 0.0) _spawn_life();
  }

  // Terrain for this tick.
  _animate_obstacles();

  // Runners in join order. Nothing adds a runner while they are stepped,
  // so walking by index is walking a copy of the key list.
  // The carrots near the runners' place, found once for them all.
  _find_near_carrots();
  for (std::size_t i = 0; i < players.size(); ++i) _step_player(players[i]);
  // The list holds indices into carrots, and the cleanup below erases from that vector and shifts
  // them. It therefore counts as ready only while the runners are stepped.
  _near_carrots_ready = false;

  // Trail finish.
  if (_trail && world_distance >= course_length) _complete_trail();

  // Cleanup of passed items.
  const double obstacle_edge = world_distance - 300.0;
  // An obstacle is judged by its right edge, so a wide one stays until all of it is 300 behind: at
  // distance 5000 it goes once that edge is at 4700 or less. Carrots and life items are judged by
  // their left edge, at 200.
  std::erase_if(obstacles, [obstacle_edge](const WorldObstacle& o) {
    return !(o.world_x + o.w > obstacle_edge);
  });
  const double item_edge = world_distance - 200.0;
  std::erase_if(carrots, [item_edge](const WorldCarrot& c) { return !(c.world_x > item_edge); });
  std::erase_if(life_items, [item_edge](const WorldLifeItem& l) {
    return !(l.world_x > item_edge && !l.taken);
  });

  // Co-op team.
  if (_coop) {
    _update_team_score();
    if (shared_lives <= 0) _finish_all_alive("team_out");
  }

  // The race is finished once every runner is.
  if (!players.empty()) {
    // A runner who disconnected without finishing keeps the race open, and a world with no runners
    // does not finish here at all.
    bool all = true;
    for (const FernhopRunner& r : players) all = all && r.finished;
    race_finished = all;
  }
}

void FernhopWorld::_step_player(FernhopRunner& runner) {
  // Only runners in the race move.
  if (!runner.connected || runner.finished || !runner.alive) return;
  // Distance, scene and the score for the scroll.
  runner.distance =
      std::max(runner.distance, static_cast<std::int64_t>(std::floor(world_distance)));
  if (_trail) {
    if (runner.scene != current_scene) runner.scene = current_scene;
  } else {
    // Turns y, which grows downward from the runner's top edge, into height above the ground:
    // standing at y 566 gives 610 - 566 - 44 = 0.
    std::string_view band = altitude_scene(GROUND_Y - runner.y - RABBIT_HEIGHT);
    if (runner.scene != band) runner.scene = std::string(band);
  }
  // With difficulty held at 0, a speed of 300 earns 0.425 a tick, or 25.5 a second. Fractions are
  // kept here and cut only where the score is summed or shown.
  runner.score += (0.085 + 0.024 * difficulty) * speed / 60.0;
  // Motion, remembering where the runner stood.
  const double previous_support = runner.support_y;
  // Motion may change support_y, which is why the old value is saved first. The grace below needs
  // both: a landing at ground level from a support more than 480 above it earns 60 ticks, and the
  // max keeps any longer grace already running.
  advance_player_motion(runner, difficulty, obstacles, world_distance);
  // Grace for a runner dropping back from a sky route.
  if (!_trail && runner.grounded && runner.support_y >= 609.0 && previous_support < 130.0)
    runner.invulnerable_until_tick = std::max(runner.invulnerable_until_tick, tick + 60);
  // Pickups.
  _collect_items(runner);
  // Fell through a gap. The gap's id is recorded only for a crash that
  // happens: a fall during the grace after a crash must not overwrite the
  // record of that crash.
  if (runner.y + RABBIT_HEIGHT > GROUND_Y + 90.0) {
    // Reached once y passes 656, when the runner's feet are more than 90 below ground level. The
    // id is stored before the crash call and under a test of its own, because that call is also
    // made during grace.
    if (runner.alive && tick >= runner.invulnerable_until_tick)
      runner.last_crash_obstacle_id =
          sim_text::utf8_prefix(runner.fall_gap_id, sim_text::MAX_OBSTACLE_ID_CHARS);
    _crash_player(runner, "gap");
  }
  // Hazards.
  _check_hazards(runner);
  // Trail checkpoints.
  if (_trail && runner.alive) {
    double third = course_length / 3.0;
    double reached_real = third > 0.0 ? std::floor(world_distance / third) : 0.0;
    int reached = static_cast<int>(clamp_value(reached_real, 0.0, 2.0));
    // Awards once per rise, not once per checkpoint: a runner who was away while both were passed
    // goes from 0 to 2 and gets a single 150 points and, outside co-op, one heart up to its
    // maximum.
    if (reached > runner.checkpoints) {
      runner.checkpoints = reached;
      checkpoint_index = std::max(checkpoint_index, reached);
      if (!_coop) runner.hearts = std::min(runner.max_hearts, runner.hearts + 1);
      runner.score += CHECKPOINT_POINTS;
    }
  }
  // XP.
  _update_player_xp(runner);
}

// Finishes every runner still open, including dead and disconnected ones, so the race can end in
// this same step. Only those alive and connected get the completion points and bonus.
void FernhopWorld::_complete_trail() {
  for (FernhopRunner& r : players) {
    if (r.finished) continue;
    if (r.alive && r.connected) {
      r.course_completed = true;
      r.finish_bonus = TRAIL_FINISH_BONUS;
      r.score += TRAIL_COMPLETE_POINTS;
      r.checkpoints = 2;
    }
    r.finished = true;
    r.finished_tick = tick;
    // Has to follow the assignments above, because the XP sum reads course_completed, finish_bonus
    // and checkpoints.
    _update_player_xp(r);
  }
}

void FernhopWorld::_update_player_xp(FernhopRunner& runner) const {
  std::int64_t base =
      runner.distance / 140 + 2 * runner.carrots + 30 * runner.checkpoints + runner.finish_bonus;
  if (runner.course_completed && runner.hits == 0) base += 40;
  // Caps the look's share at 15 percent. The clamp lets NaN through, so the next line turns it
  // into no bonus before the result is cast to an integer.
  double xp_bonus = clamp_value(runner.bonuses.xp, 0.0, 0.15);
  if (std::isnan(xp_bonus)) xp_bonus = 0.0;
  runner.xp_earned = static_cast<std::int64_t>(
      std::floor(static_cast<double>(base) * _rules.xp_multiplier * (1.0 + xp_bonus)));
}

// Cuts each score to its whole part before adding: two runners at 10.9 make 20, not 21. Finished
// and disconnected runners still count, so the team keeps what they earned.
void FernhopWorld::_update_team_score() {
  std::int64_t total = 0;
  for (const FernhopRunner& r : players) {
    if (r.role == "spectator") continue;
    total += std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(r.score)));
  }
  team_score = total;
}

// Leaves score and XP as the last step set them and gives no completion bonus. Connection is not
// tested, so a disconnected runner who is still alive is finished too.
void FernhopWorld::_finish_all_alive(std::string_view /*reason*/) {
  for (FernhopRunner& r : players) {
    if (!r.alive || r.finished) continue;
    r.alive = false;
    r.finished = true;
    r.finished_tick = tick;
  }
}

// Sets the flag directly instead of leaving it to step(), so the race ends even with no runners or
// with a dead one not marked finished. From then on step() returns at once and the tick stands
// still.
void FernhopWorld::finish_due_to_timer() {
  _finish_all_alive("timer");
  race_finished = true;
}

WorldCarrot& FernhopWorld::_add_carrot(std::string id, double world_x, double y, int value) {
  WorldCarrot c;
  c.id = std::move(id);
  c.world_x = world_x;
  c.y = y;
  c.value = value;
  carrots.push_back(std::move(c));
  return carrots.back();
}

}  // namespace fernhop
