// Snapshots written straight from the typed state as compact JSON text or
// MessagePack, byte for byte what the dictionary form gives through to_json
// and to_msgpack, without building the dictionary first. The race server
// writes one per peer every third tick, so this is its hot path.
//
// The snapshot and its records are described once (fernhop_world_writers.h)
// for these encoders and the dictionary form alike; an encoder supplies the
// containers, keys and scalars.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"
#include "sim/fernhop_world_text.h"
#include "sim/fernhop_world_writers.h"

namespace fernhop {

namespace {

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
  std::size_t position() const { return _pos; }

 private:
  std::string& _out;
  std::size_t _pos;
};

// Compact JSON, as to_json writes it: no spaces, doubles in their shortest
// form with ".0" when that would read as an integer, NaN and infinities as
// null.
class JsonEncoder {
 public:
  explicit JsonEncoder(std::string& out, FernhopWorld::SnapshotCuts* cuts = nullptr)
      : _raw(out), _cuts(cuts) {}

  // The next key follows an entry already written (a requester's own parts
  // written alone, each with its leading comma).
  void continue_after_entry() { _first = false; }
  void mark(sim_fields::SnapshotCut cut) {
    if (_cuts) _cuts->at(cut) = _raw.position();
  }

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
    if (!sim_text::plain_text(s)) {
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
  FernhopWorld::SnapshotCuts* _cuts;
  bool _first = true;
};

// MessagePack, as to_msgpack writes it: smallest int forms, float64 doubles,
// str for text, fix or 16/32-bit headers for maps and arrays.
class MsgpackEncoder {
 public:
  explicit MsgpackEncoder(std::string& out, FernhopWorld::SnapshotCuts* cuts = nullptr)
      : _raw(out), _cuts(cuts) {}

  void continue_after_entry() {}
  void mark(sim_fields::SnapshotCut cut) {
    if (_cuts) _cuts->at(cut) = _raw.position();
  }
  std::size_t position() const { return _raw.position(); }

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
    if (!sim_text::plain_text(s)) {
      // Invalid UTF-8 is replaced the way the one MessagePack writer does it.
      append_msgpack(_raw.flush(), Value(s));
      _raw.resume();
      return;
    }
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
  FernhopWorld::SnapshotCuts* _cuts;
};

// The world's own lists, as a snapshot for one requester shows them.
struct WorldSnapshotLists {
  const FernhopWorld& w;
  const FernhopRunner* requester;
  double look_ahead;

  std::size_t marker_count() const { return w.state().markers.size(); }
  template <typename F>
  void markers(F&& f) const {
    for (const WorldMarker& m : w.state().markers) f(m);
  }
  std::size_t player_count() const { return w.state().players.size(); }
  template <typename F>
  void players(F&& f) const {
    for (const FernhopRunner& r : w.state().players) f(r);
  }
  std::size_t obstacle_count() const {
    double x = 0.0;
    std::size_t n = 0;
    for (const WorldObstacle& o : w.state().obstacles)
      n += w._in_snapshot(o, look_ahead, x) ? 1 : 0;
    return n;
  }
  template <typename F>
  void obstacles(F&& f) const {
    double x = 0.0;
    for (const WorldObstacle& o : w.state().obstacles)
      if (w._in_snapshot(o, look_ahead, x)) f(o, x);
  }
  std::size_t carrot_count() const {
    double x = 0.0;
    std::size_t n = 0;
    for (const WorldCarrot& c : w.state().carrots)
      n += w._in_snapshot(c, requester, look_ahead, x) ? 1 : 0;
    return n;
  }
  template <typename F>
  void carrots(F&& f) const {
    double x = 0.0;
    for (const WorldCarrot& c : w.state().carrots)
      if (w._in_snapshot(c, requester, look_ahead, x)) f(c, x);
  }
  std::size_t life_item_count() const {
    double x = 0.0;
    std::size_t n = 0;
    for (const WorldLifeItem& l : w.state().life_items)
      n += w._in_snapshot(l, look_ahead, x) ? 1 : 0;
    return n;
  }
  template <typename F>
  void life_items(F&& f) const {
    double x = 0.0;
    for (const WorldLifeItem& l : w.state().life_items)
      if (w._in_snapshot(l, look_ahead, x)) f(l, x);
  }
  const FernhopRunner* authoritative() const { return requester; }
};

}  // namespace

template <typename E>
void FernhopWorld::_write_snapshot(E& e, std::int64_t account_id, bool full,
                                   const Dict* extra) const {
  const FernhopRunner* requester = find_player(account_id);
  FernhopSnapshot head;
  _snapshot_head(head, requester, full);
  sim_fields::write_snapshot(
      e, head, WorldSnapshotLists{*this, requester, full ? FULL_LOOK_AHEAD : LIGHT_LOOK_AHEAD},
      extra);
}

namespace {

// Extra keys are appended after the snapshot's own; one that repeats a
// snapshot key would replace it in place, which only the dictionary form does.
bool extra_is_appendable(const Dict* extra) {
  if (extra == nullptr) return true;
  for (const auto& [k, v] : *extra) {
    if (std::find(sim_fields::SNAPSHOT_KEY_NAMES.begin(), sim_fields::SNAPSHOT_KEY_NAMES.end(),
                  k) != sim_fields::SNAPSHOT_KEY_NAMES.end())
      return false;
    if (!sim_text::plain_text(k)) return false;
  }
  return true;
}

Dict merged(Dict snap, const Dict& extra) {
  for (const auto& [k, v] : extra) snap.set(k, v);
  return snap;
}

}  // namespace

void FernhopWorld::append_snapshot_json(std::string& out, std::int64_t account_id, bool full,
                                        const Dict* extra, SnapshotCuts* cuts) const {
  if (!extra_is_appendable(extra)) {
    if (cuts) *cuts = SnapshotCuts{};
    append_json(out, Value(merged(snapshot_for(account_id, full), *extra)));
    return;
  }
  JsonEncoder e(out, cuts);
  _write_snapshot(e, account_id, full, extra);
}

void FernhopWorld::append_snapshot_msgpack(std::string& out, std::int64_t account_id, bool full,
                                           const Dict* extra, SnapshotCuts* cuts) const {
  if (!extra_is_appendable(extra)) {
    if (cuts) *cuts = SnapshotCuts{};
    append_msgpack(out, Value(merged(snapshot_for(account_id, full), *extra)));
    return;
  }
  MsgpackEncoder e(out, cuts);
  _write_snapshot(e, account_id, full, extra);
}

template <typename E>
void FernhopWorld::_write_snapshot_parts(E* carrots_e, E& own_e, std::int64_t account_id,
                                         bool full) const {
  const FernhopRunner* requester = find_player(account_id);
  const WorldSnapshotLists lists{*this, requester, full ? FULL_LOOK_AHEAD : LIGHT_LOOK_AHEAD};
  if (carrots_e != nullptr) {
    carrots_e->continue_after_entry();
    sim_fields::write_snapshot_carrots(*carrots_e, lists);
  }
  FernhopSnapshot head;
  _snapshot_head(head, requester, full);
  own_e.continue_after_entry();
  sim_fields::write_snapshot_own(own_e, head, lists);
}

void FernhopWorld::append_snapshot_parts_msgpack(std::string* carrots, std::string& own,
                                                 std::int64_t account_id, bool full) const {
  MsgpackEncoder own_e(own);
  if (carrots == nullptr)
    return _write_snapshot_parts<MsgpackEncoder>(nullptr, own_e, account_id, full);
  MsgpackEncoder carrots_e(*carrots);
  _write_snapshot_parts(&carrots_e, own_e, account_id, full);
}

void FernhopWorld::append_snapshot_parts_json(std::string* carrots, std::string& own,
                                              std::int64_t account_id, bool full) const {
  JsonEncoder own_e(own);
  if (carrots == nullptr)
    return _write_snapshot_parts<JsonEncoder>(nullptr, own_e, account_id, full);
  JsonEncoder carrots_e(*carrots);
  _write_snapshot_parts(&carrots_e, own_e, account_id, full);
}

void FernhopWorld::snapshot_carrots_msgpack(SnapshotCarrots& out, bool full) const {
  out.bytes.clear();
  out.ends.clear();
  out.carrots.clear();
  const double look_ahead = full ? FULL_LOOK_AHEAD : LIGHT_LOOK_AHEAD;
  MsgpackEncoder e(out.bytes);
  double x = 0.0;
  for (const WorldCarrot& c : state().carrots) {
    if (!_in_snapshot(c, nullptr, look_ahead, x)) continue;
    sim_fields::write_carrot(e, c, true, x);
    out.ends.push_back(e.position());
    out.carrots.push_back(&c);
  }
}

void FernhopWorld::append_snapshot_carrots_header_msgpack(std::string& out, std::size_t count) {
  // As MsgpackEncoder writes them, without the room it makes for a whole
  // snapshot: once per recipient, this is short.
  static constexpr char KEY[] =
      "\xa7"
      "carrots";
  out.append(KEY, sizeof KEY - 1);
  if (count <= 15) {
    out.push_back(static_cast<char>(0x90 | count));
    return;
  }
  const bool short_count = count <= 0xffff;
  out.push_back(static_cast<char>(short_count ? 0xdc : 0xdd));
  for (int i = short_count ? 1 : 3; i >= 0; --i)
    out.push_back(static_cast<char>((count >> (8 * i)) & 0xff));
}

void FernhopWorld::append_snapshot_carrots_msgpack(std::string& out, const SnapshotCarrots& carrots,
                                                   std::int64_t account_id) const {
  const FernhopRunner* requester = find_player(account_id);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < carrots.carrots.size(); ++i) shown += carrots.shown_to(i, requester);
  append_snapshot_carrots_header_msgpack(out, shown);
  for (std::size_t i = 0; i < carrots.carrots.size(); ++i)
    if (carrots.shown_to(i, requester)) out.append(carrots.item(i));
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
