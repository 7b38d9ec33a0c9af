// The compact threshold, rebuilding named menus when it is crossed, the
// margins of menus and games, and the sound and comfort controls.
#include "shell/fernhop_title_screen.h"
#include "shell_fixture.h"
#include "view/fernhop_arena.h"
#include "view/fernhop_menu_backdrop.h"

namespace fernhop {
namespace {

// Runs the whole client shell at chosen window sizes and checks where things end up and what
// survives a resize. Tests start the shell, open menus by pressing their visible text, resize
// across the 1100 pixel threshold, and then read margins, controls and the progress file. Named
// menus are rebuilt when the threshold is crossed, while the title and wardrobe views rescale
// instead. Control pointers found before a crossing can therefore be stale and have to be looked
// up again.
class ShellLayout : public ShellFixture {
 protected:
  // The frame lets the shell react to the new size before anything is checked.
  void resize(float w, float h = 720.0f) {
    shell->set_viewport_size({w, h});
    frame();
  }
  // Whether the music name sits above its slider (compact) or beside it.
  bool music_label_above_slider() {
    Control* label = driver->find("Music");
    Control* slider = driver->find("MusicSlider");
    EXPECT_NE(label, nullptr);
    EXPECT_NE(slider, nullptr);
    // The checks above report a missing control but carry on, and the ASSERT forms cannot be used
    // in a function that returns a value. This return keeps a null pointer from being followed.
    if (!label || !slider) return false;
    return label->rect().bottom() <= slider->rect().y;
  }
};

// The race view's top-right readouts, drawn in the shell's own layout, stay
// clear of the PAUSE button and inside the window at every window shape.
TEST_F(ShellLayout, TheCarrotCounterAndHeartsStayBesideThePauseButton) {
  // The sizes cover both sides of the compact threshold as well as a very flat and a tall window.
  const Vec2 sizes[] = {{1280, 720},  {1000, 720}, {800, 600},
                        {1920, 1080}, {1390, 480}, {600, 800}};
  for (const Vec2 size : sizes) {
    SCOPED_TRACE(testing::Message() << size.x << " x " << size.y);
    // The old shell goes first, because start builds the new one before replacing the pointer and
    // the two would share one loop and data directory.
    shell.reset();
    start(size);
    shell->start_local_course(
        Dict{{"course_mode", "trail"}, {"map_id", "meadow"}, {"difficulty_id", "relaxed"}});
    frames(2);
    FernhopArena* arena = shell->arena();
    ASSERT_NE(arena, nullptr);
    shell->draw(*canvas);
    const Rect window{0, 0, size.x, size.y};
    // Design space to the window, as the arena maps it.
    const Transform mapping = arena->design_transform();
    // Mapping two opposite corners is enough as long as the transform only scales and shifts.
    auto on_window = [&](const Rect& r) {
      const Vec2 a = mapping.apply({r.x, r.y});
      const Vec2 b = mapping.apply({r.right(), r.bottom()});
      return Rect{a.x, a.y, b.x - a.x, b.y - a.y};
    };
    auto inside = [](const Rect& outer, const Rect& r) {
      return r.x >= outer.x && r.y >= outer.y && r.right() <= outer.right() &&
             r.bottom() <= outer.bottom();
    };
    Control* pause = driver->find("PAUSE");
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(inside(window, pause->rect()));
    Rect counter;
    for (const ArenaHudText& line : arena->hud_texts())
      if (line.id == "carrots") counter = on_window(FernhopArena::hud_line_bounds(*canvas, line));
    // If no line is called "carrots", counter keeps its default value, and the overlap check below
    // would prove nothing.
    ASSERT_GT(counter.w, 0.0f);
    EXPECT_FALSE(counter.intersects(pause->rect()));
    EXPECT_TRUE(inside(window, counter));
    const ArenaHudHearts hearts = arena->hud_hearts();
    ASSERT_TRUE(hearts.shown);
    ASSERT_EQ(hearts.max_hearts, 3);
    for (int i = 0; i < hearts.max_hearts; ++i) {
      const Rect heart = on_window(hearts.slot(i));
      EXPECT_FALSE(heart.intersects(pause->rect())) << i;
      EXPECT_FALSE(heart.intersects(counter)) << i;
      EXPECT_TRUE(inside(window, heart)) << i;
    }
  }
}

TEST_F(ShellLayout, CompactBelow1100PixelsOnly) {
  // 1100 itself is already wide, so 1099 and 1100 pin the exact edge.
  const std::pair<float, bool> table[] = {
      {1099.0f, true}, {1100.0f, false}, {400.0f, true}, {1920.0f, false}};
  for (const auto& [width, compact] : table) {
    EXPECT_EQ(ShellFrame::is_compact(width), compact) << width;
  }
  start({1099.0f, 720.0f});
  EXPECT_TRUE(shell->compact_menu());
  resize(1100.0f);
  EXPECT_FALSE(shell->compact_menu());
}

TEST_F(ShellLayout, SettingsRebuildWhenTheThresholdIsCrossed) {
  start({1200.0f, 720.0f});
  press("SETTINGS");
  EXPECT_FALSE(music_label_above_slider());
  // Kept only to compare addresses; the resize replaces this slider, so the pointer must not be
  // followed afterwards.
  Control* before = driver->find("MusicSlider");
  resize(1000.0f);
  frame();
  EXPECT_EQ(shell->menu_screen(), "settings");
  EXPECT_TRUE(music_label_above_slider());
  EXPECT_NE(driver->find("MusicSlider"), before);
  // Compact menus use the smaller heading and side margins.
  EXPECT_EQ(driver->find_as<Label>("SETTINGS")->font_size(), 28.0f);
  resize(1100.0f);
  frame();
  EXPECT_FALSE(music_label_above_slider());
  EXPECT_EQ(driver->find_as<Label>("SETTINGS")->font_size(), 34.0f);
  // Moving within one side of the threshold rebuilds nothing.
  Control* kept = driver->find("MusicSlider");
  // 1100 and 1180 are both wide, so the very same slider has to survive.
  resize(1180.0f);
  frame();
  EXPECT_EQ(driver->find("MusicSlider"), kept);
}

TEST_F(ShellLayout, TheTitleRescalesInsteadOfRebuilding) {
  start({1200.0f, 720.0f});
  FernhopTitleScreen* title = shell->title_screen();
  ASSERT_NE(title, nullptr);
  const float wide_scale = title->scale();
  resize(640.0f, 720.0f);
  frame();
  EXPECT_EQ(shell->title_screen(), title);
  EXPECT_LT(title->scale(), wide_scale);
  // The smaller ratio decides: 640 / 1280 = 0.5 against 720 / 720 = 1.
  EXPECT_NEAR(title->scale(), 0.5f, 1e-4);
  // Fit and centre: the 1280 x 720 design sits in the middle of the height.
  const Rect play = driver->find("PLAY")->canvas_rect();
  EXPECT_NEAR(play.w, 360.0f * 0.5f, 0.5f);
  // At half scale the design is 360 high in a window of 720, which leaves 180 above it; the button
  // has to lie below that strip.
  EXPECT_GT(play.y, 180.0f);
}

TEST_F(ShellLayout, FullBleedScreensKeepZeroMarginsAcrossTheThreshold) {
  // The title and both wardrobe views scale their own canvas: crossing
  // 1100 px either way leaves them full-bleed and unscrolled.
  const char* openers[] = {"", "SHOP", "CUSTOMIZE"};
  // The empty entry stays on the title itself.
  for (const char* opener : openers) {
    SCOPED_TRACE(opener);
    start({1280.0f, 720.0f});
    if (*opener) {
      ASSERT_TRUE(press(opener));
    }
    const std::string screen = shell->menu_screen();
    // The first width crosses into compact and the second crosses back.
    for (float width : {1000.0f, 1280.0f}) {
      resize(width);
      frame();
      EXPECT_EQ(shell->menu_screen(), screen) << width;
      EXPECT_EQ(shell->frame().safe_margin()->margins(), (Margins{0, 0, 0, 0})) << width;
      EXPECT_EQ(shell->frame().menu_scroll()->vertical_mode(), ScrollMode::disabled) << width;
      EXPECT_FALSE(shell->frame().menu_shade()->is_visible()) << width;
    }
    shell.reset();
  }
}

TEST_F(ShellLayout, CentredMenusKeepAtLeastTwentyPixelsAtTheSides) {
  // Half of what the column leaves over goes to each side, rounded up and never below 20. 400 -
  // 560 is negative and gives 20, (1281 - 560) / 2 = 360.5 gives 361, and (600 - 520) / 2 gives
  // 40.
  const struct {
    float width, column, side;
  } table[] = {{400.0f, 560.0f, 20.0f},
               {1280.0f, 560.0f, 360.0f},
               {1281.0f, 560.0f, 361.0f},
               {600.0f, 520.0f, 40.0f}};
  for (const auto& row : table)
    EXPECT_EQ(ShellFrame::centred_side_margin(row.width, row.column), row.side) << row.width;

  start({400.0f, 720.0f});
  press("SETTINGS");
  EXPECT_EQ(shell->frame().safe_margin()->margins(), (Margins{20.0f, 62.0f, 20.0f, 34.0f}));
  press("DONE");
  press("HOW TO PLAY");
  // This menu has fixed side margins instead of a centred column: 16 when compact and 34 when
  // wide.
  EXPECT_EQ(shell->frame().safe_margin()->margins(), (Margins{16.0f, 28.0f, 16.0f, 28.0f}));
  resize(1280.0f);
  frame();
  EXPECT_EQ(shell->frame().safe_margin()->margins(), (Margins{34.0f, 28.0f, 34.0f, 28.0f}));
}

TEST_F(ShellLayout, SlidersShowTheirLevelAndReachTheSoundAndTheFile) {
  start();
  press("SETTINGS");
  // No progress file was written, so these are the default levels.
  EXPECT_EQ(driver->text_of("MusicAmount"), "35%");
  EXPECT_EQ(driver->text_of("EffectsAmount"), "65%");
  auto* music = driver->find_as<Slider>("MusicSlider");
  ASSERT_NE(music, nullptr);
  music->set_value(0.0);
  // Zero is shown as a word, not as "0%".
  EXPECT_EQ(driver->text_of("MusicAmount"), "Off");
  // The slider reaches the sound directly, with no frame in between.
  EXPECT_EQ(shell->audio().music_level(), 0.0);
  auto* effects = driver->find_as<Slider>("EffectsSlider");
  effects->set_value(0.4);
  EXPECT_EQ(driver->text_of("EffectsAmount"), "40%");
  EXPECT_DOUBLE_EQ(shell->audio().effects_level(), 0.4);
  // Marked, not yet written: DONE flushes.
  EXPECT_TRUE(shell->progress().dirty());
  press("DONE");
  // Pressing DONE has written the levels, so the file can be read while the shell is still
  // running.
  EXPECT_NE(progress_file().find("music=0.0"), std::string::npos) << progress_file();
  EXPECT_NE(progress_file().find("effects=0.4"), std::string::npos);
  EXPECT_EQ(FernhopShell::level_text(0.35), "35%");
}

TEST_F(ShellLayout, LessMotionStillsTheBackdropAtOnceAndIsSaved) {
  start();
  press("SETTINGS");
  EXPECT_FALSE(shell->frame().backdrop()->less_motion());
  ASSERT_TRUE(press("Less motion"));
  EXPECT_TRUE(shell->frame().backdrop()->less_motion());
  // Read after the press, which runs a frame of its own. The 30 frames that follow must leave the
  // value exactly as it is.
  const double still = shell->frame().backdrop()->clock();
  seconds(0.5);
  EXPECT_EQ(shell->frame().backdrop()->clock(), still);
  EXPECT_NE(progress_file().find("reduced_motion=true"), std::string::npos);
  ASSERT_TRUE(press("Starting tips"));
  EXPECT_NE(progress_file().find("hints=false"), std::string::npos);
  // The next start reads both back.
  shell.reset();
  start();
  EXPECT_TRUE(shell->reduced_motion());
  EXPECT_FALSE(shell->show_hints());
  EXPECT_TRUE(shell->frame().backdrop()->less_motion());
}

TEST_F(ShellLayout, HowToPlayHoldsSixCardsInTwoColumnsFrom820Pixels) {
  // 820 is the first width with two columns; 819 still has one.
  const std::pair<float, int> table[] = {{820.0f, 2}, {819.0f, 1}, {1280.0f, 2}, {400.0f, 1}};
  for (const auto& [width, columns] : table) {
    SCOPED_TRACE(width);
    start({width, 720.0f});
    ASSERT_TRUE(press("HOW TO PLAY"));
    auto* grid = driver->find_as<GridContainer>("HelpCards");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->columns(), columns);
    for (const char* title : {"FIND YOUR HOP", "REACH THE FLAGS", "THREE MEDALS",
                              "DRESS FOR THE TRAIL", "CHOOSE THE PRESSURE", "RACE TOGETHER"})
      EXPECT_TRUE(driver->is_shown(title)) << title;
    // The controls the program names: Space, W, Up, controller A, and F.
    Control* controls = driver->find_containing("Press Space, W, Up, controller A");
    ASSERT_NE(controls, nullptr);
    EXPECT_NE(controls->shown_text().find("F for full screen"), std::string::npos);
    shell.reset();
  }
}

TEST_F(ShellLayout, GamesUseTheWholeWindowAndMenusGetTheirMarginsBack) {
  start({1000.0f, 600.0f});
  press("PLAY");
  EXPECT_EQ(shell->frame().safe_margin()->margins(), (Margins{0, 0, 0, 0}));
  EXPECT_EQ(shell->frame().menu_scroll()->vertical_mode(), ScrollMode::disabled);
  Control* stage = driver->find("GameStage");
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->custom_minimum_size().y, 560.0f);
  shell->leave_session();
  frame();
  press("HOW TO PLAY");
  // At 1000 pixels the menu is compact, so its own 16 pixel sides return in place of the game's
  // zero margins.
  EXPECT_EQ(shell->frame().safe_margin()->margins(), (Margins{16.0f, 28.0f, 16.0f, 28.0f}));
  EXPECT_TRUE(shell->frame().backdrop()->is_visible());
  EXPECT_EQ(shell->frame().menu_scroll()->vertical_mode(), ScrollMode::automatic);
}

}  // namespace
}  // namespace fernhop
