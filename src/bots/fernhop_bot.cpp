/*
 * Runs one bot through its whole life: link an account, enter or host a room, connect to the race
 * server, get ready, race and leave. Callbacks from the account, the approval, the lobby client
 * and the race link move a single phase forward, and the other methods test that phase to ignore
 * answers that come too late. A tick callback on the main loop does the regular work: ready and
 * start requests between races, one input per tick during them. The pilot is reset at every new
 * match, so plans and predictions do not cross from one race to the next.
 */
#include "bots/fernhop_bot.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/text.h"
#include "net/fernhop_multiplayer.h"
#include "protocol/wire_messages.h"
#include "protocol/wire_protocol.h"

namespace fernhop {

namespace {

constexpr std::string_view CLIENT_VERSION = "fernhop-bot";

// A user name the service takes: letters, digits, dots, dashes, underscores.
std::string user_name_part(std::string_view name) {
  // Capitals are lowered and characters outside the set are dropped, so "Speedy Bot #7" becomes
  // "speedybot7". The limit of 12 counts kept characters only, and a name with none left becomes
  // "bot".
  std::string out;
  for (char c : name) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-' ||
        lower == '_')
      out.push_back(lower);
    if (out.size() >= 12) break;
  }
  return out.empty() ? std::string("bot") : out;
}

}  // namespace

std::string_view FernhopBot::phase_name(Phase phase) {
  switch (phase) {
    case Phase::idle: return "idle";
    case Phase::linking: return "linking";
    case Phase::joining: return "joining";
    case Phase::connecting: return "connecting";
    case Phase::lobby: return "lobby";
    case Phase::countdown: return "countdown";
    case Phase::racing: return "racing";
    case Phase::results: return "results";
    case Phase::left: return "left";
    case Phase::finished: return "finished";
    case Phase::failed: return "failed";
  }
  // Reached only by a value outside the enum.
  return "idle";
}

// site_url() reads _settings while the members are still being built. Members are initialized in
// the order the class declares them, so _settings must stay declared ahead of _account and
// _approval.
FernhopBot::FernhopBot(MainLoop& loop, HttpClient& http, FernhopBotSettings settings)
    : _loop(loop),
      _http(http),
      _settings(std::move(settings)),
      _account(loop, http, _settings.data_directory),
      _approval(http, site_url()),
      _lobby(loop, http) {
  _room_code = _safe_room_code(_settings.room_code);
  _account.configure(Dict{{"api_base_url", site_url()},
                          {"game_key", std::string(wire::GAME_KEY)},
                          {"client_version", std::string(CLIENT_VERSION)}});
  _account_state_connection = _account.link_state_changed.connect(
      [this](const std::string& state, const Dict& payload) { _on_link_state(state, payload); });
  _approval.approved.connect([this] { note.emit("pairing approved; waiting for the link"); });
  _approval.failed.connect([this](const std::string& text) { _fail(text); });
  _lobby.lobby_ready.connect([this](const Dict& lobby) { _on_lobby_ready(lobby); });
  // While stopping, any answer to the leave ends the bot: a room its host
  // has closed cannot be left again.
  _lobby.request_failed.connect([this](const std::string& text) {
    if (_phase == Phase::joining) _fail(text);
    if (_stopping && _phase == Phase::left) _set_phase(Phase::finished);
  });
  _lobby.room_unavailable.connect([this](const std::string& text) {
    if (_phase == Phase::joining) _fail(text);
    if (_stopping && _phase == Phase::left) _set_phase(Phase::finished);
  });
  // After a plain leave() _stopping is false, so the bot stays in the left phase, from where
  // rejoin() can bring it back.
  _lobby.lobby_left.connect([this](const std::string&) {
    if (_stopping && _phase == Phase::left) _set_phase(Phase::finished);
  });
  _tick_hook = _loop.add_tick_callback([this](double) { _tick(); });
}

FernhopBot::~FernhopBot() {
  // The tick hook, the join timer and the account's listener all call into this object, so they
  // are removed before its members go.
  _loop.cancel(_tick_hook);
  _loop.cancel(_join_timer);
  _account.link_state_changed.disconnect(_account_state_connection);
}

std::string FernhopBot::site_url() const {
  std::string base = trim(_settings.service_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return _settings.environment == "sandbox" ? base + "/SandBox" : base;
}

// There is no link until the first room is ready, so this is false up to then.
bool FernhopBot::is_connected() const { return _link && _link->admitted(); }

std::string FernhopBot::_username() const {
  // Fresh for every pairing: a bot whose link file was lost must not trip
  // over the account it made last time.
  return "bot-" + user_name_part(_settings.name) + "-" + to_lower_ascii(random_token(6));
}

// ---- Phases --------------------------------------------------------------------

void FernhopBot::_set_phase(Phase phase) {
  // Repeated packets and records may set the same phase again; listeners hear only real changes.
  if (phase == _phase) return;
  _phase = phase;
  phase_changed.emit(phase);
}

void FernhopBot::_fail(const std::string& text) {
  ++_counters.errors;
  // Stored before the phase changes, so a listener that sees the failed phase can already read the
  // reason.
  _last_error = text;
  note.emit("error: " + text);
  _set_phase(Phase::failed);
}

// Counts and reports like _fail() but leaves the phase alone, for errors the bot can wait out.
void FernhopBot::_error(const std::string& text) {
  ++_counters.errors;
  _last_error = text;
  note.emit("error: " + text);
}

void FernhopBot::start() {
  // A failed bot may be started again; in any other phase past idle the call does nothing.
  if (_phase != Phase::idle && _phase != Phase::failed) return;
  _stopping = false;
  if (_account.is_linked()) {
    _on_linked();
    return;
  }
  _set_phase(Phase::linking);
  if (_account.is_polling()) return;  // a pairing from an earlier run goes on
  // Busy is no failure here: the bot stays in linking and waits for the account's next state.
  if (const Error e = _account.begin_pairing(); e != Error::ok && e != Error::busy)
    _fail(format_text("The pairing could not start (%d).", error_number(e)));
}

void FernhopBot::stop() {
  // Set before leaving, because the lobby callbacks read it to decide whether the answer to the
  // leave ends the bot.
  _stopping = true;
  _leave_room(Phase::finished);
}

void FernhopBot::leave() {
  if (_phase == Phase::left || _phase == Phase::finished || _phase == Phase::failed) return;
  _leave_room(Phase::left);
}

void FernhopBot::rejoin() {
  if (_phase != Phase::left && _phase != Phase::failed) return;
  if (!_account.is_linked()) return;
  ++_counters.rejoins;
  _enter_room();
}

void FernhopBot::drop_connection() {
  if (_link && _link->admitted()) _link->drop_connection();
}

void FernhopBot::_leave_room(Phase after) {
  // The connection goes first and gives the seat back; only then is the lobby told. The link
  // object itself is kept for a later visit.
  if (_link) _link->disconnect(true);
  _pilot.reset(_account_id);
  _ready_sent = false;
  if (!_lobby.current_lobby().empty()) {
    _lobby.leave_current();
    if (after == Phase::finished) {
      // The phase changes when the service has let the seat go.
      _set_phase(Phase::left);
      return;
    }
  } else {
    // Without a current lobby a join or create request may still be pending; cancelling it keeps
    // its answer from putting the bot in a room after it left.
    _lobby.cancel_pending_lobby();
  }
  _set_phase(after);
}

// ---- Linking --------------------------------------------------------------------

void FernhopBot::_on_link_state(const std::string& state, const Dict& payload) {
  if (state == "pending") {
    // Polls repeat "pending" every 2 s: approve once.
    const std::string code = _account.pair_code;
    if (code.empty() || _approval_started || _approval.in_progress()) return;
    // Set before approve() is called, so further "pending" polls do not sign up a second account
    // for the same code.
    _approval_started = true;
    note.emit("pairing " + code);
    const Error e = _approval.approve(code, _username(), _settings.name);
    if (e != Error::ok) _fail(format_text("The approval could not start (%d).", error_number(e)));
  } else if (state == "linked") {
    _on_linked();
  } else if (state == "expired" || state == "revoked" || state == "rejected") {
    _fail("The pairing ended: " + state + ".");
  } else if (state == "error") {
    // Outside the linking phase an account error is ignored, so it does not disturb a bot that is
    // already in a room.
    if (_phase == Phase::linking) _error(payload.get_string("error", "pairing error"));
  }
}

void FernhopBot::_on_linked() {
  // The id stays 0 when the account record has none; _is_host() takes 0 as no account.
  _account_id = _account.account.get_int("id", 0);
  _pilot.reset(_account_id);
  note.emit("linked as account " + std::to_string(_account_id));
  _enter_room();
}

void FernhopBot::_enter_room() {
  _set_phase(Phase::joining);
  // Also the way back in for rejoin(), which can come right after a leave. A timer already waiting
  // is replaced, so there is one retry at a time.
  if (_lobby.foreground_in_flight()) {
    // The leave of the last visit is still on its way: join after it.
    _loop.cancel(_join_timer);
    _join_timer = _loop.call_after_ms(JOIN_RETRY_MS, [this] {
      _join_timer = 0;
      // The bot may have left or failed while the timer ran; then the retry is dropped.
      if (_phase == Phase::joining) _enter_room();
    });
    return;
  }
  _lobby.configure(site_url(), _account.access_token);
  Error e = Error::ok;
  // A known code wins over hosting. _on_lobby_ready() stores the code of a room the bot created,
  // so a host that rejoins goes back to its own room instead of opening another.
  if (!_room_code.empty()) {
    e = _lobby.join_lobby(_room_code, "player");
  } else if (_settings.host_room) {
    const Dict& s = _settings.room_settings;
    e = _lobby.create_lobby(
        s.get_string("mode", "classic_race"), s.get_string("visibility", "code"),
        static_cast<int>(s.get_int("max_players", 8)), static_cast<int>(s.get_int("max_rounds", 1)),
        static_cast<int>(s.get_int("race_seconds", 45)),
        static_cast<int>(s.get_int("shared_lives", 3)), s);
  } else {
    // Neither a code nor a room to host: there is nothing to enter, and the bot fails below.
    e = Error::invalid_parameter;
  }
  if (e != Error::ok) _fail(format_text("The room request could not start (%d).", error_number(e)));
}

void FernhopBot::_on_lobby_ready(const Dict& lobby) {
  // An answer that arrives after the bot left or failed must not pull it back in.
  if (_phase != Phase::joining) return;
  _lobby_id = lobby.get_string("lobby_id");
  _room_code = lobby.get_string("room_code", _room_code);
  _host_account_id = lobby.get_int("host_account_id", 0);
  note.emit("in room " + _room_code);
  _set_phase(Phase::connecting);
  // Made on the first visit and reused on later ones. The callbacks are set before connect(), so
  // its first reports already reach the bot.
  if (!_link) {
    BotRaceLinkSettings link;
    link.api_base_url = site_url();
    link.environment = _settings.environment;
    link.account_token = _account.access_token;
    link.websocket_port = _settings.websocket_port;
    _link = BotRaceLink::make(_settings.transport, _loop, _http, link);
    _link->on_state = [this](const Dict& packet, bool full) { _on_state(packet, full); };
    _link->on_event = [this](const Dict& event) { _on_event(event); };
    _link->on_connection = [this](const std::string& state, const std::string& detail) {
      _on_connection(state, detail);
    };
  }
  if (const Error e = _link->connect(_lobby_id); e != Error::ok)
    _fail(format_text("The race connection could not start (%d).", error_number(e)));
}

// ---- The race connection ---------------------------------------------------------

void FernhopBot::_on_connection(const std::string& state, const std::string& detail) {
  if (state == "ready") {
    ++_counters.admissions;
    note.emit("admitted to room " + _room_code);
    // The ready flag is sent afresh after each admission, reconnects included, unless a lobby
    // record shows that the server still has it.
    _ready_sent = false;
    // Only a first admission moves to the lobby. After a reconnect in mid-race the phase stays
    // racing until a lobby record says otherwise.
    if (_phase == Phase::connecting) _set_phase(Phase::lobby);
  } else if (state == "reconnecting") {
    ++_counters.reconnects;
    note.emit("reconnecting: " + detail);
  } else if (state == "failed") {
    // The detail may hold the bare reason or the game client's text for it; both are recognized.
    if (detail.find(wire::reason::mid_game_join_disabled) != std::string::npos ||
        detail == FernhopMultiplayer::_connection_message(wire::reason::mid_game_join_disabled)) {
      // Not a fault: the room is racing; the bot may come back after it.
      ++_counters.refused_mid_race;
      note.emit("the room is racing; not joining now");
      _set_phase(Phase::left);
      return;
    }
    _fail(detail.empty() ? std::string("The race connection failed.") : detail);
  }
}

void FernhopBot::_on_event(const Dict& event) {
  ++_counters.server_events;
  const wire::ServerEvent e = wire::ServerEvent::from_dict(event);
  using wire::ServerEventType;
  switch (e.type) {
    case ServerEventType::lobby_joined:
    case ServerEventType::lobby_state: _on_lobby_record(e.lobby); break;
    case ServerEventType::countdown:
      // A countdown event that arrives during a race does not take the bot out of it.
      if (_phase != Phase::racing) _set_phase(Phase::countdown);
      break;
    case ServerEventType::race_started:
      _match_id = e.match_id;
      // This also drops the old view, so _tick() sends no input until the new race's first usable
      // state packet.
      _pilot.reset(_account_id);
      ++_counters.races_started;
      note.emit("race " + _match_id + " started");
      _set_phase(Phase::racing);
      break;
    case ServerEventType::results: {
      Dict mine;
      for (const Value& row : e.standings)
        if (row.is_dict() && row.as_dict().get_int("account_id") == _account_id)
          mine = row.as_dict();
      // Results for the match recorded last are not counted again. If the standings have no row
      // for this account, mine stays empty and the place reads 0.
      if (!_match_id.empty() &&
          (_finished_matches.empty() || _finished_matches.back() != _match_id)) {
        _finished_matches.push_back(_match_id);
        ++_counters.races_finished;
        note.emit("race " + _match_id + " finished: place " +
                  std::to_string(mine.get_int("placement", 0)));
        race_finished.emit(_match_id, mine);
      }
      _ready_sent = false;
      _set_phase(Phase::results);
      // Zero races means no limit; with 3, the third finished race stops the bot. This comes after
      // the results phase is set, since stop() moves the phase on.
      if (_settings.races > 0 && _counters.races_finished >= _settings.races) stop();
      break;
    }
    case ServerEventType::error: note.emit("server: " + e.message); break;
    case ServerEventType::room_closed:
      note.emit("the room closed");
      // Marks the bot as stopping, so a refused leave of the closed room also ends it.
      _stopping = true;
      _leave_room(Phase::finished);
      break;
    default: break;
  }
}

void FernhopBot::_on_lobby_record(const Dict& lobby) {
  if (lobby.empty()) return;
  _lobby_record = lobby;
  _host_account_id = lobby.get_int("host_account_id", _host_account_id);
  // The room's phase is the server's: a countdown it paused (a runner
  // dropped) is a lobby again, a race rejoined after a reconnect is racing.
  const bool in_room = _phase == Phase::connecting || _phase == Phase::lobby ||
                       _phase == Phase::countdown || _phase == Phase::racing ||
                       _phase == Phase::results;
  const std::string phase = lobby.get_string("phase");
  // A record that arrives after the bot left, or while the link is not admitted, updates the
  // stored data but not the phase.
  if (in_room && is_connected()) {
    if (phase == wire::phase::lobby) {
      _set_phase(Phase::lobby);
    } else if (phase == wire::phase::countdown) {
      _set_phase(Phase::countdown);
    } else if (phase == wire::phase::racing) {
      const std::string match = lobby.get_string("match_id");
      // Covers a race whose start event the bot did not get. The same match id keeps the
      // prediction running; a new one resets it.
      if (!match.empty() && match != _match_id) {
        _match_id = match;
        _pilot.reset(_account_id);
      }
      _set_phase(Phase::racing);
    } else if (phase == wire::phase::results) {
      _set_phase(Phase::results);
    }
  }
  // Ready flags are the server's: it clears them after every race.
  for (const Value& m : lobby.get_array("members"))
    if (m.is_dict() && m.as_dict().get_int("account_id") == _account_id)
      _ready_sent = m.as_dict().get_bool("ready");
}

void FernhopBot::_on_state(const Dict& packet, bool full) {
  ++_counters.state_packets;
  if (packet.get_string(wire::key::phase) != wire::phase::racing) return;
  // Drops packets of another match. While no match id is known yet, any racing packet is accepted.
  if (!_match_id.empty() && packet.get_string(wire::key::match_id) != _match_id) return;
  // A racing packet is proof enough that the race runs, even before an event or record says so.
  if (_phase != Phase::racing) _set_phase(Phase::racing);
  (void)full;  // light packets carry the near course too
  _pilot.on_state(packet, _loop.now_ms());
}

// ---- Every tick ------------------------------------------------------------------

void FernhopBot::_tick() {
  if (!_link || !_link->admitted()) return;
  if (_phase == Phase::lobby || _phase == Phase::results) {
    // _ready_sent is set only when the event went out, so a failed send is tried again on the next
    // tick.
    if (_settings.ready && !_ready_sent) _send_ready();
    _maybe_start();
    return;
  }
  if (_phase != Phase::racing || !_pilot.has_view()) return;
  const InputFrame input = _pilot.next_input();
  // The sequence number exists only once the input is sent, so the pilot records the frame
  // afterwards. A negative number means it was not sent, and it is neither predicted nor counted.
  const std::int64_t sequence = _link->send_input(input.to_dict());
  _pilot.on_sent(sequence, input);
  if (sequence >= 0) ++_counters.inputs_sent;
}

void FernhopBot::_send_ready() {
  if (_link->send_event(wire::ClientEvent::set_ready(true).to_dict())) _ready_sent = true;
}

bool FernhopBot::_is_host() const { return _account_id != 0 && _host_account_id == _account_id; }

void FernhopBot::_maybe_start() {
  if (!_is_host() || _lobby_record.empty()) return;
  const std::int64_t now = _loop.now_ms();
  // At most one start request per START_RETRY_SECONDS, as the phase changes only when the server
  // answers.
  if (now - _last_start_ms < static_cast<std::int64_t>(START_RETRY_SECONDS * 1000)) return;
  int runners = 0;
  for (const Value& v : _lobby_record.get_array("members")) {
    if (!v.is_dict()) continue;
    const Dict& m = v.as_dict();
    if (!m.get_bool("connected") || m.get_string("role") == "spectator") continue;
    // One connected player who is not ready holds the start back. The bot's own flag may be newer
    // than the stored record, so _ready_sent counts for it too.
    if (!m.get_bool("ready") && !(m.get_int("account_id") == _account_id && _ready_sent)) return;
    ++runners;
  }
  // Two ready players, a spectator and a disconnected member make 2 runners: enough for a setting
  // of 2, not for 3. A setting of 0 still needs one runner.
  if (runners < std::max(1, _settings.start_with_players)) return;
  _last_start_ms = now;
  _link->send_event(wire::ClientEvent::start().to_dict());
}

}  // namespace fernhop
