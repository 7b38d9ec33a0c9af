// Dictionary values: typed reads, JSON text and the MessagePack encoding,
// including what happens to damaged or hostile bytes.
#include "core/value.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace fernhop {
namespace {

// Checks the dictionary value type from three sides: typed reads and copies in memory, JSON text,
// and MessagePack bytes. Most of the wider checks start from rich_record(), which is encoded,
// decoded and compared with the original, or cut short and damaged to see that the decoder reports
// an error and does not crash. Equality is backed by keys_of() for key order and same_bits() for
// the sign of zero. Each test builds its own values, and the random ones use fixed seeds, so a
// failure can be repeated.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Bitwise double equality: tells -0.0 from 0.0.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A record with every kind of value, nested, keys deliberately out of
// alphabetical order.
Value rich_record() {
  // The nested part mixes kinds inside arrays and puts the smallest int64 several containers down,
  // so a loss that happens only below the top level still shows.
  Dict inner;
  inner.set("zeta", -33);
  inner.set("alpha", Array{Value(1), Value(2.5), Value("three"), Value(), Value(false)});
  inner.set("mid", Dict{{"deep", Dict{{"deeper", Array{Value(Dict{{"k", Value(kMin)}})}}}}});
  Dict d;
  d.set("z_last_alphabetically_first_here", 1);
  d.set("int_max", kMax);
  d.set("int_min", kMin);
  // Compares equal to 0.0, so a lost sign would pass an ordinary comparison; tests check this
  // entry with same_bits().
  d.set("neg_zero", -0.0);
  // The smallest positive double, and below it the largest finite one: the two ends where a writer
  // or reader that rounds would slip to zero or infinity.
  d.set("tiny", 5e-324);
  d.set("huge", 1.7976931348623157e308);
  d.set("third", 1.0 / 3.0);
  // A double without a fraction. Written as plain 48000 in JSON it would come back as an int, so
  // it guards the kind and not just the number.
  d.set("whole_double", 48000.0);
  d.set("text", "H\xC3\xA4schen \xF0\x9F\x90\x87 \xE6\x97\xA5\xE6\x9C\xAC");
  d.set("escapes", "quote\" back\\ nl\n tab\t ctl\x01 del\x7f");
  d.set("empty_text", "");
  d.set("empty_array", Array{});
  d.set("empty_dict", Dict{});
  d.set("flag", true);
  d.set("nothing", Value());
  d.set("inner", inner);
  d.set("a", 0);
  return Value(std::move(d));
}

std::string key_for(int i) {
  char buf[16];
  // Both arguments are evaluated before the string constructor reads buf, so the text is already
  // there. snprintf returns the length without the closing NUL, for example 3 for "k42". The
  // longest int needs 13 bytes with the NUL, within the 16 available.
  return std::string(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "k%d", i)));
}

// Makes the stored order visible, so tests can check it directly and need not rely on how two
// dictionaries compare.
std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_dict()) keys.push_back(k);
  return keys;
}

// ---- Typed reads -------------------------------------------------------------

TEST(ValueReads, DefaultsForMissingKeysAndOtherKinds) {
  // One entry for each kind, read through each getter. Numbers convert between int and double; for
  // the other mismatches tested here the caller gets the fallback.
  Dict d{
      {"i", 7},    {"d", 3.9},     {"neg_d", -3.9},          {"big_d", 1e300},        {"s", "text"},
      {"b", true}, {"n", Value()}, {"arr", Array{Value(1)}}, {"dict", Dict{{"x", 1}}}};

  EXPECT_EQ(d.get_int("i", -1), 7);
  EXPECT_EQ(d.get_int("missing", -1), -1);
  EXPECT_EQ(d.get_int("d", -1), 3);  // truncates toward zero
  // The fallback is 0 here, so -3 can be neither the fallback nor a rounding down to -4.
  EXPECT_EQ(d.get_int("neg_d", 0), -3);
  // The range has to be tested before the conversion, since casting a double that does not fit
  // into an integer is undefined in C++.
  EXPECT_EQ(d.get_int("big_d", -1), -1);  // does not fit int64
  EXPECT_EQ(d.get_int("s", -1), -1);
  EXPECT_EQ(d.get_int("b", -1), -1);
  EXPECT_EQ(d.get_int("n", -1), -1);

  EXPECT_DOUBLE_EQ(d.get_double("i", -1), 7.0);
  EXPECT_DOUBLE_EQ(d.get_double("d", -1), 3.9);
  EXPECT_DOUBLE_EQ(d.get_double("s", -1.5), -1.5);
  EXPECT_DOUBLE_EQ(d.get_double("missing", 2.5), 2.5);

  EXPECT_EQ(d.get_string("s", "fb"), "text");
  EXPECT_EQ(d.get_string("i", "fb"), "fb");  // numbers are not text
  EXPECT_EQ(d.get_string("missing", "fb"), "fb");

  EXPECT_TRUE(d.get_bool("b", false));
  EXPECT_TRUE(d.get_bool("i", true));  // an int is not a bool: the fallback
  // Asked with both fallbacks, because a single call could match by chance if 7 were read as true.
  EXPECT_FALSE(d.get_bool("i", false));
  EXPECT_FALSE(d.get_bool("missing"));

  EXPECT_EQ(d.get_array("arr").size(), 1u);
  // A wrong kind reads as an empty container, so callers can loop over the result without checking
  // first.
  EXPECT_TRUE(d.get_array("dict").empty());
  EXPECT_EQ(d.get_dict("dict").get_int("x"), 1);
  EXPECT_TRUE(d.get_dict("missing").empty());
  EXPECT_TRUE(d.get_dict("arr").empty());
}

TEST(ValueReads, ConstIndexingNeverInserts) {
  const Value v(Dict{{"a", 1}});
  EXPECT_TRUE(v["missing"].is_null());
  // The int found under "a" is indexed again and yields null, which lets a chain of reads run past
  // a missing level without a check at each step.
  EXPECT_TRUE(v["a"]["deeper"].is_null());
  // The explicit size_t selects access by position instead of by key. On a dictionary it gives
  // null as well.
  EXPECT_TRUE(v[std::size_t{3}].is_null());
  EXPECT_EQ(v.size(), 1u);
}

TEST(ValueReads, UnsignedSizesBecomeInts) {
  std::vector<int> items(5);
  Value count(items.size());
  EXPECT_TRUE(count.is_int());
  EXPECT_EQ(count.as_int(), 5);
  // 2^64 - 1 does not fit int64, so it turns into a double and loses exactness instead of wrapping
  // to -1.
  Value huge(std::numeric_limits<unsigned long long>::max());
  EXPECT_TRUE(huge.is_double());
}

TEST(DictOrder, SetKeepsPlaceEraseAndIndexAppend) {
  Dict d;
  d.set("c", 1);
  d.set("a", 2);
  d.set("b", 3);
  d.set("a", 20);  // replaced where it stands
  d["d"] = 4;      // inserted at the end
  d.append("e", 5);
  EXPECT_EQ(keys_of(Value(d)), (std::vector<std::string>{"c", "a", "b", "d", "e"}));
  EXPECT_EQ(d.get_int("a"), 20);
  EXPECT_TRUE(d.erase("a"));
  EXPECT_FALSE(d.erase("a"));
  // Erasing closes the gap and keeps the order of the rest; moving the last entry into the hole
  // would give c, d, b, e.
  EXPECT_EQ(keys_of(Value(d)), (std::vector<std::string>{"c", "b", "d", "e"}));
  // Keys that share length and first letter are still told apart.
  Dict similar{{"abc1", 1}, {"abc2", 2}, {"", 3}};
  EXPECT_EQ(similar.get_int("abc2"), 2);
  EXPECT_EQ(similar.get_int(""), 3);
  EXPECT_FALSE(similar.has("abc3"));
}

TEST(ValueCopy, CopiesAreDeep) {
  Value original = rich_record();
  Value copy = original.copy();
  // The writes go through the copy at two depths, one replacing a value and one growing an array,
  // so a container shared at either level would change the original.
  copy["inner"]["mid"]["deep"]["deeper"].array()[0]["k"] = 1;
  copy["inner"]["alpha"].array().emplace_back(9);
  EXPECT_EQ(original["inner"]["mid"]["deep"]["deeper"][std::size_t{0}]["k"].as_int(), kMin);
  EXPECT_EQ(original["inner"]["alpha"].size(), 5u);
  EXPECT_NE(copy, original);
  // Comparing with a freshly built record catches a change anywhere, not just at the two places
  // touched above.
  EXPECT_EQ(original, rich_record());
}

// ---- JSON ----------------------------------------------------------------------

TEST(Json, RoundTripKeepsValuesKindsAndOrder) {
  const Value v = rich_record();
  // The compact and the indented form must both lead back to the same value, so whitespace may not
  // affect the result.
  for (const std::string& text : {to_json(v), to_json_pretty(v)}) {
    JsonParseResult parsed = parse_json(text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.value, v);
    EXPECT_EQ(keys_of(parsed.value), keys_of(v));
    EXPECT_TRUE(same_bits(parsed.value["neg_zero"].as_double(), -0.0));
    // Kinds are checked apart from values: 48000.0 has to stay a double and 0 an int, which works
    // only if the writer marks whole doubles with ".0".
    EXPECT_TRUE(parsed.value["whole_double"].is_double());
    EXPECT_TRUE(parsed.value["a"].is_int());
  }
}

TEST(Json, CompactTextForm) {
  Value v(Dict{{"b", 1}, {"a", Array{Value(2.0), Value(-0.0), Value("x\"y")}}, {"n", Value()}});
  EXPECT_EQ(to_json(v), R"({"b":1,"a":[2.0,-0.0,"x\"y"],"n":null})");
  // JSON has no way to write NaN or infinity, so both become null. Such values do not survive a
  // round trip through text, while MessagePack keeps NaN.
  EXPECT_EQ(to_json(Value(std::nan(""))), "null");
  EXPECT_EQ(to_json(Value(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(to_json(Value("\x01\x1f")), "\"\\u0001\\u001f\"");
}

TEST(Json, EveryCharacterThatNeedsEscapingIsFoundAtEveryPosition) {
  // The writer tests eight bytes at a time and short tails in pieces; a
  // special character must be caught wherever it sits.
  const std::string specials[] = {"\"",   "\\",   "\n",       "\x01",
                                  "\x1f", "\x7f", "\xC3\xA9", "\xF0\x9F\x90\x87"};
  for (const std::string& special : specials) {
    // Lengths up to 20 cover texts shorter than one block of eight, one and two full blocks, and
    // every tail length from 0 to 7.
    for (std::size_t length = 1; length <= 20; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        // Replaces a single "a", so a multi-byte character makes the text longer: with the
        // four-byte one, 20 becomes 23 bytes, and block borders can fall inside a character.
        text.replace(at, 1, special);
        const std::string json = to_json(Value(text));
        JsonParseResult back = parse_json(json);
        ASSERT_TRUE(back.ok) << json;
        ASSERT_EQ(back.value.string_ref(), text) << json;
        ASSERT_EQ(json_byte_length(Value(text)), json.size());
      }
    }
  }
}

TEST(Json, InvalidUtf8IsReplacedSoTheTextStaysParseable) {
  // A lone continuation byte, a truncated sequence, an overlong "/", a
  // surrogate: each becomes U+FFFD; valid characters around them survive.
  Value v(Dict{{"name\xff", "a\x80z \xE2\x82 ok \xC0\xAF \xED\xA0\x80 \xF0\x9F\x90\x87"}});
  std::string text = to_json(v);
  JsonParseResult parsed = parse_json(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const auto& [key, value] = *parsed.value.as_dict().begin();
  EXPECT_EQ(key, "name\xEF\xBF\xBD");
  // Replacement works per byte and not per sequence: the truncated pair gives two marks, the
  // overlong slash two and the surrogate three.
  EXPECT_EQ(value.string_ref(),
            "a\xEF\xBF\xBDz \xEF\xBF\xBD\xEF\xBF\xBD ok \xEF\xBF\xBD\xEF\xBF\xBD "
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xF0\x9F\x90\x87");
}

TEST(Json, ByteLengthMatchesTheText) {
  std::vector<Value> values = {rich_record(), Value(), Value(""), Value("\xff\xfe"),
                               Value(Array{Value(0.1), Value(1e21), Value(-7)})};
  std::string long_text(1000, 'x');
  // Two characters that need escaping, far inside a long plain run, so the length cannot be worked
  // out from the string size alone.
  long_text[500] = '"';
  long_text[777] = '\n';
  values.emplace_back(long_text);
  for (const Value& v : values) EXPECT_EQ(json_byte_length(v), to_json(v).size());
}

TEST(Json, AppendAddsToExistingText) {
  std::string out = "prefix:";
  append_json(out, Value(Dict{{"k", "v"}}));
  EXPECT_EQ(out, R"(prefix:{"k":"v"})");
}

// The writer's short cut for rounded numbers must give exactly the text of
// std::to_chars (plus ".0" for whole numbers), which is the shortest text
// that reads back to the same double.
std::string reference_number_text(double d) {
  // The shortest text of any double takes at most 24 characters, so to_chars cannot run out of
  // room. It writes no closing NUL, which is why the string is built from the returned end
  // pointer.
  char buf[64];
  std::string text(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
  // Text such as "48000" has neither mark and becomes "48000.0". "1e+21" already reads as a double
  // and stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

TEST(Json, NumberTextIsShortestAndReadsBack) {
  // Chosen around the borders: 0.001 and a little less, just under 1e5 and 1e5 itself, both zeros,
  // and the extremes of the double range.
  std::vector<double> values = {0.0,           -0.0,     0.001,       0.0009999, 0.01,   0.1,  0.5,
                                99999.999,     100000.0, 1e5 - 0.001, 12345.67,  566.25, 1e-7, 1e21,
                                123456789.123, 48000.0,  2.5e-5,      1e300,     5e-324};
  // Every stride covers the whole range of the short cut (below 1e5) and past it.
  for (std::int64_t k = 0; k <= 120000000; k += 997) {
    // 997 shares no factor with 1000, so the steps run through every three-digit ending. The three
    // lines give thousandths, negative hundredths, and values rounded to hundredths the way
    // calling code might do it.
    values.push_back(static_cast<double>(k) / 1000.0);
    values.push_back(-static_cast<double>(k) / 100.0);
    values.push_back(std::round(static_cast<double>(k) * 0.37) / 100.0);
  }
  std::mt19937_64 rng(42);
  // Random doubles rarely have a short decimal form, so these test that the short cut is not taken
  // where it would drop digits.
  std::uniform_real_distribution<double> dist(-2e5, 2e5);
  for (int i = 0; i < 20000; ++i) values.push_back(dist(rng));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double d = values[i];
    const std::string text = json_number_text(d);
    ASSERT_EQ(text, reference_number_text(d)) << "for " << d;
    // The list holds about 380,000 numbers. The text of each one is compared, but just one in
    // fifty is parsed again.
    if (i % 50 != 0) continue;  // reading back through the parser is slower
    JsonParseResult back = parse_json(text);
    ASSERT_TRUE(back.ok && back.value.is_double());
    ASSERT_TRUE(same_bits(back.value.as_double(), d)) << text;
  }
}

// An integer literal that fits int64 becomes an int. A fraction, an exponent or a value past the
// range makes a double, so "1e3" is a double although it is whole.
TEST(Json, ParsesNumbersIntoTheRightKind) {
  struct Case {
    const char* text;
    Value::Type type;
    double value;
  } cases[] = {
      {"0", Value::Type::Int, 0},
      {"-12", Value::Type::Int, -12},
      {"9223372036854775807", Value::Type::Int, 9223372036854775807.0},
      {"-9223372036854775808", Value::Type::Int, -9223372036854775808.0},
      {"9223372036854775808", Value::Type::Double, 9223372036854775808.0},
      {"1.5", Value::Type::Double, 1.5},
      {"1e3", Value::Type::Double, 1000},
      {"-0.0", Value::Type::Double, -0.0},
  };
  for (const auto& c : cases) {
    JsonParseResult r = parse_json(c.text);
    ASSERT_TRUE(r.ok) << c.text;
    EXPECT_EQ(r.value.type(), c.type) << c.text;
    EXPECT_EQ(r.value.as_double(), c.value) << c.text;
  }
  // Read again as ints because the table compares doubles, where kMax rounds to 2^63 and an error
  // of one would go unseen.
  EXPECT_EQ(parse_json("9223372036854775807").value.as_int(), kMax);
  EXPECT_EQ(parse_json("-9223372036854775808").value.as_int(), kMin);
}

TEST(Json, ReadsEscapesWhitespaceAndRepeatedKeys) {
  JsonParseResult r = parse_json(
      "\xEF\xBB\xBF \r\n\t{ \"s\" : \"\\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u00e4 \\u65E5 "
      "\\ud83d\\udc07\" , \"k\":1, \"other\":[ ], \"k\":2 } \n");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["s"].string_ref(), "\" \\ / \b\f\n\r\t \xC3\xA4 \xE6\x97\xA5 \xF0\x9F\x90\x87");
  // A repeated key keeps its first place and takes the last value.
  EXPECT_EQ(keys_of(r.value), (std::vector<std::string>{"s", "k", "other"}));
  EXPECT_EQ(r.value["k"].as_int(), 2);

  // The same rule for big objects, which index their keys.
  std::string text = "{";
  // The 500 entries use 200 keys, so k3 is written at 3, 203 and 403 and keeps 403, while k199
  // ends at 399. With the closing "end" key that makes 201 entries.
  for (int i = 0; i < 500; ++i) {
    text += '"';
    text += key_for(i % 200);
    text += "\":";
    text += std::to_string(i);
    text += ',';
  }
  text += "\"end\":true}";
  r = parse_json(text);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.size(), 201u);
  EXPECT_EQ(keys_of(r.value)[3], "k3");
  EXPECT_EQ(r.value["k3"].as_int(), 403);
  EXPECT_EQ(r.value["k199"].as_int(), 399);

  // Numbers too small to hold read as zero; too big ones are refused.
  r = parse_json("[1e-400,-1e-400]");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(same_bits(r.value[std::size_t{1}].as_double(), -0.0));
  EXPECT_FALSE(parse_json("1e400").ok);
}

TEST(Json, RefusesBadText) {
  // Includes raw invalid UTF-8 and unescaped control bytes, which the writer never emits but a
  // reader must refuse. A surrogate escape counts only as a high half followed directly by a low
  // half, so either one alone fails.
  const char* bad[] = {
      "",
      "{",
      "[1,]",
      "{\"a\":}",
      "nul",
      "{'a':1}",
      "[1] [2]",
      "\"\xff\"",
      "\"a\x01\"",
      "01",
      "NaN",
      "{\"a\" 1}",
      "[1,2",
      "\"\\uZZZZ\"",
      "\"\\ud83d\"",
      "\"\\udc07x\"",
      "\"\\ud83d\\u0041\"",
      "\"\\x\"",
      "-",
      "1.",
      ".5",
      "+1",
      "-01",
      "1e",
      "[1 2]",
      "{\"a\":1,}",
      "tru",
      "\"open",
      "{\"a\"}",
      "\"\xC0\xAF\"",
      "\"\\u12\"",
      "{1:2}",
      "[\"a\"\"b\"]",
  };
  for (const char* text : bad) {
    JsonParseResult r = parse_json(text);
    EXPECT_FALSE(r.ok) << text;
    EXPECT_FALSE(r.error.empty()) << text;
  }
}

TEST(Json, TruncatedTextIsRefusedAtEveryLength) {
  const std::string text = to_json(rich_record());
  // Works because the outermost value is an object, which is incomplete until its last brace. A
  // bare number would not do: "1" is a valid prefix of "12".
  for (std::size_t n = 0; n < text.size(); ++n) {
    JsonParseResult r = parse_json(std::string_view(text).substr(0, n));
    ASSERT_FALSE(r.ok) << "prefix of " << n << " bytes was accepted";
  }
}

TEST(Json, RandomDamageNeverCrashesAndIsEitherValidOrReported) {
  const std::string original = to_json(rich_record());
  std::mt19937 rng(99);
  // Mostly characters with a meaning in JSON, so that damage reaches the structure, numbers and
  // escapes, plus a control byte and a byte that is never valid UTF-8.
  const char pieces[] = "{}[]\",:0123456789.eE+-\\u tfn\x01\xff";
  int parsed = 0, refused = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text = original;
    for (int e = 1 + static_cast<int>(rng() % 3); e > 0; --e) {
      const std::size_t at = rng() % text.size();
      // The - 1 leaves out the literal's closing NUL.
      const char piece = pieces[rng() % (sizeof(pieces) - 1)];
      switch (rng() % 3) {
        case 0: text[at] = piece; break;
        case 1: text.insert(at, 1, piece); break;
        default: text.erase(at, 1 + rng() % 4); break;
      }
      // An erase can remove everything, and the next edit would then compute a remainder by zero.
      if (text.empty()) text.push_back('x');
    }
    JsonParseResult r = parse_json(text);
    if (r.ok) {
      ++parsed;
      const std::string again = to_json(r.value);
      JsonParseResult second = parse_json(again);
      ASSERT_TRUE(second.ok) << again;
      // Accepted text may be spelled differently from what the writer produces, so the check is
      // that writing, reading and writing again changes nothing, not that the damaged text
      // returns.
      ASSERT_EQ(to_json(second.value), again);
    } else {
      ++refused;
      ASSERT_FALSE(r.error.empty());
    }
  }
  // Both counters must move; otherwise the loop would have tested just one of the two outcomes and
  // still passed.
  EXPECT_GT(parsed, 0);
  EXPECT_GT(refused, 0);
}

TEST(Json, DeepNestingIsRefusedNotOverflowed) {
  std::string deep(100000, '[');
  // A parser that recursed once per bracket without a limit could exhaust the stack here, which no
  // error result could report.
  EXPECT_FALSE(parse_json(deep).ok);
  std::string fine = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(parse_json(fine).ok);
  // Brackets inside strings do not count as nesting.
  std::string quoted(1002, '[');
  quoted.front() = quoted.back() = '"';
  EXPECT_TRUE(parse_json(quoted).ok);
}

// ---- MessagePack -----------------------------------------------------------------

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  // The cast keeps the low eight bits, so 0xff becomes the single byte FF whether or not char is
  // signed.
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// The rows sit on the borders between forms. 0 to 127 and -1 to -32 fit in the type byte itself;
// beyond that, positive numbers use the unsigned forms and negative ones the signed forms,
// big-endian. -33 is D0 followed by 256 - 33 = 0xDF.
TEST(Msgpack, IntsUseTheSmallestForm) {
  struct Case {
    std::int64_t value;
    std::string encoded;
  } cases[] = {
      {0, bytes({0x00})},
      {127, bytes({0x7f})},
      {128, bytes({0xcc, 0x80})},
      {255, bytes({0xcc, 0xff})},
      {256, bytes({0xcd, 0x01, 0x00})},
      {65536, bytes({0xce, 0x00, 0x01, 0x00, 0x00})},
      {4294967296LL, bytes({0xcf, 0, 0, 0, 1, 0, 0, 0, 0})},
      {-1, bytes({0xff})},
      {-32, bytes({0xe0})},
      {-33, bytes({0xd0, 0xdf})},
      {-129, bytes({0xd1, 0xff, 0x7f})},
      {-32769, bytes({0xd2, 0xff, 0xff, 0x7f, 0xff})},
      {kMin, bytes({0xd3, 0x80, 0, 0, 0, 0, 0, 0, 0})},
      {kMax, bytes({0xcf, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_msgpack(Value(c.value)), c.encoded) << c.value;
    BinaryDecodeResult r = from_msgpack(c.encoded);
    ASSERT_TRUE(r.ok) << c.value;
    // kMax is written in the unsigned 64-bit form, so the decoder has to choose the kind by the
    // number and not by the type byte.
    EXPECT_TRUE(r.value.is_int());
    EXPECT_EQ(r.value.as_int(), c.value);
  }
}

TEST(Msgpack, OtherKindsEncodeAsTheFormatSays) {
  EXPECT_EQ(to_msgpack(Value()), bytes({0xc0}));
  EXPECT_EQ(to_msgpack(Value(true)), bytes({0xc3}));
  EXPECT_EQ(to_msgpack(Value(false)), bytes({0xc2}));
  EXPECT_EQ(to_msgpack(Value(1.0)), bytes({0xcb, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0}));
  // 0x82 is a map of two entries, 0xA1 a string of one byte and 0x90 an empty array; entries
  // follow in insertion order.
  EXPECT_EQ(to_msgpack(Value(Dict{{"a", 1}, {"b", Array{}}})),
            bytes({0x82, 0xa1, 'a', 0x01, 0xa1, 'b', 0x90}));
  // 31 bytes is the most a string length in the type byte can hold, so 32 is the first to need a
  // separate length byte, and 256 the first to need two.
  EXPECT_EQ(to_msgpack(Value(std::string(32, 'x'))).substr(0, 2), bytes({0xd9, 32}));
  EXPECT_EQ(to_msgpack(Value(std::string(256, 'x'))).substr(0, 3), bytes({0xda, 0x01, 0x00}));
  // Parentheses matter: braces would make an array of the two items 16 and 0. Sixteen is the first
  // count that no longer fits in the type byte.
  Array sixteen(16, Value(0));
  EXPECT_EQ(to_msgpack(Value(sixteen)).substr(0, 3), bytes({0xdc, 0x00, 0x10}));
  // A float32 from another encoder reads as the same number.
  BinaryDecodeResult f = from_msgpack(bytes({0xca, 0x3f, 0xc0, 0x00, 0x00}));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.value.as_double(), 1.5);
  // So does an unsigned value past int64, as the nearest double.
  BinaryDecodeResult u =
      from_msgpack(bytes({0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  ASSERT_TRUE(u.ok);
  EXPECT_TRUE(u.value.is_double());
}

TEST(Msgpack, RoundTripKeepsValuesKindsAndOrder) {
  Value v = rich_record();
  Dict big;
  // 70,000 is past 65,535, so both this map and the long string need 32-bit lengths, while the
  // array of 300 needs 16 bits. Ints and doubles alternate to keep both kinds in play.
  for (int i = 0; i < 70000; ++i) big.append(key_for(i), i % 3 ? Value(i) : Value(-i * 1.5));
  v["big"] = std::move(big);
  v["long_text"] = std::string(70000, 'q');
  v["long_array"] = Array(300, Value("x"));
  BinaryDecodeResult r = from_msgpack(to_msgpack(v));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, v);
  EXPECT_EQ(keys_of(r.value), keys_of(v));
  EXPECT_TRUE(same_bits(r.value["neg_zero"].as_double(), -0.0));
  EXPECT_TRUE(same_bits(r.value["tiny"].as_double(), 5e-324));
  EXPECT_TRUE(r.value["whole_double"].is_double());
  EXPECT_EQ(r.value["int_min"].as_int(), kMin);
  EXPECT_EQ(r.value["int_max"].as_int(), kMax);
  // Tested on its own because NaN is unequal to itself and would make the comparison of the whole
  // record fail.
  EXPECT_TRUE(std::isnan(from_msgpack(to_msgpack(Value(std::nan("")))).value.as_double()));
}

TEST(Msgpack, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
  // {"a":1,"b":2,"a":3} written by hand: our encoder never repeats a key.
  BinaryDecodeResult small = from_msgpack(bytes({0x83, 0xa1, 'a', 1, 0xa1, 'b', 2, 0xa1, 'a', 3}));
  ASSERT_TRUE(small.ok) << small.error;
  EXPECT_EQ(keys_of(small.value), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(small.value["a"].as_int(), 3);
  // A big map (indexed while decoding) follows the same rule.
  std::string big = bytes({0xde, 0x01, 0x2c});  // map 16 of 300 entries
  // Keys k0 to k99 come round three times, so k7 is written at 7, 107 and 207, and the last value
  // stays.
  for (int i = 0; i < 300; ++i) {
    const std::string key = key_for(i % 100);
    // The length shares the byte with the 0xA0 marker, which holds up to 31; these keys have two
    // or three bytes.
    big.push_back(static_cast<char>(0xa0 | key.size()));
    big += key;
    big += to_msgpack(Value(i));
  }
  BinaryDecodeResult r = from_msgpack(big);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.size(), 100u);
  EXPECT_EQ(keys_of(r.value)[7], "k7");
  EXPECT_EQ(r.value["k7"].as_int(), 207);
}

TEST(Msgpack, TruncatedBytesAreRefusedAtEveryLength) {
  const std::string data = to_msgpack(rich_record());
  // The leading map header states how many entries follow, so no shorter prefix can pass as a
  // finished value.
  for (std::size_t n = 0; n < data.size(); ++n) {
    BinaryDecodeResult r = from_msgpack(std::string_view(data).substr(0, n));
    ASSERT_FALSE(r.ok) << "prefix of " << n << " bytes was accepted";
    ASSERT_FALSE(r.error.empty());
  }
}

TEST(Msgpack, RandomDamageNeverCrashesAndIsEitherValidOrReported) {
  const std::string original = to_msgpack(rich_record());
  std::mt19937 rng(20260101);
  int decoded = 0, refused = 0;
  for (int round = 0; round < 10000; ++round) {
    std::string data = original;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % data.size();
      switch (rng() % 4) {
        case 0: data[at] = static_cast<char>(rng()); break;
        // Flips a single bit, which often turns one type or length into a neighbouring one without
        // moving the bytes after it.
        case 1: data[at] = static_cast<char>(data[at] ^ (1 << (rng() % 8))); break;
        case 2: data.insert(at, 1, static_cast<char>(rng())); break;
        default: data.erase(at, 1 + rng() % 3); break;
      }
      // Keeps the remainder above from dividing by zero; 0xC1 is the type byte the format
      // reserves, so this input is refused.
      if (data.empty()) data.push_back(static_cast<char>(0xc1));
    }
    BinaryDecodeResult r = from_msgpack(data);
    if (r.ok) {
      ++decoded;
      // Whatever decodes is an ordinary value that survives its own round
      // trip (compared as bytes: damage can make a NaN, which equals nothing).
      const std::string encoded = to_msgpack(r.value);
      BinaryDecodeResult again = from_msgpack(encoded);
      ASSERT_TRUE(again.ok);
      ASSERT_EQ(to_msgpack(again.value), encoded);
    } else {
      ++refused;
      ASSERT_FALSE(r.error.empty());
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(decoded, 0);
}

TEST(Msgpack, HostileBytesAreRefusedCheaply) {
  // The headers that claim 4,294,967,295 items are followed by one or two bytes. An item needs at
  // least one byte and a map entry two, so comparing the count with what is left is enough to
  // refuse them. In the UTF-8 row, C3 announces a continuation byte and 28 is not one.
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty input", ""},
      {"reserved type byte", bytes({0xc1})},
      {"bin payload", bytes({0xc4, 0x01, 0x00})},
      {"ext payload", bytes({0xd4, 0x01, 0x00})},
      {"array claiming 4 billion items", bytes({0xdd, 0xff, 0xff, 0xff, 0xff, 0x00})},
      {"map claiming 4 billion entries", bytes({0xdf, 0xff, 0xff, 0xff, 0xff, 0xa0, 0x00})},
      {"string longer than the input", bytes({0xdb, 0x7f, 0xff, 0xff, 0xff, 'a'})},
      {"map key that is not a string", bytes({0x81, 0x01, 0x02})},
      {"string that is not UTF-8", bytes({0xa2, 0xc3, 0x28})},
      {"key that is not UTF-8", bytes({0x81, 0xa1, 0xff, 0x01})},
      {"trailing bytes", bytes({0x01, 0x02})},
      {"nesting past the cap", std::string(100000, static_cast<char>(0x91)) + bytes({0x00})},
  };
  for (const auto& c : cases) {
    BinaryDecodeResult r = from_msgpack(c.data);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_FALSE(r.error.empty()) << c.what;
  }
  // Nesting within the cap is fine.
  std::string nested = std::string(200, static_cast<char>(0x91)) + bytes({0x00});
  EXPECT_TRUE(from_msgpack(nested).ok);
}

TEST(Msgpack, InvalidUtf8IsWrittenTheWayTheJsonWriterWritesIt) {
  // Each invalid byte (a lone continuation, a truncated sequence, an overlong
  // "/", a surrogate, a byte never used) becomes U+FFFD in both writers, in
  // strings and keys alike, so what either writes reads back the same.
  const std::string damaged[] = {
      "a\x80z",
      "\xE2\x82",
      "\xC0\xAF",
      "\xED\xA0\x80",
      "\xff",
      "long plain prefix before damage \xF0\x9F\x90 at the end",
      "fine \xF0\x9F\x90\x87 and \xC3\xA9",
  };
  for (const std::string& s : damaged) {
    SCOPED_TRACE(s);
    // The same text stands as key, as value and inside an array, since each of these could take a
    // different path through a writer.
    const Value v(Dict{{s, Value(s)}, {"list", Array{Value(s)}}});
    const BinaryDecodeResult from_binary = from_msgpack(to_msgpack(v));
    const JsonParseResult from_text = parse_json(to_json(v));
    ASSERT_TRUE(from_binary.ok) << from_binary.error;
    ASSERT_TRUE(from_text.ok) << from_text.error;
    // The two results are compared with each other and not with v, because damaged text is changed
    // on the way out.
    EXPECT_EQ(from_binary.value, from_text.value);
  }
  // Valid text is written as it is.
  const Value valid(Dict{{"k\xC3\xA9y", "\xF0\x9F\x90\x87 carrot"}});
  EXPECT_EQ(from_msgpack(to_msgpack(valid)).value, valid);
}

TEST(Json, TextIsTheSameWithOrWithoutTheCallersBuffer) {
  // Sizes on both sides of the writer's own first buffer, then a short text
  // after long ones: a reused buffer never leaks an earlier text's tail.
  std::string scratch;
  // The JSON around the string adds 14 bytes, so the length 16 * 1024 - 8 gives 16,390 bytes of
  // text. The 3 at the end reuses the scratch string after its longest use.
  for (const std::size_t length : {0, 10, 16 * 1024 - 8, 16 * 1024, 16 * 1024 + 1, 100000, 3}) {
    SCOPED_TRACE(length);
    const Value v(Array{Value(std::string(length, 'x')), Value(Dict{{"n", 1.5}})});
    const std::string plain = to_json(v);
    EXPECT_EQ(plain.size(), json_byte_length(v));
    EXPECT_EQ(to_json(v, scratch), plain);
    EXPECT_EQ(parse_json(plain).value, v);
    std::string appended = "prefix:";
    // Appending takes its own route into an existing string, so it is run at each size too: the
    // prefix must stay and the same text must follow it.
    append_json(appended, v);
    EXPECT_EQ(appended, "prefix:" + plain);
  }
}

}  // namespace
}  // namespace fernhop
