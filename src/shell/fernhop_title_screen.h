// The title screen: a fixed 1280 x 720 design scaled to fit and centred. The
// play group (PLAY, the trail chooser, SHOP and CUSTOMIZE) sits under the
// logo, the mascot on the right, the menus along the bottom and the account
// in the top-right corner. It reports what the player asks for; the shell
// decides where that leads.
#pragma once

#include <cstdint>
#include <string>

#include "core/event.h"
#include "core/value.h"
#include "ui/ui.h"

namespace fernhop {

class FernhopMascot;

struct TitleScreenSettings {
  std::int64_t best_score = 0;
  Dict skin;
  bool reduced_motion = false;
  bool linked = false;
  bool show_quit = true;  // false in browser builds
  // The hop hint names the device as the run's first hint does.
  bool controller_connected = false;
  bool touch_screen = false;
};

class FernhopTitleScreen : public ScaledView {
 public:
  explicit FernhopTitleScreen(const TitleScreenSettings& settings);

  Event<> play_requested;
  Event<> shop_requested;
  Event<> customize_requested;
  Event<> settings_requested;
  Event<> online_requested;
  Event<> account_requested;
  Event<> quit_requested;
  // The screens the title also offers: course selection, journal, how to play.
  Event<> courses_requested;
  Event<> journal_requested;
  Event<> help_requested;
  Event<const std::string&> button_cue;

  Button* play_button() const { return _play; }
  // The hint under the menu: the run's own first hint ("SPACE / CLICK TO HOP").
  Label* hop_hint() const { return _hint; }
  void set_input_devices(bool controller_connected, bool touch_screen);
  FernhopMascot* mascot() const { return _mascot; }
  // "BEST  %s", never below 0.
  static std::string best_text(std::int64_t best_score);

 private:
  Button* _add_button(const std::string& text, Rect at, float font_size, Event<>& event);
  Button* _play = nullptr;
  FernhopMascot* _mascot = nullptr;
  Label* _hint = nullptr;
};

}  // namespace fernhop
