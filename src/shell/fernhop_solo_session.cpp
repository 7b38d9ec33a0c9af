/*
 * Plays a race inside the process: the constructor configures a world, adds the runner and leaves
 * an opening packet waiting, then each accepted input frame steps the world and replaces the
 * waiting packet. A caller is meant to alternate submit_input and take_state, because a packet not
 * taken before the next frame is overwritten. The text helpers are static and work from their
 * arguments alone.
 */
#include "shell/fernhop_solo_session.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "sim/fernhop_course_catalog.h"

namespace fernhop {
namespace {

std::string trim(std::string_view text) {
  // a and b bound the part to keep. Blank text brings them together, which gives an empty string.
  std::size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\n' || text[a] == '\r')) ++a;
  while (b > a &&
         (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\n' || text[b - 1] == '\r'))
    --b;
  return std::string(text.substr(a, b - a));
}

}  // namespace

FernhopSoloSession::FernhopSoloSession(const FernhopSoloSessionSetup& setup)
    : _account_id(setup.account_id > 0 ? setup.account_id : 1), _run_key(setup.run_key) {
  // The world is configured before the runner joins, and the runner joins before the first
  // snapshot, which is taken for that account.
  Dict settings = world_settings(setup.course);
  _course = Dict{{"course_mode", settings.get_string("course_mode")},
                 {"map_id", settings.get_string("map_id")},
                 {"difficulty_id", settings.get_string("difficulty_id")}};
  _world.configure(setup.seed, "classic_race", settings);
  _world.add_player(_account_id, setup.display_name, "player", setup.skin);
  // The course is built some way ahead from the start, the opening with it.
  std::vector<std::pair<double, double>> hazards;
  for (const WorldObstacle& o : _world.state().obstacles)
    if (o.kind == ItemKind::hazard && !o.fly) hazards.emplace_back(o.world_x, o.world_x + o.w);
  // Sorting by left edge makes the first four the nearest. The furthest right edge counts: spans
  // 100 to 180 and 120 to 150 give 180, not 150.
  std::sort(hazards.begin(), hazards.end());
  for (std::size_t i = 0; i < hazards.size() && i < static_cast<std::size_t>(OPENING_HAZARDS); ++i)
    _opening_end = std::max(_opening_end, hazards[i].second);
  _state = _packet_now(true);
  _has_state = true;
}

Dict FernhopSoloSession::world_settings(const Dict& course) {
  Dict raw{{"shared_lives", 0},
           {"simulation_tick_rate", 60},
           {"snapshot_rate", 20},
           {"course_mode", course.get_string("course_mode", "endless")},
           {"map_id", course.get_string("map_id", "meadow")},
           {"difficulty_id", course.get_string("difficulty_id", "standard")}};
  return FernhopCourseCatalog::normalize_settings(raw);
}

// The phase is read after the step, so the packet of the finishing frame already says "results".
FernhopStatePacket FernhopSoloSession::_packet_now(bool full) const {
  FernhopStatePacket packet;
  packet.snapshot = _world.typed_snapshot_for(_account_id, full);
  packet.phase = _world.state().race_finished ? "results" : "racing";
  packet.state_sequence = _sequence;
  return packet;
}

void FernhopSoloSession::submit_input(const InputFrame& input) {
  // A late frame leaves the sequence and the waiting packet alone, so the final packet can still
  // be taken.
  if (_world.state().race_finished) return;
  // Raised before use: the first frame is 1, as 0 belongs to the opening packet.
  ++_sequence;
  // The frame is both the input sequence and the client tick.
  _world.apply_input(_account_id, _sequence, _sequence, input);
  _world.step();
  _state = _packet_now(_sequence % FULL_SNAPSHOT_EVERY == 0);
  _has_state = true;
}

bool FernhopSoloSession::take_state(FernhopStatePacket& packet) {
  // With nothing waiting, the caller's packet is left untouched.
  if (!_has_state) return false;
  packet = std::move(_state);
  _state = FernhopStatePacket();
  _has_state = false;
  return true;
}

std::int64_t FernhopSoloSession::make_seed(std::int64_t unix_seconds, std::int64_t monotonic_ms) {
  return unix_seconds ^ monotonic_ms;
}

std::string FernhopSoloSession::results_title(std::int64_t score, std::int64_t start_best) {
  return score > start_best ? "NEW BEST!" : "NICE RUN!";
}

std::string FernhopSoloSession::crash_line(std::string_view reason) {
  std::string text(reason);
  for (char& c : text)
    if (c == '-' || c == '_') c = ' ';
  // Trimmed after the replacement, so "_gap-" still matches "gap", and "low_log" becomes "Clipped
  // a low log."
  text = trim(text);
  if (text.empty()) return {};
  if (text == "gap") return "Missed the landing.";
  return "Clipped a " + text + ".";
}

std::string FernhopSoloSession::results_text(const Dict& runner, std::int64_t best) {
  return results_text(runner_from_dict(runner), best);
}

std::string FernhopSoloSession::results_text(const FernhopRunner& runner, std::int64_t best) {
  // The cast drops any fraction of the score. Distance is divided by ten as an integer, so 1239
  // shows as 123 m.
  const auto score = static_cast<std::int64_t>(runner.score);
  const std::int64_t distance = runner.distance;
  const std::int64_t carrots = runner.carrots;
  char buffer[256];
  std::snprintf(buffer, sizeof buffer,
                "SCORE  %lld\n%lld m   \xE2\x80\xA2   %lld CARROTS\nBEST  %lld",
                static_cast<long long>(score), static_cast<long long>(distance / 10),
                static_cast<long long>(carrots), static_cast<long long>(best));
  std::string text = buffer;
  const std::string crash = crash_line(runner.last_crash_reason);
  if (!crash.empty()) text += "\n\n" + crash;
  return text;
}

}  // namespace fernhop
