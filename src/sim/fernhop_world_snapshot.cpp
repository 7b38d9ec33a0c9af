// Snapshots, standings and results: the world's dictionary forms, the typed
// snapshot they are made from, and the readers that turn a received snapshot
// back into typed rows and items (the client's prediction and view).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"
#include "sim/fernhop_world_fields.h"
#include "sim/fernhop_world_text.h"
#include "sim/fernhop_world_writers.h"

namespace fernhop {

namespace {

using sim_fields::read_real;
using sim_fields::read_whole;
using sim_text::floor_int;
using sim_text::r2;

// A number from a received item that a race can hold; nullptr when the key is
// missing, not a number, or a NaN, an infinity or out of all reason (the
// item then reads as lacking it).
const Value* sane_number(const Dict& item, std::string_view key) {
  // The Value itself is returned, not a double, so a caller can tell a missing key from a real 0
  // and can pick as_double or as_int. The pointer comes from the item's own lookup, so use it
  // while the item is still alive and unchanged.
  const Value* v = item.find(key);
  if (v == nullptr || !v->is_number()) return nullptr;
  const double d = v->as_double();
  return std::isfinite(d) && std::fabs(d) <= sim_fields::WIRE_REAL_LIMIT ? v : nullptr;
}

// Runs the caller's writer against a dictionary encoder and hands back what it built. The writers
// are shared with the text encoders, so the field order and keys come from them, not from here.
// Leave may_move_dicts false unless the source may be spoiled by the call.
template <typename Write>
Dict dict_of(Write&& write, bool may_move_dicts = false) {
  sim_fields::DictEncoder e(may_move_dicts);
  write(e);
  Value v = e.take();
  // A writer that produced anything but a map gives an empty Dict. The move only empties the local
  // v.
  return v.is_dict() ? std::move(v.dict()) : Dict();
}

// Join indices of the runners, best placed first: completed runs first, then
// the whole score, then who finished earlier; join order settles the rest.
std::vector<std::size_t> ranking(const std::vector<FernhopRunner>& players) {
  // Small copied keys are sorted in place of whole runners, and the score is floored once per
  // runner rather than at each comparison. The join field carries the runner's index through the
  // sort.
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
  // The sort must be stable: keys go in by join index, so runners equal on all three tests keep
  // that order. Example: runner 0 is unfinished with 500, runner 1 completed with 120.9 at tick
  // 900, runner 2 completed with 120.2 at tick 850. Both completed scores count as 120, so the
  // earlier tick decides and the result is 2, 1, 0.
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
  // Reached only by a value outside the listed enumerators; the switch has no default case, so a
  // new kind needs its own line here and in item_kind_from_name.
  return "hazard";
}

// A missing name counts as a hazard, but an unknown one becomes other. That reading loses the name
// itself, so obstacle_from_dict keeps the text beside the kind.
ItemKind item_kind_from_name(std::string_view name) {
  if (name.empty() || name == "hazard") return ItemKind::hazard;
  if (name == "gap") return ItemKind::gap;
  if (name == "platform") return ItemKind::platform;
  if (name == "hill") return ItemKind::hill;
  if (name == "scenery") return ItemKind::scenery;
  return ItemKind::other;
}

// ---- Item conversions ------------------------------------------------------

Dict obstacle_to_dict(const WorldObstacle& item) {
  // The false and 0.0 take the places where _public_world_item passes true and a computed screen
  // position: this form has no viewer to work one out for.
  return dict_of([&](auto& e) { sim_fields::write_obstacle(e, item, false, 0.0); });
}
Dict carrot_to_dict(const WorldCarrot& item) {
  return dict_of([&](auto& e) { sim_fields::write_carrot(e, item, false, 0.0); });
}
Dict life_item_to_dict(const WorldLifeItem& item) {
  return dict_of([&](auto& e) { sim_fields::write_life_item(e, item, false, 0.0); });
}
Dict marker_to_dict(const WorldMarker& item) {
  return dict_of([&](auto& e) { sim_fields::write_marker(e, item); });
}

// No key is required: what is missing or unusable gets a fallback. Several fallbacks are fields
// read a few lines earlier, so the order of the reads matters. The has_ flags keep apart a value
// that was received and one that was filled in.
WorldObstacle obstacle_from_dict(const Dict& item) {
  WorldObstacle o;
  o.id = item.get_string("id", "");
  const Value* world_x = sane_number(item, "world_x");
  o.has_world_x = world_x != nullptr;
  o.world_x = o.has_world_x ? world_x->as_double() : 0.0;
  o.x = read_real(item, "x", 0.0);
  o.y = read_real(item, "y", 610.0);
  // Falls back to the y just read, so an item without a previous position has not moved. With only
  // y = 500 given, previous_y and base_y are both 500; with no y either, all three are 610.
  o.previous_y = read_real(item, "previous_y", o.y);
  o.base_y = read_real(item, "base_y", read_real(item, "y", 610.0));
  // Needs world_x to be settled first; an item without its own base moves around the place where
  // it stands.
  o.motion_base_x = read_real(item, "motion_base_x", o.world_x);
  o.w = read_real(item, "w", 0.0);
  o.h = read_real(item, "h", 0.0);
  o.type = item.get_string("type", "");
  std::string kind = item.get_string("kind", "hazard");
  o.kind = item_kind_from_name(kind);
  // The text is moved only after item_kind_from_name has looked at it, as that call reads the
  // string through a view. For the known kinds the enum alone is enough and kind_text stays empty.
  if (o.kind == ItemKind::other) o.kind_text = std::move(kind);
  // Set only when both keys are there. With one of them, the flag stays false, yet that one is
  // still read and the other takes the item's own w or h.
  o.has_render_size = item.has("render_w") && item.has("render_h");
  o.render_w = read_real(item, "render_w", o.w);
  o.render_h = read_real(item, "render_h", o.h);
  o.variant_id = read_whole<int>(item, "variant_id", 0);
  o.has_motion_flags = false;
  // Presence counts here, not the value: an item that sends fly = false has motion flags, while
  // one that names none of the six does not, though all six read as false in both cases.
  for (std::string_view k : {"fly", "spin", "bounce", "moving", "wave", "straight"})
    if (item.has(k)) o.has_motion_flags = true;
  o.fly = item.get_bool("fly", false);
  o.spin = item.get_bool("spin", false);
  o.bounce = item.get_bool("bounce", false);
  o.moving = item.get_bool("moving", false);
  o.wave = item.get_bool("wave", false);
  o.straight = item.get_bool("straight", false);
  const Value* amplitude = sane_number(item, "motion_amplitude");
  o.has_motion_amplitude = amplitude != nullptr;
  o.motion_amplitude = o.has_motion_amplitude ? amplitude->as_double() : 0.0;
  o.motion_x_amplitude = read_real(item, "motion_x_amplitude", 0.0);
  o.motion_rate = read_real(item, "motion_rate", 0.05);
  const Value* origin = sane_number(item, "motion_origin_tick");
  o.has_motion_origin_tick = origin != nullptr;
  o.motion_origin_tick = o.has_motion_origin_tick ? origin->as_int() : 0;
  // motion_phase wins when both keys are given; phase is used only in its absence, and 0.0 when
  // neither is there.
  o.motion_phase = read_real(item, "motion_phase", read_real(item, "phase", 0.0));
  o.has_section = item.has("section");
  o.section = read_whole<int>(item, "section", 0);
  const Value* roll = sane_number(item, "motion_x_speed");
  // The presence of a usable speed is what makes the obstacle rolling, so a received speed of 0
  // still counts as rolling.
  o.rolling = roll != nullptr;
  o.motion_x_speed = o.rolling ? roll->as_double() : 0.0;
  const Value* start = sane_number(item, "motion_start_tick");
  o.has_motion_start_tick = start != nullptr;
  o.motion_start_tick = o.has_motion_start_tick ? start->as_int() : 0;
  o.motion_travel_limit = read_real(item, "motion_travel_limit", 260.0);
  // Any route_id marks the item as a sky one, even where the value cannot be read and route_id
  // falls back to 0.
  o.sky = item.has("route_id");
  o.route_id = read_whole<std::int64_t>(item, "route_id", 0);
  const Value* roll_speed = sane_number(item, "roll_speed");
  o.has_roll_speed = roll_speed != nullptr;
  o.roll_speed = o.has_roll_speed ? roll_speed->as_double() : 90.0;
  return o;
}

// Entries that are not dictionaries are skipped, so the result can be shorter than the input and
// its indices need not match.
std::vector<WorldObstacle> obstacles_from_snapshot(const Array& items) {
  std::vector<WorldObstacle> out;
  out.reserve(items.size());
  for (const Value& v : items)
    if (v.is_dict()) out.push_back(obstacle_from_dict(v.as_dict()));
  return out;
}

WorldCarrot carrot_from_dict(const Dict& item) {
  WorldCarrot c;
  c.id = item.get_string("id", "");
  c.world_x = read_real(item, "world_x", 0.0);
  c.y = read_real(item, "y", 560.0);
  c.w = read_real(item, "w", 24.0);
  c.h = read_real(item, "h", 30.0);
  c.value = read_whole<int>(item, "value", 1);
  // Takers arrive as a dictionary from account id, written as text, to a flag; in memory they
  // become a plain list of ids.
  for (const auto& [taker, taken] : item.get_dict("taken_by")) {
    std::int64_t id = 0;
    const auto [end, problem] = std::from_chars(taker.data(), taker.data() + taker.size(), id);
    // The whole key has to be a number that fits: "42" is kept, while "42a" stops before the end,
    // and an empty or too large key reports an error. A taker whose flag is false is left out too,
    // since being in the list is what means taken.
    if (problem == std::errc() && end == taker.data() + taker.size() && taken.as_bool(false))
      c.taken_by.push_back(id);
  }
  c.boost = item.get_string("kind", "") == "boost";
  const Value* roll = item.find("motion_x_speed");
  c.rolling = roll != nullptr;
  c.motion_base_x = read_real(item, "motion_base_x", c.world_x);
  c.motion_x_speed = c.rolling ? roll->as_double() : 0.0;
  c.motion_start_tick = read_whole<std::int64_t>(item, "motion_start_tick", 0);
  c.motion_travel_limit = read_real(item, "motion_travel_limit", 260.0);
  const Value* taken_tick = sane_number(item, "taken_tick");
  c.has_taken_tick = taken_tick != nullptr;
  c.taken_tick = c.has_taken_tick ? taken_tick->as_int() : 0;
  c.x = read_real(item, "x", 0.0);
  return c;
}

WorldLifeItem life_item_from_dict(const Dict& item) {
  WorldLifeItem l;
  l.id = item.get_string("id", "");
  l.world_x = read_real(item, "world_x", 0.0);
  l.y = read_real(item, "y", 0.0);
  l.w = read_real(item, "w", 32.0);
  l.h = read_real(item, "h", 32.0);
  l.taken = item.get_bool("taken", false);
  // The tick has its own flag because 0 is also a tick that could be sent; taken is read
  // separately and does not depend on it.
  const Value* taken_tick = sane_number(item, "taken_tick");
  l.has_taken_tick = taken_tick != nullptr;
  l.taken_tick = l.has_taken_tick ? taken_tick->as_int() : 0;
  l.x = read_real(item, "x", 0.0);
  return l;
}

WorldMarker marker_from_dict(const Dict& item) {
  WorldMarker m;
  m.id = item.get_string("id", "");
  m.type = item.get_string("type", "");
  // A marker may carry a world position, a screen position, both or neither, so each has its own
  // flag and 0.0 alone says nothing.
  const Value* world_x = sane_number(item, "world_x");
  m.has_world_x = world_x != nullptr;
  m.world_x = m.has_world_x ? world_x->as_double() : 0.0;
  const Value* x = sane_number(item, "x");
  m.has_x = x != nullptr;
  m.x = m.has_x ? x->as_double() : 0.0;
  m.name = item.get_string("name", "");
  return m;
}

FernhopRunner runner_from_dict(const Dict& record) {
  FernhopRunner r;
// The field list expands this once per public field. #member turns the member's name into the key
// looked up, so renaming a member also renames its key on the wire. The form tag selects how the
// value is read.
#define FERNHOP_READ_FIELD(member, form, fallback) \
  sim_fields::read_field(sim_fields::form{}, record, #member, fallback, r.member);
  FERNHOP_PUBLIC_RUNNER_FIELDS(FERNHOP_READ_FIELD)
#undef FERNHOP_READ_FIELD
  return r;
}

// ---- Public forms ----------------------------------------------------------

FernhopRunner FernhopWorld::public_row(const FernhopRunner& runner) {
  // Starts from a default runner and fills in only the fields of the public list. A member outside
  // that list therefore stays at its default here, and has to be added to the list to reach a
  // client.
  FernhopRunner row;
// as_sent puts each value in the form it has on the wire, so a row used directly and one read back
// from a dictionary can be compared.
#define FERNHOP_SENT_FIELD(member, form, fallback) \
  row.member = sim_fields::as_sent(sim_fields::form{}, runner.member);
  FERNHOP_PUBLIC_RUNNER_FIELDS(FERNHOP_SENT_FIELD)
#undef FERNHOP_SENT_FIELD
  return row;
}

Dict FernhopWorld::_public_player(const FernhopRunner& r) {
  return dict_of([&](auto& e) { sim_fields::write_runner(e, r); });
}

Dict FernhopWorld::_public_world_item(const WorldObstacle& item) const {
  return dict_of([&](auto& e) {
    // Obstacles get their screen position from the whole item and the distance run, unlike carrots
    // and life items, which need only their world_x.
    sim_fields::write_obstacle(e, item, true, terrain_screen_x(item, world_distance));
  });
}

Dict FernhopWorld::_public_world_item(const WorldCarrot& item) const {
  return dict_of(
      [&](auto& e) { sim_fields::write_carrot(e, item, true, _screen_x(item.world_x)); });
}

Dict FernhopWorld::_public_world_item(const WorldLifeItem& item) const {
  return dict_of(
      [&](auto& e) { sim_fields::write_life_item(e, item, true, _screen_x(item.world_x)); });
}

// ---- Snapshot ----------------------------------------------------------------

void FernhopWorld::_snapshot_head(FernhopSnapshot& s, const FernhopRunner* requester,
                                  bool full) const {
  s.tick = tick;
  // The clock is an optional callback; a world without one reports time 0.
  s.server_time_ms = _clock_ms ? _clock_ms() : 0;
  s.world_distance = world_distance;
  s.speed = speed;
  s.difficulty = difficulty;
  s.scene = current_scene;
  s.course_mode = course_mode;
  s.map_id = map_id;
  s.map_name = _map_name;
  s.difficulty_id = difficulty_id;
  s.difficulty_name = _difficulty_name;
  s.course_length = course_length;
  s.max_altitude = MAX_ALTITUDE;
  s.course_progress = _course_progress();
  s.segment_name = segment_name;
  s.checkpoint_index = checkpoint_index;
  s.mode = mode;
  s.shared_lives = shared_lives;
  s.team_score = team_score;
  // A recipient without a runner in this world has no input to acknowledge and gets -1.
  s.ack_input_sequence = requester != nullptr ? requester->last_input_sequence : -1;
  s.full_snapshot = full;
  s.race_finished = race_finished;
  // Held as sent.
#define FERNHOP_SENT_FIELD(member, form, fallback) \
  s.member = sim_fields::as_sent(sim_fields::form{}, s.member);
  // Must stay after the assignments above, as it rewrites the values already in s. A listed field
  // set later would keep its raw value. The item and player lists are filled by the caller.
  FERNHOP_SNAPSHOT_OPENING_FIELDS(FERNHOP_SENT_FIELD)
  FERNHOP_SNAPSHOT_TEAM_FIELDS(FERNHOP_SENT_FIELD)
  FERNHOP_SNAPSHOT_ACK_FIELDS(FERNHOP_SENT_FIELD)
  FERNHOP_SNAPSHOT_CLOSING_FIELDS(FERNHOP_SENT_FIELD)
#undef FERNHOP_SENT_FIELD
}

FernhopSnapshot FernhopWorld::typed_snapshot_for(std::int64_t account_id, bool full) const {
  // Null when the account has no runner here; the snapshot is still made, only without an
  // authoritative player.
  const FernhopRunner* requester = find_player(account_id);
  const double look_ahead = full ? FULL_LOOK_AHEAD : LIGHT_LOOK_AHEAD;
  FernhopSnapshot s;
  _snapshot_head(s, requester, full);
  s.markers = markers;
  s.players.reserve(players.size());
  for (const FernhopRunner& r : players) s.players.push_back(public_row(r));
  // Filled by _in_snapshot with the item's screen position and shared by the three loops, so it is
  // read only right after a call that returned true.
  double x = 0.0;
  for (const WorldObstacle& o : obstacles) {
    if (!_in_snapshot(o, look_ahead, x)) continue;
    // The changes go to the copy in the snapshot; the world's own obstacle is left as it is.
    WorldObstacle& shown = s.obstacles.emplace_back(o);
    shown.has_world_x = true;
    shown.x = r2(x);
  }
  for (const WorldCarrot& c : carrots) {
    // The requester takes part in the test for carrots, unlike obstacles and life items, so two
    // accounts can be shown different carrots at the same tick.
    if (!_in_snapshot(c, requester, look_ahead, x)) continue;
    s.carrots.emplace_back(c).x = r2(x);
  }
  for (const WorldLifeItem& l : life_items) {
    if (!_in_snapshot(l, look_ahead, x)) continue;
    s.life_items.emplace_back(l).x = r2(x);
  }
  if (requester != nullptr) {
    s.has_authoritative_player = true;
    s.authoritative_player = public_row(*requester);
  }
  return s;
}

Dict FernhopWorld::snapshot_for(std::int64_t account_id, bool full) const {
  // The typed snapshot is a temporary, so this picks the overload that may move from it.
  return snapshot_to_dict(typed_snapshot_for(account_id, full));
}

Dict snapshot_to_dict(const FernhopSnapshot& snapshot) {
  return dict_of([&](auto& e) {
    sim_fields::write_snapshot(e, snapshot, sim_fields::TypedSnapshotLists{snapshot}, nullptr);
  });
}

// For a snapshot the caller is done with: the true at the end lets the encoder move dictionaries
// out instead of copying them, so do not read the snapshot afterwards. The const overload leaves
// its argument whole.
Dict snapshot_to_dict(FernhopSnapshot&& snapshot) {
  return dict_of(
      [&](auto& e) {
        sim_fields::write_snapshot(e, snapshot, sim_fields::TypedSnapshotLists{snapshot}, nullptr);
      },
      true);
}

FernhopSnapshot snapshot_from_dict(const Dict& d) {
  FernhopSnapshot s;
#define FERNHOP_READ_FIELD(member, form, fallback) \
  sim_fields::read_field(sim_fields::form{}, d, #member, fallback, s.member);
  FERNHOP_SNAPSHOT_OPENING_FIELDS(FERNHOP_READ_FIELD)
  FERNHOP_SNAPSHOT_TEAM_FIELDS(FERNHOP_READ_FIELD)
  FERNHOP_SNAPSHOT_ACK_FIELDS(FERNHOP_READ_FIELD)
  FERNHOP_SNAPSHOT_CLOSING_FIELDS(FERNHOP_READ_FIELD)
#undef FERNHOP_READ_FIELD
  for (const Value& v : d.get_array("markers"))
    if (v.is_dict()) s.markers.push_back(marker_from_dict(v.as_dict()));
  for (const Value& v : d.get_array("players"))
    if (v.is_dict()) s.players.push_back(runner_from_dict(v.as_dict()));
  s.obstacles = obstacles_from_snapshot(d.get_array("obstacles"));
  for (const Value& v : d.get_array("carrots"))
    if (v.is_dict()) s.carrots.push_back(carrot_from_dict(v.as_dict()));
  for (const Value& v : d.get_array("life_items"))
    if (v.is_dict()) s.life_items.push_back(life_item_from_dict(v.as_dict()));
  const Dict& requester = d.get_dict("authoritative_player");
  // An empty record counts as no player, and authoritative_player then keeps its defaults.
  s.has_authoritative_player = !requester.empty();
  if (s.has_authoritative_player) s.authoritative_player = runner_from_dict(requester);
  return s;
}

FernhopStatePacket FernhopStatePacket::from_dict(const Dict& packet) {
  FernhopStatePacket p;
  // The packet is flat: its own keys sit beside the snapshot's in one dictionary, so both are read
  // from the same place.
  p.snapshot = snapshot_from_dict(packet);
  // A value of the wrong type leaves the optional unset, just as a missing key does, and to_dict
  // then omits it.
  if (const Value* v = packet.find("phase"); v != nullptr && v->is_string())
    p.phase = v->string_ref();
  p.state_sequence = read_whole<std::int64_t>(packet, "state_sequence", -1);
  // As sent: the race clock's own reading caps what no race reaches.
  if (const Value* v = packet.find("race_remaining_ms"); v != nullptr && v->is_number())
    p.race_remaining_ms = v->as_double();
  if (const Value* v = packet.find("match_id"); v != nullptr && v->is_string())
    p.match_id = v->string_ref();
  p.received_at_ms = read_whole<std::int64_t>(packet, "received_at_ms", 0);
  return p;
}

// Writes the packet's own keys only when they hold something, using the same markers as from_dict:
// below 0 for no sequence, 0 for no receive time. A state_sequence of 0 is thus written, a
// received_at_ms of 0 is not.
Dict FernhopStatePacket::to_dict() const {
  Dict d = snapshot_to_dict(snapshot);
  if (phase) d.set("phase", Value(*phase));
  if (state_sequence >= 0) d.set("state_sequence", Value(state_sequence));
  if (race_remaining_ms) d.set("race_remaining_ms", Value(*race_remaining_ms));
  if (match_id) d.set("match_id", Value(*match_id));
  if (received_at_ms != 0) d.set("received_at_ms", Value(received_at_ms));
  return d;
}

// ---- Standings and results ---------------------------------------------------

Array FernhopWorld::standings() const {
  Array out;
  out.reserve(players.size());
  std::int64_t placement = 1;
  // Places are simply counted along the ranking, so runners with equal keys still get different
  // ones, the earlier joiner the better.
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
  // Both lists must go through ranking, or a runner's placement could differ between standings and
  // results.
  for (std::size_t join : ranking(players)) {
    const FernhopRunner& r = players[join];
    Dict stats;
    stats.append("distance", r.distance);
    // The mode, map and difficulty are the world's, so they are the same in each runner's stats.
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
    // Floored just as ranking does it, so the score shown agrees with the order: 120.9 and 120.2
    // both appear as 120.
    result.append("score", floor_int(r.score));
    result.append("placement", placement++);
    result.append("distance", r.distance);
    result.append("scene", r.scene);
    // Moved, so stats must be complete by now and is not used again in this pass.
    result.append("stats", std::move(stats));
    out.emplace_back(std::move(result));
  }
  return out;
}

}  // namespace fernhop
