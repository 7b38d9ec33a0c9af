// The world's state field by field: a digest over the exact bit patterns of
// everything the rules read, and the same walk as named values, so two runs
// that part can be told apart at the first field that differs.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>

#include "sim/fernhop_world.h"

namespace fernhop {

namespace {

// Mixes each 64-bit word into the digest: a multiply by an odd constant and a
// shift-xor, both reversible, so any single changed word changes the digest.
class HashVisitor {
 public:
  // Only the length goes into the digest, so a list that grew or shrank changes it even before its
  // items are walked.
  void list(std::string_view, std::size_t count) { mix(count); }
  // Index and id add nothing here. An id counts in the digest only where the walk also passes it
  // as a field, as it does for obstacles and carrots.
  void item(std::string_view, std::size_t, std::string_view) {}
  void field(std::string_view, std::int64_t v) { mix(static_cast<std::uint64_t>(v)); }
  // The bits are hashed, not the number, so 0.0 and -0.0 give different digests although they
  // compare equal.
  void field(std::string_view, double v) { mix(std::bit_cast<std::uint64_t>(v)); }
  // Two nonzero words, so that false is mixed in as a value of its own and not as a zero word.
  void field(std::string_view, bool v) { mix(v ? 1u : 2u); }
  void field(std::string_view, std::string_view v) {
    // The length must come first because the tail is padded with zeros: "a" and "a" followed by a
    // zero byte end in the same padded word and differ only by their lengths, 1 and 2.
    mix(v.size());
    std::size_t i = 0;
    for (; i + 8 <= v.size(); i += 8) {
      std::uint64_t w;
      // Copied because the text may start at an address not aligned for a 64-bit read. The word
      // takes the machine's byte order, so digests compare only between machines of the same
      // order.
      std::memcpy(&w, v.data() + i, 8);
      mix(w);
    }
    if (i < v.size()) {
      // The last one to seven bytes, filled up with zeros. An 11-byte text mixes three words in
      // all: its length, one full word, and one with 3 bytes of text.
      std::uint64_t w = 0;
      std::memcpy(&w, v.data() + i, v.size() - i);
      mix(w);
    }
  }

  // Folds the high bits into the low ones without touching the running state. The step is
  // reversible, so two different states never meet in one digest here.
  std::uint64_t digest() const { return _h ^ (_h >> 31); }

 private:
  // Each word goes in on top of the state left by the words before it, so order counts: moving a
  // field in the walk changes the digest of an unchanged world. The multiply wraps at 64 bits and
  // carries only upward; the shift brings the high half back down.
  void mix(std::uint64_t w) {
    _h = (_h ^ w) * 0x9E3779B97F4A7C15ULL;
    _h ^= _h >> 32;
  }

  // Must not be zero: from a zero state, leading zero words would leave the state at zero and go
  // uncounted.
  std::uint64_t _h = 0xCBF29CE484222325ULL;
};

// The same walk as "name = value" pairs. Items are named by list and index,
// with their id, so a report reads "obstacles[4] (course_17).y".
class FieldVisitor {
 public:
  std::vector<StateField> fields;

  // Clearing the prefix puts the count at top level, as "obstacles.count", and not under the last
  // item of the list before. Nothing else clears it, so plain world fields must be walked before
  // the first list, or they would be reported as part of an item.
  void list(std::string_view name, std::size_t count) {
    _prefix.clear();
    fields.push_back({std::string(name) + ".count", std::to_string(count)});
  }
  void item(std::string_view list, std::size_t index, std::string_view id) {
    // Replaces the previous item's prefix. It stays in force for the fields that follow, until the
    // next item or list call. Without an id the name is just "sky_routes[0].cursor".
    _prefix.assign(list);
    _prefix += '[';
    _prefix += std::to_string(index);
    _prefix += ']';
    if (!id.empty()) {
      _prefix += " (";
      _prefix += id;
      _prefix += ')';
    }
    _prefix += '.';
  }
  void field(std::string_view name, std::int64_t v) { add(name, std::to_string(v)); }
  void field(std::string_view name, double v) {
    char buf[64];
    // Gives the shortest text that reads back as the same double, so finite values that differ
    // only in their last bit still show different text; std::to_string would round that away. Such
    // text always fits in 64 characters, so the error code is not looked at.
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    add(name, std::string(buf, end));
  }
  void field(std::string_view name, bool v) { add(name, v ? "true" : "false"); }
  void field(std::string_view name, std::string_view v) {
    // The quotes make an empty text visible in a report. Quotes inside the value are not escaped;
    // the result is for reading and comparing, not for parsing.
    std::string quoted = "\"";
    quoted += v;
    quoted += '"';
    add(name, std::move(quoted));
  }

 private:
  void add(std::string_view name, std::string value) {
    fields.push_back({_prefix + std::string(name), std::move(value)});
  }

  std::string _prefix;
};

}  // namespace

// Every field the rules read, in a fixed order. Lists state their length
// first, so two worlds with different item counts part at that count. The
// runner's look is left out: only its bonuses, walked here, reach the rules.
template <typename V>
void FernhopWorld::_walk_state(V& v) const {
  // Fixes the argument as a 64-bit integer. A plain int passed straight to field() would be
  // ambiguous, since it converts equally well to std::int64_t, double and bool.
  auto whole = [&](std::string_view name, std::int64_t value) { v.field(name, value); };
  whole("seed", seed);
  v.field("mode", std::string_view(mode));
  // The visitors have no unsigned overload. The cast loses nothing, but a 64-bit state beyond the
  // signed range reads as a negative number in the named form.
  whole("rng", static_cast<std::int64_t>(rng.state()));
  whole("tick", tick);
  v.field("world_distance", world_distance);
  v.field("speed", speed);
  v.field("difficulty", difficulty);
  v.field("current_scene", std::string_view(current_scene));
  whole("shared_lives", shared_lives);
  whole("team_score", team_score);
  v.field("life_timer", life_timer);
  v.field("race_finished", race_finished);
  whole("obstacle_count", obstacle_count);
  v.field("course_mode", std::string_view(course_mode));
  v.field("map_id", std::string_view(map_id));
  v.field("difficulty_id", std::string_view(difficulty_id));
  v.field("course_length", course_length);
  v.field("segment_name", std::string_view(segment_name));
  whole("checkpoint_index", checkpoint_index);
  v.field("course_cursor", course_cursor);
  whole("section_index", section_index);
  whole("endless_pattern_tier", endless_pattern_tier);
  v.field("last_endless_pattern", std::string_view(last_endless_pattern));
  whole("sky_route_serial", sky_route_serial);
  whole("sky_entry_cooldown", sky_entry_cooldown);
  v.field("rules.speed", _rules.speed);
  v.field("rules.max_speed", _rules.max_speed);
  v.field("rules.ramp_distance", _rules.ramp_distance);
  v.field("rules.gap_scale", _rules.gap_scale);
  v.field("rules.xp_multiplier", _rules.xp_multiplier);
  whole("rules.hearts", _rules.hearts);

  // Items are walked by position, so the same patterns in another order count as a different
  // state.
  v.list("endless_pattern_bag", endless_pattern_bag.size());
  for (std::size_t i = 0; i < endless_pattern_bag.size(); ++i) {
    v.item("endless_pattern_bag", i, {});
    v.field("pattern", std::string_view(endless_pattern_bag[i]));
  }

  v.list("sky_routes", sky_routes.size());
  for (std::size_t i = 0; i < sky_routes.size(); ++i) {
    const SkyRoute& s = sky_routes[i];
    v.item("sky_routes", i, {});
    whole("id", s.id);
    v.field("cursor", s.cursor);
    v.field("altitude", s.altitude);
    whole("step", s.step);
    whole("expires", s.expires);
  }

  v.list("markers", markers.size());
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const WorldMarker& m = markers[i];
    v.item("markers", i, m.id);
    v.field("type", std::string_view(m.type));
    v.field("world_x", m.world_x);
    v.field("name", std::string_view(m.name));
  }

  v.list("players", players.size());
  for (std::size_t i = 0; i < players.size(); ++i) {
    const FernhopRunner& r = players[i];
    // The temporary id text lives until the call returns, and FieldVisitor copies it into its
    // prefix.
    v.item("players", i, std::to_string(r.account_id));
    whole("account_id", r.account_id);
    v.field("display_name", std::string_view(r.display_name));
    v.field("role", std::string_view(r.role));
    v.field("bonuses.jump", r.bonuses.jump);
    v.field("bonuses.collection", r.bonuses.collection);
    v.field("bonuses.xp", r.bonuses.xp);
    whole("hearts", r.hearts);
    whole("max_hearts", r.max_hearts);
    whole("hits", r.hits);
    v.field("fall_gap_id", std::string_view(r.fall_gap_id));
    whole("checkpoints", r.checkpoints);
    v.field("course_completed", r.course_completed);
    whole("xp_earned", r.xp_earned);
    whole("finish_bonus", r.finish_bonus);
    v.field("y", r.y);
    v.field("vy", r.vy);
    v.field("grounded", r.grounded);
    v.field("jump_held", r.jump_held);
    whole("jump_hold_ticks", r.jump_hold_ticks);
    whole("jump_buffer_ticks", r.jump_buffer_ticks);
    whole("coyote_ticks", r.coyote_ticks);
    whole("jump_serial", r.jump_serial);
    whole("boost_ticks", r.boost_ticks);
    whole("boost_serial", r.boost_serial);
    v.field("max_altitude", r.max_altitude);
    v.field("support_y", r.support_y);
    v.field("fall_start_y", r.fall_start_y);
    v.field("alive", r.alive);
    v.field("finished", r.finished);
    v.field("connected", r.connected);
    v.field("score", r.score);
    whole("distance", r.distance);
    v.field("scene", std::string_view(r.scene));
    whole("carrots", r.carrots);
    whole("golden_carrots", r.golden_carrots);
    whole("pickup_score", r.pickup_score);
    whole("lives_collected", r.lives_collected);
    whole("deaths", r.deaths);
    v.field("last_crash_reason", std::string_view(r.last_crash_reason));
    whole("last_crash_tick", r.last_crash_tick);
    v.field("last_crash_obstacle_id", std::string_view(r.last_crash_obstacle_id));
    // A nested list writes its count as a plain field. Calling list() here would clear the prefix,
    // and the rest of the runner's fields would lose their "players[i]" name.
    whole("hazard_contacts.count", static_cast<std::int64_t>(r.hazard_contacts.size()));
    for (const HazardContact& c : r.hazard_contacts) {
      // Contacts carry no index, so their entries share one name per runner; only their order in
      // the walk tells them apart.
      v.field("hazard_contacts.key", std::string_view(c.key));
      whole("hazard_contacts.ticks", c.ticks);
    }
    whole("last_input_sequence", r.last_input_sequence);
    whole("last_client_tick", r.last_client_tick);
    whole("invulnerable_until_tick", r.invulnerable_until_tick);
    whole("finished_tick", r.finished_tick);
    whole("reconnects", r.reconnects);
    whole("reconciliations", r.reconciliations);
    whole("average_ping_ms", r.average_ping_ms);
    whole("jitter_ms", r.jitter_ms);
    v.field("packet_loss_percent", r.packet_loss_percent);
    v.field("max_prediction_error", r.max_prediction_error);
  }

  v.list("obstacles", obstacles.size());
  for (std::size_t i = 0; i < obstacles.size(); ++i) {
    const WorldObstacle& o = obstacles[i];
    v.item("obstacles", i, o.id);
    v.field("id", std::string_view(o.id));
    v.field("world_x", o.world_x);
    v.field("y", o.y);
    v.field("previous_y", o.previous_y);
    v.field("base_y", o.base_y);
    v.field("motion_base_x", o.motion_base_x);
    v.field("w", o.w);
    v.field("h", o.h);
    v.field("type", std::string_view(o.type));
    whole("kind", static_cast<std::int64_t>(o.kind));
    v.field("kind_text", std::string_view(o.kind_text));
    // Flags and the values they govern are both walked, whether or not the flag is set. An
    // obstacle therefore gives the same number of fields in each world, and a value left behind
    // under a cleared flag still counts as a difference.
    v.field("has_render_size", o.has_render_size);
    v.field("render_w", o.render_w);
    v.field("render_h", o.render_h);
    whole("variant_id", o.variant_id);
    v.field("has_motion_flags", o.has_motion_flags);
    v.field("fly", o.fly);
    v.field("spin", o.spin);
    v.field("bounce", o.bounce);
    v.field("moving", o.moving);
    v.field("wave", o.wave);
    v.field("straight", o.straight);
    v.field("has_motion_amplitude", o.has_motion_amplitude);
    v.field("motion_amplitude", o.motion_amplitude);
    v.field("motion_x_amplitude", o.motion_x_amplitude);
    v.field("motion_rate", o.motion_rate);
    v.field("has_motion_origin_tick", o.has_motion_origin_tick);
    whole("motion_origin_tick", o.motion_origin_tick);
    v.field("motion_phase", o.motion_phase);
    v.field("has_section", o.has_section);
    whole("section", o.section);
    v.field("rolling", o.rolling);
    v.field("motion_x_speed", o.motion_x_speed);
    v.field("has_motion_start_tick", o.has_motion_start_tick);
    whole("motion_start_tick", o.motion_start_tick);
    v.field("motion_travel_limit", o.motion_travel_limit);
    v.field("sky", o.sky);
    whole("route_id", o.route_id);
    v.field("has_world_x", o.has_world_x);
    v.field("x", o.x);
  }

  v.list("carrots", carrots.size());
  for (std::size_t i = 0; i < carrots.size(); ++i) {
    const WorldCarrot& c = carrots[i];
    v.item("carrots", i, c.id);
    v.field("id", std::string_view(c.id));
    v.field("world_x", c.world_x);
    v.field("y", c.y);
    v.field("w", c.w);
    v.field("h", c.h);
    whole("value", c.value);
    // Counted as a plain field for the same reason as a runner's contacts: the carrot's prefix
    // must last for the fields after it.
    whole("taken_by.count", static_cast<std::int64_t>(c.taken_by.size()));
    for (std::int64_t id : c.taken_by) whole("taken_by", id);
    v.field("boost", c.boost);
    v.field("rolling", c.rolling);
    v.field("motion_base_x", c.motion_base_x);
    v.field("motion_x_speed", c.motion_x_speed);
    whole("motion_start_tick", c.motion_start_tick);
    v.field("motion_travel_limit", c.motion_travel_limit);
    v.field("has_taken_tick", c.has_taken_tick);
    whole("taken_tick", c.taken_tick);
  }

  v.list("life_items", life_items.size());
  for (std::size_t i = 0; i < life_items.size(); ++i) {
    const WorldLifeItem& l = life_items[i];
    v.item("life_items", i, l.id);
    v.field("id", std::string_view(l.id));
    v.field("world_x", l.world_x);
    v.field("y", l.y);
    v.field("w", l.w);
    v.field("h", l.h);
    v.field("taken", l.taken);
    v.field("has_taken_tick", l.has_taken_tick);
    whole("taken_tick", l.taken_tick);
  }
}

// Runs the walk without building the list of named fields. Different digests prove that two worlds
// differ; equal ones only make it very likely that they match, and state_fields() can then settle
// it.
std::uint64_t FernhopWorld::state_hash() const {
  HashVisitor v;
  _walk_state(v);
  return v.digest();
}

std::vector<StateField> FernhopWorld::state_fields() const {
  FieldVisitor v;
  _walk_state(v);
  // The move is needed because a member of a local object is not moved from by itself on return;
  // without it the whole list would be copied.
  return std::move(v.fields);
}

// Always 16 lower-case digits with leading zeros, so 0x1f becomes "000000000000001f" and texts
// sort as their numbers do.
std::string state_hash_text(std::uint64_t hash) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, taking the lowest four bits each time and shifting them out.
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = DIGITS[hash & 15];
  return out;
}

std::optional<StateDifference> first_state_difference(const FernhopWorld& a,
                                                      const FernhopWorld& b) {
  const std::vector<StateField> fa = a.state_fields();
  const std::vector<StateField> fb = b.state_fields();
  // Entries are paired by position, which works because both lists come from the same walk.
  const std::size_t n = std::min(fa.size(), fb.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Names are compared before values: once they differ, the entries no longer describe the same
    // thing. Items with different ids at one index end here, as in "carrots[0] (a).id / carrots[0]
    // (b).id".
    if (fa[i].name != fb[i].name)
      return StateDifference{fa[i].name + " / " + fb[i].name, fa[i].value, fb[i].value};
    // Compared as text, so the same NaN in both worlds counts as equal, which a numeric comparison
    // would deny.
    if (fa[i].value != fb[i].value) return StateDifference{fa[i].name, fa[i].value, fb[i].value};
  }
  // With the shared part equal, the first surplus entry is the difference. Index n exists only in
  // the longer list, so that list must be chosen before the access.
  if (fa.size() != fb.size()) {
    const bool a_longer = fa.size() > fb.size();
    const StateField& extra = a_longer ? fa[n] : fb[n];
    return StateDifference{extra.name, a_longer ? extra.value : "(absent)",
                           a_longer ? "(absent)" : extra.value};
  }
  return std::nullopt;
}

}  // namespace fernhop
