// Text through the headless canvas: it renders, measures what it draws, keeps
// steady frames out of the rasteriser, and wraps labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/headless_canvas.h"
#include "platform/text_layout.h"

namespace fernhop {
namespace {

struct Ink {
  int count = 0;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive bounds
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

// Pixels that differ from a black background, and where they lie.
Ink ink(HeadlessCanvas& c, int channel_threshold = 40) {
  Image img = c.read_pixels();
  Ink k;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      Rgba8 p = img.pixel(x, y);
      if (std::max({p.r, p.g, p.b}) < channel_threshold) continue;
      ++k.count;
      k.x0 = std::min(k.x0, x);
      k.y0 = std::min(k.y0, y);
      k.x1 = std::max(k.x1, x);
      k.y1 = std::max(k.y1, y);
    }
  }
  return k;
}

class CanvasText : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas = HeadlessCanvas::create(400, 160);
    ASSERT_NE(canvas, nullptr);
    canvas->begin_frame(Color::rgb(0, 0, 0));
  }
  std::unique_ptr<HeadlessCanvas> canvas;
};

TEST_F(CanvasText, DrawnTextLiesInsideItsMeasuredBox) {
  TextStyle style;
  style.size = 32;
  const char* text = "Hop, Fernhop!";
  Vec2 box = canvas->measure_text(text, style);
  canvas->draw_text(text, {20, 30}, style);
  Ink k = ink(*canvas);
  ASSERT_GT(k.count, 200);
  EXPECT_GE(k.x0, 20);
  EXPECT_GE(k.y0, 30);
  EXPECT_LE(k.x1, 20 + box.x + 1);
  EXPECT_LE(k.y1, 30 + box.y + 1);
  // The box is tight enough to lay out with: the ink spans most of it.
  EXPECT_GT(k.width(), box.x * 0.85f);
  EXPECT_GT(k.height(), box.y * 0.5f);
}

TEST_F(CanvasText, MeasureGrowsWithSizeTextAndLines) {
  TextStyle small;
  small.size = 16;
  TextStyle big = small;
  big.size = 32;
  Vec2 a = canvas->measure_text("carrots", small);
  Vec2 b = canvas->measure_text("carrots", big);
  Vec2 longer = canvas->measure_text("carrots and more carrots", small);
  Vec2 two = canvas->measure_text("carrots\ncarrots", small);
  EXPECT_GT(a.x, 0);
  EXPECT_NEAR(b.x / a.x, 2.0f, 0.25f);
  EXPECT_NEAR(b.y / a.y, 2.0f, 0.25f);
  EXPECT_GT(longer.x, a.x * 2.5f);
  EXPECT_FLOAT_EQ(two.x, a.x);
  EXPECT_GT(two.y, a.y * 1.8f);
  EXPECT_EQ(canvas->measure_text("", small), (Vec2{0, 0}));
  TextStyle bold = small;
  bold.bold = true;
  EXPECT_GT(canvas->measure_text("carrots", bold).x, a.x);
}

TEST_F(CanvasText, ColourOutlineAndAlignment) {
  TextStyle style;
  style.size = 40;
  style.color = Color::rgb(255, 0, 0);
  canvas->draw_text("M", {200, 10}, style);
  Ink plain = ink(*canvas);
  Image img = canvas->read_pixels();
  int red_only = 0;
  for (int y = plain.y0; y <= plain.y1; ++y)
    for (int x = plain.x0; x <= plain.x1; ++x)
      if (img.pixel(x, y).r > 200 && img.pixel(x, y).g < 30) ++red_only;
  EXPECT_GT(red_only, 50);

  canvas->begin_frame(Color::rgb(0, 0, 0));
  style.outline = 4;
  style.outline_color = Color::rgb(0, 0, 255);
  canvas->draw_text("M", {200, 10}, style);
  Ink outlined = ink(*canvas);
  EXPECT_GT(outlined.count, plain.count * 1.3);
  EXPECT_LE(outlined.x0, plain.x0 - 3);
  EXPECT_GE(outlined.x1, plain.x1 + 3);

  // Centred and right-aligned text hang about the position.
  for (TextAlign align : {TextAlign::center, TextAlign::right}) {
    canvas->begin_frame(Color::rgb(0, 0, 0));
    TextStyle s;
    s.size = 24;
    s.align = align;
    float w = canvas->measure_text("middle", s).x;
    canvas->draw_text("middle", {200, 50}, s);
    Ink k = ink(*canvas);
    float expected_left = align == TextAlign::center ? 200 - w / 2 : 200 - w;
    EXPECT_NEAR(k.x0, expected_left, 4) << int(align);
    EXPECT_NEAR(k.x1, expected_left + w, 4) << int(align);
  }
}

TEST_F(CanvasText, HugeAndBrokenSizesStayInBounds) {
  TextStyle huge;
  huge.size = 1200;  // beyond the largest raster: drawn scaled up, measured to scale
  TextStyle normal;
  normal.size = 300;
  Vec2 a = canvas->measure_text("W", huge);
  Vec2 b = canvas->measure_text("W", normal);
  EXPECT_NEAR(a.x / b.x, 4.0f, 0.4f);
  for (float bad : {std::nanf(""), -5.0f, 0.0f}) {
    TextStyle s;
    s.size = bad;
    s.outline = std::nanf("");
    EXPECT_EQ(canvas->measure_text("x", s), (Vec2{0, 0}));
    canvas->draw_text("x", {10, 10}, s);
  }
  EXPECT_EQ(ink(*canvas).count, 0);
}

TEST_F(CanvasText, MultipleLinesStackDownward) {
  TextStyle style;
  style.size = 20;
  canvas->draw_text("one", {10, 10}, style);
  Ink first = ink(*canvas);
  canvas->begin_frame(Color::rgb(0, 0, 0));
  canvas->draw_text("one\none", {10, 10}, style);
  Ink both = ink(*canvas);
  EXPECT_NEAR(both.count, first.count * 2, first.count * 0.05);
  EXPECT_GT(both.y1, first.y1 + 15);
}

TEST_F(CanvasText, CharactersTheGameFontLacksStillDraw) {
  // The arrow and the check mark come from the fallback face.
  TextStyle style;
  style.size = 32;
  EXPECT_GT(canvas->measure_text("\xE2\x86\x92\xE2\x9C\x93", style).x, 20);
  canvas->draw_text("\xE2\x86\x92\xE2\x9C\x93", {10, 10}, style);
  EXPECT_GT(ink(*canvas).count, 80);
  // Malformed UTF-8 neither crashes nor loses the good part.
  canvas->begin_frame(Color::rgb(0, 0, 0));
  canvas->draw_text(std::string("ok\xFF\xC3"), {10, 10}, style);
  EXPECT_GT(ink(*canvas).count, 40);
}

TEST_F(CanvasText, SteadyFramesDoNotRenderTextAgain) {
  TextStyle style;
  style.size = 18;
  auto frame = [&](Color colour) {
    canvas->begin_frame(Color::rgb(0, 0, 0));
    style.color = colour;
    canvas->draw_text("SCORE 120", {10, 10}, style);
    canvas->draw_text("CARROTS 7\nDISTANCE 340", {10, 40}, style);
    canvas->end_frame();
  };
  frame(Color::rgb(255, 255, 255));
  std::uint64_t after_first = canvas->stats().text_renders;
  EXPECT_EQ(after_first, 3u);  // three distinct lines
  frame(Color::rgb(255, 255, 255));
  frame(Color::rgb(255, 200, 0));  // a colour change is a tint, not a new raster
  EXPECT_EQ(canvas->stats().text_renders, after_first);
  // A changed readout is the only line rendered anew.
  canvas->begin_frame(Color::rgb(0, 0, 0));
  canvas->draw_text("SCORE 130", {10, 10}, style);
  EXPECT_EQ(canvas->stats().text_renders, after_first + 1);
}

TEST(CanvasTextChurn, ManyDistinctStringsNeverCorruptWhatIsOnScreen) {
  // Enough large, outlined strings to fill every shared text page several
  // times over, each frame also drawing two steady labels. Then an early
  // frame again: its lines were pushed out long ago and must come back right.
  TextStyle big;
  big.size = 60;
  big.outline = 3;
  big.outline_color = Color::rgb(0, 0, 200);
  TextStyle small;
  small.size = 18;
  auto draw = [&](HeadlessCanvas& c, int n) {
    c.begin_frame(Color::rgb(0, 0, 0));
    c.draw_text("DISTANCE " + std::to_string(n * 37), {10, 10}, big);
    c.draw_text("steady label", {10, 100}, small);
    c.draw_text("CARROTS " + std::to_string(n), {10, 130}, big);
    c.draw_text("another steady label", {10, 220}, small);
    c.end_frame();
  };
  auto churned = HeadlessCanvas::create(500, 260);
  for (int n = 0; n < 400; ++n) draw(*churned, n);
  draw(*churned, 330);
  auto fresh = HeadlessCanvas::create(500, 260);
  draw(*fresh, 330);
  ImageDifference diff = compare_images(churned->read_pixels(), fresh->read_pixels(), 0);
  EXPECT_EQ(diff.differing_pixels, 0) << "max difference " << diff.max_channel_difference;
  EXPECT_GE(churned->stats().text_renders, 800u);
  EXPECT_GT(churned->stats().text_page_reuses, 2u);  // the pages really did fill up
}

TEST(CanvasTextChurn, OneFrameWithMoreTextThanThePagesHoldStillDrawsItAll) {
  // A hundred big outlined lines in a single frame overflow the shared pages
  // while earlier lines of the same frame still wait to be drawn. The
  // reference draws each line onto empty pages.
  TextStyle big;
  big.size = 60;
  big.outline = 3;
  big.outline_color = Color::rgb(0, 0, 200);
  auto cell = [](int i) { return Vec2{10.0f + (i % 4) * 420.0f, 10.0f + (i / 4) * 80.0f}; };
  auto text = [](int i) { return "LINE " + std::to_string(i * 7919); };
  auto crowded = HeadlessCanvas::create(1690, 2010);
  auto reference = HeadlessCanvas::create(1690, 2010);
  crowded->begin_frame(Color::rgb(0, 0, 0));
  reference->begin_frame(Color::rgb(0, 0, 0));
  for (int i = 0; i < 100; ++i) {
    crowded->draw_text(text(i), cell(i), big);
    reference->draw_text(text(i), cell(i), big);
    reference->clear_text_cache();
  }
  crowded->end_frame();
  reference->end_frame();
  EXPECT_GT(crowded->stats().text_page_reuses, 0u);
  ImageDifference diff = compare_images(crowded->read_pixels(), reference->read_pixels(), 0);
  EXPECT_EQ(diff.differing_pixels, 0) << "max difference " << diff.max_channel_difference;
}

TEST(CanvasTextScaling, ScaledCanvasRastersAtOutputSize) {
  // Same words on a canvas drawn at twice the size: twice the ink width, not
  // a blurred stretch of the small raster (which would still be twice as wide,
  // so check the raster size through the cache's pixel count instead).
  auto small = HeadlessCanvas::create_scaled({200, 100}, 200, 100, ScaleMode::fit);
  auto large = HeadlessCanvas::create_scaled({200, 100}, 400, 200, ScaleMode::fit);
  TextStyle style;
  style.size = 20;
  for (auto* c : {small.get(), large.get()}) {
    c->begin_frame(Color::rgb(0, 0, 0));
    c->draw_text("wide", {10, 10}, style);
  }
  Ink a = ink(*small);
  Ink b = ink(*large);
  EXPECT_NEAR(static_cast<float>(b.width()) / a.width(), 2.0f, 0.2f);
  // A sharp raster at 2x covers about 4x the pixels with full-strength ink.
  EXPECT_NEAR(static_cast<float>(ink(*large, 200).count) / ink(*small, 200).count, 4.0f, 1.2f);
}

TEST_F(CanvasText, WrapBreaksAtSpacesWithinTheWidth) {
  TextStyle style;
  style.size = 20;
  std::string text = "Carrots buy a wardrobe of looks for the rabbit";
  float width = canvas->measure_text("Carrots buy a wardrobe", style).x + 1;
  std::string wrapped = wrap_text(*canvas, text, style, width);
  ASSERT_NE(wrapped.find('\n'), std::string::npos);
  std::string rejoined = wrapped;
  std::replace(rejoined.begin(), rejoined.end(), '\n', ' ');
  EXPECT_EQ(rejoined, text);
  std::size_t start = 0;
  while (start <= wrapped.size()) {
    std::size_t nl = wrapped.find('\n', start);
    std::string line = wrapped.substr(start, nl == std::string::npos ? nl : nl - start);
    EXPECT_LE(canvas->measure_text(line, style).x, width) << line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  EXPECT_EQ(wrapped.substr(0, wrapped.find('\n')), "Carrots buy a wardrobe");
}

TEST_F(CanvasText, WrapKeepsExplicitBreaksAndSplitsOverlongWords) {
  TextStyle style;
  style.size = 20;
  float narrow = canvas->measure_text("abcd", style).x + 1;
  struct Case {
    std::string in;
    float width;
    std::string out;
  } cases[] = {
      {"short", 1000, "short"},
      {"one\ntwo", 1000, "one\ntwo"},
      {"abcdabcdab", narrow, "abcd\nabcd\nab"},
      {"", 100, ""},
      {"a  b", 1000, "a  b"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_text(*canvas, c.in, style, c.width), c.out) << c.in;
}

TEST_F(CanvasText, ElideShortensToFitOnCharacterBoundaries) {
  TextStyle style;
  style.size = 20;
  const std::string name = "Cl\xC3\xA9ment the Swift";
  float full = canvas->measure_text(name, style).x;
  EXPECT_EQ(elide_text(*canvas, name, style, full + 1), name);
  std::string cut = elide_text(*canvas, name, style, full * 0.5f);
  EXPECT_LE(canvas->measure_text(cut, style).x, full * 0.5f);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(name.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0);
  // Cut between the two bytes of the accented letter, never inside it.
  for (float w = 10; w < full; w += 3) {
    std::string e = elide_text(*canvas, name, style, w);
    std::string kept = e.substr(0, e.size() - 3);
    ASSERT_FALSE(!kept.empty() && static_cast<unsigned char>(kept.back()) == 0xC3) << w;
  }
}

}  // namespace
}  // namespace fernhop
