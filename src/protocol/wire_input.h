// The race server's reading of input calls, straight into the typed input.
//
// The input is the one call every runner sends sixty times a second. Its
// common shape (a map of "sequence", "tick", "input" holding the three jump
// flags, and an empty "resume") is read here field by field, without
// building a dictionary. Anything else (link metrics, other number forms,
// other keys, a body too large to be surely within the size rule, damage)
// goes through the dictionary decoder, so the size rule and every status it
// reports stay exactly those of a plain call: the typed reader only takes
// what that decoder would take, and reads it to the same values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/value.h"
#include "protocol/wire_encoding.h"
#include "sim/fernhop_world.h"

namespace fernhop::wire {

// An input packet as the server applies it (InputPacket with its input
// frame read).
struct InputCall {
  std::int64_t sequence = -1;
  std::int64_t tick = -1;
  InputFrame input;

  static InputCall from_dict(const Dict& packet);
  bool operator==(const InputCall&) const = default;
};

// Decodes `frame`, which arrived on `channel`, when it is an input call in
// either framing (plain, or compact with the acknowledged state packet id,
// set only when the status is ok). Nothing when it is no input call on its
// channel: decode it as any other call.
std::optional<DecodeStatus> decode_input_call(std::string_view frame, int channel,
                                              std::size_t max_json_bytes, InputCall& out,
                                              std::uint64_t& acknowledged_packet_id);

// The body alone (a plain call's MessagePack map), read the typed way when it
// has the common shape; false when it has not (then nothing is said about
// it: the dictionary decoder judges it).
bool read_common_input_body(std::string_view body, InputCall& out);

}  // namespace fernhop::wire
