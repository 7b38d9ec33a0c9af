// The building blocks every shell screen is made of: headings, paragraphs,
// the orange game buttons, framed captions and information cards. Screens
// append them to the frame's body; the kit only knows the layout flag and how
// a button press reaches the sound.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ui/ui.h"

namespace fernhop {

namespace shell_colors {
inline constexpr Color INK = Color::rgb(0x1b, 0x2a, 0x22);
inline constexpr Color CREAM = Color::rgb(0xff, 0xf4, 0xdc);
inline constexpr Color ORANGE = Color::rgb(0xf2, 0x8a, 0x2e);
inline constexpr Color ORANGE_DARK = Color::rgb(0xc9, 0x66, 0x1a);
inline constexpr Color YELLOW = Color::rgb(0xff, 0xd5, 0x4f);
inline constexpr Color LEAF = Color::rgb(0x5f, 0xb0, 0x5a);
inline constexpr Color ERROR_TEXT = Color::rgb(0xff, 0x8a, 0x80);
inline constexpr Color PANEL = Color::rgb(0x16, 0x2c, 0x20, 0.9f);
inline constexpr Color PANEL_BORDER = Color::rgb(0x3d, 0x63, 0x4b);
}  // namespace shell_colors

// Pins a control of a fixed design (title, wardrobe) to `at`, in its
// parent's coordinates.
void place_at(Control* c, Rect at);

class ScreenKit {
 public:
  using Action = std::function<void()>;

  // Called for every press of a button the kit makes (the "ui" cue).
  void set_press_cue(Action cue) { _cue = std::move(cue); }
  void set_compact(bool compact) { _compact = compact; }
  bool compact() const { return _compact; }

  // Kicker "FERNHOP", the title and the copy.
  VBox* heading(Control* parent, std::string_view title, std::string_view copy) const;
  Label* paragraph(Control* parent, std::string_view text) const;
  // The shell's standard button: text upper-cased, 66 px tall when primary.
  Button* button(Control* parent, std::string_view text, Action action, bool primary) const;
  // A framed panel with an upper-cased caption above the control.
  PanelContainer* labeled(Control* parent, std::string_view caption,
                          std::unique_ptr<Control> control) const;
  PanelContainer* info_card(Control* parent, std::string_view title, std::string_view copy,
                            Color accent) const;
  Button* make_button(Control* parent, std::string_view text, Action action, Color accent,
                      bool primary) const;
  Button* game_button(Control* parent, std::string_view copy, Action action, bool primary) const;
  // One choice of a set (mode, map, difficulty): filled when `selected`. The
  // keyboard focus adds a ring and never changes the fill, so the focused
  // choice cannot be mistaken for the selected one.
  Button* toggle_button(Control* parent, std::string_view text, Action action, Color accent,
                        bool selected) const;
  // Gives a button focusability and the press cue.
  void wire_button_audio(Button* button) const;

  static void style_game_title(Label* label, float size);
  static ButtonLook game_button_look(bool primary);
  static ButtonLook plain_button_look(Color accent, bool primary);
  static ButtonLook toggle_look(Color accent, bool selected);

 private:
  Action _cue;
  bool _compact = false;
};

}  // namespace fernhop
