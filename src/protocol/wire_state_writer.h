// State packets written straight from the race world into their wire bytes,
// without building the snapshot's dictionary first: the race server's hot
// path (one packet per member, twenty times a second). The bytes are exactly
// what encode_call / encode_web_packet give for snapshot_for plus the
// server's keys.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "protocol/wire_compact.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"
#include "sim/fernhop_world.h"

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

// One lobby's state packet of one tick for all of its recipients. What every
// recipient shares is written once (begin); each recipient costs only its own
// pieces (write), and in the compact encoding the shared section is
// compressed once per baseline the recipients hold. The size rule is judged
// from the MessagePack length and, only when that cannot decide it, from the
// JSON length of the shared pieces (once) plus the recipient's own.
class StateBroadcastWriter {
 public:
  enum class Framing { call, web };

  // `world` may be null: a lobby without a world sends its keys alone.
  // `packet_id` (above 0) names this packet as a baseline.
  void begin(const FernhopWorld* world, bool full, const StateKeys& keys, std::uint64_t packet_id);
  // The recipient's frame or message, into `out`. With `baseline` the
  // compact encoding is used, taken against *baseline when it is held; a
  // full packet then becomes the recipient's new baseline. Without it the
  // plain encoding. False, with `out` empty, when the packet is over
  // `max_bytes` (the size rule of the framing).
  bool write(std::string& out, std::int64_t account_id, Framing framing, std::size_t max_bytes,
             StateBaseline* baseline = nullptr);

  // The compact packet written last, as a baseline: what a sender keeps of
  // a light packet to take later ones against it once it is acknowledged.
  StateBaseline written_as_baseline() const;

  std::uint64_t packet_id() const { return packet_id_; }
  bool full() const { return full_; }
  // How many shared sections were compressed for this packet (one per
  // distinct baseline among the compact recipients).
  std::size_t shared_sections_written() const { return shared_sections_.size(); }

 private:
  std::size_t _shared_json_bytes();
  const std::string& _shared_section(StateBaseline* baseline);

  const FernhopWorld* world_ = nullptr;
  bool full_ = false;
  std::uint64_t packet_id_ = 0;
  Dict extra_;
  std::string plain_;  // the packet as a requester without parts of its own sees it
  FernhopWorld::SnapshotCuts cuts_;
  bool has_own_parts_ = false;
  std::shared_ptr<const std::string> shared_raw_;
  std::shared_ptr<PreparedSharedSection> prepared_;  // of shared_raw_, for later packets
  NumberPacking packing_after_shared_;               // where the own section's packing starts
  std::optional<std::size_t> shared_json_bytes_;
  std::size_t nobody_carrots_json_bytes_ = 0;
  std::vector<std::pair<std::uint64_t, std::string>> shared_sections_;  // by baseline id
  // The carrots in view, written and packed once per packet: each
  // recipient's carrots are those of them it has not taken.
  void _prepare_carrots();
  void _shared_raw();
  FernhopWorld::SnapshotCarrots carrots_in_view_;
  bool carrots_prepared_ = false;
  std::string packed_carrots_;  // each carrot packed, one after the other
  std::vector<std::size_t> packed_carrot_ends_;
  // Whether packing each carrot alone gives the bytes packing them in a row
  // would (it does unless a carrot ends in a way that changes how the next
  // one packs); and the packing state after a run of them.
  bool carrots_pack_alone_ = false;
  NumberPacking packing_after_carrots_;
  std::vector<char> shown_;  // per carrot in view, for the recipient being written
  std::string packed_carrots_piece_;
  std::string packed_own_;
  // One context each: the two levels would otherwise switch it back and
  // forth for every recipient.
  CompactSectionWriter shared_compressor_, own_compressor_;
  std::string carrots_, own_, own_raw_, json_carrots_, json_own_, json_scratch_;
};

// What a sender keeps per recipient of compact state packets to choose each
// packet's baseline. A full packet is taken against the last full one (a
// light packet shows less of the course ahead); a light one against a packet
// the receiver is known to hold: that full one (it arrives before any later
// light one), or a newer light one the receiver acknowledged while it was
// among the last LIGHT_BASELINES_KEPT light packets sent, which a receiver
// keeps. Every such light packet acknowledged is remembered, not only the
// newest, so that the members of a lobby can share one (shared_light_baseline).
class RecipientBaselines {
 public:
  // The baseline to write the next packet against. A light one goes against
  // `shared_choice` when the receiver holds it; with no choice (0), against
  // the newest packet it holds; and when it lacks the choice, against the
  // last full one, which the lobby's other such recipients share.
  StateBaseline* for_next(bool full, std::uint64_t shared_choice = 0);
  // After `writer` wrote a packet for this recipient against for_next().
  void note_sent(const StateBroadcastWriter& writer);
  // The receiver holds this packet; false when it is no baseline to take (or
  // was known already).
  bool acknowledge(std::uint64_t packet_id);
  // A new connection, or a stand-alone packet asked for: nothing is held.
  void reset();
  const StateBaseline& last_full() const { return last_full_; }
  // The receiver is known to hold this light packet, newer than the last
  // full one, and the sender may still take packets against it.
  bool holds_light(std::uint64_t packet_id) const;
  // Calls f(id) for each such light packet, oldest first.
  template <typename F>
  void for_each_held_light(F&& f) const {
    for (const SentLight& sent : sent_lights_)
      if (sent.acknowledged) f(sent.baseline.id);
  }
  // How many light packets were acknowledged while they could still be
  // taken as baselines.
  std::int64_t acknowledgements_taken() const { return acknowledgements_taken_; }

 private:
  struct SentLight {
    StateBaseline baseline;
    bool acknowledged = false;
  };
  StateBaseline* _held_light(std::uint64_t packet_id);

  StateBaseline last_full_;
  std::deque<SentLight> sent_lights_;  // newer than last_full_, oldest first
  std::int64_t acknowledgements_taken_ = 0;
};

// The light packet to take a lobby's next light packet against for every
// compact recipient that holds it, so that the shared section is compressed
// about once per packet rather than once per recipient (members whose round
// trips differ hold different light packets): of the light packets the
// recipients are known to hold, the one held by the most, the newest on a
// tie. 0 when none holds any.
std::uint64_t shared_light_baseline(const std::vector<const RecipientBaselines*>& recipients);

}  // namespace fernhop::wire
