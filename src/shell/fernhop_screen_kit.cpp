/*
 * Builds the shell's labels, panels and buttons by adding them to the caller's parent control and
 * handing back plain pointers to what was added. Buttons start in make_button, which sets a look
 * and a height, wires the press cue and then connects the action; the other button builders call
 * it and replace the look, the height or both. The static look functions fill a ButtonLook from an
 * accent or a flag and hold no state. Sizes that depend on the compact flag are read once, while a
 * block is built, so the flag must be set before a screen is made.
 */
#include "shell/fernhop_screen_kit.h"

#include <algorithm>

#include "core/text.h"

namespace fernhop {
namespace {

// Mixes each colour channel linearly: an amount of 0 gives `from`, 1 gives `to`. Alpha stays that
// of `from`, so a translucent panel keeps its transparency. At 0.2, a red of 242 moving toward 27
// becomes 242 - 43 = 199.
Color toward(Color from, Color to, float amount) {
  return Color{from.r + (to.r - from.r) * amount, from.g + (to.g - from.g) * amount,
               from.b + (to.b - from.b) * amount, from.a};
}

}  // namespace

void place_at(Control* c, Rect at) {
  // With all four anchors at 0 the offsets are measured from the parent's top left corner. They
  // are edges, not a size: x 10 with width 100 gives a right offset of 110.
  c->set_anchors(0, 0, 0, 0);
  c->set_offsets(at.x, at.y, at.x + at.w, at.y + at.h);
}

VBox* ScreenKit::heading(Control* parent, std::string_view title, std::string_view copy) const {
  auto* block = parent->add<VBox>("Heading");
  block->set_separation(4.0f);
  auto* kicker = block->add<Label>("FERNHOP");
  kicker->set_font_size(12.0f);
  kicker->set_bold(true);
  kicker->set_color(shell_colors::YELLOW);
  auto* title_label = block->add<Label>(std::string(title));
  title_label->set_wrap(true);
  style_game_title(title_label, _compact ? 28.0f : 34.0f);
  auto* copy_label = block->add<Label>(std::string(copy));
  copy_label->set_font_size(16.0f);
  copy_label->set_wrap(true);
  copy_label->set_color(shell_colors::CREAM);
  return block;
}

Label* ScreenKit::paragraph(Control* parent, std::string_view text) const {
  auto* label = parent->add<Label>(std::string(text));
  label->set_font_size(15.0f);
  label->set_wrap(true);
  label->set_color(shell_colors::CREAM);
  return label;
}

Button* ScreenKit::button(Control* parent, std::string_view text, Action action,
                          bool primary) const {
  Button* b = game_button(parent, to_upper_ascii(text), std::move(action), primary);
  // Replaces the height game_button has just set: a primary button goes from 76 to 66, a secondary
  // one stays at 48. The order matters, as the last call wins.
  b->set_custom_minimum_size({0.0f, primary ? 66.0f : 48.0f});
  return b;
}

PanelContainer* ScreenKit::labeled(Control* parent, std::string_view caption,
                                   std::unique_ptr<Control> control) const {
  auto* panel = parent->add<PanelContainer>();
  panel->set_style(_panel_style(shell_colors::PANEL, shell_colors::PANEL_BORDER, 12.0f, 1.0f));
  auto* column = panel->add<VBox>();
  column->set_separation(6.0f);
  auto* label = column->add<Label>(to_upper_ascii(caption));
  label->set_font_size(12.0f);
  label->set_bold(true);
  label->set_color(shell_colors::YELLOW);
  // The column takes ownership here and `control` is empty afterwards, so the returned pointer is
  // used from now on.
  Control* inner = column->add_child(std::move(control));
  // The control's own minimum width is kept; just its height is replaced, which gives framed
  // controls a common 46.
  Vec2 min = inner->custom_minimum_size();
  inner->set_custom_minimum_size({min.x, 46.0f});
  return panel;
}

PanelContainer* ScreenKit::info_card(Control* parent, std::string_view title, std::string_view copy,
                                     Color accent) const {
  auto* card = parent->add<PanelContainer>();
  card->set_style(_panel_style(shell_colors::PANEL, accent.with_alpha(0.55f), 14.0f, 2.0f));
  card->set_custom_minimum_size({_compact ? 220.0f : 260.0f, 145.0f});
  card->set_expand_h(true);
  auto* column = card->add<VBox>();
  column->set_separation(8.0f);
  auto* title_label = column->add<Label>(std::string(title));
  title_label->set_font_size(23.0f);
  title_label->set_bold(true);
  title_label->set_wrap(true);
  // Halfway from the accent to white, so no channel falls below 0.5 and a dark accent still reads
  // on the dark panel: 0.2 becomes 0.6.
  Color tint{accent.r * 0.5f + 0.5f, accent.g * 0.5f + 0.5f, accent.b * 0.5f + 0.5f, 1.0f};
  title_label->set_color(tint);
  auto* copy_label = column->add<Label>(std::string(copy));
  copy_label->set_font_size(15.0f);
  copy_label->set_wrap(true);
  copy_label->set_color(shell_colors::CREAM);
  return card;
}

ButtonLook ScreenKit::plain_button_look(Color accent, bool primary) {
  // Starting from the theme's look keeps its values for the fields not set below, such as the
  // pressed style.
  ButtonLook look = Theme::standard().button;
  if (primary) {
    look.normal = _panel_style(accent, accent, 12.0f, 2.0f);
    look.text = shell_colors::INK;
  } else {
    look.normal = _panel_style(shell_colors::PANEL, accent, 12.0f, 2.0f);
    look.text = shell_colors::CREAM;
  }
  // Hover turns the fill cream for both kinds, which is why the hover text is ink even where the
  // normal text is cream.
  look.hover = _panel_style(shell_colors::CREAM, accent, 12.0f, 2.0f);
  look.text_hover = shell_colors::INK;
  look.focus_outline = shell_colors::CREAM;
  return look;
}

ButtonLook ScreenKit::toggle_look(Color accent, bool selected) {
  ButtonLook look = Theme::standard().button;
  // The fill alone says which choice is selected; pointing at a choice or
  // focusing it only lights its border (and focus adds the ring outside).
  const Color fill = selected ? accent : shell_colors::PANEL;
  look.normal = _panel_style(fill, selected ? accent : accent.with_alpha(0.8f), 12.0f, 2.0f);
  look.hover = _panel_style(fill, shell_colors::CREAM, 12.0f, 2.0f);
  look.pressed =
      _panel_style(toward(fill, shell_colors::INK, 0.2f), shell_colors::CREAM, 12.0f, 2.0f);
  // One text colour serves all three states because hovering leaves the fill alone and pressing
  // only darkens it a little.
  look.text = look.text_hover = look.text_pressed =
      selected ? shell_colors::INK : shell_colors::CREAM;
  look.focus_outline = shell_colors::CREAM;
  look.focus_outline_width = 3.0f;
  look.focus_outline_gap = 4.0f;
  return look;
}

ButtonLook ScreenKit::game_button_look(bool primary) {
  ButtonLook look = Theme::standard().button;
  look.normal = _panel_style(shell_colors::ORANGE, shell_colors::ORANGE_DARK, 14.0f, 3.0f);
  look.normal.shadow_size = 6.0f;
  look.hover = _panel_style(shell_colors::CREAM, shell_colors::ORANGE, 14.0f, 3.0f);
  look.hover.shadow_size = 6.0f;
  look.pressed = _panel_style(shell_colors::ORANGE_DARK, shell_colors::ORANGE_DARK, 14.0f, 3.0f);
  look.text = shell_colors::INK;
  look.text_hover = shell_colors::INK;
  look.text_pressed = shell_colors::CREAM;
  look.font_size = primary ? 30.0f : 18.0f;
  look.bold = true;
  look.focus_outline = shell_colors::CREAM;
  look.focus_outline_width = 3.0f;
  return look;
}

Button* ScreenKit::make_button(Control* parent, std::string_view text, Action action, Color accent,
                               bool primary) const {
  auto* b = parent->add<Button>(std::string(text));
  b->set_look(plain_button_look(accent, primary));
  b->set_custom_minimum_size({0.0f, primary ? 52.0f : 46.0f});
  // The cue first: the action may tear the screen down.
  wire_button_audio(b);
  // An empty action is not connected, since calling an empty std::function throws; such a button
  // still plays its cue. The action is moved into the handler, so it lives as long as the
  // connection.
  if (action) b->pressed.connect([action = std::move(action)] { action(); });
  return b;
}

Button* ScreenKit::game_button(Control* parent, std::string_view copy, Action action,
                               bool primary) const {
  Button* b = make_button(parent, copy, std::move(action), shell_colors::ORANGE, primary);
  // Overrides the plain look and the 52 or 46 height from make_button. The cue and the action
  // wired there stay as they are.
  b->set_look(game_button_look(primary));
  b->set_custom_minimum_size({0.0f, primary ? 76.0f : 48.0f});
  return b;
}

Button* ScreenKit::toggle_button(Control* parent, std::string_view text, Action action,
                                 Color accent, bool selected) const {
  // `selected` doubles as make_button's primary flag, so the selected choice is 52 tall and the
  // others 46.
  Button* b = make_button(parent, text, std::move(action), accent, selected);
  b->set_look(toggle_look(accent, selected));
  return b;
}

void ScreenKit::wire_button_audio(Button* button) const {
  button->set_focus_mode(FocusMode::all);
  // The handler holds its own copy of the cue. Set the cue before building buttons: a later
  // set_press_cue does not reach those already wired.
  if (_cue) button->pressed.connect([cue = _cue] { cue(); });
}

void ScreenKit::style_game_title(Label* label, float size) {
  label->set_font_size(size);
  label->set_bold(true);
  label->set_color(shell_colors::CREAM);
  // The outline grows with the text, 34 giving about 2.8, and stops shrinking at 2 for sizes below
  // 24.
  label->set_outline(std::max(2.0f, size / 12.0f), shell_colors::INK);
}

}  // namespace fernhop
