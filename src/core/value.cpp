#include "core/value.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>

#include "core/key_index.h"
#include "core/text.h"

namespace fernhop {

namespace {

const Value NULL_VALUE;
const Dict EMPTY_DICT;
const Array EMPTY_ARRAY;
const std::string EMPTY_STRING;

}  // namespace

const Value& null_value() { return NULL_VALUE; }

// ---- Dict ------------------------------------------------------------------

Dict::Dict(std::initializer_list<Entry> entries) {
  _entries.reserve(entries.size());
  for (const auto& e : entries) set(e.first, e.second);
}

Value& Dict::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  _entries.emplace_back(std::string(key), Value());
  return _entries.back().second;
}

const Value& Dict::operator[](std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : NULL_VALUE;
}

namespace {

// Lookups are linear (records are small); most keys differ in length or in
// their first byte, so check those before comparing whole keys.
template <typename Entries>
auto find_entry(Entries& entries, std::string_view key) -> decltype(&entries.begin()->second) {
  const std::size_t size = key.size();
  if (size == 0) {
    for (auto& e : entries)
      if (e.first.empty()) return &e.second;
    return nullptr;
  }
  const char first = key[0];
  for (auto& e : entries) {
    const std::string& k = e.first;
    if (k.size() == size && k[0] == first && std::memcmp(k.data(), key.data(), size) == 0)
      return &e.second;
  }
  return nullptr;
}

}  // namespace

const Value* Dict::find(std::string_view key) const { return find_entry(_entries, key); }

Value* Dict::find(std::string_view key) { return find_entry(_entries, key); }

void Dict::set(std::string_view key, Value&& value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return;
  }
  append(key, std::move(value));
}

void Dict::set(std::string_view key, const Value& value) { set(key, Value(value)); }

void Dict::append(std::string_view key, const Value& value) { append(key, Value(value)); }

void Dict::append(std::string_view key, Value&& value) {
  // Checked on small records only, so debug builds stay linear on big maps.
  assert((_entries.size() > 32 || !find(key)) && "Dict::append with a key that is already there");
  // Records rarely have fewer than a handful of keys: skip the 1-2-4 growth.
  if (_entries.capacity() == 0) _entries.reserve(8);
  _entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                        std::forward_as_tuple(std::move(value)));
}

bool Dict::erase(std::string_view key) {
  for (auto it = _entries.begin(); it != _entries.end(); ++it) {
    if (it->first == key) {
      _entries.erase(it);
      return true;
    }
  }
  return false;
}

bool Dict::get_bool(std::string_view key, bool fallback) const {
  const Value* v = find(key);
  return v ? v->as_bool(fallback) : fallback;
}

std::int64_t Dict::get_int(std::string_view key, std::int64_t fallback) const {
  const Value* v = find(key);
  return v ? v->as_int(fallback) : fallback;
}

double Dict::get_double(std::string_view key, double fallback) const {
  const Value* v = find(key);
  return v ? v->as_double(fallback) : fallback;
}

std::string Dict::get_string(std::string_view key, std::string_view fallback) const {
  const Value* v = find(key);
  return v ? v->as_string(fallback) : std::string(fallback);
}

const Dict& Dict::get_dict(std::string_view key) const {
  const Value* v = find(key);
  return v ? v->as_dict() : EMPTY_DICT;
}

const std::vector<Value>& Dict::get_array(std::string_view key) const {
  const Value* v = find(key);
  return v ? v->as_array() : EMPTY_ARRAY;
}

bool Dict::operator==(const Dict& other) const { return _entries == other._entries; }

// ---- Value -----------------------------------------------------------------

bool Value::as_bool(bool fallback) const {
  if (auto* b = std::get_if<bool>(&_data)) return *b;
  return fallback;
}

std::int64_t Value::as_int(std::int64_t fallback) const {
  if (auto* i = std::get_if<std::int64_t>(&_data)) return *i;
  if (auto* d = std::get_if<double>(&_data)) {
    // 2^63 is exactly representable; anything at or past it does not fit.
    if (std::isfinite(*d) && *d > -9223372036854775808.0 && *d < 9223372036854775808.0)
      return static_cast<std::int64_t>(*d);
    return fallback;
  }
  return fallback;
}

double Value::as_double(double fallback) const {
  if (auto* d = std::get_if<double>(&_data)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&_data)) return static_cast<double>(*i);
  return fallback;
}

std::string Value::as_string(std::string_view fallback) const {
  if (auto* s = std::get_if<std::string>(&_data)) return *s;
  return std::string(fallback);
}

const std::string& Value::string_ref() const {
  if (auto* s = std::get_if<std::string>(&_data)) return *s;
  return EMPTY_STRING;
}

const Array& Value::as_array() const {
  if (auto* a = std::get_if<Array>(&_data)) return *a;
  return EMPTY_ARRAY;
}

const Dict& Value::as_dict() const {
  if (auto* d = std::get_if<Dict>(&_data)) return *d;
  return EMPTY_DICT;
}

Array& Value::array() {
  if (!is_array()) _data = Array{};
  return std::get<Array>(_data);
}

Dict& Value::dict() {
  if (!is_dict()) _data = Dict{};
  return std::get<Dict>(_data);
}

const Value& Value::operator[](std::size_t index) const {
  const Array& a = as_array();
  return index < a.size() ? a[index] : NULL_VALUE;
}

std::size_t Value::size() const {
  if (auto* a = std::get_if<Array>(&_data)) return a->size();
  if (auto* d = std::get_if<Dict>(&_data)) return d->size();
  return 0;
}

bool Value::operator==(const Value& other) const { return _data == other._data; }

// ---- JSON writing ----------------------------------------------------------
//
// Snapshots are serialised many times a second per race, so the writer works
// on a raw buffer: it reserves the worst case for each piece, writes through a
// pointer and trims the string once at the end. The same code, given a
// counting sink, measures the text without building it.

namespace {

// What a byte needs inside a JSON string: 0 copy as is, 1 escape, 2 part of a
// multi-byte UTF-8 sequence (checked, and replaced when invalid).
struct ByteClasses {
  unsigned char table[256];
  constexpr ByteClasses() : table() {
    for (int c = 0; c < 256; ++c) table[c] = c < 0x20 ? 1 : (c >= 0x80 ? 2 : 0);
    table[static_cast<unsigned char>('"')] = 1;
    table[static_cast<unsigned char>('\\')] = 1;
  }
};
constexpr ByteClasses BYTE_CLASSES;

class BufferSink {
 public:
  // Appends to `out`, which is trimmed to what was written when the sink goes.
  explicit BufferSink(std::string& out) : BufferSink(out, out.size(), true) {}
  // Writes into `buffer` from `start`, using all of its size as room and
  // leaving the size alone (a scratch buffer kept between calls).
  BufferSink(std::string& buffer, std::size_t start, bool trim) : _out(buffer), _trim(trim) {
    _p = _out.data() + start;
    _end = _out.data() + _out.size();
  }
  ~BufferSink() {
    if (_trim) _out.resize(used());
  }
  std::size_t used() const { return static_cast<std::size_t>(_p - _out.data()); }

  // Room for at least `n` more bytes; returns where to write them.
  char* reserve(std::size_t n) {
    if (static_cast<std::size_t>(_end - _p) < n) grow(n);
    return _p;
  }
  void commit(char* end) { _p = end; }
  void put(char c) { *reserve(1) = c, ++_p; }
  void put(std::string_view s) {
    char* p = reserve(s.size());
    std::memcpy(p, s.data(), s.size());
    _p = p + s.size();
  }

 private:
  void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(_p - _out.data());
    _out.resize(std::max<std::size_t>({used + n, _out.size() * 2, 512}));
    _p = _out.data() + used;
    _end = _out.data() + _out.size();
  }

  std::string& _out;
  bool _trim;
  char* _p;
  char* _end;
};

class CountSink {
 public:
  char* reserve(std::size_t n) {
    if (_scratch.size() < n) _scratch.resize(n);
    return _scratch.data();
  }
  void commit(char* end) { _count += static_cast<std::size_t>(end - _scratch.data()); }
  void put(char) { ++_count; }
  void put(std::string_view s) { _count += s.size(); }
  std::size_t count() const { return _count; }

 private:
  std::vector<char> _scratch = std::vector<char>(64);
  std::size_t _count = 0;
};

// Writes into a buffer on its own stack frame and moves to the heap only for a
// text that outgrows it; the result is then copied out once at its final size.
// Text written this way never grows a string five or six times on the way to
// its size, and no buffer is shared between callers.
class StackFirstSink {
 public:
  StackFirstSink() : _begin(_stack), _p(_stack), _end(_stack + STACK_BYTES) {}
  StackFirstSink(const StackFirstSink&) = delete;
  StackFirstSink& operator=(const StackFirstSink&) = delete;

  std::size_t used() const { return static_cast<std::size_t>(_p - _begin); }
  char* reserve(std::size_t n) {
    if (static_cast<std::size_t>(_end - _p) < n) grow(n);
    return _p;
  }
  void commit(char* end) { _p = end; }
  void put(char c) { *reserve(1) = c, ++_p; }
  void put(std::string_view s) {
    char* p = reserve(s.size());
    std::memcpy(p, s.data(), s.size());
    _p = p + s.size();
  }
  // The text written; the sink is spent.
  std::string take() {
    if (_begin == _stack) return std::string(_stack, used());
    _heap.resize(used());
    return std::move(_heap);
  }

 private:
  static constexpr std::size_t STACK_BYTES = 16 * 1024;

  void grow(std::size_t n) {
    const std::size_t used_bytes = used();
    const std::size_t room = static_cast<std::size_t>(_end - _begin);
    const std::size_t size = std::max(used_bytes + n, room * 2);
    if (_begin == _stack) {
      _heap.resize(size);
      std::memcpy(_heap.data(), _stack, used_bytes);
    } else {
      _heap.resize(size);
    }
    _begin = _heap.data();
    _p = _begin + used_bytes;
    _end = _begin + _heap.size();
  }

  char _stack[STACK_BYTES];
  std::string _heap;
  char* _begin;
  char* _p;
  char* _end;
};

// True when any of the eight bytes is a control character, '"', '\\' or not
// ASCII (the usual bit tricks for "has a byte less than / equal to").
inline bool needs_attention(std::uint64_t x) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  const std::uint64_t below_space = (x - ONES * 0x20) & ~x;
  const std::uint64_t quote = x ^ (ONES * '"');
  const std::uint64_t backslash = x ^ (ONES * '\\');
  const std::uint64_t has_quote = (quote - ONES) & ~quote;
  const std::uint64_t has_backslash = (backslash - ONES) & ~backslash;
  return ((below_space | has_quote | has_backslash) & HIGH_BITS) != 0 || (x & HIGH_BITS) != 0;
}

inline std::uint32_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint16_t load16(const char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Checks the last 1..7 bytes of a string with the same bit test (two
// overlapping loads, padded with spaces) and, when none needs attention,
// copies them to `out` and returns true. `out` has room for 8 bytes.
inline bool tail_is_plain(const char* in, std::size_t n, char* out) {
  constexpr std::uint64_t SPACES = 0x2020202020202020ULL;
  if (n >= 4) {
    const std::uint32_t a = load32(in), b = load32(in + n - 4);
    if (needs_attention(a | (std::uint64_t{b} << 32))) return false;
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
    return true;
  }
  if (n >= 2) {
    const std::uint16_t a = load16(in), b = load16(in + n - 2);
    if (needs_attention((SPACES << 32) | (std::uint64_t{b} << 16) | a)) {
      return false;
    }
    std::memcpy(out, &a, 2);
    std::memcpy(out + n - 2, &b, 2);
    return true;
  }
  const auto c = static_cast<unsigned char>(*in);
  if (needs_attention((SPACES & ~std::uint64_t{0xff}) | c)) return false;
  *out = static_cast<char>(c);
  return true;
}

// True when no byte of `s` needs attention in a JSON string.
inline bool is_plain_text(std::string_view s) {
  const char* data = s.data();
  std::size_t i = 0;
  for (; s.size() - i >= 8; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, data + i, 8);
    if (needs_attention(x)) return false;
  }
  char scratch[8];
  return i == s.size() || tail_is_plain(data + i, s.size() - i, scratch);
}

inline char* write_escape(char* p, unsigned char c) {
  *p++ = '\\';
  switch (c) {
    case '"': *p++ = '"'; break;
    case '\\': *p++ = '\\'; break;
    case '\n': *p++ = 'n'; break;
    case '\r': *p++ = 'r'; break;
    case '\t': *p++ = 't'; break;
    case '\b': *p++ = 'b'; break;
    case '\f': *p++ = 'f'; break;
    default: {
      static constexpr char HEX_DIGITS[] = "0123456789abcdef";
      *p++ = 'u';
      *p++ = '0';
      *p++ = '0';
      *p++ = HEX_DIGITS[c >> 4];
      *p++ = HEX_DIGITS[c & 15];
    }
  }
  return p;
}

// Strings are written as valid UTF-8 whatever they hold: invalid bytes (from a
// file or a peer) become U+FFFD instead of producing text no parser accepts.
template <typename Sink>
void write_json_string(Sink& sink, std::string_view s) {
  if constexpr (std::is_same_v<Sink, CountSink>) {
    // Measuring: a string with nothing to escape is its bytes and two quotes.
    if (is_plain_text(s)) {
      sink.put(s);
      sink.put('"');
      sink.put('"');
      return;
    }
  }
  // Worst case: every byte becomes a six-character escape.
  char* p = sink.reserve(s.size() * 6 + 2);
  *p++ = '"';
  const char* data = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight bytes at a time while none of them needs attention.
    while (n - i >= 8) {
      std::uint64_t x;
      std::memcpy(&x, data + i, 8);
      if (needs_attention(x)) break;
      std::memcpy(p, &x, 8);
      p += 8;
      i += 8;
    }
    if (i >= n) break;
    if (n - i < 8 && tail_is_plain(data + i, n - i, p)) {
      p += n - i;
      break;
    }
    auto c = static_cast<unsigned char>(data[i]);
    switch (BYTE_CLASSES.table[c]) {
      case 0:
        *p++ = static_cast<char>(c);
        ++i;
        break;
      case 1:
        p = write_escape(p, c);
        ++i;
        break;
      default: {
        std::size_t len = utf8_char_length(s, i);
        if (len == 0) {
          std::memcpy(p, "\xEF\xBF\xBD", 3);
          p += 3;
          ++i;
        } else {
          std::memcpy(p, data + i, len);
          p += len;
          i += len;
        }
      }
    }
  }
  *p++ = '"';
  sink.commit(p);
}

template <typename Sink>
void write_json_double(Sink& sink, double d) {
  if (!std::isfinite(d)) {
    sink.put(std::string_view("null"));
    return;
  }
  char* p = sink.reserve(40);
  sink.commit(write_json_double_text(p, d));
}

template <typename Sink>
void write_json_int(Sink& sink, std::int64_t i) {
  char* p = sink.reserve(24);
  sink.commit(std::to_chars(p, p + 24, i).ptr);
}

template <typename Sink>
void write_newline(Sink& sink, int indent, int depth) {
  if (indent <= 0) return;
  const std::size_t n = static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth);
  char* p = sink.reserve(n + 1);
  *p++ = '\n';
  std::memset(p, ' ', n);
  sink.commit(p + n);
}

template <typename Sink>
void write_json(Sink& sink, const Value& v, int indent, int depth) {
  switch (v.type()) {
    case Value::Type::Null: sink.put(std::string_view("null")); break;
    case Value::Type::Bool: sink.put(v.as_bool() ? std::string_view("true") : "false"); break;
    case Value::Type::Int: write_json_int(sink, v.as_int()); break;
    case Value::Type::Double: write_json_double(sink, v.as_double()); break;
    case Value::Type::String: write_json_string(sink, v.string_ref()); break;
    case Value::Type::Array: {
      const Array& a = v.as_array();
      sink.put('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) sink.put(',');
        write_newline(sink, indent, depth + 1);
        write_json(sink, a[i], indent, depth + 1);
      }
      if (!a.empty()) write_newline(sink, indent, depth);
      sink.put(']');
      break;
    }
    case Value::Type::Dict: {
      const Dict& d = v.as_dict();
      sink.put('{');
      bool first = true;
      for (const auto& [key, item] : d) {
        if (!first) sink.put(',');
        first = false;
        write_newline(sink, indent, depth + 1);
        write_json_string(sink, key);
        sink.put(':');
        if (indent > 0) sink.put(' ');
        write_json(sink, item, indent, depth + 1);
      }
      if (!d.empty()) write_newline(sink, indent, depth);
      sink.put('}');
      break;
    }
  }
}

}  // namespace

void append_json(std::string& out, const Value& value) {
  BufferSink sink(out);
  write_json(sink, value, 0, 0);
}

std::string to_json(const Value& value) {
  StackFirstSink sink;
  write_json(sink, value, 0, 0);
  return sink.take();
}

std::string to_json(const Value& value, std::string& scratch) {
  std::size_t length = 0;
  {
    BufferSink sink(scratch, 0, false);
    write_json(sink, value, 0, 0);
    length = sink.used();
  }
  return std::string(scratch.data(), length);
}

std::string to_json_pretty(const Value& value, int indent) {
  std::string out;
  {
    BufferSink sink(out);  // trims `out` when it goes
    write_json(sink, value, indent, 0);
  }
  return out;
}

// Writes the shortest text that reads back as `d` (what std::to_chars gives),
// plus ".0" when that text would read as an integer. At most 32 characters;
// `d` must be finite.
char* write_json_double_text(char* p, double d) {
  // Fast path for the common case: snapshot numbers are rounded to 0.01 or
  // 0.001. When `d` is exactly the double nearest to k / 1000 and below 1e5,
  // that decimal has at most 11 significant digits, so it is the only
  // decimal of 15 digits or fewer that reads back as `d`: the shortest form.
  // In this range the fixed notation is never longer than the exponent one,
  // so the text matches std::to_chars character for character.
  const double a = std::fabs(d);
  if (a < 1e5) {
    // Whole numbers (sizes, resting tops, the ground line) need no division.
    const auto whole = static_cast<std::int64_t>(a);
    if (static_cast<double>(whole) == a) {
      if (std::signbit(d)) *p++ = '-';
      p = std::to_chars(p, p + 8, whole).ptr;
      *p++ = '.';
      *p++ = '0';
      return p;
    }
  }
  if (a < 1e5 && a >= 0.001) {
    const auto k = static_cast<std::int64_t>(a * 1000.0 + 0.5);
    if (static_cast<double>(k) / 1000.0 == a) {
      if (std::signbit(d)) *p++ = '-';
      p = std::to_chars(p, p + 8, k / 1000).ptr;
      *p++ = '.';
      int frac = static_cast<int>(k % 1000);
      if (frac == 0) {
        *p++ = '0';
      } else {
        char digits[3] = {static_cast<char>('0' + frac / 100),
                          static_cast<char>('0' + frac / 10 % 10),
                          static_cast<char>('0' + frac % 10)};
        int n = 3;
        while (digits[n - 1] == '0') --n;
        for (int i = 0; i < n; ++i) *p++ = digits[i];
      }
      return p;
    }
  }
  char* end = std::to_chars(p, p + 32, d).ptr;
  bool plain_digits = true;
  for (char* q = p; q < end; ++q) {
    if (*q == '.' || *q == 'e') {
      plain_digits = false;
      break;
    }
  }
  // A double always reads back as a double: 3.0, not 3.
  if (plain_digits) {
    *end++ = '.';
    *end++ = '0';
  }
  return end;
}

std::string json_number_text(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[40];
  return std::string(buf, static_cast<std::size_t>(write_json_double_text(buf, d) - buf));
}

std::size_t json_byte_length(const Value& value) {
  CountSink sink;
  write_json(sink, value, 0, 0);
  return sink.count();
}

// ---- JSON parsing ----------------------------------------------------------
//
// A strict RFC 8259 reader written for untrusted text: bodies from the web
// service, files on disk, packets. It never throws, caps nesting, checks UTF-8,
// and builds Values directly.

namespace {

constexpr int MAX_JSON_DEPTH = 256;

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : _s(text) {
    // An editor may have saved a byte-order mark in front of a file.
    if (_s.size() >= 3 && _s.substr(0, 3) == "\xEF\xBB\xBF") _pos = 3;
  }

  bool parse(Value& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    if (_pos != _s.size()) return fail("unexpected text after the value");
    return true;
  }
  const std::string& error() const { return _error; }

 private:
  bool fail(const char* why) {
    if (_error.empty()) _error = std::string(why) + " at byte " + std::to_string(_pos);
    return false;
  }
  void skip_space() {
    while (_pos < _s.size()) {
      char c = _s[_pos];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++_pos;
    }
  }
  bool literal(std::string_view word) {
    if (_s.substr(_pos, word.size()) != word) return fail("invalid literal");
    _pos += word.size();
    return true;
  }

  bool value(Value& out, int depth) {
    if (_pos >= _s.size()) return fail("unexpected end of text");
    switch (_s[_pos]) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = Value(std::move(text));
        return true;
      }
      case 't': out = Value(true); return literal("true");
      case 'f': out = Value(false); return literal("false");
      case 'n': out = Value(); return literal("null");
      default: return number(out);
    }
  }

  bool object(Value& out, int depth) {
    if (depth > MAX_JSON_DEPTH) return fail("nesting is too deep");
    ++_pos;  // '{'
    Dict d;
    KeyIndex index;  // a repeated key keeps its first place, takes the last value
    skip_space();
    if (_pos < _s.size() && _s[_pos] == '}') {
      ++_pos;
      out = Value(std::move(d));
      return true;
    }
    while (true) {
      skip_space();
      if (_pos >= _s.size() || _s[_pos] != '"') return fail("expected a key");
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (_pos >= _s.size() || _s[_pos] != ':') return fail("expected ':'");
      ++_pos;
      skip_space();
      Value item;
      if (!value(item, depth)) return false;
      index.set(d, key, std::move(item));
      skip_space();
      if (_pos >= _s.size()) return fail("unexpected end of text");
      char c = _s[_pos++];
      if (c == '}') break;
      if (c != ',') return fail("expected ',' or '}'");
    }
    out = Value(std::move(d));
    return true;
  }

  bool array(Value& out, int depth) {
    if (depth > MAX_JSON_DEPTH) return fail("nesting is too deep");
    ++_pos;  // '['
    Array a;
    skip_space();
    if (_pos < _s.size() && _s[_pos] == ']') {
      ++_pos;
      out = Value(std::move(a));
      return true;
    }
    while (true) {
      skip_space();
      a.emplace_back();
      if (!value(a.back(), depth)) return false;
      skip_space();
      if (_pos >= _s.size()) return fail("unexpected end of text");
      char c = _s[_pos++];
      if (c == ']') break;
      if (c != ',') return fail("expected ',' or ']'");
    }
    out = Value(std::move(a));
    return true;
  }

  bool hex4(std::uint32_t& out) {
    if (_s.size() - _pos < 4) return fail("truncated \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_digit_value(_s[_pos++]);
      if (v < 0) return fail("invalid \\u escape");
      out = (out << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
  }

  bool string(std::string& out) {
    ++_pos;  // '"'
    const char* data = _s.data();
    const std::size_t n = _s.size();
    while (true) {
      // Copy plain runs in one go, eight bytes at a time where possible.
      std::size_t run = _pos;
      while (n - run >= 8) {
        std::uint64_t x;
        std::memcpy(&x, data + run, 8);
        if (needs_attention(x)) break;
        run += 8;
      }
      while (run < n && BYTE_CLASSES.table[static_cast<unsigned char>(data[run])] == 0) ++run;
      out.append(data + _pos, run - _pos);
      _pos = run;
      if (_pos >= n) return fail("unterminated string");
      auto c = static_cast<unsigned char>(data[_pos]);
      if (c == '"') {
        ++_pos;
        return true;
      }
      if (c == '\\') {
        if (++_pos >= n) return fail("unterminated string");
        char e = data[_pos++];
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            std::uint32_t cp = 0;
            if (!hex4(cp)) return false;
            if (cp >= 0xd800 && cp <= 0xdbff) {
              // A high surrogate must be followed by an escaped low one.
              std::uint32_t low = 0;
              if (_s.substr(_pos, 2) != "\\u") return fail("unpaired surrogate");
              _pos += 2;
              if (!hex4(low)) return false;
              if (low < 0xdc00 || low > 0xdfff) return fail("unpaired surrogate");
              cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            } else if (cp >= 0xdc00 && cp <= 0xdfff) {
              return fail("unpaired surrogate");
            }
            append_utf8(out, cp);
            break;
          }
          default: --_pos; return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x20) return fail("control character in string");
      std::size_t len = utf8_char_length(_s, _pos);
      if (len == 0) return fail("invalid UTF-8 in string");
      out.append(data + _pos, len);
      _pos += len;
    }
  }

  bool number(Value& out) {
    const std::size_t start = _pos;
    auto digit = [&](std::size_t i) { return i < _s.size() && _s[i] >= '0' && _s[i] <= '9'; };
    std::size_t i = _pos;
    if (i < _s.size() && _s[i] == '-') ++i;
    if (!digit(i)) return fail("invalid value");
    if (_s[i] == '0') {
      ++i;
      if (digit(i)) return fail("leading zero in number");
    } else {
      while (digit(i)) ++i;
    }
    bool integer = true;
    if (i < _s.size() && _s[i] == '.') {
      integer = false;
      ++i;
      if (!digit(i)) return fail("digit expected after '.'");
      while (digit(i)) ++i;
    }
    if (i < _s.size() && (_s[i] == 'e' || _s[i] == 'E')) {
      integer = false;
      ++i;
      if (i < _s.size() && (_s[i] == '+' || _s[i] == '-')) ++i;
      if (!digit(i)) return fail("digit expected in exponent");
      while (digit(i)) ++i;
    }
    const char* first = _s.data() + start;
    const char* last = _s.data() + i;
    _pos = i;
    if (integer) {
      std::int64_t v = 0;
      auto res = std::from_chars(first, last, v);
      if (res.ec == std::errc() && res.ptr == last) {
        out = Value(v);
        return true;
      }
      // Too big for int64: it becomes a double, like any other number.
    }
    double d = 0;
    auto res = std::from_chars(first, last, d);
    if (res.ec == std::errc::result_out_of_range && res.ptr == last &&
        std::string_view(first, static_cast<std::size_t>(last - first)).find("e-") !=
            std::string_view::npos) {
      // Too small to hold: it is zero, as every reader rounds it.
      out = Value(*first == '-' ? -0.0 : 0.0);
      return true;
    }
    if (res.ec != std::errc() || res.ptr != last) {
      _pos = start;
      return fail("number out of range");
    }
    out = Value(d);
    return true;
  }

  std::string_view _s;
  std::size_t _pos = 0;
  std::string _error;
};

}  // namespace

namespace {

std::string over_budget_error(std::size_t size, std::size_t budget) {
  return "input of " + std::to_string(size) + " bytes is over the budget of " +
         std::to_string(budget) + " bytes";
}

}  // namespace

JsonParseResult parse_json(std::string_view text, std::size_t byte_budget) {
  JsonParseResult result;
  if (text.size() > byte_budget) {
    result.error = over_budget_error(text.size(), byte_budget);
    return result;
  }
  JsonReader reader(text);
  Value v;
  if (!reader.parse(v)) {
    result.error = reader.error();
    return result;
  }
  result.ok = true;
  result.value = std::move(v);
  return result;
}

// ---- MessagePack -------------------------------------------------------------

namespace {

// Big-endian bytes of `v`, the low `bytes` of it.
inline char* put_be(char* p, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) *p++ = static_cast<char>((v >> (8 * i)) & 0xff);
  return p;
}

inline char* put_op(char* p, std::uint8_t op) {
  *p++ = static_cast<char>(op);
  return p;
}

// A length header: the fix form when it fits, else the 8-, 16- or 32-bit form.
// (Lengths past 32 bits have no form; no record comes anywhere near that.)
inline char* put_length(char* p, std::size_t n, std::uint8_t fix_base, std::size_t fix_max,
                        std::uint8_t op8, std::uint8_t op16, std::uint8_t op32) {
  if (n <= fix_max) return put_op(p, static_cast<std::uint8_t>(fix_base | n));
  if (op8 != 0 && n <= 0xff) return put_be(put_op(p, op8), n, 1);
  if (n <= 0xffff) return put_be(put_op(p, op16), n, 2);
  return put_be(put_op(p, op32), n, 4);
}

inline char* put_int(char* p, std::int64_t i) {
  if (i >= 0) {
    auto u = static_cast<std::uint64_t>(i);
    if (u <= 0x7f) return put_op(p, static_cast<std::uint8_t>(u));
    if (u <= 0xff) return put_be(put_op(p, 0xcc), u, 1);
    if (u <= 0xffff) return put_be(put_op(p, 0xcd), u, 2);
    if (u <= 0xffffffffULL) return put_be(put_op(p, 0xce), u, 4);
    return put_be(put_op(p, 0xcf), u, 8);
  }
  if (i >= -32) return put_op(p, static_cast<std::uint8_t>(static_cast<std::int8_t>(i)));
  if (i >= -128) return put_be(put_op(p, 0xd0), static_cast<std::uint8_t>(i), 1);
  if (i >= -32768) return put_be(put_op(p, 0xd1), static_cast<std::uint16_t>(i), 2);
  if (i >= -2147483648LL) return put_be(put_op(p, 0xd2), static_cast<std::uint32_t>(i), 4);
  return put_be(put_op(p, 0xd3), static_cast<std::uint64_t>(i), 8);
}

// True when `s` is valid UTF-8. Keys and names are nearly always ASCII, so
// that is checked first with whole-word loads (two overlapping ones for a
// short tail).
inline bool holds_valid_utf8(std::string_view s) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    seen |= x;
  }
  if (n - i >= 4) {
    seen |= load32(p + i) | load32(p + n - 4);
  } else {
    for (; i < n; ++i) seen |= static_cast<unsigned char>(p[i]);
  }
  return (seen & HIGH_BITS) == 0 || is_valid_utf8(s);
}

// Strings are written as valid UTF-8 whatever they hold, with the JSON
// writer's rule: each invalid byte becomes U+FFFD. The reader refuses invalid
// str payloads, so anything else would write a value that cannot be read.
void write_msgpack_string(BufferSink& sink, std::string_view s) {
  if (!holds_valid_utf8(s)) {
    const std::string valid = utf8_sanitize(s);
    char* p = sink.reserve(valid.size() + 5);
    p = put_length(p, valid.size(), 0xa0, 31, 0xd9, 0xda, 0xdb);
    std::memcpy(p, valid.data(), valid.size());
    sink.commit(p + valid.size());
    return;
  }
  char* p = sink.reserve(s.size() + 5);
  p = put_length(p, s.size(), 0xa0, 31, 0xd9, 0xda, 0xdb);
  std::memcpy(p, s.data(), s.size());
  sink.commit(p + s.size());
}

void write_msgpack(BufferSink& sink, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: sink.put(static_cast<char>(0xc0)); break;
    case Value::Type::Bool: sink.put(static_cast<char>(v.as_bool() ? 0xc3 : 0xc2)); break;
    case Value::Type::Int: {
      char* p = sink.reserve(9);
      sink.commit(put_int(p, v.as_int()));
      break;
    }
    case Value::Type::Double: {
      double d = v.as_double();
      std::uint64_t bits;
      std::memcpy(&bits, &d, 8);
      char* p = sink.reserve(9);
      sink.commit(put_be(put_op(p, 0xcb), bits, 8));
      break;
    }
    case Value::Type::String: write_msgpack_string(sink, v.string_ref()); break;
    case Value::Type::Array: {
      const Array& a = v.as_array();
      sink.commit(put_length(sink.reserve(5), a.size(), 0x90, 15, 0, 0xdc, 0xdd));
      for (const auto& item : a) write_msgpack(sink, item);
      break;
    }
    case Value::Type::Dict: {
      const Dict& d = v.as_dict();
      sink.commit(put_length(sink.reserve(5), d.size(), 0x80, 15, 0, 0xde, 0xdf));
      for (const auto& [key, item] : d) {
        write_msgpack_string(sink, key);
        write_msgpack(sink, item);
      }
      break;
    }
  }
}

// The most slots a container's claimed count reserves before its elements
// are read; past it the container grows as they arrive.
constexpr std::uint64_t CLAIM_RESERVE_LIMIT = 16;

class MsgpackReader {
 public:
  explicit MsgpackReader(std::string_view bytes) : _data(bytes) {}

  bool read(Value& out, int depth) {
    if (depth > 256) return fail("nesting is too deep");
    std::uint8_t op = 0;
    if (!byte(op)) return false;
    if (op <= 0x7f) {
      out = Value(static_cast<std::int64_t>(op));
      return true;
    }
    if (op >= 0xe0) {
      out = Value(static_cast<std::int64_t>(static_cast<std::int8_t>(op)));
      return true;
    }
    if ((op & 0xf0) == 0x80) return read_map(out, op & 0x0f, depth);
    if ((op & 0xf0) == 0x90) return read_array(out, op & 0x0f, depth);
    if ((op & 0xe0) == 0xa0) return read_str(out, op & 0x1f);
    std::uint64_t n = 0;
    switch (op) {
      case 0xc0: out = Value(); return true;
      case 0xc2: out = Value(false); return true;
      case 0xc3: out = Value(true); return true;
      case 0xca: {
        if (!be(n, 4)) return false;
        auto bits = static_cast<std::uint32_t>(n);
        float f;
        std::memcpy(&f, &bits, 4);
        out = Value(static_cast<double>(f));
        return true;
      }
      case 0xcb: {
        if (!be(n, 8)) return false;
        double d;
        std::memcpy(&d, &n, 8);
        out = Value(d);
        return true;
      }
      case 0xcc:
        if (!be(n, 1)) return false;
        out = Value(static_cast<std::int64_t>(n));
        return true;
      case 0xcd:
        if (!be(n, 2)) return false;
        out = Value(static_cast<std::int64_t>(n));
        return true;
      case 0xce:
        if (!be(n, 4)) return false;
        out = Value(static_cast<std::int64_t>(n));
        return true;
      case 0xcf:
        if (!be(n, 8)) return false;
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          out = Value(static_cast<double>(n));
        else
          out = Value(static_cast<std::int64_t>(n));
        return true;
      case 0xd0:
        if (!be(n, 1)) return false;
        out = Value(static_cast<std::int64_t>(static_cast<std::int8_t>(n)));
        return true;
      case 0xd1:
        if (!be(n, 2)) return false;
        out = Value(static_cast<std::int64_t>(static_cast<std::int16_t>(n)));
        return true;
      case 0xd2:
        if (!be(n, 4)) return false;
        out = Value(static_cast<std::int64_t>(static_cast<std::int32_t>(n)));
        return true;
      case 0xd3:
        if (!be(n, 8)) return false;
        out = Value(static_cast<std::int64_t>(n));
        return true;
      case 0xd9:
        if (!be(n, 1)) return false;
        return read_str(out, n);
      case 0xda:
        if (!be(n, 2)) return false;
        return read_str(out, n);
      case 0xdb:
        if (!be(n, 4)) return false;
        return read_str(out, n);
      case 0xdc:
        if (!be(n, 2)) return false;
        return read_array(out, n, depth);
      case 0xdd:
        if (!be(n, 4)) return false;
        return read_array(out, n, depth);
      case 0xde:
        if (!be(n, 2)) return false;
        return read_map(out, n, depth);
      case 0xdf:
        if (!be(n, 4)) return false;
        return read_map(out, n, depth);
      default: return fail("unsupported type byte");
    }
  }

  bool at_end() const { return _pos == _data.size(); }
  const std::string& error() const { return _error; }

 private:
  bool fail(const char* why) {
    if (_error.empty()) _error = std::string(why) + " at byte " + std::to_string(_pos);
    return false;
  }
  bool byte(std::uint8_t& b) {
    if (_pos >= _data.size()) return fail("unexpected end of data");
    b = static_cast<std::uint8_t>(_data[_pos++]);
    return true;
  }
  bool be(std::uint64_t& v, int bytes) {
    if (_data.size() - _pos < static_cast<std::size_t>(bytes))
      return fail("unexpected end of data");
    v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(_data[_pos++]);
    return true;
  }
  bool read_str(Value& out, std::uint64_t n) {
    if (_data.size() - _pos < n) return fail("string runs past the end");
    std::string_view text = _data.substr(_pos, n);
    // The str family is UTF-8 by definition; anything else is damage or
    // mischief, and would later come out of to_json altered.
    if (!is_valid_utf8(text)) return fail("string is not valid UTF-8");
    out = Value(std::string(text));
    _pos += n;
    return true;
  }
  bool read_array(Value& out, std::uint64_t n, int depth) {
    // Every element takes at least one byte: refuse counts the input cannot hold.
    if (n > _data.size() - _pos) return fail("array count runs past the end");
    Array a;
    // A count is only a claim: the array grows as elements arrive. A claim
    // reserves no more than a few slots, so headers nested inside each other
    // cannot each reserve room for the whole input.
    a.reserve(std::min<std::uint64_t>(n, CLAIM_RESERVE_LIMIT));
    for (std::uint64_t i = 0; i < n; ++i) {
      Value item;
      if (!read(item, depth + 1)) return false;
      a.push_back(std::move(item));
    }
    out = Value(std::move(a));
    return true;
  }
  // A map key: any str-family value, seen in place in the input.
  bool read_key(std::string_view& key) {
    std::uint8_t op = 0;
    if (!byte(op)) return false;
    std::uint64_t n = 0;
    if ((op & 0xe0) == 0xa0) {
      n = op & 0x1f;
    } else if (op == 0xd9 || op == 0xda || op == 0xdb) {
      if (!be(n, op == 0xd9 ? 1 : op == 0xda ? 2 : 4)) return false;
    } else {
      return fail("map key is not a string");
    }
    if (_data.size() - _pos < n) return fail("string runs past the end");
    key = _data.substr(_pos, n);
    if (!is_valid_utf8(key)) return fail("string is not valid UTF-8");
    _pos += n;
    return true;
  }

  bool read_map(Value& out, std::uint64_t n, int depth) {
    if (n > (_data.size() - _pos) / 2) return fail("map count runs past the end");
    Dict d;
    d.reserve(std::min<std::uint64_t>(n, CLAIM_RESERVE_LIMIT));  // as for arrays
    // A repeated key keeps its first place and takes the last value; large
    // maps are indexed so a hostile packet cannot make this quadratic.
    KeyIndex index;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::string_view key;
      if (!read_key(key)) return false;
      Value item;
      if (!read(item, depth + 1)) return false;
      index.set(d, key, std::move(item));
    }
    out = Value(std::move(d));
    return true;
  }

  std::string_view _data;
  std::size_t _pos = 0;
  std::string _error;
};

}  // namespace

void append_msgpack(std::string& out, const Value& value) {
  BufferSink sink(out);
  write_msgpack(sink, value);
}

std::string to_msgpack(const Value& value) {
  std::string out;
  append_msgpack(out, value);
  return out;
}

BinaryDecodeResult from_msgpack(std::string_view bytes, std::size_t byte_budget) {
  BinaryDecodeResult result;
  if (bytes.size() > byte_budget) {
    result.error = over_budget_error(bytes.size(), byte_budget);
    return result;
  }
  MsgpackReader reader(bytes);
  Value v;
  if (!reader.read(v, 0)) {
    result.error = reader.error();
    return result;
  }
  if (!reader.at_end()) {
    result.error = "trailing bytes after the value";
    return result;
  }
  result.ok = true;
  result.value = std::move(v);
  return result;
}

}  // namespace fernhop
