// Endless course: opening beats, the phrase bag, the beats themselves and the
// speed curve they are spaced by. Also the obstacle placement both course
// builders share.
//
// Every draw from rng here happens in a fixed order (bag shuffle, then per
// obstacle its variant and phase, then the "pond_friends" choice), because the
// race server and a replay must build the same course from the same seed.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "sim/fernhop_world.h"
#include "sim/fernhop_world_math.h"
#include "sim/fernhop_world_text.h"

namespace fernhop {

namespace {

using sim_text::whole;

// Course content is built this far ahead of the scroll distance.
constexpr double ENDLESS_BUILD_AHEAD = 3600.0;
// Pattern tiers open at these distances.
constexpr double TIER_ONE_DISTANCE = 6500.0;
constexpr double TIER_TWO_DISTANCE = 13000.0;

// Ground beat carrots.
constexpr double GROUND_CARROT_STEP = 82.0;
constexpr double GROUND_CARROT_LEAD = 145.0;   // after the obstacle's right edge
constexpr double GROUND_CARROT_TRAIL = 175.0;  // before the next beat
constexpr double ROLL_TRAVEL = 260.0;

// Rolling obstacles start to roll when they are this far ahead of the runners.
constexpr double ROLL_TRIGGER_AHEAD = 1500.0;

struct Beat {
  const char* type;
  double rhythm;
  bool golden;
};

struct Phrase {
  const char* pattern;
  Beat beats[3];
  int count;
};

// Fixed phrases. "pond_friends" and "owl_pass" take draws or special
// placement and are built by hand below; anything not listed builds the
// single golden log beat of "golden_hop".
constexpr Phrase PHRASES[] = {
    {"timber_steps", {{"log", 1.0, false}, {"log", 1.1, false}}, 2},
    {"stone_skip", {{"rock", 0.98, false}, {"log", 1.08, false}}, 2},
    {"hay_run", {{"hay-bale", 1.1, true}, {"log", 1.0, false}}, 2},
    {"hedgerow", {{"hedge", 1.06, true}, {"rock", 1.04, false}}, 2},
    {"meadow_rhythm", {{"log", 1.0, false}, {"rock", 0.98, false}, {"hedge", 1.12, true}}, 3},
    {"forest_floor", {{"mushroom", 1.08, false}, {"pinecone", 1.1, true}}, 2},
    {"rolling_nuts", {{"acorn", 1.18, false}, {"snail", 1.1, false}}, 2},
    {"berry_bounce", {{"berry", 1.25, true}, {"frog", 1.08, false}}, 2},
    {"boulder_roll", {{"boulder", 1.25, true}, {"pinecone", 1.08, false}}, 2},
    {"puff_hop", {{"puff", 1.25, true}, {"turtle", 1.08, false}}, 2},
};

constexpr const char* TIER_ZERO_PATTERNS[] = {"timber_steps", "stone_skip",   "hay_run",
                                              "golden_hop",   "pond_friends", "forest_floor"};
constexpr const char* TIER_ONE_PATTERNS[] = {"hedgerow", "owl_pass", "rolling_nuts",
                                             "berry_bounce"};
constexpr const char* TIER_TWO_PATTERNS[] = {"meadow_rhythm", "owl_pass", "boulder_roll",
                                             "puff_hop"};

constexpr const char* OPENING_BEATS[] = {"log", "frog", "rock", "turtle"};
constexpr double OPENING_RHYTHM = 1.1;

}  // namespace

void FernhopWorld::_queue_course_sections() {
  if (_trail) {
    _queue_trail_sections();
  } else {
    _queue_endless_sections();
  }
}

double FernhopWorld::_endless_speed_at(double distance) const {
  return scroll_speed_at(_rules, false, 0.0, distance);
}

void FernhopWorld::_queue_endless_sections() {
  while (course_cursor < world_distance + ENDLESS_BUILD_AHEAD) {
    double next = course_cursor;
    if (section_index >= 0 && section_index < 4) {
      next =
          _endless_ground_beat(OPENING_BEATS[section_index], course_cursor, OPENING_RHYTHM, false);
    } else {
      std::string pattern = _next_endless_pattern(course_cursor);
      next = _build_endless_phrase(pattern, course_cursor);
      last_endless_pattern = std::move(pattern);
    }
    // A beat always moves the cursor forward by at least its beat time, so the
    // loop ends; the guard only protects against a broken rules row.
    if (!(next > course_cursor)) next = course_cursor + GROUND_CARROT_STEP;
    course_cursor = next;
    section_index += 1;
  }
}

std::string FernhopWorld::_next_endless_pattern(double at_distance) {
  const int tier = at_distance < TIER_ONE_DISTANCE ? 0 : (at_distance < TIER_TWO_DISTANCE ? 1 : 2);
  if (tier != endless_pattern_tier) {
    endless_pattern_bag.clear();
    endless_pattern_tier = tier;
  }
  if (endless_pattern_bag.empty()) {
    for (const char* p : TIER_ZERO_PATTERNS) endless_pattern_bag.emplace_back(p);
    if (tier >= 1)
      for (const char* p : TIER_ONE_PATTERNS) endless_pattern_bag.emplace_back(p);
    if (tier >= 2)
      for (const char* p : TIER_TWO_PATTERNS) endless_pattern_bag.emplace_back(p);
    for (std::size_t i = endless_pattern_bag.size() - 1; i >= 1; --i) {
      auto j = static_cast<std::size_t>(rng.randi_range(0, static_cast<std::int64_t>(i)));
      std::swap(endless_pattern_bag[i], endless_pattern_bag[j]);
    }
  }
  // No immediate repeat unless nothing else is left in the bag.
  if (endless_pattern_bag.size() > 1 && endless_pattern_bag.back() == last_endless_pattern) {
    for (std::string& entry : endless_pattern_bag) {
      if (entry != last_endless_pattern) {
        std::swap(entry, endless_pattern_bag.back());
        break;
      }
    }
  }
  std::string next = std::move(endless_pattern_bag.back());
  endless_pattern_bag.pop_back();
  return next;
}

double FernhopWorld::_build_endless_phrase(std::string_view pattern, double start) {
  if (pattern == "pond_friends") {
    double x = _endless_ground_beat("frog", start, 1.1, false);
    // The choice is drawn only once the first beat is complete.
    const double r = rng.randf();
    return _endless_ground_beat(r < 0.5 ? "turtle" : "snail", x, 1.08, true);
  }
  if (pattern == "owl_pass") {
    // A level flyer the runner passes under, then a log to hop.
    _course_obstacle("owl", start, GROUND_Y - 164.0);
    const double next = start + _endless_spacing(start, 72.0, 1.15);
    _endless_ground_carrots(start - 85.0, next - 180.0);
    return _endless_ground_beat("log", next, 1.08, false);
  }
  for (const Phrase& phrase : PHRASES) {
    if (pattern != phrase.pattern) continue;
    double x = start;
    for (int i = 0; i < phrase.count; ++i)
      x = _endless_ground_beat(phrase.beats[i].type, x, phrase.beats[i].rhythm,
                               phrase.beats[i].golden);
    return x;
  }
  return _endless_ground_beat("log", start, 1.18, true);
}

double FernhopWorld::_endless_spacing(double at, double width, double rhythm) const {
  const double forecast = _endless_speed_at(at + 1000.0);
  const double progression = std::clamp(at / 20000.0, 0.0, 1.0);
  const double beat_time = std::max(1.28, (1.72 - 0.44 * progression) * rhythm);
  return width + forecast * beat_time;
}

double FernhopWorld::_endless_ground_beat(std::string_view type, double x, double rhythm,
                                          bool golden) {
  const double width = _obstacle_spec(type).w;
  WorldObstacle beat;
  bool placed = false;
  if (WorldObstacle* obstacle = _course_obstacle(type, x)) {
    beat = *obstacle;
    placed = true;
  }
  const WorldObstacle* motion = placed ? &beat : nullptr;
  _endless_hop_carrots(x + width / 2.0, golden, motion);
  double next = x + _endless_spacing(x, width, rhythm);
  if (placed && beat.rolling) next += ROLL_TRAVEL;
  _endless_ground_carrots(x + width + GROUND_CARROT_LEAD, next - GROUND_CARROT_TRAIL);
  return next;
}

void FernhopWorld::_endless_ground_carrots(double from, double to) {
  const std::string prefix = "meadow_ground_" + std::to_string(section_index) + "_";
  for (int i = 0;; ++i) {
    const double x = from + GROUND_CARROT_STEP * i;
    if (!(x <= to)) break;
    _add_carrot(prefix + whole(x), x, GROUND_Y - 50.0);
  }
}

void FernhopWorld::_endless_hop_carrots(double center_x, bool golden, const WorldObstacle* motion) {
  const std::string d = std::to_string(section_index);
  const std::string c = whole(center_x);
  const double offsets[3] = {-86.0, 0.0, 86.0};
  for (int i = 0; i < 3; ++i) {
    WorldCarrot carrot;
    carrot.id = "meadow_arc_" + d + "_" + c + "_" + std::to_string(i);
    carrot.world_x = center_x + offsets[i];
    carrot.y = i == 1 ? GROUND_Y - 115.0 : GROUND_Y - 77.0;
    carrots.push_back(_with_roll_motion(std::move(carrot), motion));
  }
  if (golden) {
    WorldCarrot carrot;
    carrot.id = "meadow_gold_" + d + "_" + c;
    carrot.world_x = center_x + 22.0;
    carrot.y = GROUND_Y - 247.0;
    carrot.value = 3;
    carrots.push_back(_with_roll_motion(std::move(carrot), motion));
  }
}

WorldCarrot FernhopWorld::_with_roll_motion(WorldCarrot carrot,
                                            const WorldObstacle* obstacle) const {
  if (obstacle == nullptr || !obstacle->rolling) return carrot;
  carrot.rolling = true;
  carrot.motion_base_x = carrot.world_x + ROLL_TRAVEL;
  carrot.motion_x_speed = obstacle->motion_x_speed;
  carrot.motion_start_tick = obstacle->motion_start_tick;
  carrot.motion_travel_limit = obstacle->motion_travel_limit;
  carrot.world_x = terrain_world_x(carrot, tick);
  return carrot;
}

WorldObstacle* FernhopWorld::_course_obstacle(std::string_view type, double x, double custom_y,
                                              double custom_width, double custom_height) {
  // Generated types draw their size here even when a custom size replaces it,
  // so the draw order never depends on the pattern's numbers.
  const ObstacleSpec shape = _obstacle_spec(type);
  const double width = custom_width > 0.0 ? custom_width : shape.w;
  const double height = custom_height > 0.0 ? custom_height : shape.h;
  if (_trail && _checkpoint_clear_zone(x, width)) return nullptr;

  const bool endless = !_trail;
  const bool owl = type == "owl";
  double y = custom_y >= 0.0 ? custom_y : GROUND_Y - height;
  if (shape.kind == ItemKind::gap) y = GROUND_Y;

  WorldObstacle o;
  o.id = "course_" + std::to_string(obstacle_count);
  o.world_x = x;
  o.motion_base_x = x;
  o.y = y;
  o.previous_y = y;
  o.base_y = y;
  o.w = width;
  o.h = height;
  o.type = std::string(type);
  o.kind = shape.kind;
  o.has_render_size = true;
  o.render_w = shape.has_render_size ? shape.render_w : width;
  o.render_h = shape.has_render_size ? shape.render_h : height;
  o.variant_id = static_cast<int>(rng.randi_range(0, 7));
  o.has_motion_flags = true;
  o.fly = shape.fly;
  o.spin = shape.spin;
  o.bounce = shape.bounce;
  o.moving = shape.moving;
  o.wave = shape.wave;
  // Early endless owls fly level so a first meeting is readable.
  o.straight = endless && owl && x < 13000.0;
  o.has_motion_amplitude = true;
  if (endless && owl) {
    o.motion_amplitude = x >= 20000.0 ? 42.0 : 28.0;
  } else if (shape.bounce) {
    o.motion_amplitude = endless ? 32.0 : 28.0 + 8.0 * difficulty;
  } else if (shape.wave) {
    o.motion_amplitude = 18.0;
  } else {
    o.motion_amplitude = 9.0;
  }
  o.motion_x_amplitude = 0.0;
  o.motion_rate = endless && owl ? 0.027 : 0.05;
  o.has_motion_origin_tick = true;
  o.motion_origin_tick = tick;
  o.motion_phase = rng.randf() * (2.0 * std::numbers::pi);
  o.has_section = true;
  o.section = section_index;

  if (endless && shape.spin) {
    // Rolling nuts and boulders wait beyond their place and roll back to it
    // when they come about 1500 units ahead of the runners.
    o.rolling = true;
    o.motion_base_x = x + ROLL_TRAVEL;
    o.motion_x_speed = -45.0;
    o.motion_travel_limit = ROLL_TRAVEL;
    o.has_motion_start_tick = true;
    const double wait_seconds =
        std::max(0.0, x - world_distance - ROLL_TRIGGER_AHEAD) / _endless_speed_at(x);
    o.motion_start_tick = tick + static_cast<std::int64_t>(wait_seconds * 60.0);
    o.world_x = terrain_world_x(o, tick);
  }

  obstacles.push_back(std::move(o));
  obstacle_count += 1;
  return &obstacles.back();
}

}  // namespace fernhop
