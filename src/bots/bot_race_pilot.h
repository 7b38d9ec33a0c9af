// BotRacePilot: how a bot plays a race. It keeps the race as the server last
// showed it (the latest state packet, course lists included) and asks the
// autopilot for one input frame per tick. Nothing of the runner is simulated
// here: between state packets (every 3rd tick) the autopilot's plan from the
// last one is played out frame by frame, and each new packet corrects it.
#pragma once

#include <cstdint>

#include "core/value.h"
#include "sim/fernhop_autopilot.h"

namespace fernhop {

class BotRacePilot {
 public:
  // Past this many ticks without a state packet the bot stops pressing and
  // lets go of the button: its plan is too old to follow.
  static constexpr int MAX_VIEW_AGE_TICKS = 12;

  explicit BotRacePilot(std::int64_t account_id = 0);

  // A new race (or a new account): forget the view and the plan.
  void reset(std::int64_t account_id);
  // The most ticks a view is led ahead of its packet.
  static constexpr int MAX_LEAD_TICKS = 15;

  // A racing state packet of the current match. `lead_ticks`: how many ticks
  // after the packet's own the next frame sent reaches the world (the
  // inputs the packet does not acknowledge yet, on a link that carries one
  // per tick).
  void on_state(const Dict& packet, int lead_ticks = 0);
  // The frame for the next tick; an idle frame when there is no view.
  InputFrame next_input();

  bool has_view() const { return _have_view; }
  std::int64_t view_tick() const { return _view_tick; }

 private:
  FernhopAutopilot _autopilot;
  Dict _view;
  bool _have_view = false;
  std::int64_t _view_tick = 0;
  int _view_age_ticks = 0;
  bool _view_decided = false;
  std::int64_t _last_decided_tick = -1;
};

}  // namespace fernhop
