// How the world's records and its snapshot are written, once, for every
// encoder: the dictionary form (DictEncoder here) and the direct JSON and
// MessagePack writers (fernhop_world_snapshot_text.cpp) all expand the same
// functions, so their outputs agree key for key and value for value.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"
#include "sim/fernhop_world_fields.h"
#include "sim/fernhop_world_text.h"

namespace fernhop::sim_fields {

// Builds the dictionary form with the encoders' calls: containers open on a
// stack and land in their parent, under their key, when they close.
class DictEncoder {
 public:
  // With `may_move_dicts`, dictionaries handed to dict() are moved from: only
  // for writing a typed snapshot the caller gave up (snapshot_to_dict of an
  // rvalue), whose skins need not be copied twice.
  explicit DictEncoder(bool may_move_dicts = false) : _may_move_dicts(may_move_dicts) {}

  void begin_map(std::size_t n) {
    Dict d;
    d.reserve(n);
    _open.push_back({Value(std::move(d)), std::string(_key)});
  }
  void end_map() { close(); }
  void begin_array(std::size_t n) {
    Array a;
    a.reserve(n);
    _open.push_back({Value(std::move(a)), std::string(_key)});
  }
  void end_array() { close(); }
  void item() {}
  // The key is used by the next value or kept by the next container: the
  // text it views lives at least that long (literals, or the carrot writer's
  // buffer, followed at once by its value).
  void key(std::string_view k) { _key = k; }
  void boolean(bool b) { put(Value(b), _key); }
  void integer(std::int64_t i) { put(Value(i), _key); }
  void real(double d) { put(Value(d), _key); }
  void text(std::string_view s) { put(Value(s), _key); }
  void null() { put(Value(), _key); }
  void value(const Value& v) { put(Value(v), _key); }
  void dict(const Dict& d) {
    if (_may_move_dicts)
      put(Value(std::move(const_cast<Dict&>(d))), _key);
    else
      put(Value(d), _key);
  }

  // The finished value (the outermost container).
  Value take() { return std::move(_done); }

 private:
  struct Open {
    Value container;
    std::string key;
  };

  void put(Value&& v, std::string_view key) {
    if (_open.empty()) {
      _done = std::move(v);
      return;
    }
    Value& top = _open.back().container;
    if (top.is_dict())
      top.dict().append(key, std::move(v));
    else
      top.array().push_back(std::move(v));
  }
  void close() {
    Open done = std::move(_open.back());
    _open.pop_back();
    put(std::move(done.container), done.key);
  }

  bool _may_move_dicts;
  std::vector<Open> _open;
  std::string_view _key;
  Value _done;
};

// ---- Records ----------------------------------------------------------------------

template <typename E>
void write_runner(E& e, const FernhopRunner& r) {
  e.begin_map(PUBLIC_RUNNER_KEYS);
#define FERNHOP_WRITE_FIELD(member, form, fallback) \
  e.key(#member), write_field(e, form{}, r.member);
  FERNHOP_PUBLIC_RUNNER_FIELDS(FERNHOP_WRITE_FIELD)
#undef FERNHOP_WRITE_FIELD
  e.end_map();
}

// Obstacles carry optional field groups (see WorldObstacle); "x", the screen
// x, only in their public form.
template <typename E>
void write_obstacle(E& e, const WorldObstacle& o, bool with_screen_x, double screen_x) {
  std::size_t n = 11;  // the fixed fields and variant_id
  if (o.has_render_size) n += 2;
  if (o.has_motion_flags) n += 6 + 2 + 1 + (o.has_motion_amplitude ? 1 : 0);
  if (o.has_motion_origin_tick) n += 1;
  if (o.has_section) n += 1;
  if (o.rolling) n += 2 + (o.has_motion_start_tick ? 1 : 0);
  if (o.sky) n += 1;
  if (o.has_roll_speed) n += 1;
  if (with_screen_x) n += 1;
  e.begin_map(n);
  e.key("id"), e.text(o.id);
  e.key("world_x"), e.real(o.world_x);
  e.key("y"), e.real(o.y);
  e.key("previous_y"), e.real(o.previous_y);
  e.key("base_y"), e.real(o.base_y);
  e.key("motion_base_x"), e.real(o.motion_base_x);
  e.key("w"), e.real(o.w);
  e.key("h"), e.real(o.h);
  e.key("type"), e.text(o.type);
  e.key("kind"),
      e.text(o.kind == ItemKind::other ? std::string_view(o.kind_text) : item_kind_name(o.kind));
  if (o.has_render_size) {
    e.key("render_w"), e.real(o.render_w);
    e.key("render_h"), e.real(o.render_h);
  }
  e.key("variant_id"), e.integer(o.variant_id);
  if (o.has_motion_flags) {
    e.key("fly"), e.boolean(o.fly);
    e.key("spin"), e.boolean(o.spin);
    e.key("bounce"), e.boolean(o.bounce);
    e.key("moving"), e.boolean(o.moving);
    e.key("wave"), e.boolean(o.wave);
    e.key("straight"), e.boolean(o.straight);
    if (o.has_motion_amplitude) e.key("motion_amplitude"), e.real(o.motion_amplitude);
    e.key("motion_x_amplitude"), e.real(o.motion_x_amplitude);
    e.key("motion_rate"), e.real(o.motion_rate);
  }
  if (o.has_motion_origin_tick) e.key("motion_origin_tick"), e.integer(o.motion_origin_tick);
  if (o.has_motion_flags) e.key("motion_phase"), e.real(o.motion_phase);
  if (o.has_section) e.key("section"), e.integer(o.section);
  if (o.rolling) {
    e.key("motion_x_speed"), e.real(o.motion_x_speed);
    if (o.has_motion_start_tick) e.key("motion_start_tick"), e.integer(o.motion_start_tick);
    e.key("motion_travel_limit"), e.real(o.motion_travel_limit);
  }
  if (o.sky) e.key("route_id"), e.integer(o.route_id);
  if (o.has_roll_speed) e.key("roll_speed"), e.real(o.roll_speed);
  if (with_screen_x) e.key("x"), e.real(sim_text::r2(screen_x));
  e.end_map();
}

template <typename E>
void write_carrot(E& e, const WorldCarrot& c, bool with_screen_x, double screen_x) {
  const std::size_t n = 7 + (c.boost ? 1 : 0) + (c.rolling ? 4 : 0) + (c.has_taken_tick ? 1 : 0) +
                        (with_screen_x ? 1 : 0);
  e.begin_map(n);
  e.key("id"), e.text(c.id);
  e.key("world_x"), e.real(c.world_x);
  e.key("y"), e.real(c.y);
  e.key("w"), e.real(c.w);
  e.key("h"), e.real(c.h);
  e.key("value"), e.integer(c.value);
  e.key("taken_by");
  e.begin_map(c.taken_by.size());
  char buf[24];
  for (std::int64_t id : c.taken_by) {
    char* end = std::to_chars(buf, buf + sizeof buf, id).ptr;
    e.key(std::string_view(buf, static_cast<std::size_t>(end - buf)));
    e.boolean(true);
  }
  e.end_map();
  if (c.boost) e.key("kind"), e.text("boost");
  if (c.rolling) {
    e.key("motion_base_x"), e.real(c.motion_base_x);
    e.key("motion_x_speed"), e.real(c.motion_x_speed);
    e.key("motion_start_tick"), e.integer(c.motion_start_tick);
    e.key("motion_travel_limit"), e.real(c.motion_travel_limit);
  }
  if (c.has_taken_tick) e.key("taken_tick"), e.integer(c.taken_tick);
  if (with_screen_x) e.key("x"), e.real(sim_text::r2(screen_x));
  e.end_map();
}

template <typename E>
void write_life_item(E& e, const WorldLifeItem& l, bool with_screen_x, double screen_x) {
  e.begin_map(6 + (l.has_taken_tick ? 1 : 0) + (with_screen_x ? 1 : 0));
  e.key("id"), e.text(l.id);
  e.key("world_x"), e.real(l.world_x);
  e.key("y"), e.real(l.y);
  e.key("w"), e.real(l.w);
  e.key("h"), e.real(l.h);
  e.key("taken"), e.boolean(l.taken);
  if (l.has_taken_tick) e.key("taken_tick"), e.integer(l.taken_tick);
  if (with_screen_x) e.key("x"), e.real(sim_text::r2(screen_x));
  e.end_map();
}

template <typename E>
void write_marker(E& e, const WorldMarker& m) {
  e.begin_map(3 + (m.has_world_x ? 1 : 0) + (m.has_x ? 1 : 0));
  e.key("id"), e.text(m.id);
  e.key("type"), e.text(m.type);
  if (m.has_world_x) e.key("world_x"), e.real(m.world_x);
  if (m.has_x) e.key("x"), e.real(m.x);
  e.key("name"), e.text(m.name);
  e.end_map();
}

// ---- The snapshot -----------------------------------------------------------------

// The parts of a snapshot that depend on its requester: the carrots it has
// not taken, and its acknowledged input with its own runner. Everything
// else is the same for every requester of one tick, so the race server writes
// it once and these per recipient.
enum class SnapshotCut : std::uint8_t { carrots_begin, carrots_end, own_begin, own_end };

// Encoders that record where the requester's parts lie (the direct writers)
// have mark(); the dictionary form does not.
template <typename E>
void snapshot_mark(E& e, SnapshotCut cut) {
  if constexpr (requires { e.mark(cut); }) e.mark(cut);
}

template <typename E, typename Lists>
void write_snapshot_carrots(E& e, const Lists& lists) {
  e.key("carrots");
  e.begin_array(lists.carrot_count());
  lists.carrots([&](const WorldCarrot& c, double x) {
    e.item();
    write_carrot(e, c, true, x);
  });
  e.end_array();
}

template <typename E, typename Lists>
void write_snapshot_own(E& e, const FernhopSnapshot& s, const Lists& lists) {
#define FERNHOP_WRITE_FIELD(member, form, fallback) \
  e.key(#member), write_field(e, form{}, s.member);
  FERNHOP_SNAPSHOT_ACK_FIELDS(FERNHOP_WRITE_FIELD)
#undef FERNHOP_WRITE_FIELD
  e.key("authoritative_player");
  if (const FernhopRunner* requester = lists.authoritative(); requester != nullptr) {
    write_runner(e, *requester);
  } else {
    e.begin_map(0);
    e.end_map();
  }
}

// `head` gives the snapshot's own fields; `lists` its arrays and the
// requester's row: markers(f), players(f) and authoritative() (a runner or
// nullptr), and for each item list a count and a walk that gives each item
// with its screen x. The typed snapshot and the world itself are both lists.
// `extra` keys (a state packet's own) follow the snapshot's.
template <typename E, typename Lists>
void write_snapshot(E& e, const FernhopSnapshot& head, const Lists& lists, const Dict* extra) {
  const FernhopSnapshot& s = head;
  e.begin_map(SNAPSHOT_KEYS + (extra != nullptr ? extra->size() : 0));
#define FERNHOP_WRITE_FIELD(member, form, fallback) \
  e.key(#member), write_field(e, form{}, s.member);
  FERNHOP_SNAPSHOT_OPENING_FIELDS(FERNHOP_WRITE_FIELD)
  e.key("markers");
  e.begin_array(lists.marker_count());
  lists.markers([&](const WorldMarker& m) {
    e.item();
    write_marker(e, m);
  });
  e.end_array();
  FERNHOP_SNAPSHOT_TEAM_FIELDS(FERNHOP_WRITE_FIELD)
  e.key("players");
  e.begin_array(lists.player_count());
  lists.players([&](const FernhopRunner& r) {
    e.item();
    write_runner(e, r);
  });
  e.end_array();
  // Counted first, as the binary form states its lengths.
  e.key("obstacles");
  e.begin_array(lists.obstacle_count());
  lists.obstacles([&](const WorldObstacle& o, double x) {
    e.item();
    write_obstacle(e, o, true, x);
  });
  e.end_array();
  snapshot_mark(e, SnapshotCut::carrots_begin);
  write_snapshot_carrots(e, lists);
  snapshot_mark(e, SnapshotCut::carrots_end);
  e.key("life_items");
  e.begin_array(lists.life_item_count());
  lists.life_items([&](const WorldLifeItem& l, double x) {
    e.item();
    write_life_item(e, l, true, x);
  });
  e.end_array();
  snapshot_mark(e, SnapshotCut::own_begin);
  write_snapshot_own(e, s, lists);
  snapshot_mark(e, SnapshotCut::own_end);
  FERNHOP_SNAPSHOT_CLOSING_FIELDS(FERNHOP_WRITE_FIELD)
#undef FERNHOP_WRITE_FIELD
  if (extra != nullptr) {
    for (const auto& [k, v] : *extra) {
      e.key(k);
      e.value(v);
    }
  }
  e.end_map();
}

// A typed snapshot as the lists of its own dictionary form.
struct TypedSnapshotLists {
  const FernhopSnapshot& s;

  std::size_t marker_count() const { return s.markers.size(); }
  template <typename F>
  void markers(F&& f) const {
    for (const WorldMarker& m : s.markers) f(m);
  }
  std::size_t player_count() const { return s.players.size(); }
  template <typename F>
  void players(F&& f) const {
    for (const FernhopRunner& r : s.players) f(r);
  }
  std::size_t obstacle_count() const { return s.obstacles.size(); }
  template <typename F>
  void obstacles(F&& f) const {
    for (const WorldObstacle& o : s.obstacles) f(o, o.x);
  }
  std::size_t carrot_count() const { return s.carrots.size(); }
  template <typename F>
  void carrots(F&& f) const {
    for (const WorldCarrot& c : s.carrots) f(c, c.x);
  }
  std::size_t life_item_count() const { return s.life_items.size(); }
  template <typename F>
  void life_items(F&& f) const {
    for (const WorldLifeItem& l : s.life_items) f(l, l.x);
  }
  const FernhopRunner* authoritative() const {
    return s.has_authoritative_player ? &s.authoritative_player : nullptr;
  }
};

}  // namespace fernhop::sim_fields
