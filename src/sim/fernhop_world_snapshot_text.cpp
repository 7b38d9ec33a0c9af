// Snapshots written straight from the typed state as compact JSON text or
// MessagePack, byte for byte what the dictionary form gives through to_json
// and to_msgpack, without building the dictionary first. The race server
// writes one per peer every third tick, so this is its hot path.
//
// One description of the snapshot serves both encodings; an encoder supplies
// the containers, keys and scalars.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "sim/fernhop_world.h"
#include "sim/fernhop_world_text.h"

namespace fernhop {

namespace {

using sim_text::floor_int;
using sim_text::r2;
using sim_text::round_to;

// ---- Encoders ----------------------------------------------------------------

// Appends to a string through a raw pointer: the string is sized ahead in big
// steps and trimmed once when the writer is done.
class RawOut {
 public:
  explicit RawOut(std::string& out) : _out(out), _pos(out.size()) {
    if (_out.size() < _pos + 8192) _out.resize(_pos + 8192);
  }
  ~RawOut() { _out.resize(_pos); }
  RawOut(const RawOut&) = delete;
  RawOut& operator=(const RawOut&) = delete;

  char* room(std::size_t n) {
    if (_out.size() - _pos < n) _out.resize(std::max(_out.size() * 2, _pos + n + 1024));
    return _out.data() + _pos;
  }
  void advance(char* end) { _pos = static_cast<std::size_t>(end - _out.data()); }
  void put(char c) { *room(1) = c, ++_pos; }
  void put(const char* data, std::size_t n) {
    std::memcpy(room(n), data, n);
    _pos += n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  // Hands the text written so far to a writer that appends to the string.
  std::string& flush() {
    _out.resize(_pos);
    return _out;
  }
  void resume() {
    _pos = _out.size();
    room(1024);
  }

 private:
  std::string& _out;
  std::size_t _pos;
};

// True when the text needs no escaping and holds only ASCII: eight bytes at a
// time (has a byte below 0x20, a '"' or a '\\', or a high bit).
bool plain_text(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const char* data = s.data();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, data + i, 8);
    const std::uint64_t below_space = (x - kOnes * 0x20) & ~x;
    const std::uint64_t quote = x ^ (kOnes * '"');
    const std::uint64_t backslash = x ^ (kOnes * '\\');
    const std::uint64_t has_quote = (quote - kOnes) & ~quote;
    const std::uint64_t has_backslash = (backslash - kOnes) & ~backslash;
    if ((((below_space | has_quote | has_backslash) & kHigh) | (x & kHigh)) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Compact JSON, as to_json writes it: no spaces, doubles in their shortest
// form with ".0" when that would read as an integer, NaN and infinities as
// null.
class JsonEncoder {
 public:
  explicit JsonEncoder(std::string& out) : _raw(out) {}

  void begin_map(std::size_t) {
    _raw.put('{');
    _first = true;
  }
  void end_map() {
    _raw.put('}');
    _first = false;
  }
  void begin_array(std::size_t) {
    _raw.put('[');
    _first = true;
  }
  void end_array() {
    _raw.put(']');
    _first = false;
  }
  void item() {
    if (!_first) _raw.put(',');
    _first = false;
  }
  // The world's own key names are literals: copied with a constant size.
  template <std::size_t N>
  void key(const char (&k)[N]) {
    constexpr std::size_t n = N - 1;
    char* p = _raw.room(n + 4);
    if (!_first) *p++ = ',';
    _first = false;
    *p++ = '"';
    std::memcpy(p, k, n);
    p += n;
    *p++ = '"';
    *p++ = ':';
    _raw.advance(p);
  }
  // Keys made at run time (carrot takers, look keys) are plain names too.
  void key(std::string_view k) {
    char* p = _raw.room(k.size() + 4);
    if (!_first) *p++ = ',';
    _first = false;
    *p++ = '"';
    std::memcpy(p, k.data(), k.size());
    p += k.size();
    *p++ = '"';
    *p++ = ':';
    _raw.advance(p);
  }
  void boolean(bool b) { b ? _raw.put("true", 4) : _raw.put("false", 5); }
  void integer(std::int64_t i) {
    char* p = _raw.room(24);
    _raw.advance(std::to_chars(p, p + 24, i).ptr);
  }
  void real(double d) {
    if (!std::isfinite(d)) {
      _raw.put("null", 4);
      return;
    }
    char* p = _raw.room(40);
    _raw.advance(write_json_double_text(p, d));
  }
  void text(std::string_view s) {
    if (!plain_text(s)) {
      // Escapes and UTF-8 checks: leave them to the one JSON writer.
      append_json(_raw.flush(), Value(s));
      _raw.resume();
      return;
    }
    char* p = _raw.room(s.size() + 2);
    *p++ = '"';
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
    _raw.advance(p);
  }
  void null() { _raw.put("null", 4); }
  void value(const Value& v) {
    append_json(_raw.flush(), v);
    _raw.resume();
  }

 private:
  RawOut _raw;
  bool _first = true;
};

// MessagePack, as to_msgpack writes it: smallest int forms, float64 doubles,
// str for text, fix or 16/32-bit headers for maps and arrays.
class MsgpackEncoder {
 public:
  explicit MsgpackEncoder(std::string& out) : _raw(out) {}

  void begin_map(std::size_t n) { header(n, 0x80, 0xde, 0xdf); }
  void end_map() {}
  void begin_array(std::size_t n) { header(n, 0x90, 0xdc, 0xdd); }
  void end_array() {}
  void item() {}
  template <std::size_t N>
  void key(const char (&k)[N]) {
    static_assert(N - 1 <= 31, "keys are short names");
    char* p = _raw.room(N);
    *p++ = static_cast<char>(0xa0 | (N - 1));
    std::memcpy(p, k, N - 1);
    _raw.advance(p + (N - 1));
  }
  void key(std::string_view k) { text(k); }
  void boolean(bool b) { _raw.put(static_cast<char>(b ? 0xc3 : 0xc2)); }
  void integer(std::int64_t i) {
    if (i >= 0) {
      auto u = static_cast<std::uint64_t>(i);
      if (u <= 0x7f) return byte(static_cast<std::uint8_t>(u));
      if (u <= 0xff) return op_be(0xcc, u, 1);
      if (u <= 0xffff) return op_be(0xcd, u, 2);
      if (u <= 0xffffffffULL) return op_be(0xce, u, 4);
      return op_be(0xcf, u, 8);
    }
    if (i >= -32) return byte(static_cast<std::uint8_t>(static_cast<std::int8_t>(i)));
    if (i >= -128) return op_be(0xd0, static_cast<std::uint8_t>(i), 1);
    if (i >= -32768) return op_be(0xd1, static_cast<std::uint16_t>(i), 2);
    if (i >= -2147483648LL) return op_be(0xd2, static_cast<std::uint32_t>(i), 4);
    op_be(0xd3, static_cast<std::uint64_t>(i), 8);
  }
  void real(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    op_be(0xcb, bits, 8);
  }
  void text(std::string_view s) {
    const std::size_t n = s.size();
    if (n <= 31)
      byte(static_cast<std::uint8_t>(0xa0 | n));
    else if (n <= 0xff)
      op_be(0xd9, n, 1);
    else if (n <= 0xffff)
      op_be(0xda, n, 2);
    else
      op_be(0xdb, n, 4);
    _raw.put(s);
  }
  void null() { byte(0xc0); }
  void value(const Value& v) {
    append_msgpack(_raw.flush(), v);
    _raw.resume();
  }

 private:
  void byte(std::uint8_t b) { _raw.put(static_cast<char>(b)); }
  void op_be(std::uint8_t op, std::uint64_t v, int bytes) {
    char* p = _raw.room(9);
    *p++ = static_cast<char>(op);
    for (int i = bytes - 1; i >= 0; --i) *p++ = static_cast<char>((v >> (8 * i)) & 0xff);
    _raw.advance(p);
  }
  void header(std::size_t n, std::uint8_t fix, std::uint8_t op16, std::uint8_t op32) {
    if (n <= 15)
      byte(static_cast<std::uint8_t>(fix | n));
    else if (n <= 0xffff)
      op_be(op16, n, 2);
    else
      op_be(op32, n, 4);
  }

  RawOut _raw;
};

// ---- The snapshot's parts ------------------------------------------------------

// A dictionary value written in place (no copy). Keys that are not plain
// names go through the encoder's own writer of a whole value.
template <typename E>
void write_value(E& e, const Value& v);

template <typename E>
void write_dict(E& e, const Dict& d) {
  for (const auto& [k, item] : d) {
    if (!plain_text(k)) {
      e.value(Value(d));
      return;
    }
  }
  e.begin_map(d.size());
  for (const auto& [k, item] : d) {
    e.key(k);
    write_value(e, item);
  }
  e.end_map();
}

template <typename E>
void write_value(E& e, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: e.null(); break;
    case Value::Type::Bool: e.boolean(v.as_bool()); break;
    case Value::Type::Int: e.integer(v.as_int()); break;
    case Value::Type::Double: e.real(v.as_double()); break;
    case Value::Type::String: e.text(v.string_ref()); break;
    case Value::Type::Array: {
      const Array& a = v.as_array();
      e.begin_array(a.size());
      for (const Value& item : a) {
        e.item();
        write_value(e, item);
      }
      e.end_array();
      break;
    }
    case Value::Type::Dict: write_dict(e, v.as_dict()); break;
  }
}

template <typename E>
void write_player(E& e, const FernhopRunner& r) {
  e.begin_map(48);
  e.key("account_id"), e.integer(r.account_id);
  e.key("display_name"), e.text(r.display_name);
  e.key("role"), e.text(r.role);
  e.key("skin"), write_dict(e, r.skin);
  e.key("bonuses");
  e.begin_map(3);
  e.key("jump"), e.real(r.bonuses.jump);
  e.key("collection"), e.real(r.bonuses.collection);
  e.key("xp"), e.real(r.bonuses.xp);
  e.end_map();
  e.key("hearts"), e.integer(r.hearts);
  e.key("max_hearts"), e.integer(r.max_hearts);
  e.key("hits"), e.integer(r.hits);
  e.key("fall_gap_id"), e.text(r.fall_gap_id);
  e.key("checkpoints"), e.integer(r.checkpoints);
  e.key("course_completed"), e.boolean(r.course_completed);
  e.key("xp_earned"), e.integer(r.xp_earned);
  e.key("finish_bonus"), e.integer(r.finish_bonus);
  e.key("y"), e.real(r2(r.y));
  e.key("vy"), e.real(r2(r.vy));
  e.key("grounded"), e.boolean(r.grounded);
  e.key("jump_held"), e.boolean(r.jump_held);
  e.key("jump_hold_ticks"), e.integer(r.jump_hold_ticks);
  e.key("jump_buffer_ticks"), e.integer(r.jump_buffer_ticks);
  e.key("coyote_ticks"), e.integer(r.coyote_ticks);
  e.key("jump_serial"), e.integer(r.jump_serial);
  e.key("boost_ticks"), e.integer(r.boost_ticks);
  e.key("boost_serial"), e.integer(r.boost_serial);
  e.key("max_altitude"), e.real(r2(r.max_altitude));
  e.key("support_y"), e.real(r2(r.support_y));
  e.key("fall_start_y"), e.real(r2(r.fall_start_y));
  e.key("invulnerable_until_tick"), e.integer(r.invulnerable_until_tick);
  e.key("alive"), e.boolean(r.alive);
  e.key("finished"), e.boolean(r.finished);
  e.key("connected"), e.boolean(r.connected);
  e.key("score"), e.integer(floor_int(r.score));
  e.key("distance"), e.integer(r.distance);
  e.key("scene"), e.text(r.scene);
  e.key("carrots"), e.integer(r.carrots);
  e.key("golden_carrots"), e.integer(r.golden_carrots);
  e.key("pickup_score"), e.integer(r.pickup_score);
  e.key("lives_collected"), e.integer(r.lives_collected);
  e.key("deaths"), e.integer(r.deaths);
  e.key("last_crash_reason"), e.text(r.last_crash_reason);
  e.key("last_crash_tick"), e.integer(r.last_crash_tick);
  e.key("last_crash_obstacle_id"), e.text(r.last_crash_obstacle_id);
  e.key("finished_tick"), e.integer(r.finished_tick);
  e.key("reconnects"), e.integer(r.reconnects);
  e.key("reconciliations"), e.integer(r.reconciliations);
  e.key("average_ping_ms"), e.integer(r.average_ping_ms);
  e.key("jitter_ms"), e.integer(r.jitter_ms);
  e.key("packet_loss_percent"), e.real(r.packet_loss_percent);
  e.key("max_prediction_error"), e.real(r.max_prediction_error);
  e.end_map();
}

template <typename E>
void write_obstacle(E& e, const WorldObstacle& o, double screen_x) {
  std::size_t n = 11 + 1;  // fixed fields, variant_id, then "x"
  if (o.has_render_size) n += 2;
  if (o.has_motion_flags) n += 6 + 2 + 1 + (o.has_motion_amplitude ? 1 : 0);
  if (o.has_motion_origin_tick) n += 1;
  if (o.has_section) n += 1;
  if (o.rolling) n += 2 + (o.has_motion_start_tick ? 1 : 0);
  if (o.sky) n += 1;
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
  e.key("x"), e.real(r2(screen_x));
  e.end_map();
}

template <typename E>
void write_carrot(E& e, const WorldCarrot& c, double screen_x) {
  std::size_t n = 8 + (c.boost ? 1 : 0) + (c.rolling ? 4 : 0) + (c.has_taken_tick ? 1 : 0);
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
  e.key("x"), e.real(r2(screen_x));
  e.end_map();
}

template <typename E>
void write_life(E& e, const WorldLifeItem& l, double screen_x) {
  e.begin_map(7 + (l.has_taken_tick ? 1 : 0));
  e.key("id"), e.text(l.id);
  e.key("world_x"), e.real(l.world_x);
  e.key("y"), e.real(l.y);
  e.key("w"), e.real(l.w);
  e.key("h"), e.real(l.h);
  e.key("taken"), e.boolean(l.taken);
  if (l.has_taken_tick) e.key("taken_tick"), e.integer(l.taken_tick);
  e.key("x"), e.real(r2(screen_x));
  e.end_map();
}

}  // namespace

template <typename E>
void FernhopWorld::_write_snapshot(E& e, std::int64_t account_id, bool full,
                                   const Dict* extra) const {
  const FernhopRunner* requester = find_player(account_id);
  const double look_ahead = full ? FULL_LOOK_AHEAD : LIGHT_LOOK_AHEAD;
  const double progress = _course_progress();

  e.begin_map(sim_text::SNAPSHOT_KEYS.size() + (extra != nullptr ? extra->size() : 0));
  e.key("tick"), e.integer(tick);
  e.key("server_time_ms"), e.integer(_clock_ms ? _clock_ms() : 0);
  e.key("world_distance"), e.real(r2(world_distance));
  e.key("speed"), e.real(r2(speed));
  e.key("difficulty"), e.real(round_to(difficulty, 1000.0));
  e.key("scene"), e.text(current_scene);
  e.key("course_mode"), e.text(course_mode);
  e.key("map_id"), e.text(map_id);
  e.key("map_name"), e.text(_map_name);
  e.key("difficulty_id"), e.text(difficulty_id);
  e.key("difficulty_name"), e.text(_difficulty_name);
  e.key("course_length"), e.real(course_length);
  e.key("max_altitude"), e.real(MAX_ALTITUDE);
  e.key("course_progress"), e.real(progress);
  e.key("segment_name"), e.text(segment_name);
  e.key("checkpoint_index"), e.integer(checkpoint_index);
  e.key("markers");
  e.begin_array(markers.size());
  for (const WorldMarker& m : markers) {
    e.item();
    e.begin_map(4);
    e.key("id"), e.text(m.id);
    e.key("type"), e.text(m.type);
    e.key("world_x"), e.real(m.world_x);
    e.key("name"), e.text(m.name);
    e.end_map();
  }
  e.end_array();
  e.key("mode"), e.text(mode);
  e.key("shared_lives"), e.integer(shared_lives);
  e.key("team_score"), e.integer(team_score);
  e.key("players");
  e.begin_array(players.size());
  for (const FernhopRunner& r : players) {
    e.item();
    write_player(e, r);
  }
  e.end_array();

  // Items in range: counted first, as the binary form states its lengths.
  double x = 0.0;
  std::size_t count = 0;
  for (const WorldObstacle& o : obstacles) count += _in_snapshot(o, look_ahead, x) ? 1 : 0;
  e.key("obstacles");
  e.begin_array(count);
  for (const WorldObstacle& o : obstacles) {
    if (!_in_snapshot(o, look_ahead, x)) continue;
    e.item();
    write_obstacle(e, o, x);
  }
  e.end_array();
  count = 0;
  for (const WorldCarrot& c : carrots) count += _in_snapshot(c, requester, look_ahead, x) ? 1 : 0;
  e.key("carrots");
  e.begin_array(count);
  for (const WorldCarrot& c : carrots) {
    if (!_in_snapshot(c, requester, look_ahead, x)) continue;
    e.item();
    write_carrot(e, c, x);
  }
  e.end_array();
  count = 0;
  for (const WorldLifeItem& l : life_items) count += _in_snapshot(l, look_ahead, x) ? 1 : 0;
  e.key("life_items");
  e.begin_array(count);
  for (const WorldLifeItem& l : life_items) {
    if (!_in_snapshot(l, look_ahead, x)) continue;
    e.item();
    write_life(e, l, x);
  }
  e.end_array();

  e.key("ack_input_sequence"),
      e.integer(requester != nullptr ? requester->last_input_sequence : -1);
  e.key("authoritative_player");
  if (requester != nullptr) {
    write_player(e, *requester);
  } else {
    e.begin_map(0);
    e.end_map();
  }
  e.key("full_snapshot"), e.boolean(full);
  e.key("race_finished"), e.boolean(race_finished);
  if (extra != nullptr) {
    for (const auto& [k, v] : *extra) {
      e.key(k);
      e.value(v);
    }
  }
  e.end_map();
}

namespace {

// Extra keys are appended after the snapshot's own; one that repeats a
// snapshot key would replace it in place, which only the dictionary form does.
bool extra_is_appendable(const Dict* extra) {
  if (extra == nullptr) return true;
  for (const auto& [k, v] : *extra) {
    if (std::find(sim_text::SNAPSHOT_KEYS.begin(), sim_text::SNAPSHOT_KEYS.end(), k) !=
        sim_text::SNAPSHOT_KEYS.end())
      return false;
    if (!plain_text(k)) return false;
  }
  return true;
}

Dict merged(Dict snap, const Dict& extra) {
  for (const auto& [k, v] : extra) snap.set(k, v);
  return snap;
}

}  // namespace

void FernhopWorld::append_snapshot_json(std::string& out, std::int64_t account_id, bool full,
                                        const Dict* extra) const {
  if (!extra_is_appendable(extra)) {
    append_json(out, Value(merged(snapshot_for(account_id, full), *extra)));
    return;
  }
  JsonEncoder e(out);
  _write_snapshot(e, account_id, full, extra);
}

void FernhopWorld::append_snapshot_msgpack(std::string& out, std::int64_t account_id, bool full,
                                           const Dict* extra) const {
  if (!extra_is_appendable(extra)) {
    append_msgpack(out, Value(merged(snapshot_for(account_id, full), *extra)));
    return;
  }
  MsgpackEncoder e(out);
  _write_snapshot(e, account_id, full, extra);
}

std::string FernhopWorld::snapshot_json_for(std::int64_t account_id, bool full) const {
  std::string out;
  append_snapshot_json(out, account_id, full);
  return out;
}

std::string FernhopWorld::snapshot_msgpack_for(std::int64_t account_id, bool full) const {
  std::string out;
  append_snapshot_msgpack(out, account_id, full);
  return out;
}

}  // namespace fernhop
