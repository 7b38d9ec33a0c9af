/*
 * Keeps settings as an ordered dictionary of sections, each a dictionary of entries, and turns
 * them into text and back. The writing half is a set of append functions that add to one output
 * string and choose quotes and number forms the reader understands. The reading half is Reader, a
 * recursive descent parser that moves one cursor through the text and stops at the first error.
 * The two parse functions at the end check the size budget, run a Reader, and hand over the parsed
 * content only when the whole input was accepted. A change to the syntax has to be made in both
 * halves.
 */
#include "core/config_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "core/key_index.h"
#include "core/text.h"

namespace fernhop {

// ---- The document ------------------------------------------------------------

std::vector<std::string> ConfigText::section_names() const {
  std::vector<std::string> out;
  out.reserve(_sections.size());
  // The list includes the name "" when the document holds keys that stand before its first header.
  for (const auto& [name, _] : _sections) out.push_back(name);
  return out;
}

bool ConfigText::has_section(std::string_view section) const { return _sections.has(section); }

// Tells a missing key from one that holds null, which get() cannot do because it returns null for
// both.
bool ConfigText::has_key(std::string_view section, std::string_view key) const {
  const Value* s = _sections.find(section);
  return s && s->as_dict().has(key);
}

const Dict& ConfigText::section(std::string_view section) const {
  return _sections.get_dict(section);
}

// The reference points at the stored value or at the shared null, so it should not be kept across
// a change to the document.
const Value& ConfigText::get(std::string_view section, std::string_view key) const {
  const Value* s = _sections.find(section);
  if (!s) return null_value();
  const Value* v = s->as_dict().find(key);
  return v ? *v : null_value();
}

void ConfigText::set(std::string_view section, std::string_view key, Value value) {
  _sections[section].dict().set(key, std::move(value));
}

void ConfigText::add_section(std::string_view section) {
  Value& s = _sections[section];
  // A section that is already there keeps its entries; adding it again does not empty it.
  if (!s.is_dict()) s = Value(Dict());
}

bool ConfigText::erase_section(std::string_view section) { return _sections.erase(section); }

// ---- Writing -------------------------------------------------------------------

namespace {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Where char is signed, UTF-8 bytes are negative and would pass the test for control
    // characters below; the unsigned value avoids that.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          // Control bytes and DEL become four-digit escapes. Byte 0x1b, for example, has the high
          // half 1 and the low half b and is written as 001b after the backslash and u.
          out += "\\u00";
          out.push_back(HEX_DIGITS[u >> 4]);
          out.push_back(HEX_DIGITS[u & 0xf]);
        } else {
          // Other bytes (UTF-8 included) go through untouched so that the text
          // reads back byte for byte.
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_real(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  // Without a precision argument, to_chars writes the shortest text that reads back as the same
  // double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), d);
  std::string text(buf, ec == std::errc() ? end : buf);
  // A real must never look like an integer, or it would read back as one.
  if (text.find_first_of(".eEn") == std::string::npos) {
    // 3.0 comes out of to_chars as "3" and is written as "3.0". Negative zero becomes "-0.0" and
    // so keeps its sign, which an integer could not.
    text += ".0";
  } else if (text.find('.') == std::string::npos) {
    // "1e+20" becomes "1.0e+20". parse_number() takes an exponent alone as the mark of a real too,
    // so this changes the look and not the type.
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string::npos) text.insert(e, ".0");
  }
  out += text;
}

// Bare keys: printable ASCII without the characters the line syntax gives a
// meaning to. Anything else is written quoted.
bool bare_key(std::string_view key) {
  if (key.empty()) return false;
  const char first = key.front();
  // These characters matter only in first place, where parse_document() would see a header, a
  // comment or a quoted key. Further in, parse_key() reads on to the '=', so a;b can stay bare.
  if (first == '[' || first == ';' || first == '#' || first == '"') return false;
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '=') return false;
  }
  return true;
}

bool bare_section(std::string_view name) {
  if (name.empty()) return false;
  // The reader trims a bare name, so spaces at its ends would be lost, and a leading quote would
  // start a quoted name. Spaces inside survive, so a name such as "night course" is written bare.
  if (name.front() == ' ' || name.back() == ' ' || name.front() == '"') return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == ']') return false;
  }
  return true;
}

void append_key(std::string& out, std::string_view key) {
  if (bare_key(key))
    out += key;
  else
    append_quoted(out, key);
}

// Writes one line per entry. Line breaks inside texts are escaped by append_quoted(), so a value
// never spills onto a second line.
void append_section_entries(std::string& out, const Dict& entries) {
  for (const auto& [key, value] : entries) {
    append_key(out, key);
    out.push_back('=');
    append_config_value_text(out, value);
    out.push_back('\n');
  }
}

}  // namespace

// Calls itself for the items of arrays and dictionaries and appends to the same string throughout,
// so no temporary text is built per level.
void append_config_value_text(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: out += "null"; break;
    case Value::Type::Bool: out += value.as_bool() ? "true" : "false"; break;
    case Value::Type::Int: out += std::to_string(value.as_int()); break;
    case Value::Type::Double: append_real(out, value.as_double()); break;
    case Value::Type::String: append_quoted(out, value.string_ref()); break;
    case Value::Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_config_value_text(out, item);
      }
      out.push_back(']');
      break;
    }
    case Value::Type::Dict: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.as_dict()) {
        if (!first) out += ", ";
        first = false;
        // Quoted even where a bare key would do, because parse_dict() accepts no other form.
        append_quoted(out, key);
        out += ": ";
        append_config_value_text(out, item);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string config_value_text(const Value& value) {
  std::string out;
  append_config_value_text(out, value);
  return out;
}

std::string ConfigText::to_text() const {
  std::string out;
  bool any = false;
  // Keys outside every section can only be read back from before the first
  // header, so they always go first.
  if (const Value* loose = _sections.find(""); loose && !loose->as_dict().empty()) {
    append_section_entries(out, loose->as_dict());
    any = true;
  }
  for (const auto& [name, entries] : _sections) {
    // Already written above. Other sections get their header even when they have no entries, and
    // open() in the reader brings such an empty section back.
    if (name.empty()) continue;
    if (any) out.push_back('\n');
    any = true;
    out.push_back('[');
    if (bare_section(name))
      out += name;
    else
      append_quoted(out, name);
    out += "]\n\n";
    append_section_entries(out, entries.as_dict());
  }
  return out;
}

// ---- Reading -------------------------------------------------------------------

namespace {

// One Reader serves one parse. Its methods share the cursor _pos and the line counter, expect the
// cursor on the first character of what they read, and leave it just behind. They return false on
// failure, which callers pass straight up. The text is viewed, not copied, so it must outlive the
// Reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : _s(text) {}

  bool failed() const { return !_error.empty(); }
  const std::string& error() const { return _error; }
  int error_line() const { return _error_line; }

  // Fills `sections` (name -> dictionary of entries) in first-seen order.
  bool parse_document(Dict& sections) {
    // substr() clamps the length, so a text shorter than three bytes simply does not match.
    if (_s.substr(0, 3) == "\xEF\xBB\xBF") _pos = 3;  // a byte-order mark from an editor
    KeyIndex section_index;
    std::vector<KeyIndex> key_indexes;  // one per section, by its position
    std::string section;
    // The current section's position; the keys before the first header open
    // the section "" only once there is one.
    std::size_t current = 0;
    bool opened = false;
    // Makes the section named last the current one. If that name was seen before, its position is
    // found again and its entries are kept, so the keys under a repeated header join the earlier
    // ones.
    auto open = [&] {
      current = section_index.position(sections, section);
      Value& entries = (sections.begin() + static_cast<std::ptrdiff_t>(current))->second;
      if (!entries.is_dict()) entries = Value(Dict());
      // Grows together with the sections, so that position n in one belongs to position n in the
      // other.
      if (key_indexes.size() <= current) key_indexes.resize(current + 1);
      opened = true;
    };
    while (_pos < _s.size()) {
      skip_inline_space();
      if (_pos >= _s.size()) break;
      const char c = _s[_pos];
      if (c == '\n') {
        ++_pos;
        ++_line;
        continue;
      }
      if (c == ';' || c == '#') {
        skip_to_line_end();
        continue;
      }
      if (c == '[') {
        if (!parse_section_header(section)) return false;
        // A header on its own opens the section, even with no keys in it.
        open();
        continue;
      }
      std::string key;
      if (!parse_key(key)) return false;
      Value value;
      // An array, a dictionary or a quoted text may run over several lines, and the line counter
      // advances inside this call.
      if (!parse_value(value, 0)) return false;
      if (!finish_line()) return false;
      if (!opened) open();
      // Looked up by position for each entry, as a reference kept from open() could go stale when
      // sections are added.
      Dict& entries = (sections.begin() + static_cast<std::ptrdiff_t>(current))->second.dict();
      key_indexes[current].set(entries, key, std::move(value));
    }
    return true;
  }

  // The whole text has to be one value, with spaces and line breaks allowed around it: "3" is
  // accepted and "3 4" fails.
  bool parse_single(Value& out) {
    skip_any_space();
    if (!parse_value(out, 0)) return false;
    skip_any_space();
    if (_pos < _s.size()) return fail("unexpected text after the value");
    return true;
  }

 private:
  bool fail(std::string message) {
    // The first error wins, with the line it occurred on. The return value is always false, so
    // that callers can write return fail(...).
    if (_error.empty()) {
      _error = std::move(message);
      _error_line = _line;
    }
    return false;
  }

  bool at_end() const { return _pos >= _s.size(); }

  void skip_inline_space() {
    while (_pos < _s.size() && (_s[_pos] == ' ' || _s[_pos] == '\t' || _s[_pos] == '\r')) ++_pos;
  }
  // Used between the parts of arrays and dictionaries, where line breaks are allowed and must be
  // counted. Comments are not skipped here, so a '#' or ';' between two items is an error.
  void skip_any_space() {
    while (_pos < _s.size()) {
      const char c = _s[_pos];
      if (c == '\n') {
        ++_line;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++_pos;
    }
  }
  void skip_to_line_end() {
    while (_pos < _s.size() && _s[_pos] != '\n') ++_pos;
  }

  // After a complete entry or header: spaces, an optional comment, then the
  // end of the line.
  bool finish_line() {
    // A carriage return counts as inline space, so lines ending in CR LF pass here like those
    // ending in LF.
    skip_inline_space();
    if (at_end()) return true;
    if (_s[_pos] == ';' || _s[_pos] == '#') {
      skip_to_line_end();
      return true;
    }
    // The line break is left unread; parse_document() consumes it and counts the line there.
    if (_s[_pos] == '\n') return true;
    return fail("unexpected text after the value");
  }

  bool parse_section_header(std::string& section) {
    ++_pos;  // '['
    skip_inline_space();
    if (!at_end() && _s[_pos] == '"') {
      std::string name;
      // A quoted name is taken as it stands, spaces at its ends included, and may contain ']'. The
      // bare form below ends at the first ']' and is trimmed.
      if (!parse_string(name)) return false;
      skip_inline_space();
      if (at_end() || _s[_pos] != ']') return fail("expected ']' after the section name");
      ++_pos;
      // The section "" holds the keys before the first header; no header names it.
      if (name.empty()) return fail("empty section name");
      section = std::move(name);
    } else {
      const std::size_t start = _pos;
      while (_pos < _s.size() && _s[_pos] != ']' && _s[_pos] != '\n') ++_pos;
      if (at_end() || _s[_pos] != ']') return fail("section header without ']'");
      std::string name = trim(_s.substr(start, _pos - start));
      ++_pos;
      if (name.empty()) return fail("empty section name");
      section = std::move(name);
    }
    return finish_line();
  }

  // A bare key runs to the first '=' and loses the spaces at its ends but not those inside. A
  // quoted key may contain '=' or be empty, which is why bare_key() sends an empty key to the
  // quoted form.
  bool parse_key(std::string& key) {
    if (_s[_pos] == '"') {
      if (!parse_string(key)) return false;
      skip_inline_space();
      if (at_end() || _s[_pos] != '=') return fail("expected '=' after the key");
    } else {
      const std::size_t start = _pos;
      while (_pos < _s.size() && _s[_pos] != '=' && _s[_pos] != '\n') ++_pos;
      if (at_end() || _s[_pos] != '=') return fail("expected '=' after the key");
      key = trim(_s.substr(start, _pos - start));
      if (key.empty()) return fail("empty key");
    }
    ++_pos;  // '='
    skip_inline_space();
    // The value has to begin on the key's own line, and a ';' or '#' here already starts a
    // comment. An explicit empty text is written as two quotes.
    if (at_end() || _s[_pos] == '\n' || _s[_pos] == ';' || _s[_pos] == '#')
      return fail("missing value for key \"" + utf8_sanitize(utf8_truncate(key, 40)) + "\"");
    return true;
  }

  bool parse_value(Value& out, int depth) {
    // The outermost value has depth 0 and each enclosing array or dictionary adds one. The limit
    // bounds the recursion, so that a long run of opening brackets cannot use up the stack.
    if (depth > CONFIG_TEXT_MAX_DEPTH) return fail("values nested too deeply");
    if (at_end()) return fail("missing value");
    const char c = _s[_pos];
    if (c == '"') {
      std::string text;
      if (!parse_string(text)) return false;
      out = Value(std::move(text));
      return true;
    }
    if (c == '[') return parse_array(out, depth);
    if (c == '{') return parse_dict(out, depth);
    if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) return parse_number(out);
    if (is_word_char(c)) {
      // Takes the longest run of word characters before comparing, so "trueish" is an unknown
      // value and not true followed by leftovers. Case matters: "True" is refused.
      const std::string_view word = take_word();
      if (word == "true") {
        out = Value(true);
      } else if (word == "false") {
        out = Value(false);
      } else if (word == "null") {
        out = Value();
      } else if (word == "inf") {
        out = Value(std::numeric_limits<double>::infinity());
      } else if (word == "nan") {
        out = Value(std::numeric_limits<double>::quiet_NaN());
      } else {
        return fail("unknown value \"" + utf8_sanitize(utf8_truncate(word, 40)) + "\"");
      }
      return true;
    }
    return fail("unexpected character in a value");
  }

  static bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  std::string_view take_word() {
    const std::size_t start = _pos;
    while (_pos < _s.size() && is_word_char(_s[_pos])) ++_pos;
    return _s.substr(start, _pos - start);
  }

  // Scans the number by hand to decide between integer and real, then leaves the conversion to a
  // library call. A point or an exponent makes it a real, so "3" is an integer while "3.0" and
  // "3e0" are reals.
  bool parse_number(Value& out) {
    bool negative = false;
    if (_s[_pos] == '-' || _s[_pos] == '+') {
      negative = _s[_pos] == '-';
      ++_pos;
      // Signed infinity is handled here because its first character leads to this method; a plain
      // "inf" is read as a word by parse_value().
      if (!at_end() && _s[_pos] == 'i') {
        if (take_word() != "inf") return fail("malformed number");
        out = Value(negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity());
        return true;
      }
    }
    const std::size_t digits_start = _pos;
    std::size_t int_digits = 0, frac_digits = 0;
    while (!at_end() && _s[_pos] >= '0' && _s[_pos] <= '9') ++_pos, ++int_digits;
    bool real = false;
    if (!at_end() && _s[_pos] == '.') {
      real = true;
      ++_pos;
      while (!at_end() && _s[_pos] >= '0' && _s[_pos] <= '9') ++_pos, ++frac_digits;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" go on, while "-" and
    // "." fail.
    if (int_digits + frac_digits == 0) return fail("malformed number");
    if (!at_end() && (_s[_pos] == 'e' || _s[_pos] == 'E')) {
      real = true;
      ++_pos;
      if (!at_end() && (_s[_pos] == '-' || _s[_pos] == '+')) ++_pos;
      std::size_t exp_digits = 0;
      while (!at_end() && _s[_pos] >= '0' && _s[_pos] <= '9') ++_pos, ++exp_digits;
      if (exp_digits == 0) return fail("malformed number");
    }
    // Refuses "12abc" and "1.2.3" as a whole instead of reading the front part as a number.
    if (!at_end() && (is_word_char(_s[_pos]) || _s[_pos] == '.')) return fail("malformed number");
    const std::string_view body = _s.substr(digits_start, _pos - digits_start);
    if (!real) {
      // Parse with the sign so that the most negative integer fits.
      std::string text = negative ? "-" : "";
      text += body;
      std::int64_t i = 0;
      // An integer that does not fit 64 bits is an error and is not turned into a real, which
      // could lose digits unnoticed.
      if (!parse_int64(text, i)) return fail("integer out of range");
      out = Value(i);
      return true;
    }
    // A plus sign is dropped, because from_chars does not accept one.
    std::string text = negative ? "-" : "";
    if (body.front() == '.') text += '0';  // ".5"
    text += body;
    double d = 0.0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, d);
    // from_chars reports overflow and underflow with the same code and leaves d unchanged, so the
    // digits themselves have to show which it was.
    if (ec == std::errc::result_out_of_range) {
      // Beyond the double range: the nearest the type holds.
      d = tiny_magnitude(body) ? 0.0 : std::numeric_limits<double>::infinity();
      if (negative) d = -d;
    } else if (ec != std::errc() || end != last) {
      return fail("malformed number");
    }
    out = Value(d);
    return true;
  }

  // Whether a real that left the double range is tiny rather than huge: the
  // power of ten of its leading digit, exponent included, is below zero.
  // "0.000...1" has no exponent and "1000...0e-5" a negative one, so neither
  // the exponent's sign nor its presence decides it alone.
  static bool tiny_magnitude(std::string_view body) {
    const std::size_t e = body.find_first_of("eE");
    const std::string_view mantissa = body.substr(0, e);
    // Without a point, find() returns npos and the minimum places the point behind the last digit.
    const std::size_t dot = std::min(mantissa.find('.'), mantissa.size());
    std::int64_t lead = 0;
    bool found = false;
    for (std::size_t i = 0; i < mantissa.size() && !found; ++i) {
      if (mantissa[i] == '.' || mantissa[i] == '0') continue;
      found = true;
      // The power of ten of the first digit that is not zero. In "1000" the point counts as
      // position 4 and the digit is at 0, giving 3; in "0.001" the point is at 1 and the digit at
      // 4, giving -3.
      lead = i < dot ? static_cast<std::int64_t>(dot - i - 1) : -static_cast<std::int64_t>(i - dot);
    }
    if (!found) return true;
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view digits = body.substr(e + 1);
      const bool negative = !digits.empty() && digits.front() == '-';
      if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
      // Far past any double either way; the cap only keeps the sum in range.
      constexpr std::int64_t EXPONENT_CAP = 1000000000;
      // The cap is applied after every digit, so the product stays near ten times the cap at most
      // and cannot overflow 64 bits, however many digits follow.
      for (char c : digits) exponent = std::min(EXPONENT_CAP, exponent * 10 + (c - '0'));
      if (negative) exponent = -exponent;
    }
    // "1000e-400" gives 3 - 400 = -397 and becomes zero; "0.001e400" gives -3 + 400 = 397 and
    // becomes infinity.
    return lead + exponent < 0;
  }

  bool read_hex4(unsigned& out) {
    // _pos never passes the end of the text, so the subtraction cannot wrap around. The cursor
    // moves only after four valid digits were read.
    if (_s.size() - _pos < 4) return fail("incomplete \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_digit_value(_s[_pos + static_cast<std::size_t>(i)]);
      if (h < 0) return fail("malformed \\u escape");
      v = v * 16 + static_cast<unsigned>(h);
    }
    _pos += 4;
    out = v;
    return true;
  }

  bool parse_string(std::string& out) {
    // Remembered because a missing closing quote is noticed only at the end of the text. Putting
    // the line back makes the error point to where the text was opened.
    const int start_line = _line;
    ++_pos;  // opening quote
    while (true) {
      if (at_end()) {
        _line = start_line;
        return fail("unterminated text");
      }
      const char c = _s[_pos++];
      if (c == '"') return true;
      // A raw line break is allowed inside quotes and becomes part of the text, so it has to be
      // counted here.
      if (c == '\n') ++_line;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) {
        _line = start_line;
        return fail("unterminated text");
      }
      const char e = _s[_pos++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case '\'': out.push_back('\''); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          unsigned cp = 0;
          if (!read_hex4(cp)) return false;
          // A low surrogate is valid only as the second half of a pair, which the branch below
          // consumes, so one met here stands alone.
          if (cp >= 0xdc00 && cp <= 0xdfff) return fail("unpaired surrogate in \\u escape");
          if (cp >= 0xd800 && cp <= 0xdbff) {
            unsigned low = 0;
            if (_s.size() - _pos < 2 || _s[_pos] != '\\' || _s[_pos + 1] != 'u')
              return fail("unpaired surrogate in \\u escape");
            _pos += 2;
            if (!read_hex4(low)) return false;
            if (low < 0xdc00 || low > 0xdfff) return fail("unpaired surrogate in \\u escape");
            // Each half carries ten bits: d83c and dfc1 give 0x10000 + (0x3c << 10) + 0x3c1 =
            // 0x1f3c1. append_utf8() thus receives one code point, not two surrogates.
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return fail("unknown escape in text");
      }
    }
  }

  bool parse_array(Value& out, int depth) {
    ++_pos;  // '['
    Array items;
    skip_any_space();
    // Handles the empty array before the loop, which expects an item first. "[1,]" therefore holds
    // one item, while "[,]" fails in parse_value() at the comma.
    if (!at_end() && _s[_pos] == ']') {
      ++_pos;
      out = Value(std::move(items));
      return true;
    }
    while (true) {
      Value item;
      if (!parse_value(item, depth + 1)) return false;
      items.push_back(std::move(item));
      skip_any_space();
      if (at_end()) return fail("array without ']'");
      if (_s[_pos] == ',') {
        ++_pos;
        skip_any_space();
        if (!at_end() && _s[_pos] == ']') {  // trailing comma
          ++_pos;
          break;
        }
        continue;
      }
      if (_s[_pos] == ']') {
        ++_pos;
        break;
      }
      return fail("expected ',' or ']' in an array");
    }
    out = Value(std::move(items));
    return true;
  }

  bool parse_dict(Value& out, int depth) {
    ++_pos;  // '{'
    Dict entries;
    KeyIndex index;
    skip_any_space();
    if (!at_end() && _s[_pos] == '}') {
      ++_pos;
      out = Value(std::move(entries));
      return true;
    }
    while (true) {
      // Also reached after a comma that ends the text, where reading the next character would go
      // past the end.
      if (at_end()) return fail("dictionary without '}'");
      if (_s[_pos] != '"') return fail("dictionary keys must be quoted text");
      std::string key;
      if (!parse_string(key)) return false;
      skip_any_space();
      if (at_end() || _s[_pos] != ':') return fail("expected ':' after a dictionary key");
      ++_pos;
      skip_any_space();
      Value item;
      // Passing depth + 1 here and in parse_array() makes both kinds of nesting count towards the
      // same limit.
      if (!parse_value(item, depth + 1)) return false;
      index.set(entries, key, std::move(item));
      skip_any_space();
      if (at_end()) return fail("dictionary without '}'");
      if (_s[_pos] == ',') {
        ++_pos;
        skip_any_space();
        if (!at_end() && _s[_pos] == '}') {
          ++_pos;
          break;
        }
        continue;
      }
      if (_s[_pos] == '}') {
        ++_pos;
        break;
      }
      return fail("expected ',' or '}' in a dictionary");
    }
    out = Value(std::move(entries));
    return true;
  }

  std::string_view _s;
  std::size_t _pos = 0;
  // Counts from 1 and has to be raised wherever a line break is consumed, or later errors name the
  // wrong line.
  int _line = 1;
  std::string _error;
  int _error_line = 0;
};

}  // namespace

namespace {

std::string over_budget_error(std::size_t size, std::size_t budget) {
  return "input of " + std::to_string(size) + " bytes is over the budget of " +
         std::to_string(budget) + " bytes";
}

}  // namespace

ConfigTextParseResult parse_config_text(std::string_view text, std::size_t byte_budget) {
  ConfigTextParseResult result;
  if (text.size() > byte_budget) {
    result.line = 1;
    result.error = over_budget_error(text.size(), byte_budget);
    return result;
  }
  Reader reader(text);
  // Filled apart from the result, so a failure halfway through does not hand the sections read so
  // far to the caller.
  ConfigText doc;
  if (!reader.parse_document(doc._sections)) {
    result.line = reader.error_line();
    result.error = reader.error();
    return result;
  }
  result.ok = true;
  result.config = std::move(doc);
  return result;
}

// Reads a single value without sections or keys, under the same budget rule as
// parse_config_text(). A failure is reported by its message alone, without a line.
ConfigValueParseResult parse_config_value(std::string_view text, std::size_t byte_budget) {
  ConfigValueParseResult result;
  if (text.size() > byte_budget) {
    result.error = over_budget_error(text.size(), byte_budget);
    return result;
  }
  Reader reader(text);
  Value value;
  if (!reader.parse_single(value)) {
    result.error = reader.error();
    return result;
  }
  result.ok = true;
  result.value = std::move(value);
  return result;
}

}  // namespace fernhop
