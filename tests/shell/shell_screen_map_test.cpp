// The screen map: where each control leads, first focus, "ui_cancel", full
// screen and quitting, driven through the real controls.
#include <functional>
#include <string>

#include "shell/fernhop_title_screen.h"
#include "shell_fixture.h"
#include "view/fernhop_menu_backdrop.h"

namespace fernhop {
namespace {

// These tests press the shell's real controls by their visible text, then check what each press
// leaves behind: the `menu_screen()` name, the focused text, the frame's shade and margins, the
// wanted music context and the progress file. Most begin with `start()` and go on with `press()`,
// which runs a frame of its own, so the checks see the screen the press led to.
class ShellScreenMap : public ShellFixture {};

TEST_F(ShellScreenMap, StartsOnTheTitleWithPlayFocusedAndTheFrameAtFullBleed) {
  start();
  EXPECT_EQ(shell->menu_screen(), "home");
  ASSERT_NE(shell->title_screen(), nullptr);
  EXPECT_EQ(driver->focused_text(), "PLAY");
  EXPECT_EQ(shell->frame().safe_margin()->margins(), (Margins{0, 0, 0, 0}));
  EXPECT_FALSE(shell->frame().menu_shade()->is_visible());
  EXPECT_EQ(shell->frame().menu_scroll()->vertical_mode(), ScrollMode::disabled);
  EXPECT_EQ(shell->audio().wanted_context(), "menu");
  for (const char* text :
       {"SHOP", "CUSTOMIZE", "SETTINGS", "ONLINE", "QUIT", "VELTO ACCOUNT", "CHOOSE TRAIL",
        "JOURNAL", "HOW TO PLAY", "SPACE / CLICK TO HOP", "BEST  0"})
    EXPECT_TRUE(driver->is_shown(text)) << text;
}

// One row of the table test below. For example, CHOOSE TRAIL leads to "solo_setup" with focus on
// TRAIL RUN, and MAIN MENU returns. On the help screen `first_focus` and `back` are the same
// button.
struct Transition {
  const char* from_title;   // control pressed on the title
  const char* screen;       // `_menu_screen` it leads to
  const char* shown;        // a text the screen shows
  const char* first_focus;  // where focus lands
  const char* back;         // the control that returns to the title
};

TEST_F(ShellScreenMap, EveryTitleControlLeadsToItsScreenAndBack) {
  const Transition table[] = {
      {"SETTINGS", "settings", "Sound and comfort.", "Less motion", "DONE"},
      {"ONLINE", "online", "Link your VELTO account to create or join room-code races.",
       "LINK VELTO ACCOUNT", "BACK TO MENU"},
      {"VELTO ACCOUNT", "account", "Keep your best run with you.", "LINK VELTO ACCOUNT", "BACK"},
      {"CHOOSE TRAIL", "solo_setup", "Choose your trail", "TRAIL RUN", "MAIN MENU"},
      {"JOURNAL", "trail", "Your trail", "CHOOSE A TRAIL", "BACK TO MENU"},
      {"HOW TO PLAY", "help", "How to Play", "BACK TO MENU", "BACK TO MENU"},
  };
  start();
  // All rows share one shell, so each relies on the row before it having returned to the title.
  // The presses are therefore asserted: a failed one ends the test instead of upsetting the later
  // rows.
  for (const Transition& t : table) {
    SCOPED_TRACE(t.from_title);
    ASSERT_TRUE(press(t.from_title));
    EXPECT_EQ(shell->menu_screen(), t.screen);
    EXPECT_TRUE(driver->is_shown(t.shown));
    EXPECT_EQ(driver->focused_text(), t.first_focus);
    EXPECT_TRUE(shell->frame().menu_shade()->is_visible());
    EXPECT_EQ(shell->frame().menu_shade()->color(), ShellFrame::MENU_SHADE);
    EXPECT_FALSE(driver->is_shown("PLAY"));
    ASSERT_TRUE(press(t.back));
    EXPECT_EQ(shell->menu_screen(), "home");
    // Focus returns to PLAY, not to the control that opened the screen.
    EXPECT_EQ(driver->focused_text(), "PLAY");
  }
}

// SHOP and CUSTOMIZE both open the wardrobe and differ in the screen name. Unlike the screens in
// the table above, it keeps the shade hidden and the margins at zero.
TEST_F(ShellScreenMap, TheWardrobeOpensInBothViewsAndReturnsWhereItCameFrom) {
  start();
  const std::pair<const char*, const char*> views[] = {{"SHOP", "shop"},
                                                       {"CUSTOMIZE", "cosmetics"}};
  for (const auto& [control, screen] : views) {
    SCOPED_TRACE(control);
    ASSERT_TRUE(press(control));
    EXPECT_EQ(shell->menu_screen(), screen);
    ASSERT_NE(shell->wardrobe_screen(), nullptr);
    EXPECT_TRUE(driver->is_shown("YOUR WARREN"));
    EXPECT_FALSE(shell->frame().menu_shade()->is_visible());
    EXPECT_EQ(shell->frame().safe_margin()->margins(), (Margins{0, 0, 0, 0}));
    ASSERT_TRUE(press("BACK"));
    EXPECT_EQ(shell->menu_screen(), "home");
    EXPECT_EQ(shell->wardrobe_screen(), nullptr);
  }
  // Opened from the course selection, BACK goes back there.
  press("CHOOSE TRAIL");
  ASSERT_TRUE(press("CUSTOMIZE RABBIT"));
  // The name is the same as when CUSTOMIZE opens it from the title, so the name alone cannot tell
  // BACK where to go: the shell has to remember the origin.
  EXPECT_EQ(shell->menu_screen(), "cosmetics");
  ASSERT_TRUE(press("BACK"));
  EXPECT_EQ(shell->menu_screen(), "solo_setup");
  // "ui_cancel" in a wardrobe opened from the title returns to the title.
  press("MAIN MENU");
  // The last wardrobe was opened from the course selection, so this also shows that its return
  // target does not carry over to the next one.
  press("SHOP");
  EXPECT_TRUE(key(Key::escape));
  EXPECT_EQ(shell->menu_screen(), "home");
}

TEST_F(ShellScreenMap, PlayStartsAnEndlessMeadowRunOnAnUnnamedScreen) {
  start();
  ASSERT_TRUE(press("PLAY"));
  EXPECT_TRUE(shell->session_visible());
  EXPECT_TRUE(shell->local_practice());
  EXPECT_EQ(shell->menu_screen(), "");
  // Asserted because the next lines dereference the session.
  ASSERT_NE(shell->solo_session(), nullptr);
  EXPECT_EQ(shell->solo_session()->course().get_string("course_mode"), "endless");
  EXPECT_EQ(shell->solo_session()->course().get_string("map_id"), "meadow");
  EXPECT_EQ(shell->frame().safe_margin()->margins(), (Margins{0, 0, 0, 0}));
  EXPECT_FALSE(shell->frame().backdrop()->is_visible());
  EXPECT_EQ(shell->audio().wanted_context(), "race");
  // The session view never takes keyboard focus, so Space reaches the jump.
  EXPECT_EQ(driver->focused(), nullptr);
}

TEST_F(ShellScreenMap, UiCancelReturnsFromNamedMenusAndSavesPendingProgress) {
  start();
  const std::pair<const char*, const char*> table[] = {
      {"SETTINGS", "0.5"},       {"ONLINE", "0.25"},   {"VELTO ACCOUNT", "0.75"},
      {"CHOOSE TRAIL", "0.125"}, {"JOURNAL", "0.625"}, {"HOW TO PLAY", "0.875"}};
  for (const auto& [control, level] : table) {
    SCOPED_TRACE(control);
    ASSERT_TRUE(press(control));
    // Each row stores a different level, so the text found in the file cannot be left from an
    // earlier row.
    shell->progress().set_music_level(std::stod(level));  // pending for the flush
    ASSERT_TRUE(shell->progress().dirty());
    // `key` reports whether the press was used: true on these screens, false on the title at the
    // end of the test.
    EXPECT_TRUE(key(Key::escape));
    EXPECT_EQ(shell->menu_screen(), "home");
    EXPECT_FALSE(shell->progress().dirty());
    // A cleared dirty flag would not prove a write by itself, so the file's text is checked too.
    EXPECT_NE(progress_file().find(std::string("music=") + level), std::string::npos)
        << progress_file();
  }
  // On the title itself the action is not the shell's to use.
  EXPECT_FALSE(key(Key::escape));
  EXPECT_EQ(shell->menu_screen(), "home");
}

TEST_F(ShellScreenMap, UiCancelInTheSessionViewTogglesThePauseInsteadOfLeaving) {
  start();
  ASSERT_TRUE(press("PLAY"));
  EXPECT_TRUE(key(Key::escape));
  EXPECT_TRUE(shell->session_paused());
  EXPECT_TRUE(shell->pause_shown());
  EXPECT_EQ(driver->focused_text(), "KEEP RUNNING");
  EXPECT_TRUE(key(Key::escape));
  EXPECT_FALSE(shell->session_paused());
  EXPECT_FALSE(shell->pause_shown());
  // Still being in the session after the second Escape is what tells a pause toggle from leaving
  // the run.
  EXPECT_TRUE(shell->session_visible());
}

TEST_F(ShellScreenMap, FullScreenTogglesOnMenusAndDuringARun) {
  start();
  // The flag carries through the whole test: on at the title, off in the settings, on again during
  // the run.
  EXPECT_TRUE(key(Key::f));
  EXPECT_TRUE(fullscreen);
  ASSERT_TRUE(press("SETTINGS"));
  EXPECT_TRUE(key(Key::f));
  EXPECT_FALSE(fullscreen);
  ASSERT_TRUE(press("DONE"));
  ASSERT_TRUE(press("PLAY"));
  EXPECT_TRUE(key(Key::f));
  EXPECT_TRUE(fullscreen);
  EXPECT_TRUE(shell->session_visible());
}

TEST_F(ShellScreenMap, QuitEndsTheLoopAndEveryButtonPlaysTheUiCue) {
  start();
  // Pressed through the driver with no frame after it, so the quit request and the cue are read
  // straight after the press.
  ASSERT_TRUE(driver->press("QUIT"));
  EXPECT_TRUE(loop.quit_requested());
  EXPECT_EQ(loop.exit_code(), 0);
  EXPECT_TRUE(cue_taken("ui"));
}

TEST_F(ShellScreenMap, ShellButtonsTogglesAndSessionButtonsPlayTheUiCue) {
  // Each press in turn, once the previous cue has played out.
  start();
  // The order is a path through the screens: DONE returns to the title that has PLAY, and PAUSE
  // needs the run that PLAY starts. A control moved out of its place would not be there to press.
  const char* presses[] = {"SETTINGS", "Less motion", "Starting tips", "DONE",
                           "PLAY",     "PAUSE",       "KEEP RUNNING"};
  for (const char* control : presses) {
    SCOPED_TRACE(control);
    seconds(2.0);
    // Without this check a cue left over from the previous press could pass for the one expected
    // below.
    ASSERT_FALSE(cue_taken("ui"));
    ASSERT_TRUE(press(control));
    EXPECT_TRUE(cue_taken("ui"));
  }
}

TEST_F(ShellScreenMap, ClosingPausingAndQuittingSavePendingProgress) {
  // The window's close, the system pausing the program, the quit event and
  // the shell going away each write what is pending.
  const std::pair<const char*, std::function<void()>> table[] = {
      {"0.15", [this] { shell->on_close_requested(); }},
      {"0.45", [this] { shell->on_application_paused(); }},
      {"0.55",
       [this] {
         // The quit event is built by hand and given to the shell directly, so this row does not
         // depend on the QUIT button.
         InputEvent quit;
         quit.type = InputEventType::quit_requested;
         shell->handle_input(quit);
       }},
      {"0.85", [this] { shell.reset(); }},
  };
  for (const auto& [level, event] : table) {
    SCOPED_TRACE(level);
    start();
    // The file outlives each shell, so the levels differ from row to row: finding this one proves
    // a new write.
    shell->progress().set_music_level(std::stod(level));
    event();
    // Read before the reset below, because destroying the shell saves as well and would hide a
    // missing save in the first three rows.
    EXPECT_NE(progress_file().find(std::string("music=") + level), std::string::npos)
        << progress_file();
    // In the last row the event has already destroyed the shell, and resetting an empty pointer
    // does nothing.
    shell.reset();
  }
}

TEST_F(ShellScreenMap, BrowserBuildsHaveNoQuit) {
  FernhopShellOptions options;
  options.loop = &loop;
  options.canvas = canvas.get();
  options.data_directory = data_dir;
  options.audio.inert = true;
  options.window.browser_build = true;
  // Built here instead of through `start()`, because the browser flag must be in the options
  // before they are moved into the shell. The driver comes after it, since it works on this
  // shell's `ui()`.
  shell = std::make_unique<FernhopShell>(std::move(options));
  driver = std::make_unique<UiTestDriver>(shell->ui());
  frame();
  // PLAY being shown proves that the title was built, so the missing QUIT is not just an empty
  // screen.
  EXPECT_TRUE(driver->is_shown("PLAY"));
  EXPECT_FALSE(driver->is_shown("QUIT"));
}

TEST_F(ShellScreenMap, AnUnreadableSaveIsAnnouncedOnEveryTitleAndNotOverwritten) {
  // A directory where the file should be: it exists but cannot be read.
  ASSERT_EQ(make_directories(path_join(data_dir, "fernhop_local.cfg")), Error::ok);
  start();
  EXPECT_TRUE(driver->is_shown(FernhopShell::SAVE_BLOCKED_MESSAGE));
  // Leaving the title and coming back must show the message again, not only the first title after
  // the start.
  press("SETTINGS");
  press("DONE");
  EXPECT_TRUE(driver->is_shown(FernhopShell::SAVE_BLOCKED_MESSAGE));
  // Still a directory: neither the start nor the screen changes put a file in its place.
  EXPECT_EQ(file_kind(path_join(data_dir, "fernhop_local.cfg")), FileKind::directory);
  remove_file(path_join(data_dir, "fernhop_local.cfg"));
}

TEST_F(ShellScreenMap, GameplayCuesAreRenamedForTheSound) {
  const std::pair<const char*, const char*> table[] = {
      {"pickup", "carrot"}, {"bonus", "golden"}, {"impact", "hurt"}, {"scene", "go"},
      {"jump", "jump"},     {"land", "land"},    {"life", "life"},
  };
  // The first four names change, such as "pickup" to "carrot", and the last three pass through as
  // they are. The function is called on the class, so no shell is started.
  for (const auto& [from, to] : table) EXPECT_EQ(FernhopShell::gameplay_cue_name(from), to);
}

}  // namespace
}  // namespace fernhop
