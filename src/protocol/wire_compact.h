// The compact encoding of state packets (body encoding 1): a state packet
// sent as a difference against an earlier one the receiver is known to hold,
// compressed. The receiver turns it back into exactly the plain MessagePack
// body the plain encoding (0) would have carried, so both decode to the same
// dictionary and the size rule is judged on that dictionary as before.
//
// A state packet's plain body is cut into pieces: the pieces every recipient
// of a tick shares, and between them the pieces that are the recipient's own
// (its carrots, its acknowledged input and its runner):
//
//   shared[0] own[0] shared[1] own[1] ... shared[n]
//
// Each group travels as one section, compressed (zstd) with the same
// section of the baseline packet as its prefix, so whatever did not change
// costs a few bytes. The sender writes the shared section once per tick and
// baseline, and only the own section per recipient.
//
// The baseline is the last full state packet (reliable) sent to the peer:
// on the peer transport an unreliable packet of the state channel is never
// delivered ahead of a reliable one sent before it, and on the WebSocket
// every message arrives in order, so a receiver always holds it. A packet
// without a baseline stands alone (the full fallback, sent at admission and
// on "rabbit_request_snapshot"). A receiver that lacks a packet's baseline
// drops it and asks for a full packet.
//
// A peer sends this encoding only to a peer that listed it in
// "body_encodings" of its admission request. docs/wire.md has the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire_encoding.h"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;
struct ZSTD_CDict_s;

namespace fernhop::wire {

// The LEB128 varints of the compact framing and sections. read_varint
// takes the number off the front of `in`; false when it is cut or longer
// than 64 bits.
void append_varint(std::string& out, std::uint64_t v);
bool read_varint(std::string_view& in, std::uint64_t& v);

// How a section's bytes are stored.
enum class SectionMethod : std::uint8_t {
  stored = 0,  // the raw section as it is
  zstd = 1,    // one zstd frame (content size stated); with a baseline, the
               // baseline's same section is its prefix
};

// Numbers packed for the difference: a float64 that is an exact hundredth
// (as positions, heights and speeds on the wire are) is written as the
// never-used MessagePack byte 0xc1 and a zigzag varint of its hundredths; the
// screen x of an item ("x") is taken relative to the packet's
// "world_distance", so an item that stands still on the course keeps the
// same bytes while the view scrolls past it. Everything else is copied. The
// state runs on across the pieces of a packet, shared section first.
struct NumberPacking {
  std::int64_t world_distance_hundredths = 0;
  bool after_x_key = false;
  bool after_world_distance_key = false;
  bool operator==(const NumberPacking&) const = default;
};
void pack_numbers(std::string& out, std::string_view plain, NumberPacking& packing);
// False for bytes that are not a packed MessagePack token stream.
bool unpack_numbers(std::string& out, std::string_view packed, NumberPacking& packing);

// The raw section of `pieces`: a varint count, a varint length per packed
// piece, then the packed pieces one after the other.
void append_raw_section(std::string& out, const std::string_view* pieces, std::size_t count,
                        NumberPacking& packing);
// The same for pieces already packed.
void append_packed_section(std::string& out, const std::string_view* packed, std::size_t count);

// A baseline's section made ready once as the compressor's reference, for
// the several packets taken against it: without it every packet would index
// the same reference bytes again. It keeps its own copy of them.
class CompactReference {
 public:
  CompactReference(std::string_view raw, int level);
  ~CompactReference();
  CompactReference(const CompactReference&) = delete;
  CompactReference& operator=(const CompactReference&) = delete;
  std::size_t size() const { return size_; }
  int level() const { return level_; }
  const ZSTD_CDict_s* dictionary() const { return cdict_; }

 private:
  ZSTD_CDict_s* cdict_;
  std::size_t size_;
  int level_;
};

// The sender's prepared reference to one packet's shared raw section, made
// on first use. Every recipient's baseline of that packet points to the same
// one, so a lobby prepares it once whoever takes packets against it.
struct PreparedSharedSection {
  std::shared_ptr<const CompactReference> reference;
};

// What both ends keep of a state packet to take later ones as differences
// against it.
struct StateBaseline {
  std::uint64_t id = 0;  // 0: none
  std::shared_ptr<const std::string> shared;
  std::string own;
  // The sender's side (a receiver leaves it empty).
  std::shared_ptr<PreparedSharedSection> prepared;
  bool held() const { return id != 0; }
};

// The header of a compact frame on the peer transport or on the WebSocket:
// the encoding byte, the call number (or WebSocket packet type number), the
// packet's id and its baseline's id (0 for none), each id a LEB128 varint.
void append_compact_call_header(std::string& out, RemoteCall call, std::uint64_t packet_id,
                                std::uint64_t baseline_id);
void append_compact_web_header(std::string& out, WebPacketType type, std::uint64_t packet_id,
                               std::uint64_t baseline_id);

// The input call in compact framing (peer transport only): the encoding
// byte 1, the call number of server_input, a LEB128 varint naming the newest
// state packet the client decoded and keeps (0: none), then the input
// packet's plain MessagePack body. A server whose admission result listed
// body encoding 1 reads it; it may then take later state packets against
// that packet, light or full.
void append_compact_input_header(std::string& out, std::uint64_t acknowledged_packet_id);
// Decodes a frame a client sent: a compact input call (its dictionary under
// the plain size rule, and the acknowledged id) or any plain call (with
// acknowledged 0).
DecodedCall decode_client_call(std::string_view frame, int channel, std::size_t max_json_bytes,
                               std::uint64_t& acknowledged_packet_id);

// Compresses sections; holds one zstd context (reuse it across packets).
class CompactSectionWriter {
 public:
  CompactSectionWriter();
  ~CompactSectionWriter();
  CompactSectionWriter(const CompactSectionWriter&) = delete;
  CompactSectionWriter& operator=(const CompactSectionWriter&) = delete;

  // The shared section is compressed once per tick and baseline for a whole
  // lobby, so it can afford more effort than a recipient's own section.
  // Below 6 the shared section's matches against its baseline get shorter
  // and an 8-runner race passes 64 kbit/s per client. The own sections
  // (one per recipient) use the fastest full-match level: 1 looks for
  // 5-byte matches, which against the baseline's own section both costs
  // less and comes out smaller than level 2's 4-byte ones.
  static constexpr int SHARED_LEVEL = 6;
  static constexpr int OWN_LEVEL = 1;

  // Appends the section for `raw`: method byte, varint length, bytes.
  // `reference` is the baseline's same raw section (empty without one).
  void append_section(std::string& out, std::string_view raw, std::string_view reference,
                      int level = OWN_LEVEL);
  // The same against a prepared reference (its level is the one used).
  void append_section(std::string& out, std::string_view raw, const CompactReference& reference);

 private:
  void _append_compressed_or_stored(std::string& out, std::string_view raw, std::size_t result);

  ZSTD_CCtx_s* cctx_;
  std::string scratch_;
};

// The receiving end: decodes compact state frames and keeps the baselines
// they refer to. One per connection; reset it when the connection is new.
class CompactStateReceiver {
 public:
  static constexpr std::size_t BASELINES_KEPT = 4;
  // Light packets are kept too, for a server that reads acknowledgements:
  // it takes a packet against an acknowledged light one only while that is
  // among the last LIGHT_BASELINES_KEPT light packets it sent, so a receiver
  // that keeps as many of the newest it got still holds it.
  static constexpr std::size_t LIGHT_BASELINES_KEPT = 8;

  CompactStateReceiver();
  ~CompactStateReceiver();
  CompactStateReceiver(const CompactStateReceiver&) = delete;
  CompactStateReceiver& operator=(const CompactStateReceiver&) = delete;

  // A frame of either encoding from the peer transport: plain frames go to
  // decode_call as they are. A compact one whose baseline is not held comes
  // back as baseline_missing.
  DecodedCall decode_call(std::string_view frame, Direction arriving, int channel,
                          std::size_t max_json_bytes);
  // The same for a WebSocket message sent in `sent` direction.
  DecodedWebPacket decode_web_packet(std::string_view message, Direction sent,
                                     std::size_t max_bytes);
  void reset() {
    baselines_.clear();
    light_baselines_.clear();
    newest_kept_ = 0;
  }
  std::size_t baselines_held() const { return baselines_.size(); }
  // The newest packet (by id) decoded and kept, light or full; 0 when none.
  std::uint64_t newest_kept_packet_id() const { return newest_kept_; }

 private:
  // Rebuilds the plain body from `in` (just past the header); false when it
  // is unreadable. `status` says why not.
  bool _plain_body(std::string_view in, std::size_t max_plain_bytes, std::string& plain,
                   DecodeStatus& status, std::uint64_t& packet_id, StateBaseline& made);
  bool _read_section(std::string_view& in, std::string_view reference, std::size_t max_raw,
                     std::string& raw);
  void _keep(StateBaseline baseline, bool light);
  const StateBaseline* _find(std::uint64_t id) const;

  ZSTD_DCtx_s* dctx_;
  std::deque<StateBaseline> baselines_;
  std::deque<StateBaseline> light_baselines_;
  std::uint64_t newest_kept_ = 0;
};

// Decoding of a plain body that has already been taken out of its frame.
DecodeStatus decode_plain_call_body(std::string_view body, std::size_t max_json_bytes, Dict& out);

}  // namespace fernhop::wire
