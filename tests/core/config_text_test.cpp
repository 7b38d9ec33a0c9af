// The sectioned key-value notation: hand-written files, exact round trips and
// errors with their line numbers.
#include "core/config_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fernhop {
namespace {

// Runs texts through parse_config_text and checks the document that comes out, then goes the other
// way: documents built with set are written by to_text and compared with an exact string or parsed
// again. parse_ok serves the texts that must parse; a failure is reported with its line and error
// but does not stop the test, which goes on with the config it was handed. Texts that must be
// refused call parse_config_text directly, since there the failed result is what gets inspected.
// Single values take the same round trip through config_value_text and parse_config_value, without
// a section or key around them.
ConfigText parse_ok(std::string_view text) {
  ConfigTextParseResult r = parse_config_text(text);
  EXPECT_TRUE(r.ok) << "line " << r.line << ": " << r.error << "\n" << text;
  return r.config;
}

TEST(ConfigTextTest, ReadsHandWrittenFileWithEveryTypeAndOddSpacing) {
  // The text opens with a UTF-8 byte order mark and mixes CRLF with LF line ends. Doubled
  // backslashes reach the parser as escapes for it to decode, while \xC3\xA9 puts the raw bytes of
  // the letter into the file.
  const std::string text =
      "\xEF\xBB\xBF; written by hand\r\n"
      "  [ progress ]  ; trailing comment\r\n"
      "best_score   =   42\n"
      "\n"
      "# another comment\n"
      "[settings]\n"
      "music=0.5\n"
      "effects = .25\n"
      "gain = -1.5e2\n"
      "big = 1E3\n"
      "reduced_motion=true\n"
      "hints =false\n"
      "nothing = null\n"
      "\t[trail]\n"
      "name = \"Tab\\tQuote\\\" back\\\\slash \\u00e9\\ud83d\\ude00 slash\\/ nl\\n\"\n"
      "raw = \"caf\xC3\xA9\"\n"
      "worlds={\n"
      "\"meadow\": true,\n"
      "  \"desert\" :false ,\n"
      "}\n"
      "recorded_rounds=[ \"a\" ,\"b\",\n"
      "   \"c\", ]\n"
      "nested = {\"list\": [1, [2, {\"x\": -3}]], \"empty\": {}, \"none\": []}\n"
      "negative=-7\n"
      "plus=+8\n"
      "\"quoted key\" = 1\n";
  const ConfigText c = parse_ok(text);
  EXPECT_EQ(c.section_names(), (std::vector<std::string>{"progress", "settings", "trail"}));
  EXPECT_EQ(c.get("progress", "best_score"), Value(42));
  EXPECT_EQ(c.get("settings", "music"), Value(0.5));
  EXPECT_EQ(c.get("settings", "effects"), Value(0.25));
  EXPECT_EQ(c.get("settings", "gain"), Value(-150.0));
  // An exponent alone makes a real: 1E3 is a whole number without a point, yet it must not become
  // the integer 1000.
  EXPECT_EQ(c.get("settings", "big"), Value(1000.0));
  EXPECT_EQ(c.get("settings", "reduced_motion"), Value(true));
  EXPECT_EQ(c.get("settings", "hints"), Value(false));
  // A null entry stays in the section as a key with a null value; it is not treated as a missing
  // one.
  EXPECT_TRUE(c.has_key("settings", "nothing"));
  EXPECT_TRUE(c.get("settings", "nothing").is_null());
  EXPECT_EQ(c.get("trail", "name"),
            Value("Tab\tQuote\" back\\slash \xC3\xA9\xF0\x9F\x98\x80 slash/ nl\n"));
  EXPECT_EQ(c.get("trail", "raw"), Value("caf\xC3\xA9"));
  // Dictionaries and arrays may run over several lines, and a comma before the closing bracket
  // adds no extra element.
  EXPECT_EQ(c.get("trail", "worlds"), Value(Dict{{"meadow", true}, {"desert", false}}));
  EXPECT_EQ(c.get("trail", "recorded_rounds"), Value(Array{"a", "b", "c"}));
  const Value nested = c.get("trail", "nested");
  EXPECT_EQ(nested["list"], Value(Array{1, Array{2, Dict{{"x", -3}}}}));
  EXPECT_TRUE(nested["empty"].is_dict());
  EXPECT_TRUE(nested["none"].is_array());
  EXPECT_EQ(c.get("trail", "negative"), Value(-7));
  EXPECT_EQ(c.get("trail", "plus"), Value(8));
  // The quotes around a key are notation and not part of its name; they let it hold a space.
  EXPECT_EQ(c.get("trail", "quoted key"), Value(1));
  // An integer and a real never look alike.
  EXPECT_TRUE(c.get("progress", "best_score").is_int());
  EXPECT_TRUE(c.get("settings", "big").is_double());
}

TEST(ConfigTextTest, LaterKeysReplaceEarlierOnesAndSectionsMerge) {
  const ConfigText c = parse_ok("[a]\nx=1\n[b]\ny=2\n[a]\nx=3\nz=4\n[empty]\n");
  // The second [a] reopens the first one, so the name is listed once and keeps its place ahead of
  // b.
  EXPECT_EQ(c.section_names(), (std::vector<std::string>{"a", "b", "empty"}));
  EXPECT_EQ(c.get("a", "x"), Value(3));
  EXPECT_EQ(c.get("a", "z"), Value(4));
  // A header with no keys below it still creates its section.
  EXPECT_TRUE(c.has_section("empty"));
  EXPECT_TRUE(c.section("empty").empty());
}

// Big sections and dictionaries are indexed while reading; the rule for
// repeated keys and sections must be the same as for small ones.
TEST(ConfigTextTest, RepeatedKeysInBigSectionsAndDictionariesKeepTheirFirstPlace) {
  std::string text = "loose=1\n";
  std::string dict = "{";
  // Sections wrap at 150 and keys at 200, so both repeat at different steps. For i = 303 this
  // opens s3 again and adds k103, and d103 in the dictionary gets its second value.
  for (int i = 0; i < 500; ++i) {
    const std::string n = std::to_string(i % 200);
    text += "[s" + std::to_string(i % 150) + "]\nk" + n + "=" + std::to_string(i) + "\n";
    dict += "\"d" + n + "\": " + std::to_string(i) + ", ";
  }
  // The order matters: s3 is reopened after the loop, so k3=-1 is the last word on a key first set
  // at i = 3.
  text += "[s3]\nk3=-1\n[big]\n";
  for (int i = 0; i < 300; ++i)
    text += "b" + std::to_string(i % 100) + "=" + std::to_string(i) + "\n";
  text += "d=" + dict + "}\n";
  const ConfigText c = parse_ok(text);
  const std::vector<std::string> names = c.section_names();
  // The unnamed section holding "loose", s0 to s149, and big make 1 + 150 + 1 = 152. The unnamed
  // one takes index 0, which shifts s3 to index 4.
  ASSERT_EQ(names.size(), 152u);
  EXPECT_EQ(names[0], "");
  EXPECT_EQ(names[4], "s3");
  EXPECT_EQ(names[151], "big");
  // s3 was opened by lines 3, 153, 303 and 453: keys k3, k153, k103 (303 % 200)
  // and k53, each first seen in that order, then k3 again at the end.
  EXPECT_EQ(c.section("s3").size(), 4u);
  EXPECT_EQ(c.get("s3", "k3"), Value(-1));
  EXPECT_EQ(c.get("s3", "k53"), Value(453));
  EXPECT_EQ(c.section("s3").begin()->first, "k3");
  ASSERT_EQ(c.section("big").size(), 101u);
  // Place and value come from different lines: b7 is written for i = 7, 107 and 207, so it stays
  // at index 7 from the first and holds 207 from the last.
  EXPECT_EQ(c.section("big").begin()[7].first, "b7");
  EXPECT_EQ(c.get("big", "b7"), Value(207));
  EXPECT_EQ(c.section("big").begin()[100].first, "d");
  const Value d = c.get("big", "d");
  ASSERT_EQ(d.size(), 200u);
  EXPECT_EQ(d.as_dict().begin()[7].first, "d7");
  // d7 is written for i = 7, 207 and 407, and the last value wins. d199 appears just twice, at 199
  // and 399.
  EXPECT_EQ(d["d7"], Value(407));
  EXPECT_EQ(d["d199"], Value(399));
  EXPECT_EQ(c.get("", "loose"), Value(1));
}

TEST(ConfigTextTest, KeysBeforeAnySectionBelongToTheEmptySection) {
  const ConfigText c = parse_ok("top=1\n[s]\nk=2\n");
  EXPECT_EQ(c.get("", "top"), Value(1));
  // The unnamed section is written first and without a header; below any header its keys would be
  // read back as belonging to that section.
  EXPECT_EQ(c.to_text(), "top=1\n\n[s]\n\nk=2\n");
}

TEST(ConfigTextTest, WritesTheDocumentedLayout) {
  // Sections and keys are expected in the order they were set. A blank line follows each header
  // and separates sections, but none is left at the end of the text.
  ConfigText c;
  c.set("progress", "best_score", 12);
  c.set("settings", "music", 0.35);
  c.set("settings", "hints", true);
  c.set("trail", "worlds", Dict{{"meadow", true}});
  c.set("trail", "recorded_rounds", Array{"solo_1_2", "live:42:m"});
  EXPECT_EQ(c.to_text(),
            "[progress]\n\nbest_score=12\n\n"
            "[settings]\n\nmusic=0.35\nhints=true\n\n"
            "[trail]\n\nworlds={\"meadow\": true}\n"
            "recorded_rounds=[\"solo_1_2\", \"live:42:m\"]\n");
}

TEST(ConfigTextTest, EveryValueRoundTripsExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  // Values picked for what a writer may lose: the int64 minimum has no positive counterpart,
  // 5e-324 is the smallest double above zero, and 0.1 + 0.2 needs 17 digits. The length 12 on the
  // control string keeps its zero byte and the x after it.
  const std::vector<Value> values = {
      Value(),
      Value(true),
      Value(false),
      Value(0),
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(std::numeric_limits<std::int64_t>::max()),
      Value(0.35),
      Value(-0.0),
      Value(1.0),
      Value(1e300),
      Value(5e-324),
      Value(0.1 + 0.2),
      Value(inf),
      Value(-inf),
      Value(""),
      Value("plain"),
      Value(std::string("ctl\x01\x1f\x7f nul\0x", 12)),
      Value("quote\" back\\ lines\r\n tab\t \b\f"),
      Value("\xC3\xA9\xF0\x9F\x98\x80"),
      Value("\xFF\xFE not utf-8"),
      Value(Array{}),
      Value(Dict{}),
      Value(Array{1, 2.5, "x", Array{Dict{{"k", Array{}}}}}),
      Value(Dict{{"", 1}, {"with \"quote\"", 2}, {"z", Dict{{"a", nullptr}}}, {"a", 3}}),
  };
  for (const Value& v : values) {
    const std::string text = config_value_text(v);
    ConfigValueParseResult r = parse_config_value(text);
    ASSERT_TRUE(r.ok) << text << ": " << r.error;
    EXPECT_EQ(r.value, v) << text;
    // The type is compared as well as the value: 1.0 must come back as a real, so it cannot be
    // written as a bare 1.
    EXPECT_EQ(r.value.type(), v.type()) << text;
    // -0.0 == 0.0 holds, so equality would not notice a lost minus sign.
    if (v.is_double()) {
      EXPECT_EQ(std::signbit(r.value.as_double()), std::signbit(v.as_double()));
    }
    // And inside a whole file.
    ConfigText doc;
    doc.set("s", "k", v);
    const ConfigText back = parse_ok(doc.to_text());
    EXPECT_EQ(back.get("s", "k"), v) << doc.to_text();
  }
  // NaN is unequal to itself and would fail the comparison in the loop, so it is tested apart with
  // isnan.
  ConfigValueParseResult nan = parse_config_value(config_value_text(Value(std::nan(""))));
  ASSERT_TRUE(nan.ok);
  EXPECT_TRUE(std::isnan(nan.value.as_double()));
}

// A real past what a double holds reads as the nearest value the type has:
// zero for a tiny magnitude, infinity for a huge one, however it is spelled.
TEST(ConfigTextTest, RealsBeyondTheRangeReadAsTheNearestValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string zeros(400, '0');
  // Digits and exponent have to be weighed together. A 1 with 400 zeros and e-50 is still 1e350,
  // above the double range despite its negative exponent; 400 zeros after the point and then 1e+20
  // is 1e-381, below the range despite its positive one.
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"1e400", inf},
      {"-1.5e999", -inf},
      {"1" + zeros + ".0", inf},
      {"1" + zeros + ".0e-10", inf},
      {"1" + zeros + "e-50", inf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0." + zeros + "1", 0.0},
      {"-0." + zeros + "1", -0.0},
      {"0." + zeros + "1e+20", 0.0},
      {"0.000001e-330", 0.0},
  };
  for (const auto& c : cases) {
    ConfigValueParseResult r = parse_config_value(c.text);
    ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
    ASSERT_TRUE(r.value.is_double()) << c.text;
    EXPECT_EQ(r.value.as_double(), c.value) << c.text;
    EXPECT_EQ(std::signbit(r.value.as_double()), std::signbit(c.value)) << c.text;
  }
}

TEST(ConfigTextTest, AwkwardKeysAndSectionNamesRoundTrip) {
  ConfigText c;
  // Each awkward name would be misread if written bare: outer spaces look like padding, ] closes
  // the header early and a line break ends it. The empty name is left out because [""] is refused
  // as a header.
  const std::vector<std::string> names = {"plain",    " padded ",    "with]bracket",
                                          "\"quoted", "line\nbreak", "caf\xC3\xA9"};
  // These keys collide with the separator, header, comment and quote characters. The empty key
  // must survive too, although a line starting with a bare = is refused, so the writer has to give
  // it a visible form.
  const std::vector<std::string> keys = {"k",  "a=b",   " lead", "[x", ";c",
                                         "#h", "\"q\"", "tab\t", "",   "x y"};
  for (const std::string& s : names)
    for (const std::string& k : keys) c.set(s, k, Value(s + "|" + k));
  const std::string text = c.to_text();
  const ConfigText back = parse_ok(text);
  EXPECT_EQ(back, c) << text;
}

TEST(ConfigTextTest, ErrorsNameTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* error_part;
  };
  // An unterminated string is blamed on the line where it opens (2), but an unclosed array on the
  // line where the text runs out (3). An integer too big for its type is an error, unlike a real,
  // which goes to infinity.
  const Case cases[] = {
      {"[a]\nkey\n", 2, "'='"},
      {"[a]\n\n[b\n", 3, "]"},
      {"[]\n", 1, "empty section"},
      {"k=1\n[\"\"]\n", 2, "empty section"},
      {"[a]\nk=\n", 2, "missing value"},
      {"[a]\n=1\n", 2, "empty key"},
      {"k=1 2\n", 1, "after the value"},
      {"[a] x=1\n", 1, "after the value"},
      {"a=1\nb=\"open\n\nmore\n", 2, "unterminated"},
      {"a=[1, 2\n\n", 3, "array"},
      {"a={\"k\" 1}\n", 1, "':'"},
      {"a={k: 1}\n", 1, "quoted"},
      {"a=[1 2]\n", 1, "','"},
      {"a=Vector2(1, 2)\n", 1, "unknown value"},
      {"a=\"bad \\q escape\"\n", 1, "escape"},
      {"a=\"\\ud800 lone\"\n", 1, "surrogate"},
      {"a=\"\\u12\"\n", 1, "escape"},
      {"a=99999999999999999999\n", 1, "out of range"},
      {"a=1.2.3\n", 1, "number"},
      {"a=1e\n", 1, "number"},
      {"a=-\n", 1, "number"},
      {"a=12abc\n", 1, "number"},
      {"\n\na=@\n", 3, "unexpected character"},
  };
  for (const Case& c : cases) {
    ConfigTextParseResult r = parse_config_text(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.line, c.line) << c.text << " -> " << r.error;
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.text << " -> " << r.error;
    // A failed parse hands back no partial document, even when earlier lines were good, as with
    // [a] before the faulty "key" line.
    EXPECT_TRUE(r.config.sections().empty());
  }
}

TEST(ConfigTextTest, DeepNestingIsRefusedNotFollowed) {
  // Nesting exactly at the limit is still accepted.
  std::string ok_text = "a=" + std::string(CONFIG_TEXT_MAX_DEPTH, '[') + "1" +
                        std::string(CONFIG_TEXT_MAX_DEPTH, ']') + "\n";
  EXPECT_TRUE(parse_config_text(ok_text).ok);
  std::string deep = "a=" + std::string(100000, '[');
  ConfigTextParseResult r = parse_config_text(deep);
  EXPECT_FALSE(r.ok);
  // The brackets are never closed either, so the message shows that the depth check stopped the
  // parser before it reached the end of the text.
  EXPECT_NE(r.error.find("nested"), std::string::npos);
  // Dictionaries nest through their values; 10000 of them must come back as a plain failure and
  // not exhaust the stack.
  std::string dict_deep = "a=";
  for (int i = 0; i < 10000; ++i) dict_deep += "{\"k\": ";
  EXPECT_FALSE(parse_config_text(dict_deep).ok);
}

TEST(ConfigTextTest, EmptyAndCommentOnlyTextsAreEmptyDocuments) {
  for (const char* text : {"", "\n\n", "; only a comment", "  \t\r\n# x\n"}) {
    ConfigTextParseResult r = parse_config_text(text);
    EXPECT_TRUE(r.ok) << text;
    // Not even the unnamed section appears until some key or header calls for it.
    EXPECT_TRUE(r.config.sections().empty());
  }
}

}  // namespace
}  // namespace fernhop
