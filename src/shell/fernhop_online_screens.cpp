/*
 * Builds the online menu, host setup, join form and room browser in the shell's frame, and carries
 * a room request through to a live race. A request to the lobby client is answered by lobby_ready,
 * which starts the network connection; its "ready" state creates the online session, and from then
 * on state packets drive the arena, lobby card, countdown and results. The requested role, lobby
 * id, room code and last lobby record are shared by these steps and cleared when a room ends.
 * Control pointers are borrowed from the UI, so they are checked for life before use.
 */
#include "shell/fernhop_online_screens.h"

#include <algorithm>

#include "account/velto_browser_account_client.h"
#include "core/text.h"
#include "net/fernhop_lobby_client.h"
#include "net/fernhop_multiplayer.h"
#include "protocol/wire_messages.h"
#include "shell/fernhop_online_session.h"
#include "shell/fernhop_shell.h"
#include "sim/fernhop_course_catalog.h"
#include "view/fernhop_arena.h"

namespace fernhop {
namespace {

constexpr const char* ROOM_CLOSED_TEXT = "This room has closed. You can join another race.";
constexpr const char* CONNECTION_FAILED_TEXT =
    "Could not reach this race. Please try joining the room again.";
constexpr const char* MIDDLE_DOT = "\xC2\xB7";

// The host setup's course choices: the meadow's endless course first (the
// default), then every trail map of the catalog.
constexpr const char* ENDLESS_COURSE_ID = "endless";

// Accepts an id sent as a number or as text. A missing id, or text that is no number, gives 0,
// which the callers treat as "no account".
std::int64_t id_of(const Value* id) {
  if (!id) return 0;
  return id->is_string() ? to_int64_or(id->string_ref(), 0) : id->as_int();
}

bool phase_shows_lobby(std::string_view phase) { return phase == "lobby" || phase == "results"; }

// Runs a lobby or account request that may report its own refusal while
// starting; the screen's line follows only when the client said nothing, so
// no refusal shows twice.
template <class Start>
Error start_reported(FernhopLobbyClient& lobby, bool& reported, Start start) {
  // The watch lasts only as long as start() runs, so it catches a refusal raised during the call
  // itself. A failure that arrives later does not set the flag, and the listener is gone before
  // `reported` can go out of scope.
  reported = false;
  const ConnectionId watch =
      lobby.request_failed.connect([&reported](const std::string&) { reported = true; });
  const Error result = start();
  lobby.request_failed.disconnect(watch);
  return result;
}

}  // namespace

FernhopOnlineScreens::FernhopOnlineScreens(FernhopShell& shell, VeltoBrowserAccountClient& account,
                                           FernhopLobbyClient& lobby, FernhopMultiplayer& network)
    : _shell(shell), _account(account), _lobby(lobby), _network(network) {
  // The order of both lists matters: the destructor disconnects by index, so a signal added or
  // moved here needs the same change there.
  _lobby_connections = {
      _lobby.lobbies_received.connect([this](const Array& rooms) { _on_lobbies_received(rooms); }),
      _lobby.lobby_ready.connect([this](const Dict& room) { _on_lobby_ready(room); }),
      _lobby.lobby_left.connect([this](const std::string& id) { _on_lobby_left(id); }),
      _lobby.room_unavailable.connect(
          [this](const std::string& message) { _on_room_unavailable(message); }),
  };
  _network_connections = {
      _network.connection_state_changed.connect(
          [this](const std::string& state, const std::string& detail) {
            _on_connection_state_changed(state, detail);
          }),
      _network.network_metrics_changed.connect(
          [this](const Dict& metrics) { _on_metrics_changed(metrics); }),
      _network.reliable_event_received.connect(
          [this](const Dict& event) { _on_reliable_event(event); }),
  };
  // The state packets themselves reach the shell through the online session
  // behind the race-session seam; admission progress is not shown.
  _shell._progress->look_changed.connect([this](const Dict&) { send_cosmetics(); });
  _shell.online_session_release = [this] { release_connection(); };
}

FernhopOnlineScreens::~FernhopOnlineScreens() {
  // The clients outlive the screens and may still raise events while they
  // shut down.
  _lobby.lobbies_received.disconnect(_lobby_connections[0]);
  _lobby.lobby_ready.disconnect(_lobby_connections[1]);
  _lobby.lobby_left.disconnect(_lobby_connections[2]);
  _lobby.room_unavailable.disconnect(_lobby_connections[3]);
  _network.connection_state_changed.disconnect(_network_connections[0]);
  _network.network_metrics_changed.disconnect(_network_connections[1]);
  _network.reliable_event_received.disconnect(_network_connections[2]);
}

std::int64_t FernhopOnlineScreens::_now_ms() const { return _shell._loop->now_ms(); }

bool FernhopOnlineScreens::is_host() const { return _requested_role == "host"; }

const std::string& FernhopOnlineScreens::latest_phase() const { return _shell._latest_phase; }

const std::string& FernhopOnlineScreens::latest_match_id() const { return _shell._latest_match_id; }

// ---- Texts -----------------------------------------------------------------

std::string FernhopOnlineScreens::safe_code(std::string_view text) { return _safe_room_code(text); }

// Turns "classic_race" into "Classic Race". Only a to z at the start of a word are changed; digits
// and non-ASCII bytes pass through and still end the word start, so "3d" stays "3d".
std::string FernhopOnlineScreens::title_words(std::string_view text) {
  std::string out = replace_all(text, "_", " ");
  bool word_start = true;
  for (char& c : out) {
    if (c == ' ') {
      word_start = true;
      continue;
    }
    if (word_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    word_start = false;
  }
  return out;
}

// Numbers the rows in the order given, without sorting them. Rows past the limit are left out
// except the player's own, which keeps its true place: someone in 57th place still gets a line
// starting with "57.". An own id of 0 matches no row.
std::string FernhopOnlineScreens::standings_text(const Array& rows, std::int64_t own_account_id) {
  std::vector<std::string> lines;
  int number = 0;
  for (const Value& row_value : rows) {
    if (!row_value.is_dict()) continue;
    const Dict& row = row_value.as_dict();
    ++number;
    const bool own = own_account_id != 0 && id_of(row.find("account_id")) == own_account_id;
    // Tested after the number has gone up, so rows left out still count towards the places below
    // them.
    if (number > STANDINGS_SHOWN_ROWS && !own) continue;
    const std::string name =
        utf8_truncate(row.get_string("display_name", "Runner"), STANDINGS_NAME_LENGTH);
    lines.push_back(format_text("%d.  %s   %s   %lld", number, name.c_str(), MIDDLE_DOT,
                                static_cast<long long>(row.get_int("score", 0))));
  }
  if (number == 0) return "No race results are available yet.";
  return join(lines, "\n");
}

// Gives one entry per member and folds the rest into a count: three members over the limit end the
// line with "+3 more". Entries that are not dictionaries are neither shown nor counted.
std::string FernhopOnlineScreens::members_text(const Array& members) {
  std::vector<std::string> entries;
  for (const Value& value : members) {
    if (!value.is_dict()) continue;
    const Dict& member = value.as_dict();
    const std::string role = member.get_string("role", "player");
    // The role decides first and the ready flag matters only for other roles, so a host reads
    // "host" whether ready or not. A member with no role and no ready flag reads "choosing".
    std::string state = role == "spectator"               ? "watching"
                        : role == "host"                  ? "host"
                        : member.get_bool("ready", false) ? "ready"
                                                          : "choosing";
    // Overrides the role and ready texts. A record without a "connected" field counts as not
    // connected.
    if (!member.get_bool("connected", false)) state = "reconnecting";
    entries.push_back(format_text("%s %s %s", member.get_string("display_name", "Runner").c_str(),
                                  MIDDLE_DOT, state.c_str()));
  }
  std::vector<std::string> shown(entries.begin(),
                                 entries.begin() + std::min(entries.size(), MEMBERS_SHOWN));
  std::string text = join(shown, "   \xE2\x80\xA2   ");
  if (entries.size() > MEMBERS_SHOWN)
    text += format_text("   +%d more", static_cast<int>(entries.size() - MEMBERS_SHOWN));
  return text;
}

// ---- Online menu -----------------------------------------------------------

void FernhopOnlineScreens::show_online_menu() {
  // Calls off a create or join still under way, so that its late answer does not pull the player
  // out of this menu and into a room.
  _lobby.cancel_pending_lobby();
  _shell._clear_body();
  _shell._menu_screen = "online";
  _shell._constrain_game_menu(ONLINE_MENU_WIDTH);
  Control* body = _shell._frame->body();
  const ScreenKit& kit = _shell._kit;
  if (!_account.is_linked()) {
    kit.heading(body, "Online Races", "Link your VELTO account to create or join room-code races.");
    kit.button(
        body, "LINK VELTO ACCOUNT", [this] { _shell.begin_pairing(); }, true);
    kit.button(
        body, "BACK TO MENU", [this] { _shell.show_home(); }, false);
    return;
  }
  // Takes the first of username and display_name that is not blank after trimming, and falls back
  // to "Runner" when both are.
  std::string name;
  for (const char* key : {"username", "display_name"}) {
    name = trim(_account.account.get_string(key));
    if (!name.empty()) break;
  }
  if (name.empty()) name = "Runner";
  kit.heading(body, "Online Races", format_text("Ready to race as %s.", name.c_str()));
  kit.button(
      body, "HOST A RUN", [this] { show_host_setup(); }, true);
  kit.button(
      body, "JOIN BY CODE", [this] { show_join_setup("player"); }, false);
  kit.button(
      body, "WATCH A RUN", [this] { show_join_setup("spectator"); }, false);
  kit.button(
      body, "BROWSE PUBLIC ROOMS", [this] { browse_public_lobbies(); }, false);
  kit.button(
      body, "BACK TO MENU", [this] { _shell.show_home(); }, false);
}

// ---- Host setup ------------------------------------------------------------

void FernhopOnlineScreens::show_host_setup() {
  _shell._clear_body();
  _shell._menu_screen = "host";
  _shell._constrain_game_menu(HOST_MENU_WIDTH);
  Control* body = _shell._frame->body();
  const ScreenKit& kit = _shell._kit;
  kit.heading(body, "RUN TOGETHER",
              "One meadow. One chance. Invite your friends and chase the best score.");

  auto visibility = std::make_unique<OptionList>(OptionMode::drop_down, "HostVisibility");
  visibility->add_item("Public lobby", "public");
  visibility->add_item("Code only", "code");
  visibility->select(0);
  // Taken before ownership moves to the frame through kit.labeled. The Create button's callback
  // reads the choice through this pointer; the other setup fields below follow the same pattern.
  OptionList* visibility_list = visibility.get();
  kit.labeled(body, "Visibility", std::move(visibility));

  // Two settings to a row, so Create Room and Connect stays in view.
  auto* limits = body->add<HBox>("HostLimits");
  limits->set_separation(12.0f);
  auto runners = std::make_unique<NumberBox>(2.0, 40.0, 1.0, 8.0, "HostMaxRunners");
  NumberBox* runners_box = runners.get();
  kit.labeled(limits, "Maximum runners", std::move(runners))->set_expand_h(true);

  auto seconds = std::make_unique<NumberBox>(45.0, 600.0, 15.0, 300.0, "HostRoundSeconds");
  NumberBox* seconds_box = seconds.get();
  kit.labeled(limits, "Round time limit (seconds)", std::move(seconds))->set_expand_h(true);

  // The course the room races on: the meadow's endless course unless the
  // host picks a trail with a finish line.
  auto course = std::make_unique<OptionList>(OptionMode::drop_down, "HostCourse");
  course->add_item(std::string(FernhopCourseCatalog::endless_map_row().name) + " (endless)",
                   ENDLESS_COURSE_ID);
  for (const CourseMapRow& row : FernhopCourseCatalog::map_rows())
    course->add_item(std::string(row.name), std::string(row.id));
  course->select(0);
  OptionList* course_list = course.get();
  auto* course_row = body->add<HBox>("HostCourseRow");
  course_row->set_separation(12.0f);
  kit.labeled(course_row, "Course", std::move(course))->set_expand_h(true);

  auto difficulty = std::make_unique<OptionList>(OptionMode::drop_down, "HostTrailDifficulty");
  int standard = 0;
  for (const CourseDifficultyRow& row : FernhopCourseCatalog::difficulty_rows()) {
    // The item count before the add is the index the row is about to get, so this finds the
    // "standard" entry wherever it stands. If the catalog had no such row, the first entry would
    // be selected.
    if (row.id == "standard") standard = static_cast<int>(difficulty->item_count());
    difficulty->add_item(std::string(row.name), std::string(row.id));
  }
  difficulty->select(standard);
  OptionList* difficulty_list = difficulty.get();
  kit.labeled(course_row, "Trail difficulty", std::move(difficulty))->set_expand_h(true);
  // The endless meadow has no difficulty to choose.
  difficulty_list->set_disabled(true);
  // Choosing a trail unlocks the difficulty list and going back to the endless course locks it
  // again. The earlier difficulty choice stays in the list and is simply not read for the endless
  // course.
  course_list->item_selected.connect([course_list, difficulty_list](int) {
    difficulty_list->set_disabled(course_list->selected_id() == ENDLESS_COURSE_ID);
  });

  kit.paragraph(
      body, "The round ends when everyone falls or time runs out. Solo play has no time limit.");
  kit.button(
      body, "Create Room and Connect",
      [this, visibility_list, runners_box, seconds_box, course_list, difficulty_list] {
        const std::string course_id = course_list->selected_id();
        Dict course_record{
            {"course_mode", "endless"}, {"map_id", "meadow"}, {"difficulty_id", "standard"}};
        // The endless record has a fixed map and difficulty, so whatever the locked list still
        // shows is not sent. Any other id replaces the whole record, with the difficulty read at
        // the moment of the press.
        if (!course_id.empty() && course_id != ENDLESS_COURSE_ID)
          course_record = Dict{{"course_mode", "trail"},
                               {"map_id", course_id},
                               {"difficulty_id", difficulty_list->selected_id()}};
        _create_room(visibility_list->selected_id(), static_cast<int>(runners_box->value()),
                     static_cast<int>(seconds_box->value()), course_record);
      },
      true);
  kit.button(
      body, "Back", [this] { _shell.show_home(); }, false);
}

void FernhopOnlineScreens::_create_room(const std::string& visibility, int max_players,
                                        int race_seconds, const Dict& course) {
  // Set before the request because _on_lobby_ready keeps these values when the answer names no
  // mode or no known role.
  _requested_role = "host";
  _requested_mode = "classic_race";
  bool reported = false;
  const Error result = start_reported(_lobby, reported, [&] {
    return _lobby.create_lobby("classic_race", visibility, max_players, 1, race_seconds, 1, course);
  });
  // On failure the method returns before the screen is replaced, so the host setup stays up with
  // its entries for another try.
  if (result != Error::ok) {
    if (!reported) _shell.show_error("The room could not be created. Give it another try.");
    return;
  }
  show_room_request("Getting your room ready…");
}

// ---- Join setup ------------------------------------------------------------

void FernhopOnlineScreens::show_join_setup(const std::string& role) {
  _shell._clear_body();
  _shell._constrain_game_menu(HOST_MENU_WIDTH);
  Control* body = _shell._frame->body();
  const ScreenKit& kit = _shell._kit;
  const bool spectator = role == "spectator";
  kit.heading(body, spectator ? "Spectate Fernhop" : "Join Fernhop", "Enter the host's room code.");
  auto field = std::make_unique<TextField>("ROOM CODE", "RoomCode");
  field->set_max_length(ROOM_CODE_LENGTH);
  // Every edit is cleaned; the field keeps the caret within the new text.
  field->set_edit_hook([](const std::string& text) { return safe_code(text); });
  TextField* code_field = field.get();
  kit.labeled(body, "Room code", std::move(field));
  kit.button(
      body, spectator ? "Connect as Spectator" : "Join Race",
      [this, code_field, role] {
        // Cleaned once more at the press, so the request does not depend on the edit hook having
        // run. A code with nothing left after cleaning is refused here, without a request.
        const std::string code = safe_code(code_field->text());
        if (code.empty()) {
          _shell.show_error("Enter a room code.");
          return;
        }
        _request_join(code, role, "That room could not be opened. Check the code and try again.");
      },
      true);
  kit.button(
      body, "Back", [this] { _shell.show_home(); }, false);
}

// ---- Room browser ----------------------------------------------------------

namespace {
constexpr const char* BROWSER_JOIN_FAILED =
    "That room could not be opened. Refresh the list and try again.";
}  // namespace

void FernhopOnlineScreens::browse_public_lobbies() {
  bool reported = false;
  const Error result = start_reported(_lobby, reported, [&] { return _lobby.list_lobbies(); });
  if (result != Error::ok) {
    if (!reported) _shell.show_error("The room list could not be loaded. Please try again.");
    return;
  }
  show_room_request("Looking for open races…");
  // Must come after show_room_request, which clears this flag. Set any earlier, it would be lost
  // and _on_lobbies_received would ignore the list.
  _room_list_requested = true;
}

bool FernhopOnlineScreens::_room_request_shown() const {
  // The pointer may outlast its screen, so is_alive has to be asked before name() is read. The
  // name then tells the waiting screen's heading from another control that might live at the same
  // address.
  return _room_request_heading && _shell._ui.is_alive(_room_request_heading) &&
         _room_request_heading->name() == "RoomRequest";
}

void FernhopOnlineScreens::_on_lobbies_received(const Array& lobbies) {
  // Only a player still waiting for the list gets the browser: a list asked
  // for elsewhere (or answered after the player moved on) changes no screen.
  const bool waiting = _room_list_requested && _room_request_shown();
  // Cleared after `waiting` has been worked out and even when the list is ignored, so one request
  // opens the browser at most once.
  _room_list_requested = false;
  if (!waiting) return;
  _shell._clear_body();
  _shell._constrain_game_menu(HOST_MENU_WIDTH);
  Control* body = _shell._frame->body();
  const ScreenKit& kit = _shell._kit;
  kit.heading(body, "Find your next race",
              "Join an open room, or watch a full room while you wait for a spot.");
  // Tracks usable entries rather than the array's size, so a list holding nothing but malformed
  // entries still gets the quiet text and the host button.
  bool any = false;
  for (const Value& value : lobbies) {
    if (!value.is_dict()) continue;
    any = true;
    const Dict& room = value.as_dict();
    // The button callbacks copy the code, because the received array need not live longer than
    // this call.
    const std::string code = safe_code(room.get_string("room_code"));
    const bool full = room.get_bool("is_full", false);
    auto* card = body->add<PanelContainer>("RoomCard");
    card->set_style(_panel_style(
        shell_colors::PANEL, full ? shell_colors::PANEL_BORDER : shell_colors::LEAF, 14.0f, 2.0f));
    auto* column = card->add<VBox>();
    column->set_separation(8.0f);
    auto* title = column->add<Label>(
        format_text("%s's room  %s  %s", room.get_string("host_name", "Runner").c_str(), MIDDLE_DOT,
                    code.c_str()),
        "RoomCardTitle");
    title->set_font_size(21.0f);
    title->set_bold(true);
    title->set_color(shell_colors::CREAM);
    kit.paragraph(column,
                  format_text("%s  %s  %lld / %lld runners%s",
                              title_words(room.get_string("mode", "classic_race")).c_str(),
                              MIDDLE_DOT, static_cast<long long>(room.get_int("player_count", 0)),
                              static_cast<long long>(room.get_int("max_players", 8)),
                              full ? "  \xC2\xB7  Full" : ""));
    auto* buttons = column->add<HBox>();
    buttons->set_separation(12.0f);
    Button* join = kit.make_button(
        buttons, full ? "ROOM FULL" : "JOIN RACE",
        [this, code] { _request_join(code, "player", BROWSER_JOIN_FAILED); }, shell_colors::ORANGE,
        true);
    join->set_expand_h(true);
    // A full room blocks only joining as a runner; the WATCH button stays enabled.
    join->set_disabled(full);
    Button* watch = kit.make_button(
        buttons, "WATCH", [this, code] { _request_join(code, "spectator", BROWSER_JOIN_FAILED); },
        shell_colors::LEAF, false);
    watch->set_expand_h(true);
  }
  if (!any) {
    kit.paragraph(body, "It is quiet out here. Host a room and invite someone along.");
    kit.button(
        body, "HOST A ROOM", [this] { show_host_setup(); }, true);
  }
  kit.button(
      body, "REFRESH ROOMS", [this] { browse_public_lobbies(); }, false);
  kit.button(
      body, "BACK", [this] { show_online_menu(); }, false);
}

void FernhopOnlineScreens::_request_join(const std::string& room_code, const std::string& role,
                                         const char* failure_text) {
  // Remembered before the request starts, since _on_lobby_ready falls back to it when the answer
  // carries no known viewer_role.
  _requested_role = role;
  bool reported = false;
  const Error result =
      start_reported(_lobby, reported, [&] { return _lobby.join_lobby(room_code, role); });
  if (result != Error::ok) {
    if (!reported) _shell.show_error(failure_text);
    return;
  }
  show_room_request(format_text("Joining room %s…", room_code.c_str()));
}

void FernhopOnlineScreens::show_room_request(const std::string& message) {
  _shell._clear_body();
  _shell._constrain_game_menu(HOST_MENU_WIDTH);
  Control* body = _shell._frame->body();
  _room_request_heading = _shell._kit.heading(body, "Finding your place", message);
  // This name is what _room_request_shown looks for, so the two have to change together.
  _room_request_heading->set_name("RoomRequest");
  // A create or join request also comes through here, so a room list asked for earlier can no
  // longer replace its waiting screen.
  _room_list_requested = false;
  // The title screen calls the pending request off; a late answer is dropped.
  _shell._kit.button(
      body, "CANCEL", [this] { _shell.show_home(); }, false);
}

// ---- Connecting ------------------------------------------------------------

void FernhopOnlineScreens::_on_lobby_ready(const Dict& lobby) {
  // Stores the answer and goes straight on to connect. The service's mode and role win over the
  // requested ones, but only if the mode is not empty and the role is one of the three known: a
  // request to watch answered without a viewer_role stays "spectator".
  _current_lobby_state = lobby;
  _requested_lobby = _safe_token(lobby.get_string("lobby_id"), 96);
  _requested_room_code = safe_code(lobby.get_string("room_code"));
  const std::string mode = lobby.get_string("mode");
  if (!mode.empty()) _requested_mode = mode;
  const std::string role = lobby.get_string("viewer_role");
  if (role == "player" || role == "host" || role == "spectator") _requested_role = role;
  _connect_to_lobby();
}

void FernhopOnlineScreens::_on_lobby_left(const std::string&) {
  _requested_lobby.clear();
  _requested_room_code.clear();
  _current_lobby_state.clear();
}

void FernhopOnlineScreens::_connect_to_lobby() {
  // The account may have been unlinked, or the lobby id may be empty after cleaning; either way
  // there is nothing to connect to, so the title screen comes up.
  if (!_account.is_linked() || _requested_lobby.empty()) {
    _shell.show_home();
    return;
  }
  _shell._local_practice = false;
  // Reconnecting is enabled and the network configured before allocate_and_connect begins the
  // attempt.
  _network.set_reconnect_enabled(true);
  _shell._configure_network();
  if (_network.allocate_and_connect(_requested_lobby) != Error::ok) {
    _shell.show_error("The race connection could not start. Please try joining the room again.");
    return;
  }
  _shell._clear_body();
  _shell._constrain_game_menu(HOST_MENU_WIDTH);
  Control* body = _shell._frame->body();
  _shell._kit.heading(body, "Joining Race",
                      format_text("Connecting to room %s…", _requested_room_code.c_str()));
  _shell._kit.button(
      body, "CANCEL", [this] { leave_online_session(); }, false);
}

void FernhopOnlineScreens::_on_connection_state_changed(const std::string& state,
                                                        const std::string& detail) {
  // The session is created before the skin and the snapshot request go out, because
  // on_authoritative_state drops packets while there is no online session. This branch runs for
  // each "ready", so another one replaces the session and its view.
  if (state == "ready") {
    _start_online_session();
    _network.send_reliable_event(wire::ClientEvent::cosmetics(_shell._selected_skin()).to_dict());
    _network.send_reliable_event(wire::ClientEvent::request_snapshot().to_dict());
  } else if (state == "failed") {
    // The network's own detail is shown as it came, unless it is blank.
    _shell.show_error(trim(detail).empty() ? std::string(CONNECTION_FAILED_TEXT) : detail);
  }
}

// Hands the shell a new online session and builds its view. The run context is set first, so
// progress is recorded under this account, role and environment from the start. Does nothing while
// a local practice run is on.
void FernhopOnlineScreens::_start_online_session() {
  if (_shell._local_practice) return;
  FernhopRunContext context;
  context.local_practice = false;
  context.environment = _shell._environment;
  context.account_id = _shell.account_id();
  context.role = _requested_role;
  _shell._progress->set_run_context(context);

  auto session = std::make_unique<FernhopOnlineSession>(_network, _shell.account_id(),
                                                        _requested_role, _requested_mode);
  // Borrowed from the unique_ptr that moves into the shell below. Code that resets
  // `_shell._session` must also clear this pointer, as end_online_race and _on_room_unavailable
  // do.
  _online_session = session.get();
  _shell._solo = nullptr;
  _shell._session = std::move(session);
  // Drops the phase and match id of an earlier race before the new view is built.
  _shell._clear_latest_state();
  _shell._build_session_view(false);
  // Metrics may have arrived while there was no arena; the kept copy gives the new one its values
  // without waiting for the next change.
  if (_shell._arena && !_last_metrics.empty()) _shell._arena->set_network_metrics(_last_metrics);
}

void FernhopOnlineScreens::release_connection() { _network.disconnect_from_server(true); }

void FernhopOnlineScreens::leave_online_session() {
  // Progress is flushed while the session still exists; end_online_race then destroys it, and the
  // title screen follows last.
  _shell._flush_local_progress();
  _shell._session_paused = false;
  _shell._set_game_safe_margins(false);
  end_online_race();
  _shell.show_home();
}

// Closes the connection, then tells the lobby service, but only if the client still holds a lobby.
// The borrowed session pointer is cleared before the shell destroys the session, so it does not
// dangle. Leaves the choice of the next screen to the caller.
void FernhopOnlineScreens::end_online_race() {
  release_connection();
  if (!_lobby.current_lobby().empty()) _lobby.leave_current();
  _requested_lobby.clear();
  _requested_room_code.clear();
  _current_lobby_state.clear();
  _shell._clear_latest_state();
  _online_session = nullptr;
  _shell._session.reset();
}

void FernhopOnlineScreens::_on_room_unavailable(const std::string& message) {
  // A message about an online room that arrives during local practice must not end the practice
  // run.
  if (_shell._local_practice) return;
  release_connection();
  _lobby.cancel_pending_lobby();
  // The room is already gone for this player, so the local record is dropped instead of sending a
  // leave request as end_online_race does.
  _lobby.clear_local_lobby();
  _requested_lobby.clear();
  _requested_room_code.clear();
  _current_lobby_state.clear();
  _shell._clear_latest_state();
  _online_session = nullptr;
  _shell._session.reset();
  // The menu is built first and the message raised afterwards, so it appears with the new screen.
  show_online_menu();
  _shell.show_error(message);
}

void FernhopOnlineScreens::on_account_unlinked() {
  // An empty token replaces the old account's. With the lobby id cleared as well,
  // _connect_to_lobby would go to the title screen instead of connecting.
  _network.update_account_token("");
  _requested_lobby.clear();
  _requested_room_code.clear();
}

void FernhopOnlineScreens::send_cosmetics() {
  // A look changed before the connection is ready is not lost: the "ready" handler sends the skin
  // selected at that time.
  if (!_network.is_ready_for_gameplay()) return;
  _network.send_reliable_event(wire::ClientEvent::cosmetics(_shell._selected_skin()).to_dict());
}

void FernhopOnlineScreens::_on_metrics_changed(const Dict& metrics) {
  // Kept even without an arena, for _start_online_session and on_authoritative_state to pass on
  // later.
  _last_metrics = metrics;
  if (_shell._arena) _shell._arena->set_network_metrics(_last_metrics);
}

// ---- The online session view -------------------------------------------------

bool FernhopOnlineScreens::_touch_jump_allowed() const {
  return _shell._options.window.touch_screen && !is_spectator();
}

void FernhopOnlineScreens::add_session_controls(Control* stage) {
  // The lobby card, along the bottom of the stage, clear of the JUMP button.
  auto* card = stage->add<PanelContainer>("LobbyCard");
  PanelStyle style = _panel_style(shell_colors::PANEL, shell_colors::PANEL_BORDER, 14.0f, 2.0f);
  style.content = {18.0f, 12.0f, 18.0f, 12.0f};
  card->set_style(style);
  // Stretched along the bottom edge: on a stage 1280 wide the card runs from 16 to 1064, leaving
  // 216 free at the right, and it is 134 high (-150 to -16).
  card->set_anchors(0.0f, 1.0f, 1.0f, 1.0f);
  card->set_offsets(16.0f, -150.0f, -216.0f, -16.0f);
  auto* column = card->add<VBox>();
  column->set_separation(8.0f);
  auto* row = column->add<HBox>();
  row->set_separation(14.0f);
  auto* room = row->add<Label>(format_text("ROOM %s", _requested_room_code.c_str()), "RoomLabel");
  ScreenKit::style_game_title(room, 24.0f);
  room->set_color(shell_colors::YELLOW);
  auto* phase = row->add<Label>("LOBBY", "PhaseLabel");
  phase->set_font_size(18.0f);
  phase->set_bold(true);
  phase->set_color(shell_colors::CREAM);
  phase->set_expand_h(true);
  auto* ready = row->add<Button>("READY", "ReadyToggle");
  ready->set_look(ScreenKit::game_button_look(false));
  // In toggle mode the button keeps its pressed state between clicks, and toggle_ready reads the
  // new choice from it.
  ready->set_toggle_mode(true);
  ready->set_custom_minimum_size({150.0f, 48.0f});
  _shell._kit.wire_button_audio(ready);
  ready->pressed.connect([this] { toggle_ready(); });
  ready->set_visible(!is_spectator());
  auto* start = row->add<Button>("START RACE", "HostStart");
  start->set_look(ScreenKit::game_button_look(true));
  start->set_custom_minimum_size({200.0f, 48.0f});
  _shell._kit.wire_button_audio(start);
  start->pressed.connect([this] { request_host_start(); });
  start->set_visible(is_host());
  auto* members = column->add<Label>("", "LobbyMembers");
  members->set_wrap(true);
  members->set_font_size(16.0f);
  members->set_color(shell_colors::CREAM);

  // The countdown panel, in the middle of the stage.
  auto* panel = stage->add<PanelContainer>("CountdownPanel");
  panel->set_style(_panel_style(shell_colors::PANEL, shell_colors::YELLOW, 18.0f, 3.0f));
  // All four anchors meet at half the width and 40 percent of the height; the offsets centre a
  // panel of 340 by 160 on that point.
  panel->set_anchors(0.5f, 0.4f, 0.5f, 0.4f);
  panel->set_offsets(-170.0f, -80.0f, 170.0f, 80.0f);
  // The panel lies over the middle of the stage, so it lets pointer input through to what is
  // beneath.
  panel->set_mouse_filter(MouseFilter::ignore);
  auto* countdown = panel->add<Label>("", "CountdownText");
  ScreenKit::style_game_title(countdown, 44.0f);
  countdown->set_align(TextAlign::center);
  panel->hide();

  _lobby_card = card;
  _room_label = room;
  _phase_label = phase;
  _ready_button = ready;
  _host_start_button = start;
  _lobby_members_label = members;
  _countdown_panel = panel;
  _countdown_label = countdown;
  // A new view starts as not ready and with no number announced, whatever the previous one had
  // reached.
  _local_ready = false;
  _last_countdown_cue = -1;
  // Offers the last lobby record to the new controls, since it may have arrived before they
  // existed. The call does nothing unless the session view already counts as visible.
  _render_lobby_event(_current_lobby_state);
}

// Only forgets the pointers and frees nothing, as the stage owns the controls. Afterwards
// _session_controls_alive is false and update_countdown returns at once.
void FernhopOnlineScreens::forget_session_controls() {
  _lobby_card = nullptr;
  _room_label = nullptr;
  _phase_label = nullptr;
  _ready_button = nullptr;
  _host_start_button = nullptr;
  _lobby_members_label = nullptr;
  _countdown_panel = nullptr;
  _countdown_label = nullptr;
}

bool FernhopOnlineScreens::_session_controls_alive() const {
  // Needs a visible session view, a remembered card and a living control of the right name, tested
  // in that order so that name() is not called on a freed card. The card stands for the whole set
  // built with it, so callers use its sibling pointers after this one check.
  return _shell._session_visible && _lobby_card && _shell._ui.is_alive(_lobby_card) &&
         _lobby_card->name() == "LobbyCard";
}

void FernhopOnlineScreens::_set_ready_text(bool ready) {
  if (!_ready_button) return;
  // Set without a signal, so that showing the server's ready state does not run toggle_ready and
  // send the state back.
  _ready_button->set_pressed_no_signal(ready);
  _ready_button->set_text(ready ? "READY \xE2\x9C\x93" : "READY");
}

void FernhopOnlineScreens::toggle_ready() {
  if (!_session_controls_alive() || is_spectator()) return;
  // The button has already flipped when this runs, so its state is the new choice. It is shown at
  // once, and the next lobby record overwrites it with what the server holds.
  const bool ready = _ready_button->is_pressed();
  _local_ready = ready;
  _set_ready_text(ready);
  _network.send_reliable_event(wire::ClientEvent::set_ready(ready).to_dict());
}

void FernhopOnlineScreens::request_host_start() {
  if (_shell._local_practice) return;
  _network.send_reliable_event(wire::ClientEvent::start().to_dict());
}

// Starts the race from an input action under the same conditions as a click: the button must be
// shown, which takes the host role and a lobby or results phase, and be enabled. False tells the
// caller that the action was not used.
bool FernhopOnlineScreens::handle_start_race_action() {
  if (!_session_controls_alive() || !_host_start_button) return false;
  if (!_host_start_button->is_visible_in_tree() || _host_start_button->is_disabled()) return false;
  request_host_start();
  return true;
}

void FernhopOnlineScreens::on_arena_input(const InputFrame& input) {
  if (!_online_session || !_network.is_ready_for_gameplay() || is_spectator()) return;
  _online_session->submit_input(input);
  // Read after submit_input so that it names the newest input sent; a negative value means there
  // is none to record. The arena gets the same sequence and tick to file the input under.
  const std::int64_t sequence = _online_session->last_sent_sequence();
  if (sequence >= 0 && _shell._arena)
    _shell._arena->record_sent_input(sequence, input, _network.local_tick);
}

void FernhopOnlineScreens::on_authoritative_state(FernhopStatePacket&& packet) {
  if (_shell._local_practice || !_online_session) return;
  // The first packet may come before the view exists, so it is built here, and the arena pointer
  // is read only after that.
  if (!_shell._session_visible) _shell._build_session_view(false);
  FernhopArena* arena = _shell._arena;
  if (!arena) return;
  const Dict& keys = _online_session->room_keys();
  // The phase and match id come from the session's room keys, as the packet itself is given away
  // further down.
  const std::string phase = keys.get_string("phase", "lobby");
  _shell._latest_phase = phase;
  _shell._latest_match_id = keys.get_string("match_id");
  _shell._has_latest_state = true;
  // Handed on by move: the view keeps the packet.
  arena->set_authoritative(std::move(packet));
  arena->set_phase(phase);
  arena->set_network_metrics(_last_metrics);
  // Reads the state back from the arena, because `packet` has been moved from and must not be used
  // any more.
  _shell._track_trail(arena->latest_state());
  _render_session_state(keys);
}

// Applies one packet's room fields to the sound, countdown, lobby card and results. The sound and
// countdown parts come before the check for living controls, so they keep up even when the card is
// gone.
void FernhopOnlineScreens::_render_session_state(const Dict& packet) {
  const std::string phase = packet.get_string("phase", "lobby");
  if (phase == "racing") _shell._audio->set_context("race");

  if (phase == "countdown" && packet.find("countdown_remaining_ms")) {
    // Turns the time left into a deadline on the local clock, renewed by each countdown packet:
    // 2500 ms left at 10000 gives 12500. At least 1 ms is added, so a packet that says 0 still
    // leaves a deadline ahead.
    _countdown_deadline_ms =
        _now_ms() + std::max<std::int64_t>(1, packet.get_int("countdown_remaining_ms", 1));
  } else {
    _clear_countdown();
    // Racing packets leave the "GO!" time alone, so they do not cut the text short; other phases
    // end it.
    if (phase != "racing") _go_until_ms = 0;
  }
  if (!_session_controls_alive()) return;

  const bool lobby_phase = phase_shows_lobby(phase);
  _lobby_card->set_visible(lobby_phase);
  _ready_button->set_disabled(!lobby_phase);

  // Leaving the results phase forgets the dismissed match, so the next results can open. Input and
  // the jump button come back only if the session is not paused, or a packet would undo the pause.
  if (phase != "results") {
    _dismissed_results_match.clear();
    if (_shell.results_shown()) _shell._results_overlay->hide();
    if (!_shell._session_paused) {
      if (_shell._arena) _shell._arena->set_input_enabled(true);
      _shell._set_touch_jump_visible(_touch_jump_allowed());
    }
  }

  _phase_label->set_text(
      format_text("%s %s %s", title_words(packet.get_string("mode", _requested_mode)).c_str(),
                  MIDDLE_DOT, title_words(phase).c_str()));

  // The host can start from the lobby and again from the results, and the text tells the two
  // apart.
  _host_start_button->set_visible(is_host() && lobby_phase);
  _host_start_button->set_text(phase == "results" ? "START NEXT RACE" : "START RACE");

  if (_shell._touch_jump_button)
    _shell._touch_jump_button->set_disabled(is_spectator() || phase != "racing");

  if (phase == "results") {
    const std::string text = standings_text(packet.get_array("standings"), _shell.account_id());
    // A packet without a match id counts as "results", the same fallback dismiss_online_results
    // stores, so a dismissed overlay stays closed there too. Until it is dismissed, each results
    // packet shows the overlay again with the standings it carries.
    const std::string match = packet.get_string("match_id", "results");
    if (match != _dismissed_results_match) _shell._show_results_overlay("RACE COMPLETE", text);
  }
}

// Draws a lobby record on the card: visibility, members and the player's own ready state. It is
// also called with a patched copy after the results are dismissed, so it must not assume that the
// record just came from the server.
void FernhopOnlineScreens::_render_lobby_event(const Dict& lobby) {
  if (!_session_controls_alive()) return;
  const std::string phase = lobby.get_string("phase", "lobby");
  if (phase != "countdown" && phase != "racing") {
    _clear_countdown();
    _go_until_ms = 0;
  }
  const std::int64_t own = _shell.account_id();
  // The ready state is taken afresh from the record. If the player is not in the list, or has no
  // account id, the button falls back to not ready.
  bool ready = false;
  const Array& members = lobby.get_array("members");
  for (const Value& value : members) {
    if (!value.is_dict()) continue;
    const Dict& member = value.as_dict();
    if (own != 0 && id_of(member.find("account_id")) == own)
      ready = member.get_bool("ready", false);
  }
  _local_ready = ready;
  _set_ready_text(ready);
  _lobby_card->set_visible(phase_shows_lobby(phase));
  _lobby_members_label->set_text(members_text(members));
}

void FernhopOnlineScreens::dismiss_online_results() {
  _shell._ui.release_focus();
  // Remembers which results were closed, so that later packets of the same match do not open them
  // again.
  _dismissed_results_match =
      _shell._latest_match_id.empty() ? std::string("results") : _shell._latest_match_id;
  if (_shell._results_overlay) _shell._results_overlay->hide();
  _shell._audio->set_context("menu");
  if (_shell._arena) _shell._arena->set_input_enabled(true);
  _shell._set_touch_jump_visible(_touch_jump_allowed());
  // The server sends no lobby record when a race ends, so the one kept may
  // still say "countdown": the room is in the phase the last state packet
  // gave, and the card with START NEXT RACE must show.
  Dict lobby = _current_lobby_state;
  // Only the local copy gets the phase; the kept record stays as the server sent it.
  lobby.set("phase", _shell._latest_phase.empty() ? std::string("results") : _shell._latest_phase);
  _render_lobby_event(lobby);
}

// Shows, updates or hides the countdown panel from the two stored times, which packets and events
// set elsewhere. A running countdown wins over "GO!", and with neither active the panel is hidden.
void FernhopOnlineScreens::update_countdown() {
  if (!_countdown_panel || !_shell._session_visible || !_shell._ui.is_alive(_countdown_panel) ||
      _countdown_panel->name() != "CountdownPanel")
    return;
  const std::int64_t now = _now_ms();
  if (_countdown_deadline_ms > 0) {
    const std::int64_t left = _countdown_deadline_ms - now;
    // Rounds up to whole seconds: 2001 ms left shows 3 and 2000 shows 2. Past the deadline the
    // value stays at 1 until a packet or event clears the countdown.
    const std::int64_t seconds = std::max<std::int64_t>(1, (left + 999) / 1000);
    _countdown_label->set_text(format_text("GET READY\n%lld", static_cast<long long>(seconds)));
    _countdown_panel->show();
    // The cue sounds when the number changes, not on each call, so it plays once per second shown.
    if (seconds != _last_countdown_cue) {
      _last_countdown_cue = seconds;
      _shell.play_cue("countdown");
    }
    return;
  }
  // Reset so the next countdown sounds its first number even if it equals the last one played.
  _last_countdown_cue = -1;
  if (now < _go_until_ms) {
    _countdown_label->set_text("GO!");
    _countdown_panel->show();
    return;
  }
  _countdown_panel->hide();
}

// ---- Reliable events -------------------------------------------------------

void FernhopOnlineScreens::_on_reliable_event(const Dict& event) {
  // Dispatches on the event's type; types not listed here are ignored. The helper below gives the
  // event's trimmed message, or the fallback when that is blank.
  const std::string type = event.get_string("type");
  auto message_or = [&event](const char* fallback) {
    const std::string message = trim(event.get_string("message"));
    return message.empty() ? std::string(fallback) : message;
  };
  if (type == "rabbit_lobby_joined") {
    // Only stored; add_session_controls offers it to the card when the view is built, whereas a
    // state event is also drawn at once.
    _current_lobby_state = event.get_dict("lobby");
  } else if (type == "rabbit_lobby_state") {
    _current_lobby_state = event.get_dict("lobby");
    _render_lobby_event(_current_lobby_state);
  } else if (type == "rabbit_countdown") {
    // Held between 3 and 20 seconds, with 5 for a missing field: 0 becomes 3 and 60 becomes 20.
    // State packets that carry the remaining time replace this first deadline.
    const std::int64_t seconds = std::clamp<std::int64_t>(event.get_int("seconds", 5), 3, 20);
    _countdown_deadline_ms = _now_ms() + seconds * 1000;
    _go_until_ms = 0;
  } else if (type == "rabbit_race_started") {
    _shell.play_cue("go");
    _shell._audio->set_context("race");
    // The deadline has to go before "GO!" can appear, because update_countdown looks at the
    // countdown first.
    _clear_countdown();
    _go_until_ms = _now_ms() + GO_SHOWN_MS;
  } else if (type == "rabbit_room_closed") {
    _on_room_unavailable(message_or(ROOM_CLOSED_TEXT));
  } else if (type == "rabbit_host_reconnecting" || type == "rabbit_host_returned") {
    _shell.show_error(message_or("The host is reconnecting."));
  } else if (type == "rabbit_error") {
    _shell.show_error(message_or("That Fernhop action could not be completed."));
  } else if (type == "notice") {
    _shell.show_error(message_or("Fernhop notice."));
  }
}

}  // namespace fernhop
