// Settings, the sound controls and the layout rules of every menu.
#include <cmath>
#include <cstdio>

#include "shell/fernhop_shell.h"
#include "view/fernhop_arena.h"
#include "view/fernhop_menu_backdrop.h"

namespace fernhop {

// Builds the settings screen and keeps menus and the session view fitted to the window. The sound
// controls are shared with the pause overlay, and a change goes to the stored progress and takes
// effect at once, while flushing waits for the end of a drag or for DONE. A resize refits what is
// on screen straight away. Only crossing the compact limit changes the layout: a session swaps its
// sound controls at once, and a menu is rebuilt by one deferred call.
void FernhopShell::show_settings() {
  _clear_body();
  _menu_screen = "settings";
  _constrain_game_menu(560.0f);
  Control* body = _frame->body();
  _kit.heading(body, "SETTINGS", "Sound and comfort.");
  _add_sound_controls(body, true);
  _kit.button(
      body, "DONE", [this] { settings_done(); }, true);
}

void FernhopShell::settings_done() {
  _flush_local_progress();
  show_home();
}

std::string FernhopShell::level_text(double level) {
  // Levels up to 0.0001 read "Off"; 0.004 is above that and reads "0%".
  if (level <= 0.0001) return "Off";
  char buffer[16];
  // Rounding matters because 0.29 * 100 comes out just below 29, and a plain cast would show 28%.
  std::snprintf(buffer, sizeof buffer, "%d%%", static_cast<int>(std::lround(level * 100.0)));
  return buffer;
}

// The group's name is how _rebuild_pause_sound_controls() finds it again. With `full` false only
// the two sliders are added, which is what the pause overlay uses.
void FernhopShell::_add_sound_controls(Control* parent, bool full) {
  auto* column = parent->add<VBox>("SoundControls");
  column->set_separation(12.0f);
  const char* names[2] = {"Music", "Sound effects"};
  const double levels[2] = {music_level(), effects_level()};
  // Channel 0 is music and 1 is effects, here and in _on_level_changed().
  for (int channel = 0; channel < 2; ++channel) {
    Control* row_parent = column;
    if (_compact_menu) {
      // Compact: the name sits above its slider.
      auto* stack = column->add<VBox>(std::string(names[channel]) + "Stack");
      stack->set_separation(4.0f);
      auto* name = stack->add<Label>(names[channel]);
      name->set_font_size(17.0f);
      name->set_color(shell_colors::CREAM);
      row_parent = stack;
    }
    auto* row = row_parent->add<HBox>(std::string(names[channel]) + "Row");
    row->set_separation(12.0f);
    if (!_compact_menu) {
      auto* name = row->add<Label>(names[channel]);
      name->set_font_size(17.0f);
      name->set_color(shell_colors::CREAM);
      name->set_custom_minimum_size({140.0f, 0.0f});
      name->set_v_align(SizeAlign::center);
    }
    auto* slider = row->add<Slider>(0.0, 1.0, 0.05, levels[channel],
                                    channel == 0 ? "MusicSlider" : "EffectsSlider");
    slider->set_expand_h(true);
    auto* amount = row->add<Label>(level_text(levels[channel]),
                                   channel == 0 ? "MusicAmount" : "EffectsAmount");
    amount->set_custom_minimum_size({64.0f, 0.0f});
    amount->set_font_size(17.0f);
    amount->set_color(shell_colors::YELLOW);
    amount->set_v_align(SizeAlign::center);
    slider->value_changed.connect(
        [this, channel, amount](double v) { _on_level_changed(v, channel, amount); });
    // Sound follows the slider while it moves, but progress is flushed only when a drag ends with
    // a changed value. Other changes wait for a later flush, such as the one in settings_done().
    slider->drag_ended.connect([this](bool changed) {
      if (changed) _flush_local_progress();
    });
  }
  if (!full) return;

  auto* motion = column->add<CheckButton>("Less motion", CheckLook::switch_);
  // The switch is set without its signal, so opening the screen neither plays the cue nor stores
  // the setting again.
  motion->set_pressed_no_signal(reduced_motion());
  motion->set_focus_mode(FocusMode::all);
  motion->toggled.connect([this](bool on) {
    play_cue("ui");
    _on_motion_changed(on);
  });
  _kit.paragraph(column,
                 "Keep the course clear while calming scenery, particles and preview movement.");

  auto* hints = column->add<CheckButton>("Starting tips", CheckLook::switch_);
  hints->set_pressed_no_signal(show_hints());
  hints->set_focus_mode(FocusMode::all);
  hints->toggled.connect([this](bool on) {
    play_cue("ui");
    _on_hints_changed(on);
  });
  _kit.paragraph(column, "Show a quick tip when a Solo Run starts.");
}

void FernhopShell::_on_level_changed(double value, int channel, Label* amount) {
  if (channel == 0)
    _progress->set_music_level(value);
  else
    _progress->set_effects_level(value);
  // The label may have gone with a rebuilt menu, so it is checked before it is written to.
  if (_ui.is_alive(amount)) amount->set_text(level_text(value));
  // Both levels are read back after the store above, so the audio gets the new value and the other
  // channel's current one.
  _audio->set_levels(music_level(), effects_level());
}

void FernhopShell::_on_motion_changed(bool value) {
  _frame->backdrop()->set_preferences(value);
  if (_arena) _arena->set_preferences(value);
  _progress->set_reduced_motion(value);
}

void FernhopShell::_on_hints_changed(bool value) { _progress->set_hints(value); }

// ---- Layout ----

void FernhopShell::set_viewport_size(Vec2 size) {
  // The size is stored first because _on_viewport_resized() and the fitting methods read it from
  // here.
  _viewport = size;
  _ui.set_size(size);
  _on_viewport_resized();
}

void FernhopShell::_on_viewport_resized() {
  const bool compact = ShellFrame::is_compact(_viewport.x);
  _frame->fit_title_notice(_viewport.x);
  if (_session_visible) _fit_session_view();
  // A centred column follows the new width at once.
  if (_menu_column_width > 0.0f && !_session_visible)
    _frame->constrain_game_menu(_viewport.x, _menu_column_width);
  // Past this point the window has crossed the compact limit, so resizes on one side of it never
  // rebuild a menu.
  if (compact == _compact_menu) return;
  // The flag changes before any rebuild, because _add_sound_controls() picks its layout from it.
  _compact_menu = compact;
  _kit.set_compact(compact);
  if (_session_visible) {
    // Games keep their zero margins and menus shown later use the new layout;
    // the pause overlay's sliders change layout now so its column still fits.
    _rebuild_pause_sound_controls();
    return;
  }
  // The title and the wardrobe are full-bleed canvases: they keep their zero
  // margins and only rescale.
  const bool full_bleed =
      _menu_screen == "home" || _menu_screen == "shop" || _menu_screen == "cosmetics";
  if (_menu_column_width <= 0.0f && !_menu_screen.empty() && !full_bleed)
    _set_game_safe_margins(false);
  // Several crossings before the deferred call share one rebuild, which uses the layout in force
  // when it runs.
  if (_rebuild_scheduled) return;
  _rebuild_scheduled = true;
  _defer([this] {
    // The flag is cleared before rebuilding, so a resize from then on can schedule another one.
    _rebuild_scheduled = false;
    _rebuild_visible_menu();
  });
}

void FernhopShell::_rebuild_visible_menu() {
  // A session may have started since the rebuild was scheduled, and its view must not be replaced
  // by a menu.
  if (_session_visible) return;
  // The name is copied because the screen being shown assigns `_menu_screen` again, as
  // show_settings() does.
  const std::string screen = _menu_screen;
  if (screen == "settings")
    show_settings();
  else if (screen == "account")
    show_account_menu();
  else if (screen == "online")
    show_online_menu();
  else if (screen == "help")
    show_help();
  else if (screen == "solo_setup")
    show_solo_setup();
  else if (screen == "trail")
    show_journal();
  // The title and the wardrobe scale their own canvas; unnamed screens keep
  // what the player typed.
}

}  // namespace fernhop
