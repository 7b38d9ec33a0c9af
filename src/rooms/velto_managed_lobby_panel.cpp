/*
 * Builds the rooms card and its toggle button, and connects them to a lobby session. Presses call
 * the session; its signals come back to rewrite the status line, the room list and the room code.
 * PanelLayer sizes the card from the window each time a layout runs. The panel works without a
 * session, but its session buttons then do nothing until configure is called. A configured session
 * must stay alive until the panel is destroyed or given another, because the panel disconnects
 * from it at that point.
 */
#include "rooms/velto_managed_lobby_panel.h"

#include <algorithm>

#include "core/text.h"
#include "rooms/velto_managed_lobby_session.h"

namespace fernhop {
namespace {

constexpr float TOGGLE_HEIGHT = 40.0f;
constexpr float CARD_GAP = 8.0f;  // between the toggle and the card
// How much further the room list may grow, beyond its minimum, before it
// scrolls: about three more rooms.
constexpr float ROOM_LIST_GROWTH = 150.0f;
constexpr float LIST_WELL_PADDING = 6.0f;
constexpr float BODY_FONT_SIZE = 16.0f;
constexpr float TITLE_FONT_SIZE = 26.0f;
constexpr float STATUS_FONT_SIZE = 15.0f;

const char* const NO_ROOM_TEXT = "Create a room or join your friends.";
const char* const FIRST_STATUS = "Use your VELTO account to play online.";
const char* const NO_PUBLIC_ROOMS = "No public rooms yet. Create the first one.";

// What a room's text may show: one line, valid UTF-8 (names come from other
// players through the web service).
std::string display_text(std::string_view text) { return utf8_single_line(text); }

// A record field as text: strings as they are, whole numbers in digits.
std::string field_text(const Dict& record, std::string_view key, std::string_view fallback) {
  // The fallback covers a missing, null or otherwise typed field, but not an empty string, which
  // is returned as it is. Callers that need a non-empty text must test for that themselves.
  const Value* v = record.find(key);
  if (!v || v->is_null()) return std::string(fallback);
  if (v->is_string()) return v->as_string();
  if (v->is_int()) return std::to_string(v->as_int());
  if (v->is_double()) return json_number_text(v->as_double());
  return std::string(fallback);
}

// Places the toggle at the top-left corner and the card below it, sized from
// the window: the card is as wide as the window less the margins on both
// sides (within the card's limits), as tall as its contents want (with some
// room for the list to grow) but within the window, and never under the
// minimum height; its body scrolls when the window is shorter still.
class PanelLayer : public Control {
 public:
  // set_parts must run before the first layout, which uses the pointers without a null check. They
  // refer to controls in the tree and to the panel's own _card_width; nothing here is owned.
  PanelLayer() : Control("VeltoManagedLobbyPanel") {}
  void set_parts(Button* toggle, PanelContainer* card, Control* body, Control* room_list,
                 float* card_width) {
    _toggle = toggle;
    _card = card;
    _body = body;
    _room_list = room_list;
    _card_width = card_width;
  }

 protected:
  void _layout_children() override {
    const Rect& r = rect();
    const float m = VeltoManagedLobbyPanel::EDGE_MARGIN;
    const Vec2 toggle_min = _toggle->minimum_size();
    _toggle->_apply_rect(
        Rect{r.x + m, r.y + m, toggle_min.x, std::max(TOGGLE_HEIGHT, toggle_min.y)});

    // The limits win over the window: below CARD_MIN_WIDTH plus both margins, the card keeps its
    // minimum width and runs past the right margin.
    const float width = std::clamp(r.w - 2.0f * m, VeltoManagedLobbyPanel::CARD_MIN_WIDTH,
                                   VeltoManagedLobbyPanel::CARD_MAX_WIDTH);
    *_card_width = width;
    // The width is written before this return, so _card_width stays current while the card is
    // hidden. The hidden card keeps its old rectangle, which is why showing it needs a new layout.
    if (!_card->is_visible()) return;
    const Margins& pad = _card->style().content;
    // Wrapped labels grow taller as the card gets narrower, so heights are measured at the width
    // left inside the padding.
    const float inner = width - pad.horizontal();
    float wanted = _body->minimum_height_for_width(inner) + pad.vertical();
    const float list_content =
        _room_list->child_count() > 0 ? _room_list->minimum_height_for_width(inner) : 0.0f;
    // The body's height already counts the list at ROOM_LIST_MIN_HEIGHT, so only the excess is
    // added. A list 100 taller than that adds 100; one 400 taller adds 150 and scrolls.
    wanted += std::clamp(list_content - VeltoManagedLobbyPanel::ROOM_LIST_MIN_HEIGHT, 0.0f,
                         ROOM_LIST_GROWTH);
    const float top = r.y + m + std::max(TOGGLE_HEIGHT, toggle_min.y) + CARD_GAP;
    const float room = r.bottom() - m - top;
    // The minimum is applied last so that it wins in a short window, where `room` can be smaller
    // than CARD_MIN_HEIGHT or even negative. std::clamp would not do here, as it requires its
    // lower limit not to exceed the upper.
    const float height = std::max(VeltoManagedLobbyPanel::CARD_MIN_HEIGHT, std::min(wanted, room));
    _card->_apply_rect(Rect{r.x + m, top, width, height});
  }

 private:
  Button* _toggle = nullptr;
  PanelContainer* _card = nullptr;
  Control* _body = nullptr;
  Control* _room_list = nullptr;
  float* _card_width = nullptr;
};

// Works on a copy, so the theme's own button look is untouched. The four states get the same
// padding, which keeps the text from moving when a button is hovered or pressed.
ButtonLook compact(ButtonLook look) {
  look.font_size = BODY_FONT_SIZE;
  for (PanelStyle* s : {&look.normal, &look.hover, &look.pressed, &look.disabled}) {
    s->radius = 10.0f;
    s->content = Margins{10.0f, 6.0f, 10.0f, 6.0f};
  }
  return look;
}

}  // namespace

VeltoManagedLobbyPanel::VeltoManagedLobbyPanel(Vec2 viewport, Canvas* canvas) : _ui(viewport) {
  if (canvas) _ui.set_canvas(canvas);
  _build();
}

// The session's signals and its clipboard writer hold callbacks that capture this panel, so they
// must be removed before it goes.
VeltoManagedLobbyPanel::~VeltoManagedLobbyPanel() { _disconnect_session(); }

Button* VeltoManagedLobbyPanel::_add_button(Control* parent, std::string text, bool primary) {
  auto* b = parent->add<Button>(std::move(text));
  b->set_look(primary ? _primary_look : _secondary_look);
  b->set_ellipsis(true);
  b->set_custom_minimum_size({0.0f, BUTTON_MIN_HEIGHT});
  b->set_expand_h(true);
  return b;
}

void VeltoManagedLobbyPanel::_build() {
  const Theme& t = _ui.theme();
  _primary_look = compact(t.button);
  // Quieter buttons for everything but the two ways into a room.
  _secondary_look = _primary_look;
  _secondary_look.normal = _panel_style(Color::rgb(0x2c, 0x50, 0x3d), t.panel_border, 10.0f, 2.0f);
  _secondary_look.normal.shadow_size = 0.0f;
  // _panel_style returned a new style, so the compact padding has to be copied back in here and
  // for the pressed state. Hover and disabled still have it from _primary_look.
  _secondary_look.normal.content = _primary_look.normal.content;
  _secondary_look.text = t.cream;
  _secondary_look.hover.shadow_size = 0.0f;
  _secondary_look.pressed = _panel_style(t.ink, t.panel_border, 10.0f, 2.0f);
  _secondary_look.pressed.shadow_size = 0.0f;
  _secondary_look.pressed.content = _primary_look.normal.content;

  auto* layer = _ui.content()->add<PanelLayer>();
  layer->set_anchors_preset(AnchorPreset::full_rect);

  _toggle = layer->add<Button>("Rooms", "RoomsToggle");
  _toggle->set_look(_primary_look);
  _toggle->set_custom_minimum_size({96.0f, BUTTON_MIN_HEIGHT});
  // Only the pointer focuses it, so the game's keys never press it.
  _toggle->set_focus_mode(FocusMode::click);
  _toggle->pressed.connect([this] {
    if (is_panel_visible())
      hide_panel();
    else
      show_panel();
  });

  _card = layer->add<PanelContainer>("RoomsCard");
  PanelStyle card_style = t.panel_style;
  card_style.fill = t.panel.with_alpha(0.97f);
  card_style.radius = 14.0f;
  card_style.content = Margins{16.0f, 14.0f, 16.0f, 14.0f};
  _card->set_style(card_style);
  // The card starts hidden; the toggle, show_panel or a status text that reports trouble brings it
  // up.
  _card->hide();

  auto* scroll = _card->add<ScrollArea>("RoomsCardScroll");
  // With no sideways scrolling, the contents have to fit the card's width, and the labels wrap
  // instead.
  scroll->set_horizontal_mode(ScrollMode::disabled);
  scroll->set_vertical_mode(ScrollMode::automatic);
  // A little room between the contents and the scroll bar of a short window.
  auto* gutter = scroll->add<MarginContainer>(Margins{0.0f, 0.0f, 4.0f, 0.0f});
  _body = gutter->add<VBox>("RoomsCardBody");
  _body->set_separation(8.0f);

  auto* title = _body->add<Label>("Play together");
  title->set_font_size(TITLE_FONT_SIZE);
  title->set_bold(true);
  title->set_color(t.yellow);

  _room_line = _body->add<Label>(NO_ROOM_TEXT, "RoomLine");
  _room_line->set_font_size(BODY_FONT_SIZE);
  _room_line->set_wrap(true);
  _room_line->set_color(t.cream);

  auto* create_row = _body->add<HBox>();
  create_row->set_separation(8.0f);
  Button* create = _add_button(create_row, "Create room", true);
  create->set_stretch_ratio(1.0f);
  // The handler reaches _invite_only through `this` at the time of the press, so it can be
  // connected before that button is made. The choice is read afresh for each room created.
  create->pressed.connect([this] {
    if (_session) _session->create_lobby(_invite_only->is_pressed() ? "code" : "public");
  });
  _invite_only = create_row->add<CheckButton>("Invite only");
  _invite_only->set_look(_secondary_look);
  _invite_only->set_custom_minimum_size({0.0f, BUTTON_MIN_HEIGHT});
  _invite_only->set_v_align(SizeAlign::center);

  Button* refresh = _add_button(_body, "Refresh", false);
  refresh->pressed.connect([this] {
    if (_session) _session->list_lobbies();
  });

  auto* join_row = _body->add<HBox>();
  join_row->set_separation(8.0f);
  _code_field = join_row->add<TextField>("Room code", "RoomCodeField");
  _code_field->set_max_length(ROOM_CODE_FIELD_MAX_LENGTH);
  _code_field->set_expand_h(true);
  _code_field->set_stretch_ratio(2.0f);
  _code_field->text_submitted.connect([this](const std::string& text) { _join(text); });
  Button* join = _add_button(join_row, "Join", true);
  join->set_custom_minimum_size({72.0f, BUTTON_MIN_HEIGHT});
  // Undoes the expansion set by _add_button, so the code field gets the spare width of the row.
  join->set_expand_h(false);

  join->pressed.connect([this] { _join(_code_field->text()); });

  // The list sits in a darker well so it reads as one group of rooms.
  auto* well = _body->add<PanelContainer>("RoomListWell");
  PanelStyle well_style = _panel_style(t.ink.with_alpha(0.55f), t.panel_border, 10.0f, 1.0f);
  well_style.shadow_size = 0.0f;
  well_style.content =
      Margins{LIST_WELL_PADDING, LIST_WELL_PADDING, LIST_WELL_PADDING, LIST_WELL_PADDING};
  well->set_style(well_style);
  // The well takes up the height that PanelLayer grants beyond the body's minimum, which is how
  // the list gets to grow.
  well->set_expand_v(true);
  _room_list_scroll = well->add<ScrollArea>("RoomList");
  // PanelLayer subtracts this same constant when it works out the growth; changing only one of
  // them would make the card too tall or too short.
  _room_list_scroll->set_custom_minimum_size({0.0f, ROOM_LIST_MIN_HEIGHT});
  _room_list_scroll->set_horizontal_mode(ScrollMode::disabled);
  _room_list_scroll->set_vertical_mode(ScrollMode::automatic);
  auto* list_gutter = _room_list_scroll->add<MarginContainer>(Margins{0.0f, 0.0f, 4.0f, 0.0f});
  _room_list = list_gutter->add<VBox>("RoomListEntries");
  _room_list->set_separation(6.0f);

  _status_text = FIRST_STATUS;
  _status = _body->add<Label>(_status_text, "RoomsStatus");
  _status->set_font_size(STATUS_FONT_SIZE);
  _status->set_wrap(true);
  _status->set_color(t.muted);

  auto* actions = _body->add<GridContainer>(2, "RoomsActions");
  actions->set_separation(8.0f, 8.0f);
  // Each handler tests _session when pressed, because the buttons exist before configure and the
  // pointer can change or become null later.
  _add_button(actions, "Link account", false)->pressed.connect([this] {
    if (_session) _session->link_account();
  });
  _add_button(actions, "Open account link", false)->pressed.connect([this] {
    if (_session) _session->open_approval();
  });
  _add_button(actions, "Copy link code", false)->pressed.connect([this] {
    if (_session) _session->copy_pair_code();
  });
  _copy_room_code = _add_button(actions, "Copy room code", false);
  _copy_room_code->set_disabled(true);
  _copy_room_code->pressed.connect([this] {
    if (!_room_code.empty()) _ui.clipboard().set_text(_room_code);
  });
  _add_button(actions, "Leave room", false)->pressed.connect([this] {
    // Listeners hear of the departure before the session is told to cancel. The signal goes out
    // even when there is no session.
    leaving.emit();
    if (_session) _session->cancel();
  });
  _add_button(actions, "Close", false)->pressed.connect([this] { hide_panel(); });

  // Comes last because all the controls it hands over must exist by now.
  layer->set_parts(_toggle, _card, _body, _room_list, &_card_width);
  _layout_card();
}

void VeltoManagedLobbyPanel::_layout_card() {
  // The same formula as in PanelLayer, worked out at once so that _card_width is right before the
  // queued layout has run.
  _card_width = std::clamp(_ui.size().x - 2.0f * EDGE_MARGIN, CARD_MIN_WIDTH, CARD_MAX_WIDTH);
  _ui.queue_layout();
}

void VeltoManagedLobbyPanel::configure(VeltoManagedLobbySession& session) {
  // Dropping the old session first keeps its signals from reaching the panel beside the new one's,
  // and keeps the stored connections from being overwritten while still in use.
  _disconnect_session();
  _session = &session;
  _status_connection =
      session.status_changed.connect([this](const std::string& text) { _on_status_changed(text); });
  _lobbies_connection = session.lobbies_received.connect(
      [this](const Array& lobbies) { _on_lobbies_received(lobbies); });
  _lobby_connection =
      session.lobby_changed.connect([this](const Dict& lobby) { _on_lobby_changed(lobby); });
  // "Copy link code" goes to the same clipboard as the rest of the panel.
  session.set_clipboard_writer([this](const std::string& text) { _ui.clipboard().set_text(text); });
  // The signal reports only later changes, so a room the session is already in has to be shown
  // here.
  _on_lobby_changed(session.lobby());
}

void VeltoManagedLobbyPanel::_disconnect_session() {
  // Makes a second call harmless: configure and the destructor both come here, with or without a
  // session.
  if (!_session) return;
  _session->status_changed.disconnect(_status_connection);
  _session->lobbies_received.disconnect(_lobbies_connection);
  _session->lobby_changed.disconnect(_lobby_connection);
  _session->set_clipboard_writer({});
  _session = nullptr;
}

void VeltoManagedLobbyPanel::_join(const std::string& code) {
  if (_session) _session->join_lobby(code);
}

bool VeltoManagedLobbyPanel::is_panel_visible() const { return _card->is_visible(); }

void VeltoManagedLobbyPanel::_show_card() {
  _card->show();
  // Layout skips a hidden card, so its rectangle may date from another window size or other
  // contents.
  _ui.queue_layout();
}

void VeltoManagedLobbyPanel::show_panel() {
  _show_card();
  // The list is requested only while the session is not active. _show_card alone makes no request,
  // which _on_status_changed relies on.
  if (_session && !_session->active()) _session->list_lobbies();
}

void VeltoManagedLobbyPanel::hide_panel() {
  _card->hide();
  // Emitted on every call, even if the card was already hidden, so listeners must put up with
  // repeats.
  closed.emit();
}

void VeltoManagedLobbyPanel::set_viewport_size(Vec2 size) {
  // The size must be set first, since _layout_card reads it back from _ui.
  _ui.set_size(size);
  _layout_card();
}

bool VeltoManagedLobbyPanel::handle_input(const InputEvent& event) {
  const bool keys = event.type == InputEventType::key_down ||
                    event.type == InputEventType::key_up ||
                    event.type == InputEventType::text_input ||
                    event.type == InputEventType::controller_button_down ||
                    event.type == InputEventType::controller_button_up;
  // With the card hidden, keys and controller buttons are left to the game, while pointer events
  // go on so that the toggle can still be clicked.
  if (keys && !is_panel_visible()) return false;
  // The controls get the event first; Escape or the B button closes the card only if none of them
  // used it.
  if (_ui.handle_input(event)) return true;
  const bool back = (event.type == InputEventType::key_down && event.key == Key::escape) ||
                    (event.type == InputEventType::controller_button_down &&
                     event.controller_button == ControllerButton::b);
  if (back && is_panel_visible()) {
    hide_panel();
    return true;
  }
  return false;
}

void VeltoManagedLobbyPanel::draw(Canvas& canvas) { _ui.draw(canvas); }

void VeltoManagedLobbyPanel::_on_status_changed(const std::string& text) {
  // The text is kept as it came; only the label gets the single-line form.
  _status_text = text;
  _status->set_text(display_text(text));
  if (is_panel_visible()) return;
  // The words below are lower case and may stand anywhere in the text, so "Could not join" opens
  // the card as well.
  const std::string lower = to_lower_ascii(text);
  for (std::string_view word : {"could not", "unavailable", "ended"}) {
    if (lower.find(word) != std::string::npos) {
      // Opened for the player to read what went wrong; the list stays as it is.
      _show_card();
      return;
    }
  }
}

std::string VeltoManagedLobbyPanel::_room_entry_text(const Dict& room) {
  const std::string code = field_text(room, "room_code", "");
  std::string name = field_text(room, "host_name", "");
  // The name is looked for in "host_name", then "name", then made from the code. A named player
  // with the role "host" overrides all three: host_name "Ana" with a host player "Bo" shows "Bo".
  if (name.empty()) name = field_text(room, "name", "");
  if (name.empty()) name = "Room " + code;
  for (const Value& player : room.get_array("players")) {
    const Dict& member = player.as_dict();
    if (member.get_string("role") == "host") {
      const std::string host = field_text(member, "name", "");
      if (!host.empty()) name = host;
      // Only the first host counts; if that one has no name, the name found above stays.
      break;
    }
  }
  const std::string occupancy = format_text("%s/%s", field_text(room, "player_count", "0").c_str(),
                                            field_text(room, "max_players", "4").c_str());
  // Cleaning the finished line covers the name, the code and the counts in one go. A room could
  // read "Bo · K7Q · 2/4 · Join".
  return display_text(
      format_text("%s · %s · %s · Join", name.c_str(), code.c_str(), occupancy.c_str()));
}

void VeltoManagedLobbyPanel::_on_lobbies_received(const Array& lobbies) {
  // Each answer replaces the whole list; nothing is merged with the rooms shown before.
  _room_list->clear_children();
  _room_list_scroll->scroll_to_top();
  if (lobbies.empty()) {
    auto* empty = _room_list->add<Label>(NO_PUBLIC_ROOMS, "NoPublicRooms");
    empty->set_font_size(BODY_FONT_SIZE);
    empty->set_wrap(true);
    empty->set_color(_ui.theme().muted);
    return;
  }
  for (const Value& entry : lobbies) {
    const Dict& room = entry.as_dict();
    const std::string code = field_text(room, "room_code", "");
    Button* b = _add_button(_room_list, _room_entry_text(room), false);
    b->set_text_align(TextAlign::left);
    // The code is captured by value because `room` refers into the signal's array, while the press
    // comes later. It is the code as received, not its display form.
    b->pressed.connect([this, code] { _join(code); });
  }
}

void VeltoManagedLobbyPanel::_on_lobby_changed(const Dict& lobby) {
  // An empty record and one without a code both mean "no room". The code is stored unaltered for
  // the clipboard, and only the labels use display_text.
  _room_code = lobby.empty() ? std::string() : field_text(lobby, "room_code", "");
  if (_room_code.empty()) {
    _room_line->set_text(NO_ROOM_TEXT);
    _toggle->set_text("Rooms");
  } else {
    _room_line->set_text("Room code: " + display_text(_room_code));
    _toggle->set_text("Room " + display_text(_room_code));
  }
  _copy_room_code->set_disabled(_room_code.empty());
}

}  // namespace fernhop
