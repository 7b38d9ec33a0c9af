// How to Play shows a picture of every hazard its jump card names, drawn for
// real from the race's own art with the software renderer, each with its
// name under it, in a wide and in the smallest window.
#include <cmath>
#include <cstdlib>
#include <functional>

#include "shell_fixture.h"

namespace fernhop {
namespace {

class HelpScreen : public ShellFixture {
 protected:
  // The card whose title is `title`.
  Control* card_titled(std::string_view title) {
    Control* label = driver->find(title);
    if (!label) return nullptr;
    // Title label, its column, then the card.
    return label->parent() ? label->parent()->parent() : nullptr;
  }
  static bool within(const Control* ancestor, const Control* c) {
    for (const Control* p = c; p; p = p->parent())
      if (p == ancestor) return true;
    return false;
  }
  // The share of the picture's pixels that differ clearly from the card's
  // own fill (sampled just inside the card's corner).
  double drawn_share(Control* picture, Control* card) {
    const Rect card_rect = card->canvas_rect();
    const Rgba8 fill =
        canvas->pixel(static_cast<int>(card_rect.x + 6), static_cast<int>(card_rect.bottom() - 6));
    const Rect r = picture->canvas_rect();
    int differing = 0, total = 0;
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.bottom()); ++y)
      for (int x = static_cast<int>(r.x); x < static_cast<int>(r.right()); ++x) {
        const Rgba8 p = canvas->pixel(x, y);
        ++total;
        if (std::abs(p.r - fill.r) + std::abs(p.g - fill.g) + std::abs(p.b - fill.b) > 60)
          ++differing;
      }
    return total > 0 ? static_cast<double>(differing) / total : 0.0;
  }
  // A short signature of what a picture shows: its pixels' mean colour.
  Rgba8 mean_colour(Control* picture) {
    const Rect r = picture->canvas_rect();
    long sum[3] = {0, 0, 0};
    long n = 0;
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.bottom()); ++y)
      for (int x = static_cast<int>(r.x); x < static_cast<int>(r.right()); ++x) {
        const Rgba8 p = canvas->pixel(x, y);
        sum[0] += p.r, sum[1] += p.g, sum[2] += p.b, ++n;
      }
    if (n == 0) return {};
    return Rgba8{static_cast<std::uint8_t>(sum[0] / n), static_cast<std::uint8_t>(sum[1] / n),
                 static_cast<std::uint8_t>(sum[2] / n), 255};
  }
};

TEST_F(HelpScreen, EveryHazardTheJumpCardNamesHasItsPicture) {
  // Named in the card's words, the picture's name, its caption.
  const struct {
    const char* word;
    const char* picture;
    const char* caption;
  } hazards[] = {{"rocks", "HelpPicture rock", "ROCK"},
                 {"logs", "HelpPicture log", "LOG"},
                 {"frogs", "HelpPicture frog", "FROG"},
                 {"gaps", "HelpPicture gap", "GAP"},
                 {"owls", "HelpPicture owl", "OWL"}};
  for (const Vec2 size : {Vec2{1280, 720}, ShellFrame::MINIMUM_WINDOW_SIZE}) {
    SCOPED_TRACE(testing::Message() << size.x << " x " << size.y);
    start_in_window(size);
    ASSERT_TRUE(press("HOW TO PLAY"));
    Control* card = card_titled("FIND YOUR HOP");
    ASSERT_NE(card, nullptr);
    Control* copy = driver->find_containing("Hop over");
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(within(card, copy));
    const std::string words = copy->shown_text();
    std::vector<Rgba8> looks;
    for (const auto& h : hazards) {
      SCOPED_TRACE(h.word);
      EXPECT_NE(words.find(h.word), std::string::npos) << words;
      Control* picture = driver->find(h.picture);
      ASSERT_NE(picture, nullptr);
      EXPECT_TRUE(within(card, picture));
      Control* caption = driver->find(h.caption);
      ASSERT_NE(caption, nullptr);
      EXPECT_TRUE(within(card, caption));
      // The caption sits under its own picture.
      EXPECT_GE(caption->canvas_rect().y, picture->canvas_rect().bottom() - 0.5f);
      EXPECT_LT(std::fabs(caption->canvas_rect().x + caption->canvas_rect().w * 0.5f -
                          (picture->canvas_rect().x + picture->canvas_rect().w * 0.5f)),
                picture->canvas_rect().w * 0.5f);
      // Wholly inside the window once scrolled to.
      shell->ui().scroll_into_view(picture);
      frame();
      const Rect r = picture->canvas_rect();
      EXPECT_GE(r.x, 0.0f);
      EXPECT_LE(r.right(), size.x);
      EXPECT_GE(r.y, 0.0f);
      EXPECT_LE(r.bottom(), size.y);
      draw_frame();
      // Something is drawn there: the art fills a good part of its picture.
      EXPECT_GT(drawn_share(picture, card), 0.1);
      looks.push_back(mean_colour(picture));
    }
    // Five different pictures, not one placeholder five times.
    for (std::size_t i = 0; i < looks.size(); ++i)
      for (std::size_t j = i + 1; j < looks.size(); ++j)
        EXPECT_FALSE(looks[i] == looks[j]) << hazards[i].word << " and " << hazards[j].word;
  }
}

TEST_F(HelpScreen, TheMedalCardShowsTheCarrotsItCounts) {
  start_in_window({1280, 720});
  ASSERT_TRUE(press("HOW TO PLAY"));
  Control* card = card_titled("THREE MEDALS");
  ASSERT_NE(card, nullptr);
  for (const char* name : {"HelpPicture carrot", "HelpPicture golden-carrot"}) {
    SCOPED_TRACE(name);
    Control* picture = driver->find(name);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(within(card, picture));
    shell->ui().scroll_into_view(picture);
    frame();
    draw_frame();
    EXPECT_GT(drawn_share(picture, card), 0.1);
  }
  EXPECT_NE(driver->find("GOLDEN CARROT"), nullptr);
}

}  // namespace
}  // namespace fernhop
