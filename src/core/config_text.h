// The sectioned key-value text notation of the progress file (and of every
// ".cfg" file the cloud save carries).
//
//   ; a comment line (";" or "#")
//   [section]
//   key=value
//
// Values are typed: integers in decimal ("-12"), reals with a decimal point or
// an exponent ("0.35", "1.0e+20", "inf", "-inf", "nan"), "true" / "false",
// "null", double-quoted text with backslash escapes, arrays in square brackets
// with items separated by commas, and dictionaries in braces with quoted keys
// ({"key": value, ...}). Arrays and dictionaries may span several lines, and a
// trailing comma is allowed, so files laid out by hand or by older versions
// read the same. Keys before the first section belong to the section "".
//
// The writer always produces the same compact layout and reads back exactly:
// keys and section names that the bare form cannot carry are written quoted.
// The reader never crashes on hostile input: nesting is capped, every error
// stops the read and names the line it was found on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace fernhop {

// Deeper nesting than this is refused: no file we write comes near it, and a
// hostile file must not run the reader out of stack.
inline constexpr int CONFIG_TEXT_MAX_DEPTH = 64;

struct ConfigTextParseResult;

class ConfigText {
 public:
  // Sections in the order they were first seen; each maps key -> value.
  const Dict& sections() const { return _sections; }
  std::vector<std::string> section_names() const;

  bool has_section(std::string_view section) const;
  bool has_key(std::string_view section, std::string_view key) const;
  // The section's entries, or an empty dictionary.
  const Dict& section(std::string_view section) const;
  // The stored value, or null when the section or key is missing.
  const Value& get(std::string_view section, std::string_view key) const;
  // Replaces in place (order kept) or appends; creates the section.
  void set(std::string_view section, std::string_view key, Value value);
  // Opens an empty section (at the end) when it is missing.
  void add_section(std::string_view section);
  bool erase_section(std::string_view section);
  void clear() { _sections.clear(); }

  // The whole file text.
  std::string to_text() const;

  bool operator==(const ConfigText& other) const { return _sections == other._sections; }

 private:
  // The reader fills the sections directly (it indexes big ones as it goes).
  friend ConfigTextParseResult parse_config_text(std::string_view text, std::size_t byte_budget);

  Dict _sections;
};

struct ConfigTextParseResult {
  bool ok = false;
  ConfigText config;  // empty when !ok
  int line = 0;       // 1-based line of the error; 0 when ok
  std::string error;  // a human-readable reason when !ok
};

// Parses a whole file text; never throws. Text longer than `byte_budget` is
// refused unread (reported on line 1).
ConfigTextParseResult parse_config_text(std::string_view text,
                                        std::size_t byte_budget = DEFAULT_DECODE_BYTE_BUDGET);

// One value in the notation, as written after "key=".
std::string config_value_text(const Value& value);
void append_config_value_text(std::string& out, const Value& value);

struct ConfigValueParseResult {
  bool ok = false;
  Value value;
  std::string error;
};
// Parses exactly one value (surrounding white space allowed); text longer than
// `byte_budget` is refused unread.
ConfigValueParseResult parse_config_value(std::string_view text,
                                          std::size_t byte_budget = DEFAULT_DECODE_BYTE_BUDGET);

}  // namespace fernhop
