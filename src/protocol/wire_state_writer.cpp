#include "protocol/wire_state_writer.h"

#include "sim/fernhop_world.h"

namespace fernhop::wire {

bool StatePacketWriter::write_call(std::string& out, const FernhopWorld& world,
                                   std::int64_t account_id, bool full, const StateKeys& keys,
                                   std::size_t max_json_bytes) {
  out.clear();
  Dict extra = keys.to_dict();
  append_call_header(out, full ? RemoteCall::client_snapshot : RemoteCall::client_delta);
  world.append_snapshot_msgpack(out, account_id, full, &extra);
  if (body_surely_allowed(out.size() - CALL_HEADER_BYTES, max_json_bytes)) return true;
  // Only a very large packet needs its JSON text counted; the direct writer
  // gives it without building the dictionary.
  json_scratch_.clear();
  world.append_snapshot_json(json_scratch_, account_id, full, &extra);
  if (json_scratch_.size() <= max_json_bytes) return true;
  out.clear();
  return false;
}

bool StatePacketWriter::write_web_message(std::string& out, const FernhopWorld& world,
                                          std::int64_t account_id, bool full, const StateKeys& keys,
                                          std::size_t max_message_bytes) {
  out.clear();
  Dict extra = keys.to_dict();
  append_web_packet_header(out, full ? WebPacketType::snapshot : WebPacketType::delta);
  world.append_snapshot_msgpack(out, account_id, full, &extra);
  if (out.size() > max_message_bytes) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace fernhop::wire
