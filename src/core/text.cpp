/*
 * Cleans, compares, measures, encodes and parses byte strings through free functions that keep no
 * state between calls. Small ASCII character tests drive cleaning, trimming and case work, while
 * utf8_char_length decides what counts as a character for the functions that validate, count, cut
 * and repair text. Both Base64 variants share one encoder and one decoder, with padding checked
 * and removed before decoding. Decoders build their result aside and hand it over on success,
 * leaving the output empty otherwise; number parsers leave the output untouched on failure.
 */
#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fernhop {

namespace {

// Takes an unsigned char on purpose: as a signed char, bytes from 0x80 up would be negative, pass
// the first test, and UTF-8 characters would be trimmed away.
constexpr bool is_trim_byte(unsigned char c) { return c <= 0x20 || c == 0x7f; }
constexpr char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

// The alphabet holds capitals only, so the caller must upper-case the character first.
constexpr bool is_room_code_char(char c) {
  return ROOM_CODE_ALPHABET.find(c) != std::string_view::npos;
}

}  // namespace

// ---- Identifier cleaning ---------------------------------------------------

std::string _safe_token(std::string_view text, std::size_t max_length) {
  std::string out;
  // The loop tests the length after adding a character, so without this a limit of 0 would still
  // keep one.
  if (max_length == 0) return out;
  // Letters are matched as ASCII bytes only: a non-ASCII character whose
  // lower-case form happens to be a..z (the Kelvin sign, say) is not a letter
  // here, so a cleaned token is always plain ASCII.
  for (char c : trim_view(text)) {
    // Skips the character and carries on, so "ab c!d" becomes "abcd" and the limit counts kept
    // characters only.
    if (!is_token_char(c)) continue;
    out.push_back(c);
    if (out.size() >= max_length) break;
  }
  return out;
}

// Needs no trimming, since blanks are not in the alphabet and drop out like any other character:
// "ab-10cd" gives "ABCD".
std::string _safe_room_code(std::string_view text) {
  std::string out;
  for (char c : text) {
    char u = upper(c);
    if (!is_room_code_char(u)) continue;
    out.push_back(u);
    if (out.size() >= ROOM_CODE_MAX_LENGTH) break;
  }
  return out;
}

// ---- Trimming and case -----------------------------------------------------

std::string_view trim_view(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_trim_byte(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && is_trim_byte(static_cast<unsigned char>(text[end - 1]))) --end;
  // The view points into the caller's storage and must not outlive it. Text made only of trimmed
  // bytes gives an empty view.
  return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

// Folds only A to Z; bytes of non-ASCII characters must match exactly.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a longer suffix the unsigned subtraction would wrap and
  // substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool ends_with_ignore_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equals_ignore_case(text.substr(text.size() - suffix.size()), suffix);
}

bool contains_ignore_case(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  // Adding on the left avoids an unsigned subtraction. The last start tried is the one where the
  // needle ends exactly at the end of the text.
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (equals_ignore_case(text.substr(i, needle.size()), needle)) return true;
  return false;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  // An empty separator is found at every position without moving `start`, so the loop below would
  // never end.
  if (separator.empty()) {
    parts.emplace_back(text);
    return parts;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // The remainder is added even when empty, so "a,,b," split on "," gives "a", "", "b", "",
      // and empty text gives one empty piece.
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // As in split, an empty pattern would match forever without advancing.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    // Resumes after the match in the input, so inserted text is not searched again: replacing "a"
    // by "aa" in "aa" gives "aaaa" and ends.
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string_view strip_suffix_once(std::string_view text, std::string_view suffix) {
  if (!suffix.empty() && ends_with(text, suffix)) text.remove_suffix(suffix.size());
  return text;
}

// ---- UTF-8 -----------------------------------------------------------------

std::size_t utf8_char_length(std::string_view s, std::size_t i) {
  // Reads bytes as unsigned, so that lead and continuation bytes compare as 0x80..0xff and not as
  // negative numbers.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // The allowed range of the second byte, narrowed below for four lead bytes. After 0xe0 or 0xf0 a
  // lower second byte would be an overlong form, after 0xed a higher one a surrogate, and after
  // 0xf4 a higher one a value past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    // Reached by stray continuation bytes, by 0xc0 and 0xc1, which could only start overlong
    // forms, and by 0xf5 and above.
    return 0;
  }
  // Must precede the reads below. The subtraction cannot wrap because `i` lies inside the text.
  if (s.size() - i < n) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xbf) return 0;
  return n;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_char_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t n = utf8_char_length(text, i);
    // An invalid byte must still advance by one, or the loop would never end.
    i += n ? n : 1;
  }
  return count;
}

// Counts as utf8_length does and copies invalid bytes unchanged; it cuts but does not repair. A
// limit of 1 on a text starting with a two-byte character keeps both bytes.
std::string utf8_truncate(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < max_chars; ++count) {
    std::size_t n = utf8_char_length(text, i);
    i += n ? n : 1;
  }
  return std::string(text.substr(0, i));
}

std::string utf8_sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_char_length(text, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // Steps over one byte only, so the next is judged afresh: 0xE2 0x82 followed by "a" gives
      // two replacement characters and then "a".
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// ---- Base64 ----------------------------------------------------------------

namespace {

// A character's position is its six-bit value. value64 is the inverse of both tables and has to
// agree with them.
constexpr char STANDARD_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode64(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Goes through unsigned char, since a sign-extended byte would set bits belonging to its
  // neighbours.
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four six-bit indexes: "Man" is 0x4d616e, giving 19, 22,
    // 5, 46, or "TWFu".
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight bits fill two characters, the second ending in four zero bits: "M" gives "TQ", then
    // "==" if padded.
    std::uint32_t v = at(i) << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    // Sixteen bits fill three characters, the last ending in two zero bits: "Ma" gives "TWE", then
    // "=" if padded.
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

// Symbols of the other variant yield -1, so text mixing the two alphabets is refused.
int value64(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// Decodes unpadded text (padding already removed by the caller).
bool decode64(std::string_view text, bool url, std::string& out) {
  // `text` must not view the storage of `out`, which is cleared before `text` is read.
  out.clear();
  // A single leftover character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return false;
  std::string result;
  result.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value64(c, url);
    if (v < 0) return false;
    // Old bits are never masked off; they fall out at the top. At most 12 pending bits matter at
    // any time, well within 32.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      result.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Leftover bits must be zero, or two texts would decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return false;
  out = std::move(result);
  return true;
}

// Splits off "=" padding; false when it is misplaced or of the wrong amount.
bool strip_padding(std::string_view& text, bool required) {
  std::size_t pads = 0;
  while (pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
  if (pads > 2) return false;
  // Once any "=" is present the full length must be a multiple of four, so "TQ==" passes and "TQ="
  // fails. Bare "TQ" passes only when padding is optional. An "=" further inside stays and is
  // refused by value64.
  if (pads > 0 || required) {
    if (text.size() % 4 != 0) return false;
  }
  text.remove_suffix(pads);
  return true;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return encode64(bytes, STANDARD_ALPHABET, true);
}

bool base64_decode(std::string_view text, std::string& out) {
  out.clear();
  if (!strip_padding(text, true)) return false;
  return decode64(text, false, out);
}

std::string base64url_encode(std::string_view bytes) {
  return encode64(bytes, URL_ALPHABET, false);
}

bool base64url_decode(std::string_view text, std::string& out) {
  out.clear();
  if (!strip_padding(text, false)) return false;
  return decode64(text, true, out);
}

// Works byte by byte, so a two-byte character becomes two escapes, and "a b" becomes "a%20b".
std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

// ---- Hex -------------------------------------------------------------------

std::string to_hex(std::string_view bytes) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Without the unsigned cast a byte from 0x80 up would shift to a negative table index.
    auto c = static_cast<unsigned char>(ch);
    out.push_back(HEX_DIGITS[c >> 4]);
    out.push_back(HEX_DIGITS[c & 15]);
  }
  return out;
}

bool from_hex(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 2 != 0) return false;
  std::string result;
  result.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit_value(text[i]), lo = hex_digit_value(text[i + 1]);
    // Digits of either case are accepted. One bad digit discards everything decoded so far, and
    // `out` stays empty.
    if (hi < 0 || lo < 0) return false;
    result.push_back(static_cast<char>((hi << 4) | lo));
  }
  out = std::move(result);
  return true;
}

// ---- Numbers ---------------------------------------------------------------

bool parse_int64(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') {  // from_chars takes "-" but not "+"
    ++first;
    // Refuses a lone "+", and "+-5", which from_chars would otherwise read as -5.
    if (first == last || *first == '-') return false;
  }
  std::int64_t value = 0;
  auto res = std::from_chars(first, last, value);
  // Stopping before the end means trailing characters, as in "12x"; overflow is reported through
  // `ec`.
  if (res.ec != std::errc() || res.ptr != last) return false;
  out = value;
  return true;
}

bool parse_double(std::string_view text, double& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') {
    ++first;
    if (first == last || *first == '-') return false;
  }
  double value = 0;
  auto res = std::from_chars(first, last, value);
  // from_chars also accepts "inf" and "nan", hence the finite test. Exponents are allowed: "1.5e3"
  // gives 1500.
  if (res.ec != std::errc() || res.ptr != last || !std::isfinite(value)) return false;
  out = value;
  return true;
}

std::int64_t to_int64_or(std::string_view text, std::int64_t fallback) {
  std::int64_t v;
  // `v` is read only after a successful parse, which is what makes leaving it uninitialised valid.
  return parse_int64(trim_view(text), v) ? v : fallback;
}

double to_double_or(std::string_view text, double fallback) {
  double v;
  return parse_double(trim_view(text), v) ? v : fallback;
}

// ---- Formatting ------------------------------------------------------------

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up `args`, so a second pass needs its own copy, taken beforehand and
  // ended on every path.
  va_copy(copy, args);
  char small[256];
  // Returns the full length needed, without the terminator, even when the text was cut to fit.
  int n = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(copy);
    return out;
  }
  // Strictly less, because the terminator needs a byte too: 255 characters fit, 256 do not.
  if (static_cast<std::size_t>(n) < sizeof(small)) {
    out.assign(small, static_cast<std::size_t>(n));
  } else {
    // One extra byte for the terminator that vsnprintf writes; the second resize drops it.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, copy);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(copy);
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    // The lead byte takes the top four bits and each following byte six more: 0x20AC becomes E2 82
    // AC.
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Callers must test for -1 before combining digits, as from_hex and the JSON reader's hex4 do.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace fernhop
