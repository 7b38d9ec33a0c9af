// FernhopRaceSession: the race behind a session view, as the shell drives
// it. A solo session steps a world of its own; an online one sends the frames
// to the race server and hands on the state packets that come back.
//
// The shell gives the session the race view's input frame of each tick and,
// once the view's tick is over, applies the state the session has for it.
// So the view is never re-entered from inside its own event, and a session
// never calls the view at all.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/value.h"
#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"

namespace fernhop {

class FernhopRaceSession {
 public:
  virtual ~FernhopRaceSession() = default;

  // A solo run: its own world is the authority, and pausing halts it.
  virtual bool is_local() const = 0;
  // The runner's id inside the race, the race view's account.
  virtual std::int64_t account_id() const = 0;
  // "player", "host" or "spectator", and the race mode ("classic_race" or
  // "friend_zone").
  virtual std::string_view role() const = 0;
  virtual std::string_view mode() const = 0;
  // The race view's input frame of one tick.
  virtual void submit_input(const InputFrame& input) = 0;
  // The newest state packet not yet handed to the race view, moved out
  // typed; false when there is none.
  virtual bool take_state(FernhopStatePacket& packet) = 0;
  // The race is over; further frames change nothing.
  virtual bool finished() const = 0;
  // The race view moved its prediction by this distance (an online session's
  // link figures count them; a solo world is the authority and never
  // reconciles).
  virtual void note_reconciliation(double error_distance) {}
};

}  // namespace fernhop
