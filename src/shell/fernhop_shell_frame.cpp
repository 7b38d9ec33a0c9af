/*
 * Builds one tree of controls under a given parent, then adjusts its margins, scrolling and
 * visibility as the shell moves between menus and games. Siblings are added back to front:
 * backdrop, shade, margin box, then the notice strip, with the scrolling body inside the margin
 * box. The margin setters overwrite one another, so the last call wins. Hiding the shade in
 * set_full_bleed is not undone by set_game_safe_margins, so a caller that wants it back must show
 * it.
 */
#include "shell/fernhop_shell_frame.h"

#include <algorithm>
#include <cmath>

#include "shell/fernhop_screen_kit.h"
#include "view/fernhop_menu_backdrop.h"

namespace fernhop {

ShellFrame::ShellFrame(Control& parent) {
  _root_ui = parent.add<Control>("RootUI");
  _root_ui->set_anchors_preset(AnchorPreset::full_rect);

  _backdrop = _root_ui->add<FernhopMenuBackdrop>();
  _backdrop->set_name("MenuBackdrop");
  _backdrop->set_anchors_preset(AnchorPreset::full_rect);

  _menu_shade = _root_ui->add<ColorRect>(START_SHADE, "MenuShade");
  _menu_shade->set_anchors_preset(AnchorPreset::full_rect);
  _menu_shade->set_mouse_filter(MouseFilter::ignore);

  _safe_margin = _root_ui->add<MarginContainer>(
      Margins{MENU_SIDE_MARGIN, MENU_TOP_BOTTOM_MARGIN, MENU_SIDE_MARGIN, MENU_TOP_BOTTOM_MARGIN},
      "SafeMargin");
  _safe_margin->set_anchors_preset(AnchorPreset::full_rect);

  _menu_scroll = _safe_margin->add<ScrollArea>("MenuScroll");
  _menu_scroll->set_horizontal_mode(ScrollMode::disabled);
  _menu_scroll->set_vertical_mode(ScrollMode::automatic);
  _menu_scroll->set_follow_focus(true);

  _body = _menu_scroll->add<VBox>("Body");
  _body->set_separation(16.0f);
  _body->set_expand_h(true);
  _body->set_expand_v(true);

  _title_notice = _root_ui->add<Label>("", "TitleNotice");
  _title_notice->set_anchors(0.5f, 0.0f, 0.5f, 0.0f);
  _title_notice->set_offsets(-300.0f, 8.0f, 300.0f, 48.0f);
  _title_notice->set_wrap(true);
  _title_notice->set_align(TextAlign::center);
  _title_notice->set_mouse_filter(MouseFilter::ignore);
  _title_notice->set_color(shell_colors::CREAM);
  _title_notice->set_outline(3.0f, shell_colors::INK);
  _title_notice->set_font_size(18.0f);
  _title_notice->set_bold(true);
  _title_notice->hide();
}

float ShellFrame::notice_width(float visible_width) {
  // A 500 px window gives 468 and a 700 px one gives 600; below 32 px the result stops at 0
  // instead of going negative.
  return std::clamp(visible_width - 32.0f, 0.0f, 600.0f);
}

void ShellFrame::fit_title_notice(float visible_width) {
  // The strip is anchored at the middle of the top edge, so equal offsets either way keep it
  // centred: 468 wide runs from -234 to 234.
  const float half = notice_width(visible_width) * 0.5f;
  _title_notice->set_offsets(-half, 8.0f, half, 48.0f);
}

float ShellFrame::centred_side_margin(float visible_width, float column_width) {
  // A 560 px column in a 1280 px window gets 360 a side; in a 590 px window half the spare is 15,
  // so 20 is used.
  return std::max(20.0f, std::round((visible_width - column_width) / 2.0f));
}

void ShellFrame::set_all_margins(float m) { _safe_margin->set_margins({m, m, m, m}); }

void ShellFrame::set_game_safe_margins(bool in_game, bool compact, bool reduced_motion) {
  if (in_game) {
    set_all_margins(0.0f);
    _menu_scroll->set_vertical_mode(ScrollMode::disabled);
    _menu_scroll->scroll_to_top();
    _backdrop->hide();
    // Passed as reduced motion whatever the player chose; the menu branch below puts the player's
    // own setting back.
    _backdrop->set_preferences(true);
    return;
  }
  const float side = compact ? COMPACT_SIDE_MARGIN : MENU_SIDE_MARGIN;
  _safe_margin->set_margins({side, MENU_TOP_BOTTOM_MARGIN, side, MENU_TOP_BOTTOM_MARGIN});
  _menu_scroll->set_vertical_mode(ScrollMode::automatic);
  _menu_scroll->scroll_to_top();
  _backdrop->show();
  _backdrop->set_preferences(reduced_motion);
}

// Changes margins alone, so scrolling and the backdrop stay as the last mode call left them.
void ShellFrame::constrain_game_menu(float visible_width, float column_width) {
  const float side = centred_side_margin(visible_width, column_width);
  _safe_margin->set_margins({side, 62.0f, side, 34.0f});
}

void ShellFrame::set_full_bleed() {
  set_all_margins(0.0f);
  _menu_scroll->set_vertical_mode(ScrollMode::disabled);
  _menu_scroll->scroll_to_top();
  _menu_shade->hide();
}

}  // namespace fernhop
