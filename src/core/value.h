// Dictionary records: the value type used at every edge of the system
// (files, HTTP bodies, claims, wire messages, snapshots).
//
// A Value is null, bool, 64-bit int, double, string, array or an
// insertion-ordered dictionary keyed by text. Reads take a default for every
// missing key or mismatched type, so callers never have to check first.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace fernhop {

class Value;

// Insertion-ordered dictionary. Records are small (a few dozen keys at most),
// so a flat vector with linear lookup beats hashing and keeps order for free.
class Dict {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Dict() = default;
  Dict(std::initializer_list<Entry> entries);

  // Inserts a null value at the end when the key is missing.
  Value& operator[](std::string_view key);
  // Returns a shared null value when the key is missing.
  const Value& operator[](std::string_view key) const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // Replaces in place when present (order kept), appends otherwise.
  void set(std::string_view key, Value&& value);
  void set(std::string_view key, const Value& value);
  // Appends without looking for the key first: for building a record whose
  // keys are known to be new (snapshots, packets). A repeated key is a bug
  // (checked in debug builds).
  void append(std::string_view key, Value&& value);
  void append(std::string_view key, const Value& value);
  bool erase(std::string_view key);
  void clear();
  void reserve(std::size_t n);

  std::size_t size() const;
  bool empty() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const std::vector<Entry>& entries() const { return _entries; }

  // Typed reads with a default for a missing key or a value of another kind.
  // Numbers convert between int and double the way the records expect.
  bool get_bool(std::string_view key, bool fallback = false) const;
  std::int64_t get_int(std::string_view key, std::int64_t fallback = 0) const;
  double get_double(std::string_view key, double fallback = 0.0) const;
  std::string get_string(std::string_view key, std::string_view fallback = {}) const;
  const Dict& get_dict(std::string_view key) const;
  const std::vector<Value>& get_array(std::string_view key) const;

  bool operator==(const Dict& other) const;

 private:
  std::vector<Entry> _entries;
};

using Array = std::vector<Value>;

class Value {
 public:
  enum class Type { Null, Bool, Int, Double, String, Array, Dict };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : _data(v) {}
  Value(int v) : _data(static_cast<std::int64_t>(v)) {}
  Value(long v) : _data(static_cast<std::int64_t>(v)) {}
  Value(long long v) : _data(static_cast<std::int64_t>(v)) {}
  Value(unsigned v) : _data(static_cast<std::int64_t>(v)) {}
  // Sizes and counts; a value past the int64 range becomes a double.
  Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long long v) {
    if (v <= static_cast<unsigned long long>(INT64_MAX))
      _data = static_cast<std::int64_t>(v);
    else
      _data = static_cast<double>(v);
  }
  Value(double v) : _data(v) {}
  Value(float v) : _data(static_cast<double>(v)) {}
  Value(const char* v) : _data(std::string(v)) {}
  Value(std::string_view v) : _data(std::string(v)) {}
  Value(std::string v) : _data(std::move(v)) {}
  Value(Array v) : _data(std::move(v)) {}
  Value(Dict v) : _data(std::move(v)) {}

  Type type() const { return static_cast<Type>(_data.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_int() const { return type() == Type::Int; }
  bool is_double() const { return type() == Type::Double; }
  bool is_number() const { return is_int() || is_double(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_dict() const { return type() == Type::Dict; }

  bool as_bool(bool fallback = false) const;
  // Doubles truncate toward zero; out-of-range doubles give the fallback.
  std::int64_t as_int(std::int64_t fallback = 0) const;
  double as_double(double fallback = 0.0) const;
  // The string itself, or the fallback for any other kind.
  std::string as_string(std::string_view fallback = {}) const;
  const std::string& string_ref() const;  // empty string when not a string

  const Array& as_array() const;  // empty array when not an array
  const Dict& as_dict() const;    // empty dict when not a dict
  // Mutable access converts the value into that kind when it is another.
  Array& array();
  Dict& dict();

  // Dictionary shorthand: reading a missing key gives null; writing inserts.
  const Value& operator[](std::string_view key) const { return as_dict()[key]; }
  Value& operator[](std::string_view key) { return dict()[key]; }
  const Value& operator[](std::size_t index) const;
  // Elements read the same way on a non-const value (write through array()).
  const Value& operator[](std::size_t index) { return std::as_const(*this)[index]; }

  std::size_t size() const;  // elements of an array or dict, else 0

  // Deep copy is the ordinary copy: no part of a Value is shared.
  Value copy() const { return *this; }

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Dict> _data;
};

// Dict's container members need Value complete (its entries hold Values), so
// they are defined here rather than in the class body.
inline void Dict::clear() { _entries.clear(); }
inline void Dict::reserve(std::size_t n) { _entries.reserve(n); }
inline std::size_t Dict::size() const { return _entries.size(); }
inline bool Dict::empty() const { return _entries.empty(); }
inline Dict::iterator Dict::begin() { return _entries.begin(); }
inline Dict::iterator Dict::end() { return _entries.end(); }
inline Dict::const_iterator Dict::begin() const { return _entries.begin(); }
inline Dict::const_iterator Dict::end() const { return _entries.end(); }

const Value& null_value();

// ---- Decoding budget ---------------------------------------------------------
//
// Every decoder takes a byte budget: input longer than it is refused before a
// byte is read. Containers grow only as their elements are actually read, so
// what a decoded value holds stays within a fixed multiple of the input the
// budget lets in. Network readers pass their packet limits; the default suits
// files and web service bodies.
inline constexpr std::size_t DEFAULT_DECODE_BYTE_BUDGET = std::size_t{64} << 20;

// ---- JSON text -------------------------------------------------------------

// Compact JSON text: no spaces, keys in insertion order. Doubles print with the
// shortest form that reads back to the same double and always carry a decimal
// point or exponent, so an int and a double never look alike. NaN and
// infinities (which JSON cannot carry) print as null.
std::string to_json(const Value& value);
// The same text, written through `scratch`, a buffer the caller keeps between
// calls (its size is the room it offers, and it only grows): text written many
// times a second then never grows a string on the way to its final size.
std::string to_json(const Value& value, std::string& scratch);
void append_json(std::string& out, const Value& value);
// Indented form for files people read.
std::string to_json_pretty(const Value& value, int indent = 2);
// UTF-8 byte length of the compact JSON text, measured without building it.
std::size_t json_byte_length(const Value& value);
// The text to_json writes for a double.
std::string json_number_text(double d);
// The same text written at `out` (room for 32 characters); returns the end.
// `d` must be finite. For writers that build JSON without Values.
char* write_json_double_text(char* out, double d);

struct JsonParseResult {
  bool ok = false;
  Value value;
  std::string error;  // a human-readable reason when !ok
};
// Parses JSON text strictly (RFC 8259; a leading UTF-8 byte-order mark is
// skipped); never throws. Integers that fit int64 stay ints, every other
// number becomes a double (one too small to hold reads as 0.0, one too big is
// refused). Strings must be valid UTF-8, nesting deeper than 256 is refused,
// and a repeated key keeps its first place and takes the last value. Text
// longer than `byte_budget` is refused unread.
JsonParseResult parse_json(std::string_view text,
                           std::size_t byte_budget = DEFAULT_DECODE_BYTE_BUDGET);

// ---- Binary encoding (MessagePack) -----------------------------------------
//
// MessagePack: maps keep their order, ints use the smallest form that holds
// them (so int64 extremes survive), doubles are always float64, strings are
// UTF-8 str, arrays and maps as usual. Strings are written as valid UTF-8
// whatever they hold, with the JSON writer's rule (each invalid byte becomes
// U+FFFD), so whatever is written reads back. Bin and ext payloads are refused
// on decode because no record uses them.

std::string to_msgpack(const Value& value);
void append_msgpack(std::string& out, const Value& value);

struct BinaryDecodeResult {
  bool ok = false;
  Value value;
  std::string error;
};
// Decodes exactly one value that must fill the whole input. Untrusted input is
// safe: every length is bounds-checked, no claimed count reserves memory ahead
// of the elements that fill it, nesting is capped, nothing throws. Input
// longer than `byte_budget` is refused unread.
BinaryDecodeResult from_msgpack(std::string_view bytes,
                                std::size_t byte_budget = DEFAULT_DECODE_BYTE_BUDGET);

}  // namespace fernhop
