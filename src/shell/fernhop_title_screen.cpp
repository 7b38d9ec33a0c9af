/*
 * Builds the whole screen once, in the constructor, from fixed positions in the design space. The
 * buttons go through one helper that sounds the cue and then emits the event given for that
 * button, so a press changes nothing on the screen itself. Afterwards the hint can be replaced in
 * place through set_input_devices, without a rebuild.
 */
#include "shell/fernhop_title_screen.h"

#include <algorithm>

#include "shell/fernhop_screen_kit.h"
#include "view/fernhop_arena.h"
#include "view/fernhop_mascot.h"

namespace fernhop {
namespace {

// The two-line logo, turned a little for a hand-made feel. Labels cannot
// rotate, so it draws its own text.
class TitleLogo : public Control {
 public:
  TitleLogo() : Control("TitleLogo") {}
  // The logo is drawn as two separate pieces; this gives the word whole to code that asks for the
  // control's text.
  std::string shown_text() const override { return "FERNHOP"; }
  void _draw(Canvas& canvas) override {
    const Rect& r = rect();
    // The transform carries the control's position as well as the turn, so the text below is
    // placed relative to the top-left corner. The pop at the end must match this push.
    Transform turn = Transform::about_pivot({r.x, r.y}, {0.0f, 0.0f}, -0.035f, {1.0f, 1.0f});
    canvas.push_transform(turn);
    TextStyle first;
    first.size = 110.0f;
    first.color = shell_colors::CREAM;
    first.bold = true;
    first.outline = 7.0f;
    first.outline_color = shell_colors::INK;
    canvas.draw_text("FERN", {10.0f, 0.0f}, first);
    // Copied from the first line to share its bold face and outline colour; size, fill and outline
    // width are then replaced.
    TextStyle second = first;
    second.size = 151.0f;
    second.color = shell_colors::ORANGE;
    second.outline = 9.0f;
    canvas.draw_text("HOP", {40.0f, 104.0f}, second);
    canvas.pop_transform();
  }
};

}  // namespace

void FernhopTitleScreen::set_input_devices(bool controller_connected, bool touch_screen) {
  // Uses the same function as the constructor, so the wording cannot differ between opening and a
  // later device change.
  _hint->set_text(FernhopArena::hop_hint(controller_connected, touch_screen));
}

std::string FernhopTitleScreen::best_text(std::int64_t best_score) {
  return "BEST  " + std::to_string(std::max<std::int64_t>(0, best_score));
}

FernhopTitleScreen::FernhopTitleScreen(const TitleScreenSettings& settings)
    : ScaledView({1280.0f, 720.0f}, "TitleScreen") {
  set_expand_h(true);
  set_expand_v(true);

  auto* logo = add<TitleLogo>();
  place_at(logo, {60.0f, 36.0f, 520.0f, 290.0f});

  auto* best = add<Label>(best_text(settings.best_score), "TitleBest");
  best->set_align(TextAlign::center);
  best->set_font_size(30.0f);
  best->set_bold(true);
  best->set_color(shell_colors::YELLOW);
  best->set_outline(4.0f, shell_colors::INK);
  place_at(best, {100.0f, 316.0f, 400.0f, 40.0f});

  // The one button whose pointer is kept, for play_button().
  _play = _add_button("PLAY", {120.0f, 370.0f, 360.0f, 92.0f}, 45.0f, play_requested);
  _add_button("CHOOSE TRAIL", {120.0f, 474.0f, 360.0f, 50.0f}, 20.0f, courses_requested);
  _add_button("SHOP", {120.0f, 536.0f, 174.0f, 50.0f}, 20.0f, shop_requested);
  _add_button("CUSTOMIZE", {306.0f, 536.0f, 174.0f, 50.0f}, 20.0f, customize_requested);

  _hint = add<Label>(FernhopArena::hop_hint(settings.controller_connected, settings.touch_screen),
                     "TitleHint");
  _hint->set_align(TextAlign::center);
  _hint->set_font_size(16.0f);
  _hint->set_bold(true);
  _hint->set_color(shell_colors::CREAM);
  _hint->set_outline(3.0f, shell_colors::INK);
  place_at(_hint, {120.0f, 596.0f, 360.0f, 24.0f});

  _mascot = add<FernhopMascot>();
  _mascot->set_name("TitleMascot");
  _mascot->set_skin(Value(settings.skin));
  _mascot->set_preferences(settings.reduced_motion);
  place_at(_mascot, {640.0f, 120.0f, 560.0f, 500.0f});

  _add_button("SETTINGS", {40.0f, 650.0f, 170.0f, 50.0f}, 18.0f, settings_requested);
  _add_button("ONLINE", {222.0f, 650.0f, 170.0f, 50.0f}, 18.0f, online_requested);
  _add_button("HOW TO PLAY", {404.0f, 650.0f, 190.0f, 50.0f}, 18.0f, help_requested);
  _add_button("JOURNAL", {606.0f, 650.0f, 170.0f, 50.0f}, 18.0f, journal_requested);
  // Positions are fixed, so leaving this button out moves none of the others.
  if (settings.show_quit)
    _add_button("QUIT", {1110.0f, 650.0f, 140.0f, 50.0f}, 18.0f, quit_requested);
  _add_button(settings.linked ? "VELTO · LINKED" : "VELTO ACCOUNT", {960.0f, 24.0f, 290.0f, 50.0f},
              18.0f, account_requested);
}

// The event is held by reference and must outlive the button. The constructor passes members of
// this screen.
Button* FernhopTitleScreen::_add_button(const std::string& text, Rect at, float font_size,
                                        Event<>& event) {
  auto* b = add<Button>(text);
  // Sizes above 30 choose the other variant of the look: PLAY at 45 does, the buttons at 20 and 18
  // do not. The exact size is then set over it.
  ButtonLook look = ScreenKit::game_button_look(font_size > 30.0f);
  look.font_size = font_size;
  b->set_look(look);
  b->set_focus_mode(FocusMode::all);
  place_at(b, at);
  b->pressed.connect([this, &event] {
    // The cue is emitted before any listener acts on the request.
    button_cue.emit("ui");
    event.emit();
  });
  return b;
}

}  // namespace fernhop
