// The account screens of the shell: the account screen (linked or not), the
// pairing screen with the code to approve, and the browser sign-in prompt,
// plus the shell's reactions to the account client's link states. They are
// built in the shell's frame with its screen kit and show messages through
// the shell's `show_error`, like every other screen.
#pragma once

#include <string>

#include "core/value.h"

namespace fernhop {

class FernhopShell;
class FernhopLobbyClient;
class Label;
class VeltoBrowserAccountClient;

class FernhopAccountScreens {
 public:
  static constexpr float MENU_WIDTH = 560.0f;
  static constexpr float PAIR_CODE_FONT_SIZE = 64.0f;

  FernhopAccountScreens(FernhopShell& shell, VeltoBrowserAccountClient& account,
                        FernhopLobbyClient& lobby);
  FernhopAccountScreens(const FernhopAccountScreens&) = delete;
  FernhopAccountScreens& operator=(const FernhopAccountScreens&) = delete;

  void show_account_menu();
  // LINK VELTO ACCOUNT (and TRY AGAIN): asks the account client to pair.
  void begin_pairing();
  void show_pairing(const Dict& payload);
  void show_sign_in_prompt();
  void on_link_state_changed(const std::string& state, const Dict& payload);
  void on_account_linked(const Dict& summary);

  // The name the account screen greets the player with.
  static std::string display_name_of(const Dict& account);
  // The pairing screen is the one on show.
  bool pairing_shown() const;

 private:
  // Forgets the pairing screen's labels once the screen is gone.
  bool _pairing_screen_alive() const;

  FernhopShell& _shell;
  VeltoBrowserAccountClient& _account;
  FernhopLobbyClient& _lobby;
  // The player asked for a pairing and its screen has not come up yet; later
  // "pending" answers of the polls only refresh a screen already shown.
  bool _pairing_requested = false;
  Label* _pair_code_label = nullptr;
  Label* _expiry_label = nullptr;
};

}  // namespace fernhop
