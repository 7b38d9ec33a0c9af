// FernhopSoloSession: one solo run, a private race world with one runner,
// advanced exactly one tick per input frame of the race view, and the results
// text it ends with. The shell owns the screens around it; this class owns the
// world and the packet sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/value.h"
#include "shell/fernhop_race_session.h"
#include "sim/fernhop_world.h"

namespace fernhop {

struct FernhopSoloSessionSetup {
  std::int64_t account_id = 1;  // 1 for a guest
  std::string display_name = "Guest Runner";
  Dict skin;
  // "course_mode", "map_id", "difficulty_id"; cleaned by the course catalog.
  Dict course;
  std::int64_t seed = 1;
  std::string run_key;
};

class FernhopSoloSession final : public FernhopRaceSession {
 public:
  static constexpr std::int64_t FULL_SNAPSHOT_EVERY = 12;
  // A course opens with this many ground hazards before its patterns begin.
  static constexpr int OPENING_HAZARDS = 4;

  // The first state waiting to be taken is the opening packet: a full
  // snapshot, phase "racing", sequence 0.
  explicit FernhopSoloSession(const FernhopSoloSessionSetup& setup);

  // ---- FernhopRaceSession ----
  bool is_local() const override { return true; }
  std::int64_t account_id() const override { return _account_id; }
  std::string_view role() const override { return "player"; }
  std::string_view mode() const override { return "classic_race"; }
  // Applies the frame and steps the world once, nothing when the race is
  // already finished. Every 12th packet is a full snapshot.
  void submit_input(const InputFrame& input) override;
  bool take_state(FernhopStatePacket& packet) override;
  bool finished() const override { return _world.state().race_finished; }

  std::int64_t sequence() const { return _sequence; }
  const std::string& run_key() const { return _run_key; }
  const Dict& course() const { return _course; }
  // The world x just past the course's opening hazards: a runner whose
  // distance passes it alive has cleared the opening. 0 when the course has none.
  double opening_end() const { return _opening_end; }
  FernhopWorld& world() { return _world; }
  const FernhopWorld& world() const { return _world; }

  // The world settings of a solo run on a course (endless meadow by default).
  static Dict world_settings(const Dict& course);
  // Unix seconds XOR milliseconds since start (the world raises a seed below 1).
  static std::int64_t make_seed(std::int64_t unix_seconds, std::int64_t monotonic_ms);
  // "NEW BEST!" only above the best the run started with.
  static std::string results_title(std::int64_t score, std::int64_t start_best);
  // The three result lines, and the crash line when the runner crashed.
  static std::string results_text(const FernhopRunner& runner, std::int64_t best);
  static std::string results_text(const Dict& runner, std::int64_t best);
  // "" for no reason, "Missed the landing." for a gap, else "Clipped a %s.".
  static std::string crash_line(std::string_view reason);

 private:
  // The packet of the current sequence: phase and sequence set.
  FernhopStatePacket _packet_now(bool full) const;

  FernhopWorld _world;
  std::int64_t _account_id;
  std::int64_t _sequence = 0;
  FernhopStatePacket _state;
  bool _has_state = false;
  std::string _run_key;
  Dict _course;
  double _opening_end = 0.0;
};

}  // namespace fernhop
