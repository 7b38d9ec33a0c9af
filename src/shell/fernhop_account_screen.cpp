/*
 * Draws the account menu, the pairing screen and the sign-in prompt, and moves between them as the
 * account client reports its link state. A button starts pairing and raises _pairing_requested;
 * the next "pending" state spends that flag to open the pairing screen, and later ones only
 * refresh its labels. Those labels are kept as raw pointers into the shell's body, so they are
 * checked for life and name before use. A generic request failure is held back while pairing is
 * requested, so that the "error" state can choose a single message.
 */
#include "shell/fernhop_account_screen.h"

#include "account/velto_browser_account_client.h"
#include "core/text.h"
#include "net/fernhop_lobby_client.h"
#include "shell/fernhop_online_screens.h"
#include "shell/fernhop_shell.h"

namespace fernhop {

FernhopAccountScreens::FernhopAccountScreens(FernhopShell& shell,
                                             VeltoBrowserAccountClient& account,
                                             FernhopLobbyClient& lobby)
    : _shell(shell), _account(account), _lobby(lobby) {}

// The first of the two that is not blank after trimming wins: a display name of spaces falls
// through to the username, and with neither the result is "Runner".
std::string FernhopAccountScreens::display_name_of(const Dict& account) {
  for (const char* key : {"display_name", "username"}) {
    std::string name = trim(account.get_string(key));
    if (!name.empty()) return name;
  }
  return "Runner";
}

// The order of the tests matters: name() reads through the pointer, so it may run only once
// is_alive has accepted it.
bool FernhopAccountScreens::_pairing_screen_alive() const {
  // A freed label's address may be reused by a later screen's control: the
  // name tells the two apart.
  return _pair_code_label && _shell._ui.is_alive(_pair_code_label) &&
         _pair_code_label->name() == "PairCode";
}

bool FernhopAccountScreens::pairing_shown() const { return _pairing_screen_alive(); }

// ---- Screens ---------------------------------------------------------------

void FernhopAccountScreens::show_account_menu() {
  _shell._clear_body();
  // Both labels belonged to the body just cleared; forgetting them makes pairing_shown() false.
  _pair_code_label = nullptr;
  _expiry_label = nullptr;
  _shell._menu_screen = "account";
  _shell._constrain_game_menu(MENU_WIDTH);
  Control* body = _shell._frame->body();
  const ScreenKit& kit = _shell._kit;
  if (_account.is_linked()) {
    kit.heading(body, "VELTO",
                format_text("Playing as %s", display_name_of(_account.account).c_str()));
    kit.paragraph(body,
                  "Your linked VELTO account also keeps your cloud save. You do not need another "
                  "account or another link.");
    // Forgetting the link is the player's own choice on this device; the
    // account itself stays on the web service.
    kit.button(
        body, "UNLINK THIS DEVICE", [this] { _account.unlink_local(); }, false);
  } else {
    kit.heading(body, "VELTO", "Keep your best run with you.");
    kit.paragraph(body,
                  "Link once for cloud saves and online play. You can keep playing as a guest on "
                  "this device.");
    kit.button(
        body, "LINK VELTO ACCOUNT", [this] { begin_pairing(); }, true);
  }
  kit.button(
      body, "BACK", [this] { _shell.show_home(); }, false);
}

void FernhopAccountScreens::show_pairing(const Dict& payload) {
  // A field the payload leaves empty is taken from the account client, so a partial payload still
  // fills the screen.
  auto pick = [&payload](const char* key, const std::string& fallback) {
    std::string value = payload.get_string(key);
    return value.empty() ? fallback : value;
  };
  const std::string code = pick("pair_code", _account.pair_code);
  const std::string url = pick("approval_url", _account.approval_url);
  const std::string expires = pick("expires_at", _account.expires_at);

  _shell._clear_body();
  _shell._constrain_game_menu(MENU_WIDTH);
  Control* body = _shell._frame->body();
  const ScreenKit& kit = _shell._kit;
  kit.heading(body, "Link VELTO Account",
              "Open the approval page while signed in, approve this device, and Fernhop will "
              "finish linking automatically.");
  // Large enough to read across a room and type on a phone.
  auto* code_label = body->add<Label>(code, "PairCode");
  code_label->set_align(TextAlign::center);
  ScreenKit::style_game_title(code_label, PAIR_CODE_FONT_SIZE);
  code_label->set_color(shell_colors::YELLOW);
  // on_link_state_changed rewrites this label while the screen is up; its name must stay
  // "PairCode", or _pairing_screen_alive stops recognising it.
  _pair_code_label = code_label;
  if (!trim(url).empty()) {
    kit.button(
        body, "Open Approval Page",
        [this] {
          if (!_account.open_approval_page())
            _shell.show_error(
                "Your browser could not be opened. Open the approval page on another device and "
                "enter the code shown here.");
        },
        true);
    Label* where = kit.paragraph(body, url);
    where->set_name("ApprovalAddress");
    where->set_align(TextAlign::center);
  }
  _expiry_label =
      kit.paragraph(body, format_text("Waiting for approval… Expires %s", expires.c_str()));
  _expiry_label->set_name("PairExpiry");
  // Leaving only leaves the screen: a link approved later still completes.
  kit.button(
      body, "Cancel", [this] { _shell.show_home(); }, false);
}

void FernhopAccountScreens::show_sign_in_prompt() {
  _shell._clear_body();
  _pair_code_label = nullptr;
  _shell._constrain_game_menu(MENU_WIDTH);
  Control* body = _shell._frame->body();
  const ScreenKit& kit = _shell._kit;
  kit.heading(body, "Connect VELTO", "Sign in to VELTO in this browser, then return here.");
  kit.button(
      body, "TRY AGAIN", [this] { begin_pairing(); }, true);
  kit.button(
      body, "BACK TO MENU", [this] { _shell.show_home(); }, false);
}

// ---- Pairing ---------------------------------------------------------------

void FernhopAccountScreens::begin_pairing() {
  // The client reports most refusals itself; the shell adds its own line
  // only when the client said nothing, so no refusal shows twice.
  bool reported = false;
  // The handler holds a reference to a local, so it must be disconnected before this function
  // returns.
  const ConnectionId watch =
      _account.request_failed.connect([&reported](const std::string&) { reported = true; });
  // Raised before the call, so that a state change or failure reported from inside it finds the
  // flag set.
  _pairing_requested = true;
  const Error result = _account.begin_pairing();
  _account.request_failed.disconnect(watch);
  // Busy keeps the flag up, so a following "pending" state can still open the pairing screen.
  if (result == Error::ok || result == Error::busy) return;
  _pairing_requested = false;
  if (!reported)
    _shell.show_error(format_text("Could not start account linking (%d).", error_number(result)));
}

void FernhopAccountScreens::on_link_state_changed(const std::string& state, const Dict& payload) {
  if (state == "pending") {
    if (_pairing_screen_alive()) {
      // A poll's answer: refresh what it may have changed, keep the screen.
      const std::string code = payload.get_string("pair_code");
      if (!code.empty()) _pair_code_label->set_text(code);
      const std::string expires = payload.get_string("expires_at");
      if (!expires.empty() && _expiry_label && _shell._ui.is_alive(_expiry_label) &&
          _expiry_label->name() == "PairExpiry")
        _expiry_label->set_text(format_text("Waiting for approval… Expires %s", expires.c_str()));
    } else if (_pairing_requested) {
      // Spent here, so one request opens the screen once; after Cancel, further "pending" states
      // do not pull the player back.
      _pairing_requested = false;
      show_pairing(payload);
    }
  } else if (state == "linked") {
    _pairing_requested = false;
    // A player in a visible session is not taken away from it.
    if (!_shell._session_visible) _shell.show_home();
  } else if (state == "unlinked") {
    _pairing_requested = false;
    // The lobby loses its token and the stored lobby state is cleared before home is shown, so
    // nothing of the old account's lobby is left there when the screen changes.
    _lobby.configure(_shell._website_base_url(), "", false);
    _shell._current_lobby_state.clear();
    _shell._online->on_account_unlinked();
    _shell.show_home();
  } else if (state == "session_required") {
    _pairing_requested = false;
    show_sign_in_prompt();
  } else if (state == "expired" || state == "revoked" || state == "rejected") {
    _pairing_requested = false;
    // The code on the pairing screen is dead now: back to the account
    // screen, where the player can start again.
    if (_pairing_screen_alive()) show_account_menu();
    _shell.show_error(format_text("Account link %s.", state.c_str()));
  } else if (state == "error") {
    // Taken and emptied whether or not it is shown, so an old failure cannot surface in a later
    // attempt.
    const std::string held = std::move(_held_failure);
    _held_failure.clear();
    // With the flag up, response_code 0 gives UNREACHABLE_TEXT, while 500 or a missing code (read
    // as -1) gives the held text, if there is one. With the flag down, nothing is shown here.
    if (_pairing_requested) {
      _pairing_requested = false;
      // No answer at all (status 0): say so plainly instead of the client's
      // generic line.
      if (payload.get_int("response_code", -1) == 0)
        _shell.show_error(UNREACHABLE_TEXT);
      else if (!held.empty())
        _shell.show_error(held);
    }
  }
}

// Holding relies on the failure arriving before the "error" state that releases it. Other
// messages, and the generic one outside a pairing request, are shown at once.
void FernhopAccountScreens::on_request_failed(const std::string& message) {
  if (_pairing_requested && message == VeltoAccountClient::REQUEST_FAILED_TEXT) {
    _held_failure = message;
    return;
  }
  _shell.show_error(message);
}

void FernhopAccountScreens::on_account_linked(const Dict& summary) {
  // The counterpart of the "unlinked" branch: the lobby gets the client's current token here and
  // an empty one there.
  _lobby.configure(_shell._website_base_url(), _account.access_token,
                   _account.uses_browser_session());
  _shell._configure_network();
  if (!_shell._session_visible) _shell.show_home();
}

}  // namespace fernhop
