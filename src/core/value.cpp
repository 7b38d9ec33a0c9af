#include "core/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace fernhop {

namespace {

const Value kNull;
const Dict kEmptyDict;
const Array kEmptyArray;
const std::string kEmptyString;

}  // namespace

const Value& null_value() { return kNull; }

// ---- Dict ------------------------------------------------------------------

Dict::Dict(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  for (const auto& e : entries) set(e.first, e.second);
}

Value& Dict::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  entries_.emplace_back(std::string(key), Value());
  return entries_.back().second;
}

const Value& Dict::operator[](std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : kNull;
}

const Value* Dict::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

Value* Dict::find(std::string_view key) {
  for (auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

void Dict::set(std::string_view key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return;
  }
  entries_.emplace_back(std::string(key), std::move(value));
}

bool Dict::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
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
  return v ? v->as_dict() : kEmptyDict;
}

const std::vector<Value>& Dict::get_array(std::string_view key) const {
  const Value* v = find(key);
  return v ? v->as_array() : kEmptyArray;
}

bool Dict::operator==(const Dict& other) const { return entries_ == other.entries_; }

// ---- Value -----------------------------------------------------------------

bool Value::as_bool(bool fallback) const {
  if (auto* b = std::get_if<bool>(&data_)) return *b;
  return fallback;
}

std::int64_t Value::as_int(std::int64_t fallback) const {
  if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (auto* d = std::get_if<double>(&data_)) {
    // 2^63 is exactly representable; anything at or past it does not fit.
    if (std::isfinite(*d) && *d > -9223372036854775808.0 && *d < 9223372036854775808.0)
      return static_cast<std::int64_t>(*d);
    return fallback;
  }
  return fallback;
}

double Value::as_double(double fallback) const {
  if (auto* d = std::get_if<double>(&data_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  return fallback;
}

std::string Value::as_string(std::string_view fallback) const {
  if (auto* s = std::get_if<std::string>(&data_)) return *s;
  return std::string(fallback);
}

const std::string& Value::string_ref() const {
  if (auto* s = std::get_if<std::string>(&data_)) return *s;
  return kEmptyString;
}

const Array& Value::as_array() const {
  if (auto* a = std::get_if<Array>(&data_)) return *a;
  return kEmptyArray;
}

const Dict& Value::as_dict() const {
  if (auto* d = std::get_if<Dict>(&data_)) return *d;
  return kEmptyDict;
}

Array& Value::array() {
  if (!is_array()) data_ = Array{};
  return std::get<Array>(data_);
}

Dict& Value::dict() {
  if (!is_dict()) data_ = Dict{};
  return std::get<Dict>(data_);
}

const Value& Value::operator[](std::size_t index) const {
  const Array& a = as_array();
  return index < a.size() ? a[index] : kNull;
}

std::size_t Value::size() const {
  if (auto* a = std::get_if<Array>(&data_)) return a->size();
  if (auto* d = std::get_if<Dict>(&data_)) return d->size();
  return 0;
}

bool Value::operator==(const Value& other) const { return data_ == other.data_; }

// ---- JSON writing ----------------------------------------------------------

namespace {

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof(buf), d);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out.append(text);
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void append_int(std::string& out, std::int64_t i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), i);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void append_json_impl(std::string& out, const Value& v, int indent, int depth) {
  auto newline = [&](int d) {
    if (indent <= 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case Value::Type::Null: out += "null"; break;
    case Value::Type::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Value::Type::Int: append_int(out, v.as_int()); break;
    case Value::Type::Double: append_double(out, v.as_double()); break;
    case Value::Type::String: append_json_string(out, v.string_ref()); break;
    case Value::Type::Array: {
      const Array& a = v.as_array();
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        newline(depth + 1);
        append_json_impl(out, a[i], indent, depth + 1);
      }
      if (!a.empty()) newline(depth);
      out.push_back(']');
      break;
    }
    case Value::Type::Dict: {
      const Dict& d = v.as_dict();
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : d) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        append_json_string(out, key);
        out.push_back(':');
        if (indent > 0) out.push_back(' ');
        append_json_impl(out, item, indent, depth + 1);
      }
      if (!d.empty()) newline(depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

void append_json(std::string& out, const Value& value) { append_json_impl(out, value, 0, 0); }

std::string to_json(const Value& value) {
  std::string out;
  out.reserve(256);
  append_json(out, value);
  return out;
}

std::string to_json_pretty(const Value& value, int indent) {
  std::string out;
  append_json_impl(out, value, indent, 0);
  return out;
}

std::size_t json_byte_length(const Value& value) {
  // The text is already UTF-8 (strings are stored as UTF-8 and escapes are
  // ASCII), so its byte length is the size of the string.
  std::string out;
  out.reserve(1024);
  append_json(out, value);
  return out.size();
}

// ---- JSON parsing ----------------------------------------------------------

namespace {

Value from_nlohmann(const nlohmann::ordered_json& j) {
  using nlohmann::ordered_json;
  switch (j.type()) {
    case ordered_json::value_t::null: return Value();
    case ordered_json::value_t::boolean: return Value(j.get<bool>());
    case ordered_json::value_t::number_integer: return Value(j.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(static_cast<std::int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case ordered_json::value_t::number_float: return Value(j.get<double>());
    case ordered_json::value_t::string: return Value(j.get<std::string>());
    case ordered_json::value_t::array: {
      Array a;
      a.reserve(j.size());
      for (const auto& item : j) a.push_back(from_nlohmann(item));
      return Value(std::move(a));
    }
    case ordered_json::value_t::object: {
      Dict d;
      d.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) d.set(it.key(), from_nlohmann(it.value()));
      return Value(std::move(d));
    }
    default: return Value();
  }
}

}  // namespace

JsonParseResult parse_json(std::string_view text) {
  JsonParseResult result;
  try {
    // Depth is bounded by nlohmann's recursive parser; cap input nesting first
    // so hostile text cannot exhaust the stack.
    int depth = 0, max_depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
      if (in_string) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      else if (c == '[' || c == '{') max_depth = std::max(max_depth, ++depth);
      else if (c == ']' || c == '}') --depth;
    }
    if (max_depth > 256) {
      result.error = "JSON nesting is too deep";
      return result;
    }
    auto j = nlohmann::ordered_json::parse(text.begin(), text.end());
    result.value = from_nlohmann(j);
    result.ok = true;
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

// ---- MessagePack -------------------------------------------------------------

namespace {

void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_length(std::string& out, std::size_t n, std::uint8_t fix_base, std::size_t fix_max,
                std::uint8_t op8, std::uint8_t op16, std::uint8_t op32) {
  if (n <= fix_max) {
    out.push_back(static_cast<char>(fix_base | n));
  } else if (op8 != 0 && n <= 0xff) {
    out.push_back(static_cast<char>(op8));
    put_be(out, n, 1);
  } else if (n <= 0xffff) {
    out.push_back(static_cast<char>(op16));
    put_be(out, n, 2);
  } else {
    out.push_back(static_cast<char>(op32));
    put_be(out, n, 4);
  }
}

void put_string(std::string& out, std::string_view s) {
  put_length(out, s.size(), 0xa0, 31, 0xd9, 0xda, 0xdb);
  out.append(s);
}

void put_int(std::string& out, std::int64_t i) {
  if (i >= 0) {
    auto u = static_cast<std::uint64_t>(i);
    if (u <= 0x7f) out.push_back(static_cast<char>(u));
    else if (u <= 0xff) { out.push_back(static_cast<char>(0xcc)); put_be(out, u, 1); }
    else if (u <= 0xffff) { out.push_back(static_cast<char>(0xcd)); put_be(out, u, 2); }
    else if (u <= 0xffffffffULL) { out.push_back(static_cast<char>(0xce)); put_be(out, u, 4); }
    else { out.push_back(static_cast<char>(0xcf)); put_be(out, u, 8); }
    return;
  }
  if (i >= -32) out.push_back(static_cast<char>(static_cast<std::int8_t>(i)));
  else if (i >= -128) { out.push_back(static_cast<char>(0xd0)); put_be(out, static_cast<std::uint8_t>(i), 1); }
  else if (i >= -32768) { out.push_back(static_cast<char>(0xd1)); put_be(out, static_cast<std::uint16_t>(i), 2); }
  else if (i >= -2147483648LL) { out.push_back(static_cast<char>(0xd2)); put_be(out, static_cast<std::uint32_t>(i), 4); }
  else { out.push_back(static_cast<char>(0xd3)); put_be(out, static_cast<std::uint64_t>(i), 8); }
}

class MsgpackReader {
 public:
  explicit MsgpackReader(std::string_view bytes) : data_(bytes) {}

  bool read(Value& out, int depth) {
    if (depth > 256) return fail("nesting is too deep");
    std::uint8_t op = 0;
    if (!byte(op)) return false;
    if (op <= 0x7f) { out = Value(static_cast<std::int64_t>(op)); return true; }
    if (op >= 0xe0) { out = Value(static_cast<std::int64_t>(static_cast<std::int8_t>(op))); return true; }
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
      case 0xcc: if (!be(n, 1)) return false; out = Value(static_cast<std::int64_t>(n)); return true;
      case 0xcd: if (!be(n, 2)) return false; out = Value(static_cast<std::int64_t>(n)); return true;
      case 0xce: if (!be(n, 4)) return false; out = Value(static_cast<std::int64_t>(n)); return true;
      case 0xcf:
        if (!be(n, 8)) return false;
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          out = Value(static_cast<double>(n));
        else
          out = Value(static_cast<std::int64_t>(n));
        return true;
      case 0xd0: if (!be(n, 1)) return false; out = Value(static_cast<std::int64_t>(static_cast<std::int8_t>(n))); return true;
      case 0xd1: if (!be(n, 2)) return false; out = Value(static_cast<std::int64_t>(static_cast<std::int16_t>(n))); return true;
      case 0xd2: if (!be(n, 4)) return false; out = Value(static_cast<std::int64_t>(static_cast<std::int32_t>(n))); return true;
      case 0xd3: if (!be(n, 8)) return false; out = Value(static_cast<std::int64_t>(n)); return true;
      case 0xd9: if (!be(n, 1)) return false; return read_str(out, n);
      case 0xda: if (!be(n, 2)) return false; return read_str(out, n);
      case 0xdb: if (!be(n, 4)) return false; return read_str(out, n);
      case 0xdc: if (!be(n, 2)) return false; return read_array(out, n, depth);
      case 0xdd: if (!be(n, 4)) return false; return read_array(out, n, depth);
      case 0xde: if (!be(n, 2)) return false; return read_map(out, n, depth);
      case 0xdf: if (!be(n, 4)) return false; return read_map(out, n, depth);
      default: return fail("unsupported type byte");
    }
  }

  bool at_end() const { return pos_ == data_.size(); }
  const std::string& error() const { return error_; }

 private:
  bool fail(const char* why) {
    if (error_.empty()) error_ = std::string(why) + " at byte " + std::to_string(pos_);
    return false;
  }
  bool byte(std::uint8_t& b) {
    if (pos_ >= data_.size()) return fail("unexpected end of data");
    b = static_cast<std::uint8_t>(data_[pos_++]);
    return true;
  }
  bool be(std::uint64_t& v, int bytes) {
    if (data_.size() - pos_ < static_cast<std::size_t>(bytes)) return fail("unexpected end of data");
    v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(data_[pos_++]);
    return true;
  }
  bool read_str(Value& out, std::uint64_t n) {
    if (data_.size() - pos_ < n) return fail("string runs past the end");
    out = Value(std::string(data_.substr(pos_, n)));
    pos_ += n;
    return true;
  }
  bool read_array(Value& out, std::uint64_t n, int depth) {
    // Every element takes at least one byte: refuse counts the input cannot hold
    // before reserving memory for them.
    if (n > data_.size() - pos_) return fail("array count runs past the end");
    Array a;
    a.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      Value item;
      if (!read(item, depth + 1)) return false;
      a.push_back(std::move(item));
    }
    out = Value(std::move(a));
    return true;
  }
  bool read_map(Value& out, std::uint64_t n, int depth) {
    if (n > (data_.size() - pos_) / 2) return fail("map count runs past the end");
    Dict d;
    d.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      Value key;
      if (!read(key, depth + 1)) return false;
      if (!key.is_string()) return fail("map key is not a string");
      Value item;
      if (!read(item, depth + 1)) return false;
      d.set(key.string_ref(), std::move(item));
    }
    out = Value(std::move(d));
    return true;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

void append_msgpack(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: out.push_back(static_cast<char>(0xc0)); break;
    case Value::Type::Bool: out.push_back(static_cast<char>(v.as_bool() ? 0xc3 : 0xc2)); break;
    case Value::Type::Int: put_int(out, v.as_int()); break;
    case Value::Type::Double: {
      double d = v.as_double();
      std::uint64_t bits;
      std::memcpy(&bits, &d, 8);
      out.push_back(static_cast<char>(0xcb));
      put_be(out, bits, 8);
      break;
    }
    case Value::Type::String: put_string(out, v.string_ref()); break;
    case Value::Type::Array: {
      const Array& a = v.as_array();
      put_length(out, a.size(), 0x90, 15, 0, 0xdc, 0xdd);
      for (const auto& item : a) append_msgpack(out, item);
      break;
    }
    case Value::Type::Dict: {
      const Dict& d = v.as_dict();
      put_length(out, d.size(), 0x80, 15, 0, 0xde, 0xdf);
      for (const auto& [key, item] : d) {
        put_string(out, key);
        append_msgpack(out, item);
      }
      break;
    }
  }
}

std::string to_msgpack(const Value& value) {
  std::string out;
  out.reserve(256);
  append_msgpack(out, value);
  return out;
}

BinaryDecodeResult from_msgpack(std::string_view bytes) {
  BinaryDecodeResult result;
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
