#include "bots/bot_race_pilot.h"

#include <algorithm>

#include "core/main_loop.h"
#include "protocol/wire_protocol.h"

namespace fernhop {

namespace {

AutopilotOptions pilot_options() {
  AutopilotOptions options;
  // The view of the runner is up to a few ticks old between packets: throw
  // a plan away only for a real surprise.
  options.stray_tolerance = 6.0;
  return options;
}

}  // namespace

BotRacePilot::BotRacePilot(std::int64_t account_id) : _autopilot(account_id, pilot_options()) {}

void BotRacePilot::reset(std::int64_t account_id) {
  _autopilot = FernhopAutopilot(account_id, pilot_options());
  _view.clear();
  _have_view = false;
  _view_tick = 0;
  _view_age_ticks = 0;
  _last_decided_tick = -1;
}

void BotRacePilot::on_state(const Dict& packet, int lead_ticks) {
  const int lead = std::clamp(lead_ticks, 0, MAX_LEAD_TICKS);
  const std::int64_t tick = packet.get_int(wire::key::tick, 0) + lead;
  if (_have_view && tick < _view_tick) return;  // late and out of order
  _view = packet;
  // The frames decided now reach the world `lead` ticks after this packet
  // was made: show the autopilot the course where it will be by then. The
  // course scrolls at the packet's speed; the runner is left as it was.
  if (lead > 0) {
    const double speed = packet.get_double("speed", 0.0);
    _view.set("world_distance",
              packet.get_double("world_distance", 0.0) + speed * lead / MainLoop::TICK_RATE);
    _view.set(wire::key::tick, tick);
  }
  _have_view = true;
  _view_tick = tick;
  _view_age_ticks = 0;
  _view_decided = false;
}

InputFrame BotRacePilot::next_input() {
  if (!_have_view) return {};
  if (_view_age_ticks > MAX_VIEW_AGE_TICKS) return {};
  // The tick the frame is for: the view's own first, then one more each
  // tick until the next packet arrives.
  // A packet that comes late never makes the bot play a tick twice.
  const std::int64_t tick = std::max(_view_tick + _view_age_ticks, _last_decided_tick + 1);
  ++_view_age_ticks;
  _last_decided_tick = tick;
  // A fresh packet is checked against the plan (and may make a new one);
  // the ticks after it play the plan on.
  if (!_view_decided) {
    _view_decided = true;
    _view.set(wire::key::tick, tick);
    return _autopilot.decide(_view);
  }
  return _autopilot.continue_plan(tick);
}

}  // namespace fernhop
