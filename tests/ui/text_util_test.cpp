// Word wrapping and UTF-8 handling shared by labels, buttons and fields.
#include <gtest/gtest.h>

#include "ui/text_util.h"

namespace fernhop {
namespace {

// Checks wrapping, UTF-8 slicing and cleaning, and shortening with an ellipsis, each as a table of
// inputs and exact results. Wrapping and shortening get their widths from a caller's measure
// function, here a fixed ten units per code point, so the expected breaks follow from counting
// characters and no font is involved. Accented letters and symbols appear in the tables to show
// that all of these work by code point and not by byte.
TEST(WrapText, BreaksByWordsKeepsExplicitBreaksAndSplitsOverlongWords) {
  // Ten units per character, so a 60-unit line holds six characters.
  const TextMeasure measure = [](std::string_view s) {
    return 10.0f * static_cast<float>(utf8_count(s));
  };
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"hop to it", {"hop to", "it"}},
      {"hop\nto it", {"hop", "to it"}},
      {"carrots", {"carrot", "s"}},
      {"a carrotcake", {"a", "carrot", "cake"}},
      {"", {""}},
      {"one\n\ntwo", {"one", "", "two"}},
      {"ab   cd ef", {"ab", "cd ef"}},  // "ab   cd" is 7 wide; the break eats the spaces
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    const auto lines = wrap_text_lines(c.text, 60.0f, measure);
    EXPECT_EQ(lines, c.lines) << c.text;
    // A second check that holds whatever the table says: no line may be wider than the limit, even
    // when an overlong word was split.
    for (const std::string& l : lines) EXPECT_LE(measure(l), 60.0f) << c.text;
  }
}

// The sample's characters take 1, 2, 3 and 1 bytes. Code point 3, the "!", therefore begins at
// byte 1 + 2 + 3 = 6, and an index past the end gives the full size, 7.
TEST(Utf8, CountsSlicesAndCleansByCodePoint) {
  const std::string s = "a\xC3\xA9\xE2\x9C\xBF!";  // a é ✿ !
  EXPECT_EQ(utf8_count(s), 4u);
  EXPECT_EQ(utf8_slice(s, 1, 2), "\xC3\xA9\xE2\x9C\xBF");
  EXPECT_EQ(utf8_byte_offset(s, 3), 6u);
  EXPECT_EQ(utf8_byte_offset(s, 99), s.size());
  struct Case {
    // std::string and not a C string, because one case holds a zero byte in the middle and needs
    // its length of 8 stated.
    std::string in, out;
  };
  const Case cases[] = {
      {"tab\there", "tabhere"},
      {"line\r\nbreak", "linebreak"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"bad\xFF\xFE bytes", "bad bytes"},
      {"cut \xE2\x9C", "cut "},            // truncated sequence
      {"\xC0\xAF overlong", " overlong"},  // overlong "/" refused
      {"\xED\xA0\x80 surrogate", " surrogate"},
      {"\xC2\x85next line", "next line"},  // C1 control
      {"fine \xF0\x9F\x90\x87", "fine \xF0\x9F\x90\x87"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_single_line(c.in), c.out);
}

}  // namespace
}  // namespace fernhop

namespace fernhop {
namespace {

// The ellipsis is one character and counts towards the width. At 60 units six characters fit, so
// five of "Fern's room" are kept plus the ellipsis. At 10 only the ellipsis fits, and at 5 not
// even that, which gives an empty string.
TEST(Ellipsize, CutsToTheWidthWithDots) {
  const TextMeasure measure = [](std::string_view s) {
    return 10.0f * static_cast<float>(utf8_count(s));
  };
  struct Case {
    const char* text;
    float width;
    const char* out;
  };
  const Case cases[] = {
      {"Join", 40, "Join"},
      {"Fern's room", 60, "Fern'\xE2\x80\xA6"},
      {"Fern room", 60, "Fern\xE2\x80\xA6"},  // no space left before the dots
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 30, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
      {"long", 10, "\xE2\x80\xA6"},
      {"long", 5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ellipsize(c.text, c.width, measure), c.out) << c.text;
    EXPECT_LE(measure(ellipsize(c.text, c.width, measure)), c.width) << c.text;
  }
}

}  // namespace
}  // namespace fernhop
