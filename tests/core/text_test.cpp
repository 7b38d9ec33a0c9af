// Identifier cleaning, Base64 / base64url and the small text helpers.
#include "core/text.h"

#include <gtest/gtest.h>

#include <random>

namespace fernhop {
namespace {

// Pins the exact output of the text helpers, often through a table of inputs and expected results
// walked by one loop, so that a new case is a new row. The tests share no state and can run in any
// order; bytes() alone is shared, to build raw strings for the Base64 and hex checks. Base64 is
// compared with literal text before it is read back, because a round trip alone would miss a
// mistake made the same way in both directions. Refused input matters as much as accepted input:
// several tests also check what a failed call leaves in its output.
TEST(SafeToken, KeepsOnlyTheAllowedCharactersUpToTheLength) {
  struct Case {
    std::string input;
    std::size_t max_length;
    std::string expected;
  } cases[] = {
      {"  lobby-42  ", 96, "lobby-42"},
      {"Mixed.Case:ok_1-", 80, "Mixed.Case:ok_1-"},
      {"ab c$d%e", 10, "abcde"},
      {"abcdef", 3, "abc"},
      {"a b c d", 2, "ab"},  // stops once two are kept, not after two read
      {"", 5, ""},
      {"abc", 0, ""},
      {"\t\n id \r\n", 10, "id"},
      {"../../etc/passwd", 96, "....etcpasswd"},
      {"a/b\\c\"d'e;f", 20, "abcdef"},
      {"r\xC3\xA4ume", 10, "rume"},  // non-ASCII letters are not letters here
      {"\xE2\x84\xAA"
       "elvin",
       10, "elvin"},  // the Kelvin sign does not become "k"
      {std::string(200, 'x'), 96, std::string(96, 'x')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_safe_token(c.input, c.max_length), c.expected) << "input: " << c.input;
  // A NUL inside the text is dropped like any other character.
  EXPECT_EQ(_safe_token(std::string("a\0b", 3), 5), "ab");
}

// Letters are raised to upper case before the alphabet filter runs. In "ab-io01z" the dash, I, O,
// 0 and 1 fall out and ABZ remains. The limit of twelve counts kept characters, so separators do
// not use it up.
TEST(SafeRoomCode, UpperCasesAndKeepsTheUnambiguousAlphabet) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"ab-io01z", "ABZ"},
      {"  abcd  ", "ABCD"},
      {"xyz 234 567 89", "XYZ23456789"},
      {"IOio01", ""},
      {"abcdefghjklmnpqrs", "ABCDEFGHJKLM"},  // at most twelve
      {"k7-m9-p2-q4-r5-t6-w8", "K7M9P2Q4R5T6"},
      {"\xC5\xBF"
       "s",
       "S"},  // the long s is not an "S"
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_safe_room_code(c.input), c.expected) << c.input;
  EXPECT_EQ(ROOM_CODE_ALPHABET.size(), 32u);
}

// Takes ints because values above 0x7f would be a narrowing error in a list of signed chars. A
// zero byte survives too, where a plain string literal would end at it.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// The plain words cover all three remainders of length modulo 3, hence two, one and no padding
// signs. The last three rows hit symbols 62 and 63, where the alphabets differ: FB FF splits into
// 62, 63, 60, giving "+/8=" or "-_8".
TEST(Base64, PublishedVectorsInBothAlphabets) {
  struct Case {
    std::string data, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {bytes({0xfb, 0xff}), "+/8=", "-_8"},
      {bytes({0xfb, 0xef, 0xbe}), "++++", "----"},
      {bytes({0xff, 0xff, 0xff}), "////", "____"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.data), c.standard);
    EXPECT_EQ(base64url_encode(c.data), c.url);
    // Shared by both decoders, so the second call must replace the text and not append to it.
    std::string decoded;
    ASSERT_TRUE(base64_decode(c.standard, decoded)) << c.standard;
    EXPECT_EQ(decoded, c.data);
    ASSERT_TRUE(base64url_decode(c.url, decoded)) << c.url;
    EXPECT_EQ(decoded, c.data);
  }
}

TEST(Base64, UrlFormHasNoPaddingAndTheLengthsOthersRelyOn) {
  // A fixed seed repeats the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 rng(7);
  for (std::size_t n = 0; n <= 70; ++n) {
    std::string data;
    for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<char>(rng()));
    std::string text = base64url_encode(data);
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
    // This is 4n/3 rounded up: one byte gives 6/3 = 2 characters, two give 10/3 = 3, three give
    // 14/3 = 4.
    EXPECT_EQ(text.size(), (n * 4 + 2) / 3);
    std::string back;
    ASSERT_TRUE(base64url_decode(text, back));
    EXPECT_EQ(back, data);
    ASSERT_TRUE(base64_decode(base64_encode(data), back));
    EXPECT_EQ(back, data);
  }
  // A nonce of 24 bytes and an HMAC-SHA256 of 32 bytes.
  EXPECT_EQ(base64url_encode(std::string(24, 'x')).size(), 32u);
  // (32 * 4 + 2) / 3 = 43, while 24 bytes divide evenly into 32 characters.
  EXPECT_EQ(base64url_encode(std::string(32, 'x')).size(), 43u);
}

// A space becomes %20 and a real plus becomes %2B, so the two stay distinct even for a reader that
// takes "+" as a space. The percent sign is escaped as well, and the hex digits are upper case.
TEST(PercentEncode, KeepsOnlyTheUnreservedBytes) {
  const struct {
    std::string text, encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c", "a%20b%2Bc"},
      {"fernhop-v3&mode=x", "fernhop-v3%26mode%3Dx"},
      {"/?#%", "%2F%3F%23%25"},
      {"\xC3\xA9", "%C3%A9"},  // UTF-8 bytes one by one
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
}

// "Z" holds six bits, less than one byte. "Zh" holds twelve, of which the last four must be zero
// but are 0001; "Zg" is the accepted spelling of the same byte.
TEST(Base64, BadInputIsReported) {
  struct Case {
    const char* text;
    bool url;
  } cases[] = {
      {"Z", true},         {"Zh", true},  // stray bits in the last character
      {"Zg=", true},       {"Zg===", true},  {"Zm9v!", true},   {"+/8", true},
      {"Zm 9v", true},     {"Zg==Zg", true}, {"Zg", false},     {"Zg=", false},
      {"Zg==Zg==", false}, {"-_8=", false},  {"Zm9v\n", false}, {"====", false},
  };
  for (const auto& c : cases) {
    // Filled beforehand to prove that a failed decode clears the output and leaves no old text
    // behind.
    std::string out = "stale";
    bool ok = c.url ? base64url_decode(c.text, out) : base64_decode(c.text, out);
    EXPECT_FALSE(ok) << c.text;
    EXPECT_TRUE(out.empty()) << c.text;
  }
  // Tolerance ends at the correct padding: "Zg=" and "Zg===" are refused above. The standard
  // decoder insists on it, so "Zg" fails there.
  std::string out;
  EXPECT_TRUE(base64url_decode("Zg==", out));  // padding is tolerated
  EXPECT_EQ(out, "f");
}

// Writing gives lower case, reading takes either case. An odd number of digits or a character
// outside hex is refused.
TEST(Hex, RoundTripAndRefusals) {
  EXPECT_EQ(to_hex(bytes({0x00, 0x7f, 0xab, 0xff})), "007fabff");
  std::string out;
  ASSERT_TRUE(from_hex("007FabFF", out));
  EXPECT_EQ(out, bytes({0x00, 0x7f, 0xab, 0xff}));
  EXPECT_FALSE(from_hex("abc", out));
  EXPECT_FALSE(from_hex("zz", out));
}

TEST(TextHelpers, TrimCaseAndMatching) {
  EXPECT_EQ(trim(" \t\r\n\v\f hi there \x01\x7f"), "hi there");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xC2\xA0x"), "\xC2\xA0x");  // only ASCII space and controls
  EXPECT_EQ(to_lower_ascii("MiXeD-\xC3\x84"), "mixed-\xC3\x84");
  EXPECT_EQ(to_upper_ascii("abc-z"), "ABC-Z");
  EXPECT_TRUE(equals_ignore_case("Fernhop", "fERNHOP"));
  EXPECT_FALSE(equals_ignore_case("abc", "abd"));
  EXPECT_TRUE(ends_with_ignore_case("save.JSON", ".json"));
  // The suffix is longer than the text, which has to be a plain no and not an out-of-range read.
  EXPECT_FALSE(ends_with_ignore_case("json", ".json"));
  EXPECT_TRUE(contains_ignore_case("my-Access-Token.json", "access-token"));
  EXPECT_FALSE(contains_ignore_case("abc", "abcd"));
  EXPECT_TRUE(starts_with("enet://host", "enet://"));
  EXPECT_TRUE(ends_with("a/", "/"));
  EXPECT_EQ(strip_suffix_once("https://x//", "/"), "https://x/");
}

TEST(TextHelpers, SplitJoinReplace) {
  EXPECT_EQ(split("a | b || c", " | "), (std::vector<std::string>{"a", "b || c"}));
  // Empty parts are kept, so four separators always give five parts and join can restore the text.
  EXPECT_EQ(split(",a,,b,", ","), (std::vector<std::string>{"", "a", "", "b", ""}));
  // An empty separator matches nowhere; the whole text comes back as one part.
  EXPECT_EQ(split("abc", ""), std::vector<std::string>{"abc"});
  EXPECT_EQ(join({"TAG", "x=1", "y=2"}, " | "), "TAG | x=1 | y=2");
  EXPECT_EQ(replace_all("hay-bale_one", "-", " "), "hay bale_one");
  // Matches are taken from the left without overlap: the first two letters become "b" and the
  // third stays.
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

TEST(TextHelpers, Utf8LengthAndCutting) {
  const std::string name = "H\xC3\xA4schen\xF0\x9F\x90\x87!";  // Häschen🐇!
  EXPECT_TRUE(is_valid_utf8(name));
  // Counts code points, not bytes: the same text is 13 bytes long. The cuts below use the same
  // unit, so they cannot split a character.
  EXPECT_EQ(utf8_length(name), 9u);
  EXPECT_EQ(utf8_truncate(name, 7), "H\xC3\xA4schen");
  EXPECT_EQ(utf8_truncate(name, 8), "H\xC3\xA4schen\xF0\x9F\x90\x87");
  EXPECT_EQ(utf8_truncate(name, 2), "H\xC3\xA4");
  EXPECT_EQ(utf8_truncate(name, 100), name);
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xF0\x9F\x90"));      // cut short
  // An invalid byte counts as one character. The literal is split because "b" is a hex digit and
  // would otherwise join the \xff escape.
  EXPECT_EQ(utf8_length("a\xff"
                        "b"),
            3u);
  EXPECT_EQ(utf8_sanitize("a\xff"
                          "b\xF0\x9F"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextHelpers, NumberParsing) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"42", true, 42},
      {"-7", true, -7},
      {"+5", true, 5},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"+-1", false, 0},
      {"+", false, 0},
      {"1.5", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    // A refused row does not look at this afterwards, so the test leaves open what a failed parse
    // stores.
    std::int64_t v = -999;
    EXPECT_EQ(parse_int64(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  double d = 0;
  EXPECT_TRUE(parse_double("-2.5e3", d));
  EXPECT_EQ(d, -2500.0);
  EXPECT_FALSE(parse_double("inf", d));
  EXPECT_FALSE(parse_double("nan", d));
  EXPECT_FALSE(parse_double("1.5x", d));
  // The fallback forms strip surrounding whitespace first, unlike parse_int64, which refuses " 5"
  // and "5 ".
  EXPECT_EQ(to_int64_or("  9120 \n", 0), 9120);
  EXPECT_EQ(to_int64_or("port", 9080), 9080);
  EXPECT_EQ(to_double_or(" 0.25 ", 1.0), 0.25);
}

TEST(TextHelpers, FormatTextOfAnyLength) {
  EXPECT_EQ(format_text("UDP %d (%s).", 9080, "srv-1"), "UDP 9080 (srv-1).");
  std::string long_arg(1000, 'y');
  // The argument goes through as a C string because printf-style arguments cannot carry a
  // std::string. The expected size is 1000 plus the two angle brackets.
  std::string out = format_text("<%s>", long_arg.c_str());
  EXPECT_EQ(out.size(), 1002u);
  EXPECT_EQ(out.substr(0, 2), "<y");
  EXPECT_EQ(out.back(), '>');
}

}  // namespace
}  // namespace fernhop
