// The bytes of the race connection: the size rule, the frame of a remote call
// on the peer transport and the WebSocket message. docs/wire.md describes the
// same layout for someone writing a client without this code.
//
// Both framings start with one byte naming the body's encoding: MessagePack
// (0) for everything, or for state packets the compact encoding (1,
// wire_compact.h). A receiver drops a message whose encoding it does not know
// instead of treating it as an error, so older peers that read only 0 keep
// working: a peer sends 1 only to a peer that has said it reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"
#include "protocol/wire_protocol.h"

namespace fernhop::wire {

enum class BodyEncoding : std::uint8_t { msgpack = 0, compact_state = 1 };

// ---- Size rule --------------------------------------------------------------

// True when the compact JSON text of `body` is at most `max_json_bytes` UTF-8
// bytes. Measured without building the text.
bool packet_allowed(const Value& body, std::size_t max_json_bytes);
bool packet_allowed(const Dict& body, std::size_t max_json_bytes);

// ---- Remote calls on the peer transport -------------------------------------
//
//   byte 0   body encoding (0: MessagePack)
//   byte 1   call number (RemoteCall)
//   bytes 2- the call's dictionary, one MessagePack map
//
// The channel and the delivery mode are the transport's own (REMOTE_CALLS).

inline constexpr std::size_t CALL_HEADER_BYTES = 2;

// No byte of MessagePack turns into more than six bytes of compact JSON (a
// control character in a string becomes "\u00XX", a false in an array
// "false,"), so a body of at most a sixth of the limit passes the size rule
// without being measured. Almost every packet does: a full eight-runner state
// packet is about 13 KB against the server's 262144.
inline constexpr std::size_t MAX_JSON_BYTES_PER_BODY_BYTE = 6;
constexpr bool body_surely_allowed(std::size_t body_bytes, std::size_t max_json_bytes) {
  return body_bytes <= max_json_bytes / MAX_JSON_BYTES_PER_BODY_BYTE;
}

std::string encode_call(RemoteCall call, const Dict& body);
// The frame of a call whose body passes the size rule, written into `out`
// (its old content replaced); false, with `out` empty, for a body over
// `max_json_bytes`. Measures the JSON only when the bytes do not already
// show that it fits.
bool encode_call_within(std::string& out, RemoteCall call, const Dict& body,
                        std::size_t max_json_bytes);
// Writes the two header bytes; the caller appends the body's MessagePack map
// (for writers that produce the bytes straight from typed state).
void append_call_header(std::string& out, RemoteCall call);

// The longest frame whose body can still pass the size rule for this limit:
// MessagePack never spends more than three bytes where compact JSON spends
// one, so anything longer is refused before it is decoded.
constexpr std::size_t call_frame_byte_bound(std::size_t max_json_bytes) {
  return CALL_HEADER_BYTES + 3 * max_json_bytes;
}

enum class DecodeStatus : std::uint8_t {
  ok,
  // Not for this receiver: an unknown body encoding, a call of the other
  // direction or on another channel, a WebSocket packet of another type or
  // whose body is not a dictionary. Dropped without a word.
  ignored,
  // Empty or over the limit.
  too_large,
  // Not a dictionary in the encoding it names, or no call has its number.
  unreadable,
  // A compact state packet taken against a packet this receiver does not
  // hold: dropped; the receiver asks for a full packet.
  baseline_missing,
};

struct DecodedCall {
  DecodeStatus status = DecodeStatus::unreadable;
  RemoteCall call = RemoteCall::server_admission;
  Dict body;
};

// Decodes a frame that arrived on `channel` at a receiver that takes calls of
// `arriving` direction, and applies the size rule with `max_json_bytes`.
DecodedCall decode_call(std::string_view frame, Direction arriving, int channel,
                        std::size_t max_json_bytes);

// ---- WebSocket messages -----------------------------------------------------
//
//   byte 0   body encoding (0: MessagePack)
//   bytes 1- a MessagePack map of two entries: "type" (the packet's name) and
//            the packet's body key ("payload", "packet" or "event") holding
//            its dictionary
//
// The size limit applies to the whole message, header byte included.

inline constexpr std::size_t WEB_HEADER_BYTES = 1;

std::string encode_web_packet(WebPacketType type, const Dict& body);
// Writes the header byte, the map header, the "type" entry and the body key;
// the caller appends the body's MessagePack map.
void append_web_packet_header(std::string& out, WebPacketType type);

struct DecodedWebPacket {
  DecodeStatus status = DecodeStatus::unreadable;
  WebPacketType type = WebPacketType::admission;
  Dict body;
};

// Decodes a message sent in `sent` direction; a message of 0 or more than
// `max_bytes` bytes is too_large.
DecodedWebPacket decode_web_packet(std::string_view message, Direction sent, std::size_t max_bytes);

}  // namespace fernhop::wire
