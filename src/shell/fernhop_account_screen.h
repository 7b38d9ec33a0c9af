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
  // Shown when the player asked to link and no web service answered.
  static constexpr const char* UNREACHABLE_TEXT =
      "VELTO could not be reached. Check your connection and try again.";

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
  // The account client's own failure texts reach the player through here.
  void on_request_failed(const std::string& message);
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
  // The client's generic failure of the pairing start, held until its
  // "error" state says whether the service answered at all.
  std::string _held_failure;
  Label* _pair_code_label = nullptr;
  Label* _expiry_label = nullptr;
};

}  // namespace fernhop
