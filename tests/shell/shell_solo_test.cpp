// Solo runs end to end: the world stepped once per input frame of the race
// view, the packet sequence, pause, focus loss, results and restarting.
#include <algorithm>
#include <functional>

#include "core/text.h"
#include "shell/fernhop_title_screen.h"
#include "shell_fixture.h"
#include "sim/fernhop_course_catalog.h"
#include "view/fernhop_arena.h"

namespace fernhop {
namespace {

class ShellSolo : public ShellFixture {
 protected:
  // Runs frames until the world finishes (the rabbit never jumps, so it runs
  // into the course until its hearts are gone).
  void run_to_finish() {
    for (int i = 0; i < 60 * 240 && !shell->solo_session()->finished(); ++i) frame();
    ASSERT_TRUE(shell->solo_session()->finished());
  }
};

TEST_F(ShellSolo, TheFirstPacketIsFullWithSequenceZeroThenEveryTwelfth) {
  start();
  press("PLAY");
  // `press` ran one frame already; look at the opening packet through a
  // fresh run started without a frame.
  shell->start_local_practice();
  const Dict first = latest_state();
  EXPECT_EQ(first.get_int("state_sequence", -1), 0);
  EXPECT_TRUE(first.get_bool("full_snapshot"));
  EXPECT_EQ(first.get_string("phase"), "racing");
  for (int i = 1; i <= 25; ++i) {
    frame();
    const Dict packet = latest_state();
    ASSERT_EQ(packet.get_int("state_sequence", -1), i);
    EXPECT_EQ(packet.get_bool("full_snapshot"), i % 12 == 0) << i;
    EXPECT_EQ(shell->solo_session()->world().state().tick, i);
    EXPECT_EQ(shell->arena()->latest_state().state_sequence, i);
  }
}

// The race view's frame is handed on from inside its event, and the state it
// produced reaches the view only after the view's tick: while the event runs,
// the view still shows the previous tick and the prediction is one ahead.
TEST_F(ShellSolo, TheNewStateReachesTheRaceViewAfterItsTickNotInsideItsEvent) {
  start();
  press("PLAY");
  frames(30);
  FernhopArena* arena = shell->arena();
  ASSERT_NE(arena, nullptr);
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;  // (view's tick, world's tick)
  arena->input_frame.connect([&](const InputFrame&) {
    seen.emplace_back(arena->latest_state().snapshot.tick,
                      shell->solo_session()->world().state().tick);
  });
  for (int i = 0; i < 5; ++i) {
    const std::int64_t before = shell->solo_session()->world().state().tick;
    frame();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(seen.back().first, before) << "the view is not re-entered inside its event";
    EXPECT_EQ(seen.back().second, before + 1) << "the session stepped on the frame";
    EXPECT_EQ(arena->latest_state().snapshot.tick, before + 1) << "applied after the tick";
    EXPECT_DOUBLE_EQ(arena->predicted_tick(), static_cast<double>(before + 1));
    EXPECT_TRUE(arena->pending_inputs().empty());
  }
}

TEST_F(ShellSolo, AGuestRunsAsRunnerOneNamedGuestRunner) {
  start();
  press("PLAY");
  const FernhopRunner* runner = shell->solo_session()->world().find_player(1);
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->display_name, "Guest Runner");
  EXPECT_EQ(shell->solo_session()->world().state().players.size(), 1u);
  EXPECT_EQ(shell->arena()->account_id(), 1);
  EXPECT_EQ(shell->solo_session()->run_key().rfind("solo_", 0), 0u);
}

TEST_F(ShellSolo, PausedRunsDoNotAdvanceAndResumeWhereTheyStopped) {
  start();
  press("PLAY");
  frames(10);
  ASSERT_TRUE(press("PAUSE"));
  EXPECT_TRUE(shell->pause_shown());
  EXPECT_TRUE(driver->is_shown("Take a breather."));
  EXPECT_EQ(shell->audio().wanted_context(), "pause");
  const std::int64_t held = shell->solo_session()->sequence();
  frames(30);
  EXPECT_EQ(shell->solo_session()->sequence(), held);
  // Frames that still arrive while paused change nothing either.
  shell->arena()->input_frame.emit(InputFrame{true, true, false, false, {}});
  EXPECT_EQ(shell->solo_session()->sequence(), held);
  // The overlay blocks the pause button underneath it.
  EXPECT_FALSE(driver->press("PAUSE"));
  ASSERT_TRUE(press("KEEP RUNNING"));  // the press's own frame runs one tick
  EXPECT_FALSE(shell->pause_shown());
  EXPECT_EQ(shell->audio().wanted_context(), "race");
  EXPECT_EQ(shell->solo_session()->sequence(), held + 1);
  frames(5);
  EXPECT_EQ(shell->solo_session()->sequence(), held + 6);
}

TEST_F(ShellSolo, LosingFocusPausesARunningRunAndSavesProgress) {
  start();
  press("PLAY");
  frames(3);
  shell->progress().set_effects_level(0.2);
  lose_focus();
  EXPECT_TRUE(shell->pause_shown());
  EXPECT_FALSE(shell->progress().dirty());
  EXPECT_NE(progress_file().find("effects=0.2"), std::string::npos);
}

TEST_F(ShellSolo, StartAgainAndMainMenuFromThePause) {
  start();
  press("PLAY");
  frames(5);
  const std::string first_key = shell->solo_session()->run_key();
  press("PAUSE");
  clock.advance_us(1);  // run keys carry microseconds
  ASSERT_TRUE(press("START AGAIN"));
  EXPECT_TRUE(shell->session_visible());
  EXPECT_FALSE(shell->pause_shown());
  EXPECT_NE(shell->solo_session()->run_key(), first_key);
  EXPECT_EQ(shell->solo_session()->sequence(), 1);
  press("PAUSE");
  ASSERT_TRUE(press("MAIN MENU"));
  EXPECT_EQ(shell->menu_screen(), "home");
  EXPECT_EQ(shell->solo_session(), nullptr);
  EXPECT_FALSE(shell->local_practice());
}

TEST_F(ShellSolo, AFinishedRunShowsItsResultsAfterTheDelayAndRefusesToPause) {
  start();
  press("PLAY");
  run_to_finish();
  const Dict runner = latest_state().get_dict("authoritative_player");
  EXPECT_EQ(latest_state().get_string("phase"), "results");
  EXPECT_FALSE(shell->arena()->input_enabled());
  EXPECT_TRUE(driver->find("SessionPause")->is_disabled());
  EXPECT_FALSE(shell->results_shown());

  // Pausing is refused now, by key and by losing focus.
  key(Key::escape);
  EXPECT_FALSE(shell->pause_shown());
  lose_focus();
  EXPECT_FALSE(shell->pause_shown());

  seconds(0.7);
  ASSERT_TRUE(shell->results_shown());
  EXPECT_EQ(driver->focused_text(), "RUN AGAIN");
  EXPECT_TRUE(cue_taken("results"));
  EXPECT_EQ(shell->audio().wanted_context(), "results");
  const std::int64_t score = runner.get_int("score");
  EXPECT_EQ(driver->text_of("ResultsTitle"), score > 0 ? "NEW BEST!" : "NICE RUN!");
  seconds(FernhopShell::RESULTS_COUNT_UP_SECONDS);  // the figures have counted up
  EXPECT_EQ(driver->text_of("ResultsStats"),
            FernhopSoloSession::results_text(runner, shell->local_best_score()));
  // This rabbit never jumped: it crashed into something.
  EXPECT_NE(driver->text_of("ResultsStats").find("\n\n"), std::string::npos);
  EXPECT_EQ(shell->local_best_score(), score);
  // The finished run reached the progress file.
  EXPECT_NE(progress_file().find("best_score=" + std::to_string(score)), std::string::npos);
  key(Key::escape);
  EXPECT_TRUE(shell->results_shown());
  EXPECT_FALSE(shell->pause_shown());

  // The same score again is not a new best.
  seconds(FernhopShell::RESULTS_JUMP_GRACE_SECONDS);  // past the moment jumps pass by
  clock.advance_us(1);
  ASSERT_TRUE(press("RUN AGAIN"));
  EXPECT_FALSE(shell->results_shown());
  run_to_finish();
  seconds(0.7);
  const std::int64_t again = latest_state().get_dict("authoritative_player").get_int("score");
  EXPECT_EQ(driver->text_of("ResultsTitle"), again > score ? "NEW BEST!" : "NICE RUN!");
}

// A player still tapping when the run ends must see the results: for a moment
// the jump's key, controller button, click or tap presses no results button;
// after it the same press does.
TEST_F(ShellSolo, AFreshResultsPanelLetsJumpPressesPassByForAMoment) {
  const struct {
    const char* how;
    std::function<bool(UiTestDriver&)> act;
  } table[] = {
      {"space", [](UiTestDriver& d) { return d.key(Key::space); }},
      {"controller A", [](UiTestDriver& d) { return d.controller(ControllerButton::a); }},
      {"click", [](UiTestDriver& d) { return d.press("RUN AGAIN"); }},
      {"tap", [](UiTestDriver& d) { return d.tap("RUN AGAIN"); }},
  };
  start();
  press("PLAY");
  for (const auto& row : table) {
    SCOPED_TRACE(row.how);
    run_to_finish();
    seconds(0.7);  // the results appear 0.65 s after the end
    ASSERT_TRUE(shell->results_shown());
    ASSERT_EQ(driver->focused_text(), "RUN AGAIN");
    const std::string run = shell->solo_session()->run_key();
    clock.advance_us(1);  // run keys carry microseconds
    row.act(*driver);
    frame();
    EXPECT_TRUE(shell->results_shown()) << "a jump restarted the run unseen";
    EXPECT_EQ(shell->solo_session()->run_key(), run);

    seconds(FernhopShell::RESULTS_JUMP_GRACE_SECONDS);
    ASSERT_TRUE(shell->results_shown());
    clock.advance_us(1);
    EXPECT_TRUE(row.act(*driver));
    frame();
    EXPECT_FALSE(shell->results_shown());
    EXPECT_NE(shell->solo_session()->run_key(), run);
  }
  // MAIN MENU waits out the moment too.
  run_to_finish();
  seconds(0.7);
  ASSERT_TRUE(shell->results_shown());
  driver->tap("MAIN MENU");
  frame();
  EXPECT_TRUE(shell->session_visible());
  seconds(FernhopShell::RESULTS_JUMP_GRACE_SECONDS);
  ASSERT_TRUE(driver->tap("MAIN MENU"));
  frame();
  EXPECT_EQ(shell->menu_screen(), "home");
}

TEST_F(ShellSolo, RestartingOrLeavingWithinTheDelayShowsNoOldResults) {
  start();
  press("PLAY");
  run_to_finish();
  seconds(0.3);
  clock.advance_us(1);
  shell->start_local_practice();
  seconds(1.0);
  EXPECT_FALSE(shell->results_shown());
  EXPECT_FALSE(shell->solo_session()->finished());

  run_to_finish();
  seconds(0.3);
  shell->leave_session();
  seconds(1.0);
  EXPECT_EQ(shell->menu_screen(), "home");
  EXPECT_FALSE(shell->results_shown());
}

TEST_F(ShellSolo, TheTouchJumpButtonShowsOnlyOnTouchScreensAndDrivesTheJump) {
  start();
  press("PLAY");
  EXPECT_FALSE(driver->is_shown("JUMP"));
  shell.reset();
  start({1280.0f, 720.0f}, true);
  press("PLAY");
  ASSERT_TRUE(driver->is_shown("JUMP"));
  auto* jump = driver->find_as<Button>("JUMP");
  ASSERT_NE(jump, nullptr);
  EXPECT_EQ(jump->focus_mode(), FocusMode::none);
  jump->button_down.emit();
  EXPECT_TRUE(shell->arena()->touch_jump());
  jump->button_up.emit();
  EXPECT_FALSE(shell->arena()->touch_jump());
  press("PAUSE");
  EXPECT_FALSE(driver->is_shown("JUMP"));
  press("KEEP RUNNING");
  EXPECT_TRUE(driver->is_shown("JUMP"));
}

TEST_F(ShellSolo, CourseSelectionStartRunsTheChosenTrail) {
  start();
  press("CHOOSE TRAIL");
  ASSERT_TRUE(press("TRAIL RUN"));
  EXPECT_EQ(shell->course_selection().get_string("course_mode"), "trail");
  // Choose the last map and the last difficulty of the catalog.
  const CourseMapRow& map = FernhopCourseCatalog::map_rows().back();
  const CourseDifficultyRow& difficulty = FernhopCourseCatalog::difficulty_rows().back();
  std::vector<Control*> choose = driver->find_all("CHOOSE TRAIL");
  ASSERT_EQ(choose.size(), FernhopCourseCatalog::map_rows().size() - 1);
  ASSERT_TRUE(driver->press(choose.back()));
  frame();
  EXPECT_EQ(shell->course_selection().get_string("map_id"), map.id);
  ASSERT_TRUE(driver->press(driver->find_containing(to_upper_ascii(difficulty.name) + "\n")));
  frame();
  EXPECT_EQ(shell->course_selection().get_string("difficulty_id"), difficulty.id);
  EXPECT_TRUE(driver->is_shown("SELECTED"));
  // The choice is kept in the progress file.
  frame();
  shell->progress().flush_local_progress();
  EXPECT_NE(progress_file().find(std::string(map.id)), std::string::npos);

  const std::string start_text =
      "START " + to_upper_ascii(map.name) + " \xC2\xB7 " + to_upper_ascii(difficulty.name);
  ASSERT_TRUE(press(start_text));
  ASSERT_TRUE(shell->session_visible());
  const FernhopWorld& world = shell->solo_session()->world();
  EXPECT_TRUE(world.is_trail());
  EXPECT_EQ(world.state().map_id, map.id);
  EXPECT_EQ(world.state().difficulty_id, difficulty.id);
  EXPECT_EQ(latest_state().get_string("course_mode"), "trail");
  // PLAY still runs the endless meadow.
  shell->leave_session();
  frame();
  press("PLAY");
  EXPECT_EQ(shell->solo_session()->world().state().course_mode, "endless");
}

TEST_F(ShellSolo, EndlessSelectionShowsTheCourseRecordsAndStartsEndless) {
  start();
  press("CHOOSE TRAIL");
  ASSERT_TRUE(press("ENDLESS"));
  EXPECT_TRUE(driver->is_shown("BEST DISTANCE 0 m  \xC2\xB7  BEST SCORE 0"));
  EXPECT_FALSE(driver->is_shown("CHOOSE TRAIL"));
  Control* start_button = driver->find_containing("START ");
  ASSERT_NE(start_button, nullptr);
  ASSERT_TRUE(driver->press(start_button));
  frame();
  EXPECT_EQ(shell->solo_session()->world().state().course_mode, "endless");
}

// Distances read in metres on every screen, as the results and the race show
// them, and counts take their singular.
TEST_F(ShellSolo, RecordsReadInMetresAndCountsInTheirSingular) {
  start();
  const auto result = [](const char* mode, Dict runner) {
    return Dict{{"course_mode", mode},
                {"map_id", "meadow"},
                {"difficulty_id", "standard"},
                {"authoritative_player", runner}};
  };
  const Dict endless{{"distance", 1601}, {"score", 700}, {"carrots", 3}};
  shell->progress().record_course_result(result("endless", endless), endless);
  const Dict cleared{{"distance", 14400},
                     {"score", 2000},
                     {"course_completed", true},
                     {"carrots", 1},
                     {"hits", 1}};
  shell->progress().record_course_result(result("trail", cleared), cleared);
  press("CHOOSE TRAIL");
  ASSERT_TRUE(press("ENDLESS"));
  EXPECT_TRUE(driver->is_shown("BEST DISTANCE 160 m  \xC2\xB7  BEST SCORE 700"));
  press("MAIN MENU");
  press("JOURNAL");
  EXPECT_NE(
      driver->find_containing("\n1 clear in 1 attempt\nEndless: 160 m distance \xC2\xB7 700 score"),
      nullptr);
  const Dict failed{{"distance", 3000}, {"score", 90}};
  shell->progress().record_course_result(result("trail", failed), failed);
  press("CHOOSE A TRAIL");
  press("MAIN MENU");
  press("JOURNAL");
  EXPECT_NE(driver->find_containing("\n1 clear in 2 attempts\n"), nullptr);
}

TEST_F(ShellSolo, NewBestOnlyWhenTheScoreBeatsTheBestTheRunStartedWith) {
  // A run's world is seeded from Unix seconds XOR milliseconds since start:
  // setting the wall clock replays the same run, so its score is known.
  start();
  const std::int64_t seed = clock.unix_seconds() ^ clock.monotonic_ms();
  press("PLAY");
  run_to_finish();
  const std::int64_t score = latest_state().get_dict("authoritative_player").get_int("score");
  ASSERT_GT(score, 0);
  shell.reset();
  const struct {
    std::int64_t stored_best;
    const char* title;
  } table[] = {{score - 1, "NEW BEST!"}, {score, "NICE RUN!"}, {score + 1, "NICE RUN!"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.stored_best);
    write_progress_file("[progress]\nbest_score=" + std::to_string(row.stored_best) + "\n");
    start();
    EXPECT_EQ(driver->text_of("TitleBest"), "BEST  " + std::to_string(row.stored_best));
    clock.set_unix_seconds(seed ^ clock.monotonic_ms());
    press("PLAY");
    run_to_finish();
    seconds(0.7);
    ASSERT_EQ(latest_state().get_dict("authoritative_player").get_int("score"), score);
    EXPECT_EQ(driver->text_of("ResultsTitle"), row.title);
    EXPECT_NE(driver->text_of("ResultsStats")
                  .find("BEST  " + std::to_string(std::max(score, row.stored_best))),
              std::string::npos);
    shell.reset();
  }
}

TEST_F(ShellSolo, TimersOfAShellThatIsGoneNeverFire) {
  start();
  press("PLAY");
  run_to_finish();
  shell->show_error("A notice with its timer running.");
  // The results delay and the notice timer are pending; the loop lives on.
  std::vector<LoopHandle> live;
  for (LoopHandle h : shell->pending_calls())
    if (loop.is_active(h)) live.push_back(h);
  ASSERT_GE(live.size(), 2u);
  shell.reset();
  for (LoopHandle h : live) EXPECT_FALSE(loop.is_active(h));
  for (int i = 0; i < 600; ++i) {
    clock.advance_us(16667);
    loop.run_frame();
  }
}

TEST_F(ShellSolo, ATrailPlayedToItsFinishEarnsItsMedalInTheJournalAndTheSelection) {
  start();
  press("CHOOSE TRAIL");
  press("TRAIL RUN");
  const std::string map_name(FernhopCourseCatalog::map_rows().front().name);
  ASSERT_TRUE(press("START " + to_upper_ascii(map_name) + " \xC2\xB7 STANDARD"));
  autoplay();
  ASSERT_TRUE(shell->solo_session()->finished());
  const Dict runner = latest_state().get_dict("authoritative_player");
  ASSERT_TRUE(runner.get_bool("course_completed"));
  seconds(0.7);
  ASSERT_TRUE(shell->results_shown());
  // A clean finish has only the three result lines.
  EXPECT_EQ(driver->text_of("ResultsStats").find("\n\n"), std::string::npos);

  const Dict record = shell->progress().course_record(
      "trail", std::string(FernhopCourseCatalog::map_rows().front().id), "standard");
  ASSERT_EQ(record.get_int("attempts"), 1);
  const std::string medal = FernhopProgressStore::medal_name(record.get_int("medal"));
  EXPECT_NE(medal, "No medal yet");

  seconds(FernhopShell::RESULTS_JUMP_GRACE_SECONDS);  // past the moment jumps pass by
  press("MAIN MENU");
  press("JOURNAL");
  EXPECT_NE(driver->find_containing("Trail: " + medal + " \xC2\xB7 best score " +
                                    std::to_string(record.get_int("score"))),
            nullptr);
  EXPECT_TRUE(driver->is_shown("1"));  // finished runs
  press("CHOOSE A TRAIL");
  EXPECT_EQ(shell->menu_screen(), "solo_setup");
  EXPECT_NE(driver->find_containing("Your best: " + medal), nullptr);
}

TEST_F(ShellSolo, ResultsMainMenuLeavesTheRunAndResizingNeverRebuildsASession) {
  start();
  press("PLAY");
  FernhopArena* arena = shell->arena();
  shell->set_viewport_size({1000.0f, 720.0f});
  frames(2);
  EXPECT_TRUE(shell->compact_menu());
  EXPECT_EQ(shell->arena(), arena);
  EXPECT_TRUE(shell->session_visible());
  EXPECT_EQ(shell->frame().safe_margin()->margins(), (Margins{0, 0, 0, 0}));
  run_to_finish();
  seconds(0.7);
  ASSERT_TRUE(shell->results_shown());
  seconds(FernhopShell::RESULTS_JUMP_GRACE_SECONDS);  // past the moment jumps pass by
  ASSERT_TRUE(press("MAIN MENU"));
  EXPECT_EQ(shell->menu_screen(), "home");
  EXPECT_EQ(shell->solo_session(), nullptr);
  EXPECT_TRUE(latest_state().empty());
  EXPECT_EQ(shell->audio().wanted_context(), "menu");
  EXPECT_TRUE(driver->is_shown("BEST  " + std::to_string(shell->local_best_score())));
}

TEST_F(ShellSolo, KeyboardRestartAndResumeLeaveNoFocusSoSpaceStillJumps) {
  start();
  press("PLAY");
  run_to_finish();
  seconds(0.7);
  ASSERT_TRUE(shell->results_shown());
  ASSERT_EQ(driver->focused_text(), "RUN AGAIN");
  // Enter on the focused retry button; the old overlay goes with the run.
  clock.advance_us(1);
  key(Key::enter);
  EXPECT_FALSE(shell->solo_session()->finished());
  EXPECT_EQ(driver->focused(), nullptr);
  frames(3);
  ASSERT_TRUE(shell->solo_session()->world().find_player(1)->grounded);
  space(true);
  frames(3);
  space(false);
  EXPECT_FALSE(shell->solo_session()->world().find_player(1)->grounded);
  // Escape and Enter through the pause overlay leave focus free too.
  key(Key::escape);
  EXPECT_TRUE(shell->pause_shown());
  EXPECT_EQ(driver->focused_text(), "KEEP RUNNING");
  key(Key::enter);
  EXPECT_FALSE(shell->pause_shown());
  EXPECT_EQ(driver->focused(), nullptr);
  // Back on the ground first, so the next hop can only come from this press.
  const FernhopRunner* runner = shell->solo_session()->world().find_player(1);
  for (int i = 0; i < 120 && !runner->grounded; ++i) frame();
  ASSERT_TRUE(runner->grounded);
  space(true);
  frames(3);
  space(false);
  EXPECT_FALSE(runner->grounded);
}

TEST_F(ShellSolo, OverlayColumnsFollowTheWindowWidthDuringARun) {
  // Each overlay's panel is at most its column width and never wider than the
  // window minus 36 px, also after the window changes size mid-run.
  start();
  press("PLAY");
  press("PAUSE");
  auto panel_width = [this](const char* column) {
    Control* c = driver->find(column);
    EXPECT_NE(c, nullptr) << column;
    return c ? c->parent()->rect().w : 0.0f;
  };
  for (float width : {400.0f, 1280.0f, 700.0f}) {
    SCOPED_TRACE(width);
    shell->set_viewport_size({width, 720.0f});
    frames(2);
    EXPECT_NEAR(panel_width("PauseOverlayColumn"), std::min(440.0f, width - 36.0f), 0.5f);
    // The sliders take the layout of the new width and keep their place.
    Control* label = driver->find("Music");
    Control* slider = driver->find("MusicSlider");
    ASSERT_TRUE(label && slider);
    EXPECT_EQ(label->rect().bottom() <= slider->rect().y, width < 1100.0f);
    EXPECT_LT(slider->rect().y, driver->find("START AGAIN")->rect().y);
    EXPECT_GT(slider->rect().y, driver->find("KEEP RUNNING")->rect().y);
  }
  press("KEEP RUNNING");
  run_to_finish();
  seconds(0.7);
  ASSERT_TRUE(shell->results_shown());
  for (float width : {500.0f, 1280.0f}) {
    SCOPED_TRACE(width);
    shell->set_viewport_size({width, 720.0f});
    frames(2);
    EXPECT_NEAR(panel_width("ResultsOverlayColumn"), std::min(560.0f, width - 36.0f), 0.5f);
  }
}

TEST_F(ShellSolo, AControllerConnectedBeforeTheRunNamesItsButtonInTheStartingHint) {
  // The window reports controllers once, when they appear; the run's race
  // view is built later and still has to know about them.
  auto hint = [this] {
    for (const ArenaHudText& line : shell->arena()->hud_texts())
      if (line.id == "hint") return line.text;
    return std::string();
  };
  auto controller = [this](InputEventType type) {
    InputEvent e;
    e.type = type;
    e.controller_id = 3;
    shell->handle_input(e);
  };
  // A returning player: the first runs' hold lesson is over.
  write_progress_file("[progress]\nopening_cleared=true\n");
  start();
  controller(InputEventType::controller_added);
  frame();
  press("PLAY");
  EXPECT_EQ(hint(), "CONTROLLER A TO HOP");
  controller(InputEventType::controller_removed);
  frame();
  EXPECT_EQ(hint(), "SPACE / CLICK TO HOP");
  controller(InputEventType::controller_added);
  frame();
  EXPECT_EQ(hint(), "CONTROLLER A TO HOP");
  // Touch screens name the tap whatever else is connected.
  shell.reset();
  start({1280.0f, 720.0f}, true);
  controller(InputEventType::controller_added);
  press("PLAY");
  EXPECT_EQ(hint(), "TAP TO HOP");
}

TEST_F(ShellSolo, TheTitleAndTheRunGiveTheSameJumpHintForEveryDevice) {
  // The title used to say "SPACE / TAP TO JUMP" while the run said "SPACE /
  // CLICK TO HOP": two words for one move. Both now name the same device and
  // the same move, and the title follows a controller coming and going.
  auto run_hint = [this] {
    for (const ArenaHudText& line : shell->arena()->hud_texts())
      if (line.id == "hint") return line.text;
    return std::string();
  };
  auto shown = [this](const std::string& text) {
    const std::vector<std::string> texts = driver->visible_texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  auto controller = [this](InputEventType type) {
    InputEvent e;
    e.type = type;
    e.controller_id = 2;
    shell->handle_input(e);
    frame();
  };
  const struct {
    const char* what;
    bool touch, controller;
    const char* hint;
  } table[] = {
      {"keyboard and mouse", false, false, "SPACE / CLICK TO HOP"},
      {"controller", false, true, "CONTROLLER A TO HOP"},
      {"touch screen", true, true, "TAP TO HOP"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    shell.reset();
    // A returning player: a first run's hold lesson speaks of holding instead.
    write_progress_file("[progress]\nopening_cleared=true\n");
    start({1280.0f, 720.0f}, row.touch);
    if (row.controller) controller(InputEventType::controller_added);
    ASSERT_NE(shell->title_screen(), nullptr);
    EXPECT_EQ(shell->title_screen()->hop_hint()->text(), row.hint);
    EXPECT_TRUE(shown(row.hint));
    EXPECT_FALSE(shown("SPACE / TAP TO JUMP"));
    press("PLAY");
    EXPECT_EQ(run_hint(), row.hint);
  }
  // Unplugging the controller on the title screen changes its hint back.
  shell.reset();
  start();
  controller(InputEventType::controller_added);
  EXPECT_EQ(shell->title_screen()->hop_hint()->text(), "CONTROLLER A TO HOP");
  controller(InputEventType::controller_removed);
  EXPECT_EQ(shell->title_screen()->hop_hint()->text(), "SPACE / CLICK TO HOP");
}

TEST_F(ShellSolo, TheStageKeepsItsMinimumHeightOnlyWhereTheWindowHasRoom) {
  // 560 px from 900 px wide, else 430, but never taller than the window: the
  // ground and the JUMP button stay on screen in a short window.
  const struct {
    float width, height, stage;
  } table[] = {{1280.0f, 720.0f, 720.0f},
               {1280.0f, 400.0f, 400.0f},
               {844.0f, 390.0f, 390.0f},
               {800.0f, 600.0f, 600.0f}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.height);
    start({row.width, row.height}, true);
    press("PLAY");
    const float min_height = row.width >= 900.0f ? 560.0f : 430.0f;
    EXPECT_EQ(driver->find("GameStage")->custom_minimum_size().y, std::min(min_height, row.height));
    EXPECT_FLOAT_EQ(driver->find("GameStage")->canvas_rect().h, row.stage);
    EXPECT_LE(driver->find("JUMP")->canvas_rect().bottom(), row.height);
    shell.reset();
  }
  // A window made shorter mid-run takes the stage with it.
  start({1280.0f, 720.0f}, true);
  press("PLAY");
  shell->set_viewport_size({1280.0f, 450.0f});
  frame();
  EXPECT_FLOAT_EQ(driver->find("GameStage")->canvas_rect().h, 450.0f);
}

TEST_F(ShellSolo, OverlaysTallerThanAShortWindowShrinkToFitWhole) {
  // A phone held sideways: the pause column is taller than the stage, so the
  // panel is drawn smaller, every part of it inside the window.
  start({844.0f, 390.0f}, true);
  press("PLAY");
  press("PAUSE");
  Control* column = driver->find("PauseOverlayColumn");
  ASSERT_NE(column, nullptr);
  ASSERT_GT(column->rect().h, 390.0f) << "laid out at its full size";
  const Rect shown = column->canvas_rect();
  EXPECT_LT(shown.h, 390.0f);
  EXPECT_NEAR(shown.w / column->rect().w, shown.h / column->rect().h, 1e-3f) << "one scale";
  EXPECT_EQ(driver->focused_text(), "KEEP RUNNING");
  for (const char* text : {"KEEP RUNNING", "Take a breather.", "START AGAIN", "MAIN MENU"}) {
    const Rect r = driver->find(text)->canvas_rect();
    EXPECT_GE(r.y, 0.0f) << text;
    EXPECT_LE(r.bottom(), 390.0f) << text;
  }
  // A drag along the smaller slider still moves it end to end.
  Control* music = driver->find("MusicSlider");
  ASSERT_NE(music, nullptr);
  const Rect track = music->canvas_rect();
  ASSERT_TRUE(driver->drag({track.x + track.w * 0.3f, track.y + track.h * 0.5f},
                           {track.right() + 20.0f, track.y + track.h * 0.5f}));
  EXPECT_DOUBLE_EQ(shell->audio().music_level(), 1.0);
  // A tap lands on the button drawn under the finger.
  ASSERT_TRUE(driver->tap("MAIN MENU"));
  frame();
  EXPECT_EQ(shell->menu_screen(), "home");
}

TEST_F(ShellSolo, RunAgainAndStartAgainRepeatTheCourseOfTheRun) {
  // A run started from the course selection restarts on the same course; a
  // run started from PLAY restarts on the endless meadow.
  start();
  press("CHOOSE TRAIL");
  press("TRAIL RUN");
  const CourseMapRow& map = FernhopCourseCatalog::map_rows().back();
  ASSERT_TRUE(driver->press(driver->find_all("CHOOSE TRAIL").back()));
  frame();
  ASSERT_TRUE(press(driver->find_containing("START ")->shown_text()));
  ASSERT_TRUE(shell->solo_session()->world().is_trail());
  press("PAUSE");
  clock.advance_us(1);
  ASSERT_TRUE(press("START AGAIN"));
  EXPECT_TRUE(shell->solo_session()->world().is_trail());
  EXPECT_EQ(shell->solo_session()->world().state().map_id, map.id);
  run_to_finish();
  seconds(0.7);
  ASSERT_TRUE(shell->results_shown());
  seconds(FernhopShell::RESULTS_JUMP_GRACE_SECONDS);  // past the moment jumps pass by
  clock.advance_us(1);
  ASSERT_TRUE(press("RUN AGAIN"));
  EXPECT_TRUE(shell->solo_session()->world().is_trail());
  EXPECT_EQ(shell->solo_session()->world().state().map_id, map.id);

  press("PAUSE");
  press("MAIN MENU");
  press("PLAY");
  press("PAUSE");
  clock.advance_us(1);
  ASSERT_TRUE(press("START AGAIN"));
  EXPECT_EQ(shell->solo_session()->world().state().course_mode, "endless");
  EXPECT_EQ(shell->solo_session()->world().state().map_id, "meadow");
}

}  // namespace
}  // namespace fernhop
