// Snapshots, standings and results: the world's dictionary forms, and the
// conversions the client's prediction uses to rebuild typed runners and
// terrain from a received snapshot.
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

#include "sim/fernhop_world.h"
#include "sim/fernhop_world_text.h"

namespace fernhop {

namespace {

using sim_text::floor_int;
using sim_text::r2;
using sim_text::round_to;

// Records are built by copying a template that already holds every key in
// order and filling the values in sequence: no key lookups while a snapshot
// is built.
Dict make_template(std::initializer_list<std::string_view> keys) {
  Dict d;
  d.reserve(keys.size());
  for (std::string_view k : keys) d[k];
  return d;
}

class Filler {
 public:
  explicit Filler(Dict& d) : _it(d.begin()) {}
  template <typename T>
  Filler& operator()(T&& value) {
    (_it++)->second = Value(std::forward<T>(value));
    return *this;
  }

 private:
  Dict::iterator _it;
};

const Dict& public_player_template() {
  static const Dict t = make_template({"account_id",
                                       "display_name",
                                       "role",
                                       "skin",
                                       "bonuses",
                                       "hearts",
                                       "max_hearts",
                                       "hits",
                                       "fall_gap_id",
                                       "checkpoints",
                                       "course_completed",
                                       "xp_earned",
                                       "finish_bonus",
                                       "y",
                                       "vy",
                                       "grounded",
                                       "jump_held",
                                       "jump_hold_ticks",
                                       "jump_buffer_ticks",
                                       "coyote_ticks",
                                       "jump_serial",
                                       "boost_ticks",
                                       "boost_serial",
                                       "max_altitude",
                                       "support_y",
                                       "fall_start_y",
                                       "invulnerable_until_tick",
                                       "alive",
                                       "finished",
                                       "connected",
                                       "score",
                                       "distance",
                                       "scene",
                                       "carrots",
                                       "golden_carrots",
                                       "pickup_score",
                                       "lives_collected",
                                       "deaths",
                                       "last_crash_reason",
                                       "last_crash_tick",
                                       "last_crash_obstacle_id",
                                       "finished_tick",
                                       "reconnects",
                                       "reconciliations",
                                       "average_ping_ms",
                                       "jitter_ms",
                                       "packet_loss_percent",
                                       "max_prediction_error"});
  return t;
}

const Dict& snapshot_template() {
  static const Dict t = [] {
    Dict d;
    d.reserve(sim_text::SNAPSHOT_KEYS.size());
    for (std::string_view k : sim_text::SNAPSHOT_KEYS) d[k];
    return d;
  }();
  return t;
}

// Obstacles carry optional field groups; one template per combination.
enum ObstacleShape : unsigned {
  kRender = 1u,
  kMotionFlags = 2u,
  kAmplitude = 4u,
  kOriginTick = 8u,
  kSection = 16u,
  kRolling = 32u,
  kRollStart = 64u,
  kSky = 128u,
  kScreenX = 256u,
};

unsigned obstacle_shape(const WorldObstacle& o, bool with_screen_x) {
  unsigned s = 0;
  if (o.has_render_size) s |= kRender;
  if (o.has_motion_flags) s |= kMotionFlags;
  if (o.has_motion_flags && o.has_motion_amplitude) s |= kAmplitude;
  if (o.has_motion_origin_tick) s |= kOriginTick;
  if (o.has_section) s |= kSection;
  if (o.rolling) s |= kRolling;
  if (o.rolling && o.has_motion_start_tick) s |= kRollStart;
  if (o.sky) s |= kSky;
  if (with_screen_x) s |= kScreenX;
  return s;
}

const Dict& obstacle_template(unsigned shape) {
  thread_local std::array<std::optional<Dict>, 512> cache;
  std::optional<Dict>& slot = cache[shape];
  if (!slot) {
    Dict d;
    for (std::string_view k :
         {"id", "world_x", "y", "previous_y", "base_y", "motion_base_x", "w", "h", "type", "kind"})
      d[k];
    if (shape & kRender) {
      d["render_w"];
      d["render_h"];
    }
    d["variant_id"];
    if (shape & kMotionFlags) {
      for (std::string_view k : {"fly", "spin", "bounce", "moving", "wave", "straight"}) d[k];
      if (shape & kAmplitude) d["motion_amplitude"];
      d["motion_x_amplitude"];
      d["motion_rate"];
    }
    if (shape & kOriginTick) d["motion_origin_tick"];
    if (shape & kMotionFlags) d["motion_phase"];
    if (shape & kSection) d["section"];
    if (shape & kRolling) {
      d["motion_x_speed"];
      if (shape & kRollStart) d["motion_start_tick"];
      d["motion_travel_limit"];
    }
    if (shape & kSky) d["route_id"];
    if (shape & kScreenX) d["x"];
    slot = std::move(d);
  }
  return *slot;
}

Dict obstacle_dict(const WorldObstacle& o, bool with_screen_x, double screen_x) {
  Dict d = obstacle_template(obstacle_shape(o, with_screen_x));
  Filler f(d);
  f(o.id)(o.world_x)(o.y)(o.previous_y)(o.base_y)(o.motion_base_x)(o.w)(o.h)(o.type);
  if (o.kind == ItemKind::other)
    f(o.kind_text);
  else
    f(item_kind_name(o.kind));
  if (o.has_render_size) f(o.render_w)(o.render_h);
  f(o.variant_id);
  if (o.has_motion_flags) {
    f(o.fly)(o.spin)(o.bounce)(o.moving)(o.wave)(o.straight);
    if (o.has_motion_amplitude) f(o.motion_amplitude);
    f(o.motion_x_amplitude)(o.motion_rate);
  }
  if (o.has_motion_origin_tick) f(o.motion_origin_tick);
  if (o.has_motion_flags) f(o.motion_phase);
  if (o.has_section) f(o.section);
  if (o.rolling) {
    f(o.motion_x_speed);
    if (o.has_motion_start_tick) f(o.motion_start_tick);
    f(o.motion_travel_limit);
  }
  if (o.sky) f(o.route_id);
  if (with_screen_x) f(r2(screen_x));
  return d;
}

Dict carrot_dict(const WorldCarrot& c, bool with_screen_x, double screen_x) {
  Dict d;
  d.reserve(14);
  d.append("id", c.id);
  d.append("world_x", c.world_x);
  d.append("y", c.y);
  d.append("w", c.w);
  d.append("h", c.h);
  d.append("value", c.value);
  Dict taken;
  taken.reserve(c.taken_by.size());
  for (std::int64_t id : c.taken_by) taken.append(std::to_string(id), true);
  d.append("taken_by", std::move(taken));
  if (c.boost) d.append("kind", "boost");
  if (c.rolling) {
    d.append("motion_base_x", c.motion_base_x);
    d.append("motion_x_speed", c.motion_x_speed);
    d.append("motion_start_tick", c.motion_start_tick);
    d.append("motion_travel_limit", c.motion_travel_limit);
  }
  if (c.has_taken_tick) d.append("taken_tick", c.taken_tick);
  if (with_screen_x) d.append("x", r2(screen_x));
  return d;
}

Dict life_dict(const WorldLifeItem& l, bool with_screen_x, double screen_x) {
  Dict d;
  d.reserve(9);
  d.append("id", l.id);
  d.append("world_x", l.world_x);
  d.append("y", l.y);
  d.append("w", l.w);
  d.append("h", l.h);
  d.append("taken", l.taken);
  if (l.has_taken_tick) d.append("taken_tick", l.taken_tick);
  if (with_screen_x) d.append("x", r2(screen_x));
  return d;
}

// Join indices of the runners, best placed first: completed runs first, then
// the whole score, then who finished earlier; join order settles the rest.
std::vector<std::size_t> ranking(const std::vector<FernhopRunner>& players) {
  struct RankKey {
    bool completed;
    std::int64_t score;
    std::int64_t finished_tick;
    std::size_t join;
  };
  std::vector<RankKey> order;
  order.reserve(players.size());
  for (std::size_t i = 0; i < players.size(); ++i) {
    const FernhopRunner& r = players[i];
    order.push_back({r.course_completed, floor_int(r.score), r.finished_tick, i});
  }
  std::stable_sort(order.begin(), order.end(), [](const RankKey& a, const RankKey& b) {
    if (a.completed != b.completed) return a.completed;
    if (a.score != b.score) return a.score > b.score;
    return a.finished_tick < b.finished_tick;
  });
  std::vector<std::size_t> joins;
  joins.reserve(order.size());
  for (const RankKey& k : order) joins.push_back(k.join);
  return joins;
}

}  // namespace

// ---- Kinds -----------------------------------------------------------------

std::string_view item_kind_name(ItemKind kind) {
  switch (kind) {
    case ItemKind::hazard: return "hazard";
    case ItemKind::gap: return "gap";
    case ItemKind::platform: return "platform";
    case ItemKind::hill: return "hill";
    case ItemKind::scenery: return "scenery";
    case ItemKind::other: return "other";
  }
  return "hazard";
}

ItemKind item_kind_from_name(std::string_view name) {
  if (name.empty() || name == "hazard") return ItemKind::hazard;
  if (name == "gap") return ItemKind::gap;
  if (name == "platform") return ItemKind::platform;
  if (name == "hill") return ItemKind::hill;
  if (name == "scenery") return ItemKind::scenery;
  return ItemKind::other;
}

// ---- Item conversions ------------------------------------------------------

Dict obstacle_to_dict(const WorldObstacle& item) { return obstacle_dict(item, false, 0.0); }
Dict carrot_to_dict(const WorldCarrot& item) { return carrot_dict(item, false, 0.0); }
Dict life_item_to_dict(const WorldLifeItem& item) { return life_dict(item, false, 0.0); }

Dict marker_to_dict(const WorldMarker& item) {
  Dict d;
  d.reserve(4);
  d.append("id", item.id);
  d.append("type", item.type);
  d.append("world_x", item.world_x);
  d.append("name", item.name);
  return d;
}

WorldObstacle obstacle_from_dict(const Dict& item) {
  WorldObstacle o;
  o.id = item.get_string("id", "");
  const Value* world_x = item.find("world_x");
  o.has_world_x = world_x != nullptr && world_x->is_number();
  o.world_x = o.has_world_x ? world_x->as_double() : 0.0;
  o.x = item.get_double("x", 0.0);
  o.y = item.get_double("y", 610.0);
  o.previous_y = item.get_double("previous_y", o.y);
  o.base_y = item.get_double("base_y", item.get_double("y", 610.0));
  o.motion_base_x = item.get_double("motion_base_x", o.world_x);
  o.w = item.get_double("w", 0.0);
  o.h = item.get_double("h", 0.0);
  o.type = item.get_string("type", "");
  std::string kind = item.get_string("kind", "hazard");
  o.kind = item_kind_from_name(kind);
  if (o.kind == ItemKind::other) o.kind_text = std::move(kind);
  o.has_render_size = item.has("render_w") && item.has("render_h");
  o.render_w = item.get_double("render_w", o.w);
  o.render_h = item.get_double("render_h", o.h);
  o.variant_id = static_cast<int>(item.get_int("variant_id", 0));
  o.has_motion_flags = false;
  for (std::string_view k : {"fly", "spin", "bounce", "moving", "wave", "straight"})
    if (item.has(k)) o.has_motion_flags = true;
  o.fly = item.get_bool("fly", false);
  o.spin = item.get_bool("spin", false);
  o.bounce = item.get_bool("bounce", false);
  o.moving = item.get_bool("moving", false);
  o.wave = item.get_bool("wave", false);
  o.straight = item.get_bool("straight", false);
  const Value* amplitude = item.find("motion_amplitude");
  o.has_motion_amplitude = amplitude != nullptr && amplitude->is_number();
  o.motion_amplitude = o.has_motion_amplitude ? amplitude->as_double() : 0.0;
  o.motion_x_amplitude = item.get_double("motion_x_amplitude", 0.0);
  o.motion_rate = item.get_double("motion_rate", 0.05);
  const Value* origin = item.find("motion_origin_tick");
  o.has_motion_origin_tick = origin != nullptr && origin->is_number();
  o.motion_origin_tick = o.has_motion_origin_tick ? origin->as_int() : 0;
  o.motion_phase = item.get_double("motion_phase", item.get_double("phase", 0.0));
  o.has_section = item.has("section");
  o.section = static_cast<int>(item.get_int("section", 0));
  const Value* roll = item.find("motion_x_speed");
  o.rolling = roll != nullptr && roll->is_number();
  o.motion_x_speed = o.rolling ? roll->as_double() : 0.0;
  const Value* start = item.find("motion_start_tick");
  o.has_motion_start_tick = start != nullptr && start->is_number();
  o.motion_start_tick = o.has_motion_start_tick ? start->as_int() : 0;
  o.motion_travel_limit = item.get_double("motion_travel_limit", 260.0);
  o.sky = item.has("route_id");
  o.route_id = item.get_int("route_id", 0);
  return o;
}

std::vector<WorldObstacle> obstacles_from_snapshot(const Array& items) {
  std::vector<WorldObstacle> out;
  out.reserve(items.size());
  for (const Value& v : items)
    if (v.is_dict()) out.push_back(obstacle_from_dict(v.as_dict()));
  return out;
}

FernhopRunner runner_from_dict(const Dict& record) {
  FernhopRunner r;
  r.account_id = record.get_int("account_id", 0);
  r.display_name = record.get_string("display_name", "Runner");
  r.role = record.get_string("role", "player");
  r.skin = record.get_dict("skin");
  r.bonuses = RunnerBonuses::from_dict(record.get_dict("bonuses"));
  r.hearts = static_cast<int>(record.get_int("hearts", 1));
  r.max_hearts = static_cast<int>(record.get_int("max_hearts", 1));
  r.hits = static_cast<int>(record.get_int("hits", 0));
  r.fall_gap_id = record.get_string("fall_gap_id", "");
  r.checkpoints = static_cast<int>(record.get_int("checkpoints", 0));
  r.course_completed = record.get_bool("course_completed", false);
  r.xp_earned = record.get_int("xp_earned", 0);
  r.finish_bonus = static_cast<int>(record.get_int("finish_bonus", 0));
  r.y = record.get_double("y", 566.0);
  r.vy = record.get_double("vy", 0.0);
  r.grounded = record.get_bool("grounded", false);
  r.jump_held = record.get_bool("jump_held", false);
  r.jump_hold_ticks = static_cast<int>(record.get_int("jump_hold_ticks", 0));
  r.jump_buffer_ticks = static_cast<int>(record.get_int("jump_buffer_ticks", 0));
  r.coyote_ticks = static_cast<int>(record.get_int("coyote_ticks", 0));
  r.jump_serial = record.get_int("jump_serial", 0);
  r.boost_ticks = static_cast<int>(record.get_int("boost_ticks", 0));
  r.boost_serial = record.get_int("boost_serial", 0);
  r.max_altitude = record.get_double("max_altitude", 0.0);
  r.support_y = record.get_double("support_y", 610.0);
  r.fall_start_y = record.get_double("fall_start_y", 610.0);
  r.invulnerable_until_tick = record.get_int("invulnerable_until_tick", 0);
  r.alive = record.get_bool("alive", true);
  r.finished = record.get_bool("finished", false);
  r.connected = record.get_bool("connected", true);
  r.score = record.get_double("score", 0.0);
  r.distance = record.get_int("distance", 0);
  r.scene = record.get_string("scene", "meadow");
  r.carrots = record.get_int("carrots", 0);
  r.golden_carrots = record.get_int("golden_carrots", 0);
  r.pickup_score = record.get_int("pickup_score", 0);
  r.lives_collected = record.get_int("lives_collected", 0);
  r.deaths = static_cast<int>(record.get_int("deaths", 0));
  r.last_crash_reason = record.get_string("last_crash_reason", "");
  r.last_crash_tick = record.get_int("last_crash_tick", -1);
  r.last_crash_obstacle_id = record.get_string("last_crash_obstacle_id", "");
  r.finished_tick = record.get_int("finished_tick", 0);
  r.reconnects = static_cast<int>(record.get_int("reconnects", 0));
  r.reconciliations = record.get_int("reconciliations", 0);
  r.average_ping_ms = record.get_int("average_ping_ms", 0);
  r.jitter_ms = record.get_int("jitter_ms", 0);
  r.packet_loss_percent = record.get_double("packet_loss_percent", 0.0);
  r.max_prediction_error = record.get_double("max_prediction_error", 0.0);
  return r;
}

// ---- Public forms ----------------------------------------------------------

Dict FernhopWorld::_public_player(const FernhopRunner& r) {
  Dict d = public_player_template();
  Filler f(d);
  f(r.account_id)(r.display_name)(r.role)(r.skin)(r.bonuses.to_dict())(r.hearts)(r.max_hearts)(
      r.hits)(r.fall_gap_id)(r.checkpoints)(r.course_completed)(r.xp_earned)(r.finish_bonus)(
      r2(r.y))(r2(r.vy))(r.grounded)(r.jump_held)(r.jump_hold_ticks)(r.jump_buffer_ticks)(
      r.coyote_ticks)(r.jump_serial)(r.boost_ticks)(r.boost_serial)(r2(r.max_altitude))(
      r2(r.support_y))(r2(r.fall_start_y))(r.invulnerable_until_tick)(r.alive)(r.finished)(
      r.connected)(floor_int(r.score))(r.distance)(r.scene)(r.carrots)(r.golden_carrots)(
      r.pickup_score)(r.lives_collected)(r.deaths)(r.last_crash_reason)(r.last_crash_tick)(
      r.last_crash_obstacle_id)(r.finished_tick)(r.reconnects)(r.reconciliations)(
      r.average_ping_ms)(r.jitter_ms)(r.packet_loss_percent)(r.max_prediction_error);
  return d;
}

Dict FernhopWorld::_public_world_item(const WorldObstacle& item) const {
  return obstacle_dict(item, true, terrain_screen_x(item, world_distance));
}

Dict FernhopWorld::_public_world_item(const WorldCarrot& item) const {
  return carrot_dict(item, true, _screen_x(item.world_x));
}

Dict FernhopWorld::_public_world_item(const WorldLifeItem& item) const {
  return life_dict(item, true, _screen_x(item.world_x));
}

// ---- Snapshot ----------------------------------------------------------------

Dict FernhopWorld::snapshot_for(std::int64_t account_id, bool full) const {
  const FernhopRunner* requester = find_player(account_id);
  const double look_ahead = full ? FULL_LOOK_AHEAD : LIGHT_LOOK_AHEAD;

  Array marker_list;
  marker_list.reserve(markers.size());
  for (const WorldMarker& m : markers) marker_list.emplace_back(marker_to_dict(m));

  Array player_list;
  player_list.reserve(players.size());
  for (const FernhopRunner& r : players) player_list.emplace_back(_public_player(r));

  double x = 0.0;
  Array obstacle_list;
  for (const WorldObstacle& o : obstacles)
    if (_in_snapshot(o, look_ahead, x)) obstacle_list.emplace_back(obstacle_dict(o, true, x));
  Array carrot_list;
  for (const WorldCarrot& c : carrots)
    if (_in_snapshot(c, requester, look_ahead, x))
      carrot_list.emplace_back(carrot_dict(c, true, x));
  Array life_list;
  for (const WorldLifeItem& l : life_items)
    if (_in_snapshot(l, look_ahead, x)) life_list.emplace_back(life_dict(l, true, x));
  const double progress = _course_progress();

  Dict snap = snapshot_template();
  Filler f(snap);
  f(tick)(_clock_ms ? _clock_ms()
                    : std::int64_t{0})(r2(world_distance))(r2(speed))(round_to(difficulty, 1000.0))(
      current_scene)(course_mode)(map_id)(_map_name)(difficulty_id)(_difficulty_name)(course_length)(MAX_ALTITUDE)(progress)(segment_name)(checkpoint_index)(std::move(
      marker_list))(mode)(shared_lives)(team_score)(std::move(player_list))(
      std::move(obstacle_list))(std::move(carrot_list))(std::move(life_list))(
      requester != nullptr ? requester->last_input_sequence : std::int64_t{-1})(
      requester != nullptr ? _public_player(*requester) : Dict())(full)(race_finished);
  return snap;
}

// ---- Standings and results ---------------------------------------------------

Array FernhopWorld::standings() const {
  Array out;
  out.reserve(players.size());
  std::int64_t placement = 1;
  for (std::size_t join : ranking(players)) {
    Dict row = _public_player(players[join]);
    row.append("placement", placement++);
    out.emplace_back(std::move(row));
  }
  return out;
}

// The same order and figures as the standings, taken from the runners
// themselves rather than read back out of their standings rows.
Array FernhopWorld::result_players() const {
  Array out;
  out.reserve(players.size());
  std::int64_t placement = 1;
  for (std::size_t join : ranking(players)) {
    const FernhopRunner& r = players[join];
    Dict stats;
    stats.append("distance", r.distance);
    stats.append("course_mode", course_mode);
    stats.append("map_id", map_id);
    stats.append("difficulty_id", difficulty_id);
    stats.append("course_completed", r.course_completed);
    stats.append("checkpoints", r.checkpoints);
    stats.append("hits", r.hits);
    stats.append("xp_earned", r.xp_earned);
    stats.append("scene", r.scene);
    stats.append("carrots", r.carrots);
    stats.append("max_altitude", r2(r.max_altitude));
    stats.append("deaths", r.deaths);
    stats.append("reconnects", r.reconnects);
    stats.append("reconciliations", r.reconciliations);
    stats.append("average_ping_ms", r.average_ping_ms);
    stats.append("jitter_ms", r.jitter_ms);
    stats.append("packet_loss_percent", r.packet_loss_percent);
    stats.append("max_prediction_error", r.max_prediction_error);

    Dict result;
    result.append("account_id", r.account_id);
    result.append("display_name", r.display_name);
    result.append("role", r.role);
    result.append("score", floor_int(r.score));
    result.append("placement", placement++);
    result.append("distance", r.distance);
    result.append("scene", r.scene);
    result.append("stats", std::move(stats));
    out.emplace_back(std::move(result));
  }
  return out;
}

}  // namespace fernhop
