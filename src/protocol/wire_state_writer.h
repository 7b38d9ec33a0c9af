// State packets written straight from the race world into their wire bytes,
// without building the snapshot's dictionary first: the race server's hot
// path (one packet per member, twenty times a second). The bytes are exactly
// what encode_call / encode_web_packet give for snapshot_for plus the
// server's keys.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"

namespace fernhop {
class FernhopWorld;
}

namespace fernhop::wire {

class StatePacketWriter {
 public:
  // The recipient's packet as a client_snapshot (full) or client_delta frame,
  // written into `out` (its old content replaced). False, with `out` empty,
  // when the packet's compact JSON is over `max_json_bytes`.
  bool write_call(std::string& out, const FernhopWorld& world, std::int64_t account_id, bool full,
                  const StateKeys& keys, std::size_t max_json_bytes = SERVER_PACKET_LIMIT);
  // The same as a "snapshot" or "delta" WebSocket message. False, with `out`
  // empty, when the message is over `max_message_bytes`.
  bool write_web_message(std::string& out, const FernhopWorld& world, std::int64_t account_id,
                         bool full, const StateKeys& keys,
                         std::size_t max_message_bytes = SERVER_PACKET_LIMIT);

 private:
  std::string json_scratch_;  // the size rule's text, reused between packets
};

}  // namespace fernhop::wire
