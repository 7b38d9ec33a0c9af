// Text helpers used across the system: identifier cleaning, trimming and case,
// UTF-8 length and cutting, Base64 and base64url, hex, number parsing and
// printf-style formatting for the "%d" / "%s" texts.
//
// Everything here works on UTF-8 bytes and treats letters as ASCII: ids,
// tokens and room codes are ASCII by rule, so no locale is ever consulted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fernhop {

// ---- Identifier cleaning ---------------------------------------------------

// The one rule for ids and tokens that come from outside: the trimmed text
// keeps letters a..z in either case (case preserved), digits, ".", "_", ":" and
// "-", stopping once `max_length` characters have been kept.
std::string _safe_token(std::string_view text, std::size_t max_length);

// Room codes: upper-cased, only the characters of ROOM_CODE_ALPHABET kept (no
// I, O, 0 or 1), at most ROOM_CODE_MAX_LENGTH.
inline constexpr std::string_view ROOM_CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t ROOM_CODE_MAX_LENGTH = 12;
std::string _safe_room_code(std::string_view text);

// ---- Trimming and case -----------------------------------------------------

// Removes spaces and control characters (bytes 0x00..0x20 and 0x7f) from both
// ends.
std::string_view trim_view(std::string_view text);
std::string trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);
bool equals_ignore_case(std::string_view a, std::string_view b);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool ends_with_ignore_case(std::string_view text, std::string_view suffix);
bool contains_ignore_case(std::string_view text, std::string_view needle);

// Splits on every occurrence of `separator` (empty pieces kept). An empty
// separator gives the whole text as one piece.
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// Removes at most one trailing occurrence of `suffix` (e.g. one "/" off a base URL).
std::string_view strip_suffix_once(std::string_view text, std::string_view suffix);

// ---- UTF-8 -----------------------------------------------------------------

bool is_valid_utf8(std::string_view text);
// Byte length of the valid UTF-8 character starting at byte `at`, or 0 when the
// bytes there are not one (overlong forms, surrogates and values past U+10FFFF
// are not valid). `at` must be inside the text.
std::size_t utf8_char_length(std::string_view text, std::size_t at);
// Appends one code point as UTF-8 (1 to 4 bytes; the caller keeps it at most
// 0x10FFFF and off the surrogate range).
void append_utf8(std::string& out, std::uint32_t code_point);
// The value of one hexadecimal digit, or -1 for any other character.
int hex_digit_value(char c);
// Number of characters (code points); invalid bytes count one each.
std::size_t utf8_length(std::string_view text);
// The first `max_chars` characters, never splitting a character.
std::string utf8_truncate(std::string_view text, std::size_t max_chars);
// Invalid sequences replaced by U+FFFD, so the result is always valid UTF-8.
std::string utf8_sanitize(std::string_view text);

// ---- Base64 ----------------------------------------------------------------

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict: the standard alphabet, padding only at the end and making the
// length a multiple of four, and no stray bits in the last character. Returns
// false (and leaves `out` empty) on any other input.
bool base64_decode(std::string_view text, std::string& out);

// base64url: "-" for "+", "_" for "/", no trailing "=".
std::string base64url_encode(std::string_view bytes);

// Percent-encoding for a URL query or a form field: every byte but the
// unreserved A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex), spaces included.
std::string percent_encode(std::string_view text);
// Accepts the text with or without its "=" padding; otherwise as strict as
// base64_decode.
bool base64url_decode(std::string_view text, std::string& out);

// ---- Hex -------------------------------------------------------------------

std::string to_hex(std::string_view bytes);  // lower case
bool from_hex(std::string_view text, std::string& out);

// ---- Numbers ---------------------------------------------------------------

// Whole-text parses: an optional sign and digits only (no spaces, no trailing
// characters). False on overflow or anything else.
bool parse_int64(std::string_view text, std::int64_t& out);
bool parse_double(std::string_view text, double& out);
// Parses the trimmed text, or gives the fallback.
std::int64_t to_int64_or(std::string_view text, std::int64_t fallback);
double to_double_or(std::string_view text, double fallback);

// ---- Formatting ------------------------------------------------------------

// printf-style formatting into a std::string.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fernhop
