/*
 * Builds fixed example packets from a real race world: step_sample_race plays the race, the
 * snapshot is taken for runner 1, and sample_state_keys adds the server's keys to it. No clock is
 * read here, so a tick count gives the same inputs and keys on every run.
 */
#include "protocol/wire_samples.h"

#include <string>

namespace fernhop::wire {

AdmissionRequest sample_admission_request() {
  AdmissionRequest request;
  request.ticket = "tkt_5Jq2vB9xLr";
  request.allocation_id = "alloc_7f3a21";
  request.allocation_token = "atk_Qm8sW2pZ";
  request.resume_token = request.allocation_token;
  request.environment = "sandbox";
  return request;
}

void step_sample_race(FernhopWorld& world, int runners, std::int64_t ticks) {
  world.configure(424242, "classic_race", Dict{{"course_mode", "endless"}});
  for (int i = 1; i <= runners; ++i)
    world.add_player(i, "Runner " + std::to_string(i), i == 1 ? "host" : "player");
  for (std::int64_t t = 0; t < ticks; ++t) {
    for (int i = 1; i <= runners; ++i) {
      // Staggered taps, so the runners are in different places of a jump.
      bool pressed = (t + 5 * i) % 40 == 0;
      // Runner 1 taps first at t = 35 and runner 2 at t = 30; sequences start at 1, one ahead of
      // the tick.
      world.apply_input(i, t + 1, t, Dict{{"jump_pressed", pressed}, {"jump_held", pressed}});
    }
    world.step();
  }
}

StateKeys sample_state_keys(std::int64_t ticks) {
  StateKeys keys;
  keys.lobby_id = "lobby_meadow_01";
  keys.phase = std::string(phase::racing);
  keys.race_duration_ms = 300000;
  // Multiplying before dividing keeps part seconds: 36 * 1000 / 60 = 600, so 299400 ms remain.
  keys.race_remaining_ms = 300000 - ticks * 1000 / SERVER_TICK_RATE;
  keys.match_id = "fhm_lobby_meadow_01_120000";
  keys.state_sequence = ticks;
  keys.room_code = "HOPS42";
  keys.server_id = "fernhop-sandbox-local";
  keys.region_id = "us-east";
  return keys;
}

Dict sample_state_packet(int runners, bool full, std::int64_t ticks) {
  FernhopWorld world;
  step_sample_race(world, runners, ticks);
  Dict packet = world.snapshot_for(1, full);
  sample_state_keys(ticks).append_to(packet);
  return packet;
}

}  // namespace fernhop::wire
