// The screen frame the shell builds once: the menu backdrop, the shade over
// it, the margin box with the scrolling body every screen is appended to, and
// the one-line notice strip of the title screen. It also owns the margin
// rules of menus, games and centred menu columns.
#pragma once

#include "ui/ui.h"

namespace fernhop {

class FernhopMenuBackdrop;

class ShellFrame {
 public:
  static constexpr float COMPACT_WIDTH = 1100.0f;
  // The smallest window the game opens or can be dragged to: the widest menu
  // column (560 px) with 20 px a side, and tall enough for the pause and
  // results panels whole.
  static constexpr Vec2 MINIMUM_WINDOW_SIZE{600.0f, 480.0f};
  static constexpr float MENU_SIDE_MARGIN = 34.0f;
  static constexpr float COMPACT_SIDE_MARGIN = 16.0f;
  static constexpr float MENU_TOP_BOTTOM_MARGIN = 28.0f;
  static constexpr Color START_SHADE{0.01f, 0.035f, 0.05f, 0.22f};
  static constexpr Color MENU_SHADE{0.035f, 0.09f, 0.045f, 0.72f};

  // Builds the frame as the last child of `parent` (normally the UI root's
  // content layer).
  explicit ShellFrame(Control& parent);

  Control* root_ui() const { return _root_ui; }
  FernhopMenuBackdrop* backdrop() const { return _backdrop; }
  ColorRect* menu_shade() const { return _menu_shade; }
  MarginContainer* safe_margin() const { return _safe_margin; }
  ScrollArea* menu_scroll() const { return _menu_scroll; }
  VBox* body() const { return _body; }
  Label* title_notice() const { return _title_notice; }

  // Compact while the visible width is under 1100 px.
  static bool is_compact(float visible_width) { return visible_width < COMPACT_WIDTH; }
  // Side margins of a centred column: half the spare width, rounded, at least 20.
  static float centred_side_margin(float visible_width, float column_width);
  // A notice is 600 px wide, or the visible width less 16 px a side when
  // that is narrower, so a phone-sized window shows every word.
  static float notice_width(float visible_width);

  // Menus: side margins by layout, scrolling on, backdrop shown and animated
  // unless `reduced_motion`. Games: everything 0, scrolling off, backdrop
  // hidden and still.
  void set_game_safe_margins(bool in_game, bool compact, bool reduced_motion);
  void constrain_game_menu(float visible_width, float column_width);
  // Title and wardrobe: margins 0, no scrolling, no shade.
  void set_full_bleed();
  void set_all_margins(float m);
  // The title notice strip, centred at the top, for this visible width.
  void fit_title_notice(float visible_width);

 private:
  Control* _root_ui = nullptr;
  FernhopMenuBackdrop* _backdrop = nullptr;
  ColorRect* _menu_shade = nullptr;
  MarginContainer* _safe_margin = nullptr;
  ScrollArea* _menu_scroll = nullptr;
  VBox* _body = nullptr;
  Label* _title_notice = nullptr;
};

}  // namespace fernhop
