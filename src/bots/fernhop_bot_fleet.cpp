/*
 * Drives a group of bots from one frame callback on the main loop. The constructor sorts session
 * indexes into rooms, start() installs the callback, and from then on _frame() does the work: it
 * creates bots as the ramp reaches them, brings back those that left or failed, and spends churn
 * credit. When the time is up or stop() is called, _end_run() tells the bots to stop, and _frame()
 * then waits until they are gone or the leave deadline passes before it sets _done. The
 * per-session vectors share one index, the session number, and an entry in _bots stays null until
 * that session has started.
 */
#include "bots/fernhop_bot_fleet.h"

#include <algorithm>

#include "core/files.h"

namespace fernhop {

namespace {

// A failed bot tries its room again after this long (a refusal while its
// room races, a lost service answer).
constexpr std::int64_t RETRY_FAILED_MS = 5000;

}  // namespace

// Sessions fill rooms in consecutive blocks, the first index of a block being the host: 10
// sessions with a room size of 4 give hosts 0, 4 and 8, the last room with two members. The
// settings are clamped first because the vector sizes and the division depend on them. _random
// reads its seed from _settings, so _settings has to stay declared before it.
FernhopBotFleet::FernhopBotFleet(MainLoop& loop, HttpClient& http, FernhopBotFleetSettings settings)
    : _loop(loop), _http(http), _settings(std::move(settings)), _random(_settings.seed) {
  _settings.sessions = std::max(1, _settings.sessions);
  _settings.room_size = std::clamp(_settings.room_size, 1, 40);
  const int n = _settings.sessions;
  _bots.resize(static_cast<std::size_t>(n));
  _room_of.resize(static_cast<std::size_t>(n));
  _started.assign(static_cast<std::size_t>(n), false);
  // A value of -1 means that no return is scheduled for that session.
  _rejoin_at_ms.assign(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    const int room = i / _settings.room_size;
    if (room >= static_cast<int>(_rooms.size())) _rooms.push_back(Room{i, {}});
    _rooms[static_cast<std::size_t>(room)].members.push_back(i);
    _room_of[static_cast<std::size_t>(i)] = room;
  }
}

// The callback captures this, so it must not stay on the loop after the fleet is gone.
FernhopBotFleet::~FernhopBotFleet() { _loop.cancel(_frame_hook); }

void FernhopBotFleet::start() {
  // _started_at_ms is -1 until the first start(), so a second call changes nothing.
  if (_started_at_ms >= 0) return;
  _started_at_ms = _loop.now_ms();
  _last_frame_ms = _started_at_ms;
  // The duration counts from the end of the ramp: 10 s of ramp and 60 s of duration end the run
  // 70,000 ms after the start.
  _end_at_ms = _started_at_ms + static_cast<std::int64_t>(
                                    (_settings.ramp_seconds + _settings.duration_seconds) * 1000);
  _frame_hook = _loop.add_frame_callback([this](double) { _frame(); });
}

void FernhopBotFleet::stop() {
  if (_started_at_ms < 0 || _ending) return;
  _end_run();
}

double FernhopBotFleet::elapsed_seconds() const {
  if (_started_at_ms < 0) return 0.0;
  return static_cast<double>(_loop.now_ms() - _started_at_ms) / 1000.0;
}

// For a session that is not a host, the room's host bot must already exist and know its room code,
// since the code is read from it here. _frame() checks both before it calls.
void FernhopBotFleet::_start_bot(int index) {
  const Room& room = _rooms[static_cast<std::size_t>(_room_of[static_cast<std::size_t>(index)])];
  const bool host = room.host == index;
  FernhopBotSettings s;
  s.service_url = _settings.service_url;
  s.environment = _settings.environment;
  s.name = "Load " + std::to_string(index + 1);
  s.ready = true;
  s.host_room = host;
  if (!host) s.room_code = _bots[static_cast<std::size_t>(room.host)]->room_code();
  const int runners = static_cast<int>(room.members.size());
  // With churn a member is sometimes away; the room does not wait for it.
  s.start_with_players = _settings.churn_per_second > 0.0 ? std::max(1, runners - 1) : runners;
  s.room_settings = Dict{{"mode", "classic_race"},
                         {"visibility", "code"},
                         {"course_mode", "endless"},
                         {"max_players", std::max(2, _settings.room_size)},
                         {"race_seconds", _settings.race_seconds},
                         {"countdown_seconds", _settings.countdown_seconds}};
  // The WebSocket share is spread evenly over the fleet.
  const double share = std::clamp(_settings.websocket_share, 0.0, 1.0);
  // A session gets the WebSocket when the rounded-down running total steps up at its index. With a
  // share of 0.25, index 3 goes from 0 to 1 and is chosen, then 7, 11 and so on.
  const int web_before = static_cast<int>(share * index);
  const int web_after = static_cast<int>(share * (index + 1));
  s.transport = web_after > web_before ? BotTransport::websocket : BotTransport::enet;
  s.websocket_port = _settings.websocket_port;
  if (!_settings.data_directory.empty())
    s.data_directory = path_join(_settings.data_directory, "bot-" + std::to_string(index + 1));
  auto bot = std::make_unique<FernhopBot>(_loop, _http, std::move(s));
  FernhopBot* raw = bot.get();
  raw->note.connect([this, raw](const std::string& text) {
    // Searching backwards from position 0 can match only at the start of the text, so this is a
    // prefix test.
    if (_settings.verbose || text.rfind("error: ", 0) == 0)
      note.emit(raw->settings().name + ": " + text);
  });
  raw->race_finished.connect([this, raw](const std::string& match, const Dict&) {
    // Several bots of one room report the same match id; emplace keeps the first entry, so a race
    // counts once in totals().
    _matches.emplace(match, raw->room_code());
  });
  _bots[static_cast<std::size_t>(index)] = std::move(bot);
  _started[static_cast<std::size_t>(index)] = true;
  // This comes last so that the handlers are connected and the bot is in _bots before it can emit
  // a note.
  raw->start();
}

void FernhopBotFleet::_frame() {
  const std::int64_t now = _loop.now_ms();
  const double delta = static_cast<double>(now - _last_frame_ms) / 1000.0;
  _last_frame_ms = now;
  if (_ending) {
    // Null entries are sessions that never started. A failed or idle bot counts as gone too, so it
    // does not hold up the end of the run.
    bool all_gone = true;
    for (const auto& bot : _bots) {
      if (!bot) continue;
      const FernhopBot::Phase p = bot->phase();
      if (p != FernhopBot::Phase::finished && p != FernhopBot::Phase::failed &&
          p != FernhopBot::Phase::idle)
        all_gone = false;
    }
    // These notes appear once, because the block below removes the callback in the same frame.
    if (!all_gone && now >= _leave_deadline_ms) {
      for (const auto& bot : _bots)
        if (bot && bot->phase() != FernhopBot::Phase::finished &&
            bot->phase() != FernhopBot::Phase::failed && bot->phase() != FernhopBot::Phase::idle)
          note.emit(bot->settings().name + ": did not leave in time (" +
                    std::string(FernhopBot::phase_name(bot->phase())) + ")");
    }
    if (all_gone || now >= _leave_deadline_ms) {
      _done = true;
      _loop.cancel(_frame_hook);
      _frame_hook = 0;
    }
    return;
  }
  if (now >= _end_at_ms) {
    _end_run();
    return;
  }

  // The ramp: session i starts at i/N of it, a room's members once its host
  // has its room code.
  const double ramp_ms = std::max(0.0, _settings.ramp_seconds * 1000.0);
  const int n = _settings.sessions;
  for (int i = 0; i < n; ++i) {
    if (_started[static_cast<std::size_t>(i)]) continue;
    // With a ramp of 10 s and 8 sessions, session 3 is due after 3750 ms. Due times rise with the
    // index, so the first session that is not due ends the loop.
    const double due = ramp_ms * i / n;
    if (static_cast<double>(now - _started_at_ms) < due) break;
    const Room& room = _rooms[static_cast<std::size_t>(_room_of[static_cast<std::size_t>(i)])];
    if (room.host != i) {
      const FernhopBot* host = _bots[static_cast<std::size_t>(room.host)].get();
      // Unlike the break above, this skips one session: a host still without a code holds back its
      // own room while later rooms go on starting.
      if (!host || host->room_code().empty()) continue;
    }
    _start_bot(i);
  }

  // Bots that left (churn) or were turned away come back after a while.
  for (int i = 0; i < n; ++i) {
    FernhopBot* bot = _bots[static_cast<std::size_t>(i)].get();
    if (!bot) continue;
    std::int64_t& at = _rejoin_at_ms[static_cast<std::size_t>(i)];
    const FernhopBot::Phase p = bot->phase();
    // A time already set is kept, so a bot sent away by _churn_one() returns after its own shorter
    // or longer wait instead of this one.
    if (at < 0 && (p == FernhopBot::Phase::failed || p == FernhopBot::Phase::left))
      at = now + RETRY_FAILED_MS;
    if (at >= 0 && now >= at && (p == FernhopBot::Phase::left || p == FernhopBot::Phase::failed)) {
      // Cleared before the bot is started again, so that a later failure schedules a fresh retry.
      at = -1;
      if (bot->account_id() == 0)
        bot->start();  // failed before it was linked
      else
        bot->rejoin();
    }
  }

  if (_settings.churn_per_second > 0.0) {
    // Credit carries fractions over between frames: at 0.5 actions per second and frames of 20 ms,
    // each adds 0.01, and one action falls due about every 2 seconds. The cap below limits a
    // single frame to five actions.
    _churn_credit += _settings.churn_per_second * delta;
    // Never a burst after a stall.
    _churn_credit = std::min(_churn_credit, 5.0);
    while (_churn_credit >= 1.0) {
      _churn_credit -= 1.0;
      _churn_one();
    }
  }
}

void FernhopBotFleet::_churn_one() {
  std::vector<int> candidates;
  for (int i = 0; i < _settings.sessions; ++i) {
    const FernhopBot* bot = _bots[static_cast<std::size_t>(i)].get();
    if (bot && bot->is_connected()) candidates.push_back(i);
  }
  // The caller has already taken the credit, so with nobody connected the action is dropped, not
  // postponed.
  if (candidates.empty()) return;
  const int index =
      candidates[std::uniform_int_distribution<std::size_t>(0, candidates.size() - 1)(_random)];
  FernhopBot& bot = *_bots[static_cast<std::size_t>(index)];
  const bool host =
      _rooms[static_cast<std::size_t>(_room_of[static_cast<std::size_t>(index)])].host == index;
  const FernhopBot::Phase p = bot.phase();
  const bool between_races = p == FernhopBot::Phase::lobby || p == FernhopBot::Phase::results;
  // Hosts keep their rooms; a runner leaves only between races (joining a
  // running race is refused), otherwise it loses its connection.
  if (!host && between_races && std::uniform_int_distribution<int>(0, 1)(_random) == 0) {
    ++_churn_leaves;
    bot.leave();
    // Setting the time here keeps _frame() from applying RETRY_FAILED_MS when it sees the bot in
    // the left phase.
    _rejoin_at_ms[static_cast<std::size_t>(index)] =
        _loop.now_ms() + static_cast<std::int64_t>(_settings.rejoin_after_seconds * 1000);
  } else {
    ++_churn_drops;
    bot.drop_connection();
  }
}

// Sets _ending first, which turns later frames into pure waiting: no more starts, returns or
// churn. The deadline bounds that wait.
void FernhopBotFleet::_end_run() {
  _ending = true;
  _leave_deadline_ms = _loop.now_ms() + static_cast<std::int64_t>(_settings.leave_seconds * 1000);
  for (auto& bot : _bots)
    if (bot) bot->stop();
}

FernhopBotFleetTotals FernhopBotFleet::totals() const {
  FernhopBotFleetTotals t;
  t.sessions = _settings.sessions;
  for (const auto& bot : _bots) {
    if (!bot) continue;
    ++t.started;
    if (bot->is_connected()) ++t.connected;
    // The phase alone is not enough: requiring the connection as well keeps racing from exceeding
    // connected.
    if (bot->is_racing() && bot->is_connected()) ++t.racing;
    if (bot->phase() == FernhopBot::Phase::failed) ++t.failed;
    const FernhopBotCounters& c = bot->counters();
    t.inputs_sent += c.inputs_sent;
    t.state_packets += c.state_packets;
    t.admissions += c.admissions;
    t.reconnects += c.reconnects;
    t.rejoins += c.rejoins;
    t.errors += c.errors;
  }
  t.churn_leaves = _churn_leaves;
  t.churn_drops = _churn_drops;
  // Counted from the distinct match ids, not summed over the bots, which would count a race once
  // per runner.
  t.races_finished = static_cast<std::int64_t>(_matches.size());
  return t;
}

}  // namespace fernhop
