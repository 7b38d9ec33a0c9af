/*
 * Turns dictionaries into framed MessagePack messages and back, for remote calls and for WebSocket
 * packets. Writers append a header and then the body's map to one string, so the two must be
 * written in that order. Readers check size, encoding byte, call number and direction before they
 * trust a body, and report the outcome as a status instead of throwing one of their own. The
 * functions share no state; the body check for plain calls is separate so that other decoders can
 * reuse it on a body already cut out of its frame.
 */
#include "protocol/wire_encoding.h"

#include "protocol/wire_compact.h"

#include <utility>

namespace fernhop::wire {

namespace {

// MessagePack map header for `count` entries.
void append_map_header(std::string& out, std::size_t count) {
  // Takes the shortest form that holds the count: 5 entries give the single byte 0x85, 300 give
  // 0xde 0x01 0x2c. The lengths after the marker byte are big-endian, as MessagePack requires.
  if (count < 16) {
    out.push_back(static_cast<char>(0x80 | count));
  } else if (count <= 0xffff) {
    out.push_back(static_cast<char>(0xde));
    out.push_back(static_cast<char>((count >> 8) & 0xff));
    out.push_back(static_cast<char>(count & 0xff));
  } else {
    out.push_back(static_cast<char>(0xdf));
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((count >> shift) & 0xff));
  }
}

void append_key(std::string& out, std::string_view key) { append_msgpack(out, Value(key)); }

// The dictionary as a MessagePack map, written entry by entry so the body is
// never copied into a Value first.
void append_dict(std::string& out, const Dict& body) {
  append_map_header(out, body.size());
  for (const auto& [k, v] : body) {
    append_key(out, k);
    append_msgpack(out, v);
  }
}

// Decodes a MessagePack map into `out`; false for anything else.
bool decode_dict(std::string_view bytes, Dict& out) {
  // On failure `out` keeps its old content, so a caller that promises an empty dictionary has to
  // clear it.
  BinaryDecodeResult decoded = from_msgpack(bytes);
  if (!decoded.ok || !decoded.value.is_dict()) return false;
  out = std::move(decoded.value.dict());
  return true;
}

}  // namespace

// ---- Size rule --------------------------------------------------------------

bool packet_allowed(const Value& body, std::size_t max_json_bytes) {
  return json_byte_length(body) <= max_json_bytes;
}

// Adds up the JSON length entry by entry, which spares copying the dictionary into a Value. For
// {"a":1} it starts at 3 (two braces, one colon, no comma), then adds 3 for the quoted key and 1
// for the number, giving 7. An empty dictionary has its own case because size() - 1 would wrap.
bool packet_allowed(const Dict& body, std::size_t max_json_bytes) {
  // "{" and "}", a ":" per entry and a "," between entries.
  std::size_t length = 2 + body.size() + (body.empty() ? 0 : body.size() - 1);
  for (const auto& [k, v] : body) {
    length += json_byte_length(Value(std::string_view(k)));
    length += json_byte_length(v);
    // Stops at the first entry that passes the limit, so an oversized body is not measured to its
    // end.
    if (length > max_json_bytes) return false;
  }
  return length <= max_json_bytes;
}

// ---- Remote calls -----------------------------------------------------------

void append_call_header(std::string& out, RemoteCall call) {
  out.push_back(static_cast<char>(BodyEncoding::msgpack));
  out.push_back(static_cast<char>(call));
}

std::string encode_call(RemoteCall call, const Dict& body) {
  std::string out;
  append_call_header(out, call);
  append_dict(out, body);
  return out;
}

bool encode_call_within(std::string& out, RemoteCall call, const Dict& body,
                        std::size_t max_json_bytes) {
  out.clear();
  append_call_header(out, call);
  append_dict(out, body);
  // The cheap test comes first: with a limit of 262144, a body of up to 43690 bytes passes without
  // its JSON being measured. The header is subtracted because the rule covers the body alone.
  if (body_surely_allowed(out.size() - CALL_HEADER_BYTES, max_json_bytes) ||
      packet_allowed(body, max_json_bytes))
    return true;
  out.clear();
  return false;
}

// Tests run from cheapest to dearest, and the body is decoded last. `call` is filled in before the
// direction and channel test, so it can be set on an ignored frame too; `status` has to be read
// first.
DecodedCall decode_call(std::string_view frame, Direction arriving, int channel,
                        std::size_t max_json_bytes) {
  DecodedCall result;
  // Two header bytes and at least one body byte, since even an empty map takes one (0x80).
  if (frame.size() < CALL_HEADER_BYTES + 1) {
    result.status = frame.empty() ? DecodeStatus::too_large : DecodeStatus::unreadable;
    return result;
  }
  if (static_cast<std::uint8_t>(frame[0]) != static_cast<std::uint8_t>(BodyEncoding::msgpack)) {
    result.status = DecodeStatus::ignored;
    return result;
  }
  std::optional<RemoteCall> call = remote_call_from_number(static_cast<std::uint8_t>(frame[1]));
  if (!call) {
    result.status = DecodeStatus::unreadable;
    return result;
  }
  result.call = *call;
  const RemoteCallRow& row = remote_call_row(*call);
  if (row.direction != arriving || static_cast<int>(row.channel) != channel) {
    result.status = DecodeStatus::ignored;
    return result;
  }
  result.status =
      decode_plain_call_body(frame.substr(CALL_HEADER_BYTES), max_json_bytes, result.body);
  return result;
}

DecodeStatus decode_plain_call_body(std::string_view body, std::size_t max_json_bytes, Dict& out) {
  out.clear();
  // Refuses a long body before any decoding work. The bound is stated for a whole frame, so the
  // header's two bytes are added back: a limit of 100 allows a body of 300 bytes.
  if (body.size() + CALL_HEADER_BYTES > call_frame_byte_bound(max_json_bytes))
    return DecodeStatus::too_large;
  if (!decode_dict(body, out)) {
    out.clear();
    return DecodeStatus::unreadable;
  }
  // The exact measurement needs the decoded dictionary, so it can come only after decoding. A
  // refused body is cleared again, so `out` holds entries only when the result is ok.
  if (!body_surely_allowed(body.size(), max_json_bytes) && !packet_allowed(out, max_json_bytes)) {
    out.clear();
    return DecodeStatus::too_large;
  }
  return DecodeStatus::ok;
}

// ---- WebSocket messages -----------------------------------------------------

void append_web_packet_header(std::string& out, WebPacketType type) {
  const WebPacketRow& row = web_packet_row(type);
  out.push_back(static_cast<char>(BodyEncoding::msgpack));
  append_map_header(out, 2);
  append_key(out, key::type);
  append_key(out, row.name);
  append_key(out, row.body_key);
}

std::string encode_web_packet(WebPacketType type, const Dict& body) {
  std::string out;
  append_web_packet_header(out, type);
  append_dict(out, body);
  return out;
}

DecodedWebPacket decode_web_packet(std::string_view message, Direction sent,
                                   std::size_t max_bytes) {
  DecodedWebPacket result;
  // The limit is compared with the message's own bytes here, not with the length of its JSON text
  // as for remote calls.
  if (message.empty() || message.size() > max_bytes) {
    result.status = DecodeStatus::too_large;
    return result;
  }
  if (static_cast<std::uint8_t>(message[0]) != static_cast<std::uint8_t>(BodyEncoding::msgpack)) {
    result.status = DecodeStatus::ignored;
    return result;
  }
  Dict packet;
  if (!decode_dict(message.substr(WEB_HEADER_BYTES), packet)) {
    result.status = DecodeStatus::unreadable;
    return result;
  }
  // From here the map is readable, so every early return below means "not for this receiver"
  // rather than a broken message.
  result.status = DecodeStatus::ignored;
  std::optional<WebPacketType> type = web_packet_type_from_name(packet.get_string(key::type));
  if (!type) return result;
  const WebPacketRow& row = web_packet_row(*type);
  bool direction_ok = sent == Direction::client_to_server ? row.from_client : row.from_server;
  if (!direction_ok) return result;
  Value* body = packet.find(row.body_key);
  if (body == nullptr || !body->is_dict()) return result;
  result.type = *type;
  // Moves the body out of the local `packet`, which is dropped afterwards, so a large state is not
  // copied.
  result.body = std::move(body->dict());
  result.status = DecodeStatus::ok;
  return result;
}

}  // namespace fernhop::wire
