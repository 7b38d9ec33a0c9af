// FernhopSnapshot: the world's state as one runner sees it, typed.
//
// It is what `FernhopWorld::snapshot_for`'s dictionary is made from, and what
// a received snapshot dictionary reads back into, so a receiver can work on
// typed rows either way:
//
//   solo run (no dictionary at all):
//     FernhopSnapshot s = world.typed_snapshot_for(account_id, full);
//   online (a state packet off the wire):
//     FernhopSnapshot s = snapshot_from_dict(packet);
//   and back to the dictionary form when one is needed:
//     Dict d = snapshot_to_dict(s);   // byte for byte snapshot_for's
//
// Every value is held as sent: positions and speeds rounded to 0.01,
// "difficulty" to 0.001, a runner's "score" its whole part, each item's "x"
// its screen x rounded to 0.01. A typed snapshot of the world and the one read
// back from its dictionary are therefore equal field for field.
//
// Runner rows (`players`, `authoritative_player`) are FernhopRunner values
// holding only the public fields; "hazard_contacts", "last_input_sequence" and
// "last_client_tick" keep their defaults, as they are never sent.
//
// The reader never fails: a missing or mistyped key reads as its default
// (those of the runner record for rows, the motion rules' for items), and a
// NaN, an infinity or a number no race reaches reads as missing. Keys the
// caller added to the dictionary (a state packet's "phase", "match_id", ...)
// are not part of it: FernhopStatePacket carries the few a client reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "sim/fernhop_world.h"

namespace fernhop {

struct FernhopSnapshot {
  // The race.
  std::int64_t tick = 0;
  std::int64_t server_time_ms = 0;  // the sender's monotonic clock, 0 without one
  double world_distance = 0.0;
  double speed = 243.0;
  double difficulty = 0.0;
  std::string scene = "meadow";
  std::string course_mode = "endless";  // "endless" or "trail"
  std::string map_id = "meadow";
  std::string map_name;
  std::string difficulty_id = "standard";
  std::string difficulty_name;
  double course_length = 0.0;  // 0.0 in endless
  double max_altitude = FernhopWorld::MAX_ALTITUDE;
  double course_progress = 0.0;  // 0..1 along a trail, 0.0 in endless
  std::string segment_name;
  std::int64_t checkpoint_index = 0;
  std::vector<WorldMarker> markers;   // trail checkpoints and finish
  std::string mode = "classic_race";  // or "friend_zone"
  std::int64_t shared_lives = 0;
  std::int64_t team_score = 0;

  // Every runner's public row, in join order.
  std::vector<FernhopRunner> players;
  // Items within the snapshot's look-ahead; `x` is each one's screen x.
  // Obstacles keep their world x too (`has_world_x`).
  std::vector<WorldObstacle> obstacles;
  std::vector<WorldCarrot> carrots;  // less those the requester has taken
  std::vector<WorldLifeItem> life_items;

  // The requester: its highest applied input sequence (-1 for a spectator)
  // and its own row, absent for a spectator.
  std::int64_t ack_input_sequence = -1;
  bool has_authoritative_player = false;
  FernhopRunner authoritative_player;

  bool full_snapshot = false;
  bool race_finished = false;
};

// A state packet as a client takes it: the typed snapshot and the packet's
// own keys the race view, the prediction and the shell read, so a solo tick
// never builds the dictionary and an online one reads it once.
struct FernhopStatePacket {
  FernhopSnapshot snapshot;
  std::optional<std::string> phase;         // "racing", "results", ...; unset when not sent
  std::int64_t state_sequence = -1;         // -1 when not sent
  std::optional<double> race_remaining_ms;  // a timed race's clock, when sent as a number (as sent)
  std::optional<std::string> match_id;      // an online race's; unset for a solo run
  std::int64_t received_at_ms = 0;          // the receiver's monotonic clock; 0 until received

  // Reads the snapshot with snapshot_from_dict and the packet's own keys
  // beside it (a "phase" or "match_id" that is not text reads as unset).
  static FernhopStatePacket from_dict(const Dict& packet);
  // The snapshot's dictionary with the packet's keys that are set after it
  // ("received_at_ms" only once received).
  Dict to_dict() const;
};

// The dictionary form, byte for byte what `snapshot_for` gives for the same
// state (the typed snapshot may be moved from).
Dict snapshot_to_dict(const FernhopSnapshot& snapshot);
Dict snapshot_to_dict(FernhopSnapshot&& snapshot);
// A received snapshot dictionary, typed (see above for what a bad value reads
// as).
FernhopSnapshot snapshot_from_dict(const Dict& snapshot);

// Typed items from their public dictionary forms: "x" read into `x`.
WorldCarrot carrot_from_dict(const Dict& item);
WorldLifeItem life_item_from_dict(const Dict& item);
WorldMarker marker_from_dict(const Dict& item);

}  // namespace fernhop
