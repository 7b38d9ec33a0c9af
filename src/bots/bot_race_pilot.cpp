#include "bots/bot_race_pilot.h"

#include <cmath>

namespace fernhop {

namespace {

AutopilotOptions pilot_options() {
  AutopilotOptions options;
  // Between packets the plan is played without a fresh look at the course:
  // throw it away only for a real surprise.
  options.stray_tolerance = 6.0;
  return options;
}

}  // namespace

BotRacePilot::BotRacePilot(std::int64_t account_id)
    : _account_id(account_id), _autopilot(account_id, pilot_options()) {}

void BotRacePilot::reset(std::int64_t account_id) {
  _account_id = account_id;
  _autopilot = FernhopAutopilot(account_id, pilot_options());
  _prediction.reset();
  _view.clear();
  _have_view = false;
  _view_age_ticks = 0;
  _view_decided = false;
}

void BotRacePilot::on_state(const Dict& packet, std::int64_t now_ms) {
  const ReconcileOutcome outcome = _prediction.apply_snapshot(packet, now_ms);
  if (!outcome.predicted || !_prediction.authoritative_initialized()) return;
  _view = packet;
  _have_view = true;
  _view_age_ticks = 0;
  _view_decided = false;
}

InputFrame BotRacePilot::next_input() {
  if (!_have_view || _view_age_ticks > MAX_VIEW_AGE_TICKS) return {};
  ++_view_age_ticks;
  const auto tick = static_cast<std::int64_t>(std::llround(_prediction.predicted_tick()));
  if (_view_decided) return _autopilot.continue_plan(tick);
  // A fresh packet: the autopilot looks at its course with the runner where
  // the prediction has it now, as a player looks at the race view.
  _view_decided = true;
  _prediction.place_predicted_runner(_view);
  return _autopilot.decide(_view);
}

void BotRacePilot::on_sent(std::int64_t sequence, const InputFrame& input) {
  if (sequence < 0 || !_have_view) return;
  _prediction.record_sent_input(sequence, input, 0);
  _prediction.predict_tick(input);
}

}  // namespace fernhop
