// BotRacePilot: how a bot plays a race. It predicts its runner the way the
// game's race view does (the shared prediction, re-based on every state
// packet and replaying the inputs the packet does not acknowledge yet), and
// shows the autopilot the latest packet's course with the predicted runner
// in it. The autopilot decides on each new packet and plays its plan on
// between packets, so a bot costs little more per tick than a frame.
#pragma once

#include <cstdint>

#include "core/value.h"
#include "prediction/fernhop_prediction.h"
#include "sim/fernhop_autopilot.h"

namespace fernhop {

class BotRacePilot {
 public:
  // Past this many ticks without a state packet the bot stops pressing and
  // lets go of the button: its plan is too old to follow.
  static constexpr int MAX_VIEW_AGE_TICKS = 12;

  explicit BotRacePilot(std::int64_t account_id = 0);

  // A new race (or a new account): forget the view, the plan and the
  // prediction.
  void reset(std::int64_t account_id);
  // A racing state packet of the current match, received at `now_ms`; it
  // carries "ack_input_sequence", the last input the server applied.
  void on_state(const Dict& packet, std::int64_t now_ms);
  // The frame for the next tick; an idle frame when there is no view.
  InputFrame next_input();
  // The frame next_input() gave went out with `sequence` (-1: it was not
  // sent, and the prediction does not play it).
  void on_sent(std::int64_t sequence, const InputFrame& input);

  bool has_view() const { return _have_view; }
  const FernhopPrediction& prediction() const { return _prediction; }

 private:
  std::int64_t _account_id = 0;
  FernhopAutopilot _autopilot;
  FernhopPrediction _prediction;
  Dict _view;
  bool _have_view = false;
  int _view_age_ticks = 0;
  bool _view_decided = false;
};

}  // namespace fernhop
