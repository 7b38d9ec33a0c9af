// The first runs' hold lesson as the shell keeps it (on until a run clears
// the opening, remembered in the progress file), and the results panel's
// moments: the look of each kind of ending, its emblem as drawn, and the
// count-up that less motion turns off.
#include <gtest/gtest.h>

#include "core/text.h"
#include "shell_fixture.h"
#include "sim/fernhop_course_catalog.h"
#include "view/fernhop_arena.h"

namespace fernhop {
namespace {

class SoloMoments : public ShellFixture {
 protected:
  std::string hint() const {
    for (const ArenaHudText& line : shell->arena()->hud_texts())
      if (line.id == "hint") return line.text;
    return std::string();
  }
  // No jumps: the rabbit runs into the course until the run is over.
  void run_to_finish() {
    for (int i = 0; i < 60 * 600 && !shell->solo_session()->finished(); ++i) frame();
    ASSERT_TRUE(shell->solo_session()->finished());
  }
  bool start_trail() {
    const std::string map_name(FernhopCourseCatalog::map_rows().front().name);
    return press("CHOOSE TRAIL") && press("TRAIL RUN") &&
           press("START " + to_upper_ascii(map_name) + " \xC2\xB7 STANDARD");
  }
  // The shell's frame as the player sees it.
  Image drawn() {
    shell->ui().layout();
    canvas->begin_frame(Color::rgb(0, 0, 0));
    shell->draw(*canvas);
    canvas->end_frame();
    return canvas->read_pixels();
  }
  FernhopResultsBadge* badge() {
    return dynamic_cast<FernhopResultsBadge*>(driver->find("ResultsBadge"));
  }
};

TEST_F(SoloMoments, TheFirstRunsTeachTheHoldUntilARunClearsTheOpening) {
  start();
  press("PLAY");
  EXPECT_TRUE(shell->arena()->hold_lesson());
  EXPECT_TRUE(shell->arena()->hold_lesson_view().shown);
  EXPECT_EQ(hint(), "HOLD SPACE / CLICK TO JUMP HIGHER");

  // Crashing on the first hazard does not end the lesson.
  run_to_finish();
  seconds(0.7 + FernhopShell::RESULTS_JUMP_GRACE_SECONDS);
  ASSERT_TRUE(press("RUN AGAIN"));
  EXPECT_TRUE(shell->arena()->hold_lesson());

  // The autopilot's run gets past the opening hazards: the lesson is over
  // from the next run on, and the progress file remembers it.
  const double opening_end = shell->solo_session()->opening_end();
  ASSERT_GT(opening_end, 900.0);
  for (int i = 0; i < 20 && !shell->solo_session()->finished(); ++i) {
    autoplay(60);
    if (latest_state().get_dict("authoritative_player").get_double("distance", 0.0) >
        opening_end + 200.0)
      break;
  }
  ASSERT_GT(latest_state().get_dict("authoritative_player").get_double("distance", 0.0),
            opening_end);
  EXPECT_TRUE(shell->progress().data().opening_cleared);
  run_to_finish();
  seconds(0.7 + FernhopShell::RESULTS_COUNT_UP_SECONDS);
  EXPECT_NE(progress_file().find("opening_cleared=true"), std::string::npos);
  ASSERT_TRUE(press("RUN AGAIN"));
  EXPECT_FALSE(shell->arena()->hold_lesson());
  EXPECT_EQ(hint(), "SPACE / CLICK TO HOP");

  // Still over after the game starts again.
  shell.reset();
  start();
  press("PLAY");
  EXPECT_FALSE(shell->arena()->hold_lesson_view().shown);
}

TEST_F(SoloMoments, TheTipsSettingTurnsTheLessonOff) {
  write_progress_file("[settings]\nhints=false\n");
  start();
  press("PLAY");
  EXPECT_FALSE(shell->arena()->hold_lesson_view().shown);
  EXPECT_EQ(hint(), "");
}

TEST_F(SoloMoments, ANewBestCountsUpUnderItsRosetteAndLessMotionShowsItAtOnce) {
  for (const bool reduced : {false, true}) {
    shell.reset();
    write_progress_file(std::string("[settings]\nreduced_motion=") + (reduced ? "true" : "false") +
                        "\n");
    start();
    press("PLAY");
    run_to_finish();
    const Dict runner = latest_state().get_dict("authoritative_player");
    const std::string final_text =
        FernhopSoloSession::results_text(runner, shell->local_best_score());
    ASSERT_GT(runner.get_int("score"), 0);
    seconds(0.7);
    ASSERT_TRUE(shell->results_shown());
    EXPECT_EQ(driver->text_of("ResultsTitle"), "NEW BEST!");
    ASSERT_NE(badge(), nullptr) << "the emblem shows";
    EXPECT_EQ(badge()->look(), ResultsLook::new_best);
    if (reduced) {
      EXPECT_EQ(driver->text_of("ResultsStats"), final_text) << "no count-up";
      EXPECT_EQ(badge()->settled(), 1.0f) << "no pop";
    } else {
      EXPECT_NE(driver->text_of("ResultsStats"), final_text) << "still counting";
      EXPECT_LT(badge()->settled(), 1.0f);
      seconds(FernhopShell::RESULTS_COUNT_UP_SECONDS);
      EXPECT_EQ(driver->text_of("ResultsStats"), final_text);
      EXPECT_EQ(badge()->settled(), 1.0f);
    }
    // The rosette is drawn in gold.
    const Image frame_image = drawn();
    const Vec2 c = badge()->emblem_center();
    EXPECT_LE(frame_image.pixel(static_cast<int>(c.x + 29.0f), static_cast<int>(c.y))
                  .distance(Rgba8{0xff, 0xcc, 0x3d, 255}),
              40);
  }
}

TEST_F(SoloMoments, ARunBelowTheBestKeepsThePlainPanel) {
  write_progress_file("[progress]\nbest_score=999999\nopening_cleared=true\n");
  start();
  press("PLAY");
  run_to_finish();
  seconds(0.7);
  ASSERT_TRUE(shell->results_shown());
  EXPECT_EQ(driver->text_of("ResultsTitle"), "NICE RUN!");
  EXPECT_FALSE(driver->is_shown("ResultsBadge")) << "no emblem";
}

TEST_F(SoloMoments, AFailedTrailReadsRunOverAndAFinishShowsItsMedal) {
  start();
  ASSERT_TRUE(start_trail());
  run_to_finish();
  seconds(0.7 + FernhopShell::RESULTS_COUNT_UP_SECONDS);
  ASSERT_TRUE(shell->results_shown());
  EXPECT_EQ(driver->text_of("ResultsTitle"), "RUN OVER");
  ASSERT_NE(badge(), nullptr);
  EXPECT_EQ(badge()->look(), ResultsLook::trail_failed);
  Image frame_image = drawn();
  Vec2 c = badge()->emblem_center();
  // The lowered cloth is a plain grey.
  EXPECT_LE(frame_image.pixel(static_cast<int>(c.x + 4.0f), static_cast<int>(c.y + 16.0f))
                .distance(Rgba8{0x8e, 0x8a, 0x84, 255}),
            40);

  // Played to the finish: the first medal on this course is a medal earned.
  seconds(FernhopShell::RESULTS_JUMP_GRACE_SECONDS);
  press("MAIN MENU");
  ASSERT_TRUE(start_trail());
  autoplay();
  ASSERT_TRUE(shell->solo_session()->finished());
  const Dict runner = latest_state().get_dict("authoritative_player");
  ASSERT_TRUE(runner.get_bool("course_completed"));
  const int medal = FernhopProgressStore::run_medal(latest_state(), runner);
  ASSERT_GE(medal, 1);
  seconds(0.7 + FernhopShell::RESULTS_COUNT_UP_SECONDS);
  EXPECT_EQ(driver->text_of("ResultsTitle"),
            to_upper_ascii(FernhopProgressStore::medal_name(medal)) + " MEDAL!");
  ASSERT_NE(badge(), nullptr);
  EXPECT_EQ(badge()->look(), ResultsLook::medal_earned);
  EXPECT_EQ(badge()->medal(), medal);
  frame_image = drawn();
  c = badge()->emblem_center();
  const Rgba8 metal = medal == 3   ? Rgba8{0xff, 0xcc, 0x3d, 255}
                      : medal == 2 ? Rgba8{0xcf, 0xd8, 0xe2, 255}
                                   : Rgba8{0xcd, 0x85, 0x45, 255};
  EXPECT_LE(frame_image.pixel(static_cast<int>(c.x + 29.0f), static_cast<int>(c.y + 12.0f))
                .distance(metal),
            40);
}

// The emblem makes the panel taller: at the design size it still fits the
// window whole, and in a smaller 16:9 window the focused RUN AGAIN is in view.
TEST_F(SoloMoments, TheResultsPanelWithItsEmblemFitsTheWindow) {
  for (const Vec2 size : {Vec2{1280.0f, 720.0f}, Vec2{1024.0f, 576.0f}}) {
    shell.reset();
    write_progress_file("[progress]\nbest_score=0\n");  // every run here is a new best
    start(size);
    press("PLAY");
    run_to_finish();  // a crash: the panel has its crash line too
    seconds(0.7);
    ASSERT_TRUE(shell->results_shown());
    ASSERT_NE(badge(), nullptr);
    const Rect emblem = badge()->canvas_rect();
    const Rect title = driver->find("ResultsTitle")->canvas_rect();
    const Rect again = driver->find("RUN AGAIN")->canvas_rect();
    EXPECT_LE(emblem.bottom(), title.y + 0.5f) << "the emblem stands above the title";
    EXPECT_EQ(driver->focused_text(), "RUN AGAIN");
    EXPECT_GE(again.y, 0.0f) << size.x;
    EXPECT_LE(again.bottom(), size.y) << size.x;
    if (size.y >= 720.0f) {
      EXPECT_GE(emblem.y, 0.0f);
      EXPECT_LE(driver->find("MAIN MENU")->canvas_rect().bottom(), size.y);
    }
  }
}

TEST(SoloResultsMoment, EachEndingHasItsLookAndTitle) {
  const Dict endless{{"course_mode", "endless"}};
  const std::string map(FernhopCourseCatalog::map_rows().front().id);
  const std::int64_t target =
      FernhopCourseCatalog::map_definition(map).get_int("carrot_target", 45);
  const Dict trail{{"course_mode", "trail"}, {"map_id", map}};
  const struct {
    Dict packet;
    Dict runner;
    std::int64_t start_best;
    int start_medal;
    ResultsLook look;
    int medal;
    const char* title;
  } table[] = {
      {endless, Dict{{"score", 501}}, 500, 0, ResultsLook::new_best, 0, "NEW BEST!"},
      {endless, Dict{{"score", 500}}, 500, 0, ResultsLook::nice_run, 0, "NICE RUN!"},
      {trail, Dict{{"score", 900}, {"course_completed", false}}, 0, 0, ResultsLook::trail_failed, 0,
       "RUN OVER"},
      {trail, Dict{{"course_completed", true}, {"carrots", target - 1}}, 0, 0,
       ResultsLook::medal_earned, 1, "BRONZE MEDAL!"},
      {trail, Dict{{"course_completed", true}, {"carrots", target}, {"hits", 1}}, 0, 2,
       ResultsLook::trail_finished, 2, "TRAIL FINISHED!"},
      {trail, Dict{{"course_completed", true}, {"carrots", target}, {"hits", 0}}, 0, 2,
       ResultsLook::medal_earned, 3, "GOLD MEDAL!"},
      {trail, Dict{{"course_completed", true}, {"carrots", target}, {"hits", 0}}, 0, 3,
       ResultsLook::trail_finished, 3, "TRAIL FINISHED!"},
  };
  for (const auto& row : table) {
    const ResultsMoment m =
        ResultsMoment::for_run(row.packet, row.runner, row.start_best, row.start_medal);
    EXPECT_EQ(m.look, row.look) << row.title;
    EXPECT_EQ(m.medal, row.medal) << row.title;
    EXPECT_EQ(m.title, row.title);
  }
}

}  // namespace
}  // namespace fernhop
