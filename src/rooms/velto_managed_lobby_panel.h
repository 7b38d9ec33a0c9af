// VeltoManagedLobbyPanel: the rooms kit's own small overlay, through which a
// player of a kit-based game creates, lists, joins and leaves rooms and links
// an account. It drives a managed lobby session and shows its status texts.
//
// It owns a UI root of its own, drawn after (above) the game: the kit's
// overlay layer 90. The game passes it every input event first, calls update
// every frame, also while the game is paused, and draws it last.
//
// A toggle button stays at the top-left corner ("Rooms", or "Room " + the
// code while a room is held); below it a card, hidden at first, as wide as
// the window less 24 (260 to 460) and at least 380 tall. The card opens by
// itself when the session reports that something could not be done, was
// unavailable or ended.
#pragma once

#include <string>

#include "core/event.h"
#include "core/value.h"
#include "ui/ui.h"

namespace fernhop {

class VeltoManagedLobbySession;

class VeltoManagedLobbyPanel {
 public:
  static constexpr float EDGE_MARGIN = 12.0f;
  static constexpr float CARD_MIN_WIDTH = 260.0f;
  static constexpr float CARD_MAX_WIDTH = 460.0f;
  static constexpr float CARD_MIN_HEIGHT = 380.0f;
  static constexpr float BUTTON_MIN_HEIGHT = 40.0f;
  static constexpr float ROOM_LIST_MIN_HEIGHT = 110.0f;
  static constexpr std::size_t ROOM_CODE_FIELD_MAX_LENGTH = 16;

  // `canvas` measures text (and is usually the one drawn on); without one,
  // the first canvas drawn on is taken (UiRoot::draw).
  explicit VeltoManagedLobbyPanel(Vec2 viewport = {1280.0f, 720.0f}, Canvas* canvas = nullptr);
  ~VeltoManagedLobbyPanel();
  VeltoManagedLobbyPanel(const VeltoManagedLobbyPanel&) = delete;
  VeltoManagedLobbyPanel& operator=(const VeltoManagedLobbyPanel&) = delete;

  // The card was hidden.
  Event<> closed;
  // The player chose "Leave room" (the room session closes its connection;
  // the lobby session's cancel follows).
  Event<> leaving;

  // Follows `session` (status, room list, held lobby) and shows its current
  // lobby at once. The session must outlive the panel, or be replaced first.
  void configure(VeltoManagedLobbySession& session);
  VeltoManagedLobbySession* session() const { return _session; }

  // Shows the card; asks the session for the room list when it is idle.
  void show_panel();
  // Hides the card and emits `closed`.
  void hide_panel();
  bool is_panel_visible() const;

  // ---- The game's loop ----
  void set_viewport_size(Vec2 size);
  // True when the panel used the event. Keys reach it only while the card is
  // open; Escape then closes the card.
  bool handle_input(const InputEvent& event);
  void update(double delta_seconds) { _ui.update(delta_seconds); }
  void draw(Canvas& canvas);

  UiRoot& ui() { return _ui; }
  // ---- What is shown ----
  float card_width() const { return _card_width; }
  Button* toggle_button() const { return _toggle; }
  PanelContainer* card() const { return _card; }
  const std::string& status_text() const { return _status_text; }
  // The room code of the held lobby ("" when none is held).
  const std::string& room_code() const { return _room_code; }

  // ---- The session's events ----
  void _on_status_changed(const std::string& text);
  void _on_lobbies_received(const Array& lobbies);
  void _on_lobby_changed(const Dict& lobby);

  // The label of one listed room: "name · code · players/max · Join".
  static std::string _room_entry_text(const Dict& room);

 private:
  void _build();
  void _layout_card();
  void _show_card();
  void _disconnect_session();
  void _join(const std::string& code);
  Button* _add_button(Control* parent, std::string text, bool primary);

  UiRoot _ui;
  VeltoManagedLobbySession* _session = nullptr;
  ConnectionId _status_connection = 0;
  ConnectionId _lobbies_connection = 0;
  ConnectionId _lobby_connection = 0;

  ButtonLook _primary_look;
  ButtonLook _secondary_look;
  Button* _toggle = nullptr;
  PanelContainer* _card = nullptr;
  VBox* _body = nullptr;
  Label* _room_line = nullptr;
  CheckButton* _invite_only = nullptr;
  TextField* _code_field = nullptr;
  ScrollArea* _room_list_scroll = nullptr;
  VBox* _room_list = nullptr;
  Label* _status = nullptr;
  Button* _copy_room_code = nullptr;

  float _card_width = CARD_MIN_WIDTH;
  std::string _status_text;
  std::string _room_code;
};

}  // namespace fernhop
