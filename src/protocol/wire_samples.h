// Real packets built the way the race server and the client build them, from
// a real race world: the examples that docs/wire.md dumps, and the inputs of
// the wire tests and benchmarks.
#pragma once

#include <cstdint>

#include "core/value.h"
#include "protocol/wire_messages.h"
#include "sim/fernhop_world.h"

namespace fernhop::wire {

// An admission request with fixed credentials.
AdmissionRequest sample_admission_request();

// The state packet runner 1 would get at a state tick of a racing endless
// lobby of `runners` runners, `ticks` ticks into the race (a multiple of 3 for
// a light packet, of 12 for a full one), every runner jumping now and then.
Dict sample_state_packet(int runners, bool full, std::int64_t ticks = 36);
// The world and the server keys that packet is made from.
void step_sample_race(FernhopWorld& world, int runners, std::int64_t ticks);
StateKeys sample_state_keys(std::int64_t ticks);

}  // namespace fernhop::wire
