/*
 * Encodes a race's state packets, singly or as a broadcast that does the common work once. For a
 * broadcast, begin() writes account 0's snapshot with cuts around the parts that differ by
 * recipient; write() replaces those parts, checks the size and emits plain MessagePack, or compact
 * sections compressed against a baseline. RecipientBaselines keeps one recipient's baselines:
 * for_next() picks one for write(), note_sent() must follow a successful compact write, and
 * acknowledge() makes a light packet usable as a baseline.
 */
#include "protocol/wire_state_writer.h"

#include <algorithm>

#include "sim/fernhop_world.h"

namespace fernhop::wire {

// Returns false and leaves out empty when the packet is over the limit. The limit counts the
// body's JSON text, not the MessagePack bytes sent, so the call header is left out of the first,
// cheap test.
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

// Here the limit is on the encoded message itself, envelope included, so the finished bytes are
// simply measured and no JSON is needed.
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

namespace fernhop::wire {

// Starts a new packet and drops all that was cached for the last one. The world is kept by pointer
// and read again in write(), so it must outlive the packet's last write() and not be stepped
// before it. With a null world the packet is the server's keys alone, the same for every
// recipient.
void StateBroadcastWriter::begin(const FernhopWorld* world, bool full, const StateKeys& keys,
                                 std::uint64_t packet_id) {
  world_ = world;
  full_ = full;
  packet_id_ = packet_id;
  extra_ = keys.to_dict();
  plain_.clear();
  cuts_ = {};
  // Released rather than cleared: baselines of earlier packets may still share the old string.
  shared_raw_.reset();
  // Each packet gets a fresh holder, which all baselines made from it share, so an index built for
  // one recipient later serves the others.
  prepared_ = std::make_shared<PreparedSharedSection>();
  shared_json_bytes_.reset();
  shared_sections_.clear();
  carrots_prepared_ = false;
  if (world_ != nullptr) {
    // Account 0 is nobody's: its snapshot holds no parts of any recipient.
    world_->append_snapshot_msgpack(plain_, 0, full_, &extra_, &cuts_);
    has_own_parts_ = cuts_.found();
  } else {
    append_msgpack(plain_, Value(extra_));
    has_own_parts_ = false;
  }
}

// JSON size of what all recipients share, counted on first need. Cuts 0 to 1 enclose nobody's
// carrots and cuts 2 to 3 its own parts: a text of 70000 bytes cut at 1000, 3000, 69000 and 69500
// leaves 70000 - 2000 - 500 = 67500.
std::size_t StateBroadcastWriter::_shared_json_bytes() {
  if (!shared_json_bytes_) {
    json_scratch_.clear();
    if (world_ == nullptr) {
      shared_json_bytes_ = json_byte_length(Value(extra_));
    } else {
      FernhopWorld::SnapshotCuts cuts;
      world_->append_snapshot_json(json_scratch_, 0, full_, &extra_, &cuts);
      nobody_carrots_json_bytes_ = cuts.at_cut[1] - cuts.at_cut[0];
      const std::size_t own_bytes =
          (cuts.at_cut[1] - cuts.at_cut[0]) + (cuts.at_cut[3] - cuts.at_cut[2]);
      shared_json_bytes_ = json_scratch_.size() - own_bytes;
    }
  }
  return *shared_json_bytes_;
}

// Packs the snapshot without its two recipient-specific stretches, as one run over the three
// pieces around them. The packing state at the end is saved because each recipient's own section
// carries on from it.
void StateBroadcastWriter::_shared_raw() {
  if (shared_raw_) return;
  auto raw = std::make_shared<std::string>();
  NumberPacking packing;
  if (has_own_parts_) {
    const std::string_view plain(plain_);
    const std::string_view pieces[3] = {
        plain.substr(0, cuts_.at_cut[0]),
        plain.substr(cuts_.at_cut[1], cuts_.at_cut[2] - cuts_.at_cut[1]),
        plain.substr(cuts_.at_cut[3])};
    append_raw_section(*raw, pieces, 3, packing);
  } else {
    const std::string_view pieces[1] = {plain_};
    append_raw_section(*raw, pieces, 1, packing);
  }
  packing_after_shared_ = packing;
  shared_raw_ = std::move(raw);
}

// Packs every carrot in view once per packet, so that write() can join the pieces a recipient
// needs instead of packing its list again.
void StateBroadcastWriter::_prepare_carrots() {
  if (carrots_prepared_) return;
  carrots_prepared_ = true;
  world_->snapshot_carrots_msgpack(carrots_in_view_, full_);
  _shared_raw();
  // The own section's packing starts where the shared one's ended; the
  // "carrots" key and array header hold no numbers and leave it so.
  std::string header;
  FernhopWorld::append_snapshot_carrots_header_msgpack(header, carrots_in_view_.carrots.size());
  std::string ignored;
  NumberPacking start = packing_after_shared_;
  pack_numbers(ignored, header, start);
  packed_carrots_.clear();
  packed_carrot_ends_.clear();
  // Each carrot is packed from the same starting state. If all of them leave that state unchanged,
  // any selection joined together equals packing that selection in sequence; a single one that
  // changes it makes write() pack the whole list for each recipient.
  carrots_pack_alone_ = true;
  for (std::size_t i = 0; i < carrots_in_view_.carrots.size(); ++i) {
    NumberPacking packing = start;
    pack_numbers(packed_carrots_, carrots_in_view_.item(i), packing);
    packed_carrot_ends_.push_back(packed_carrots_.size());
    carrots_pack_alone_ = carrots_pack_alone_ && packing == start;
  }
  packing_after_carrots_ = start;
}

// Compresses the shared section once per baseline id, with 0 for no baseline. The lookup compares
// ids alone, so baselines with the same id must have the same shared bytes. The result lives in
// shared_sections_, which begin() clears, so write() copies it at once.
const std::string& StateBroadcastWriter::_shared_section(StateBaseline* baseline) {
  const std::uint64_t baseline_id = baseline && baseline->held() ? baseline->id : 0;
  for (const auto& [id, section] : shared_sections_)
    if (id == baseline_id) return section;
  _shared_raw();
  std::string section;
  if (baseline_id != 0) {
    // Indexed once for every packet and recipient taken against it: even a
    // single use costs less than compressing with the section as a plain
    // prefix, whose tables are sized for the prefix and the packet together.
    if (!baseline->prepared) baseline->prepared = std::make_shared<PreparedSharedSection>();
    if (!baseline->prepared->reference)
      baseline->prepared->reference = std::make_shared<const CompactReference>(
          *baseline->shared, CompactSectionWriter::SHARED_LEVEL);
    shared_compressor_.append_section(section, *shared_raw_, *baseline->prepared->reference);
  } else {
    shared_compressor_.append_section(section, *shared_raw_, "",
                                      CompactSectionWriter::SHARED_LEVEL);
  }
  shared_sections_.emplace_back(baseline_id, std::move(section));
  return shared_sections_.back().second;
}

// A null baseline asks for the plain encoding; one that is not held yet gives a compact packet
// that needs no earlier one. On false, out is empty and the baseline is unchanged. On success a
// full compact packet replaces the baseline passed in.
bool StateBroadcastWriter::write(std::string& out, std::int64_t account_id, Framing framing,
                                 std::size_t max_bytes, StateBaseline* baseline) {
  out.clear();
  carrots_.clear();
  own_.clear();
  // The recipient's own pieces; the shared ones are in plain_ around the
  // nobody's pieces that they replace. Its carrots are the ones in view
  // (written once for the packet) less those it took.
  std::size_t carrots_bytes = 0;
  bool carrots_shared = true;  // the same as nobody's: it took none of those in view
  if (has_own_parts_) {
    _prepare_carrots();
    const FernhopRunner* requester = world_->find_player(account_id);
    const std::size_t in_view = carrots_in_view_.carrots.size();
    shown_.assign(in_view, 1);
    std::size_t shown = 0;
    for (std::size_t i = 0; i < in_view; ++i) {
      shown_[i] = carrots_in_view_.shown_to(i, requester) ? 1 : 0;
      if (shown_[i]) {
        ++shown;
        carrots_bytes += carrots_in_view_.item(i).size();
      }
    }
    carrots_shared = shown == in_view;
    if (carrots_shared) {
      // Replaces the loop's sum, which lacks the key and array header.
      carrots_bytes = cuts_.at_cut[1] - cuts_.at_cut[0];
    } else {
      // The header holds the number of carrots, so it can only be written after counting.
      FernhopWorld::append_snapshot_carrots_header_msgpack(carrots_, shown);
      carrots_bytes += carrots_.size();  // the header alone so far
    }
    world_->append_snapshot_parts_msgpack(nullptr, own_, account_id, full_);
  }
  // The recipient's carrots entry in plain bytes, made when needed.
  auto plain_carrots = [&]() -> std::string_view {
    if (carrots_shared)
      return std::string_view(plain_).substr(cuts_.at_cut[0], cuts_.at_cut[1] - cuts_.at_cut[0]);
    // Being shorter than the final size means the items are still missing, so a second call does
    // not append them twice. With no carrots shown the header is already the whole entry.
    if (carrots_.size() < carrots_bytes)
      for (std::size_t i = 0; i < shown_.size(); ++i)
        if (shown_[i]) carrots_.append(carrots_in_view_.item(i));
    return carrots_;
  };
  const std::size_t nobody_own_bytes =
      has_own_parts_ ? (cuts_.at_cut[1] - cuts_.at_cut[0]) + (cuts_.at_cut[3] - cuts_.at_cut[2])
                     : 0;
  // The plain size is worked out without assembling the body: 5000 bytes with 600 + 100 of
  // nobody's, then 400 of carrots and 250 of own parts, make 4950.
  const std::size_t body_bytes = plain_.size() - nobody_own_bytes + carrots_bytes + own_.size();

  // The size rule, as the plain encoding would have it.
  if (framing == Framing::call) {
    if (!body_surely_allowed(body_bytes, max_bytes)) {
      // This call must come first, as it also sets nobody_carrots_json_bytes_, used below.
      std::size_t json = _shared_json_bytes();
      if (has_own_parts_) {
        json_carrots_.clear();
        json_own_.clear();
        world_->append_snapshot_parts_json(carrots_shared ? nullptr : &json_carrots_, json_own_,
                                           account_id, full_);
        json +=
            (carrots_shared ? nobody_carrots_json_bytes_ : json_carrots_.size()) + json_own_.size();
      }
      if (json > max_bytes) return false;
    }
  } else {
    std::string header;
    append_web_packet_header(header, full_ ? WebPacketType::snapshot : WebPacketType::delta);
    if (header.size() + body_bytes > max_bytes) return false;
  }

  const RemoteCall call = full_ ? RemoteCall::client_snapshot : RemoteCall::client_delta;
  const WebPacketType type = full_ ? WebPacketType::snapshot : WebPacketType::delta;
  if (baseline == nullptr) {
    if (framing == Framing::call)
      append_call_header(out, call);
    else
      append_web_packet_header(out, type);
    out.reserve(out.size() + body_bytes);
    if (has_own_parts_) {
      const std::string_view plain(plain_);
      out.append(plain.substr(0, cuts_.at_cut[0]));
      out.append(plain_carrots());
      out.append(plain.substr(cuts_.at_cut[1], cuts_.at_cut[2] - cuts_.at_cut[1]));
      out.append(own_);
      out.append(plain.substr(cuts_.at_cut[3]));
    } else {
      out.append(plain_);
    }
    return true;
  }

  // Id 0 in the header says that the sections were compressed without a reference.
  const std::uint64_t baseline_id = baseline->held() ? baseline->id : 0;
  if (framing == Framing::call)
    append_compact_call_header(out, call, packet_id_, baseline_id);
  else
    append_compact_web_header(out, type, packet_id_, baseline_id);
  // This also ensures that shared_raw_ exists, which the baseline stored below needs.
  out.append(_shared_section(baseline));
  own_raw_.clear();
  if (has_own_parts_) {
    // The carrots packed once for the packet, those the recipient did not
    // take one after the other.
    packed_carrots_piece_.clear();
    NumberPacking packing = packing_after_carrots_;
    if (carrots_pack_alone_) {
      FernhopWorld::append_snapshot_carrots_header_msgpack(
          packed_carrots_piece_,
          static_cast<std::size_t>(std::count(shown_.begin(), shown_.end(), 1)));
      const std::string_view packed(packed_carrots_);
      for (std::size_t i = 0; i < shown_.size(); ++i) {
        if (!shown_[i]) continue;
        // Carrot i lies between the previous end and its own: lengths 12, 9 and 11 give ends 12,
        // 21 and 32, so carrot 1 is bytes 12 to 20.
        const std::size_t begin = i == 0 ? 0 : packed_carrot_ends_[i - 1];
        packed_carrots_piece_.append(packed.substr(begin, packed_carrot_ends_[i] - begin));
      }
    } else {
      // The state after one carrot affects the next, so this recipient's list is packed from the
      // shared section's end.
      packing = packing_after_shared_;
      pack_numbers(packed_carrots_piece_, plain_carrots(), packing);
    }
    packed_own_.clear();
    pack_numbers(packed_own_, own_, packing);
    const std::string_view packed[2] = {packed_carrots_piece_, packed_own_};
    append_packed_section(own_raw_, packed, 2);
  } else {
    // An empty section is still written, so a compact packet has two sections in either case.
    append_packed_section(own_raw_, nullptr, 0);
  }
  // The own section is small: preparing its reference costs more than the
  // few packets taken against it save.
  own_compressor_.append_section(out, own_raw_,
                                 baseline_id != 0 ? std::string_view(baseline->own) : "");
  // The earlier check measured the plain form; the compact message has its own header and
  // sections, so its real size is checked too.
  if (framing == Framing::web && out.size() > max_bytes) {
    out.clear();
    return false;
  }
  // Done last because the own section above is compressed against the old baseline->own. A light
  // packet changes nothing here, since it may be lost on the peer transport and has to be
  // acknowledged first.
  if (full_) {
    baseline->id = packet_id_;
    baseline->shared = shared_raw_;
    baseline->own = own_raw_;
    baseline->prepared = prepared_;
  }
  return true;
}

// Take this right after a successful compact write() for the same recipient: the next write()
// overwrites own_raw_.
StateBaseline StateBroadcastWriter::written_as_baseline() const {
  StateBaseline made;
  made.id = packet_id_;
  made.shared = shared_raw_;
  made.own = own_raw_;
  made.prepared = prepared_;
  return made;
}

// Finds a light packet that can serve as a baseline: newer than the last full one, still kept, and
// acknowledged. With a last full id of 12, light 11 gives null.
StateBaseline* RecipientBaselines::_held_light(std::uint64_t packet_id) {
  if (packet_id <= last_full_.id) return nullptr;
  for (SentLight& sent : sent_lights_)
    if (sent.baseline.id == packet_id) return sent.acknowledged ? &sent.baseline : nullptr;
  return nullptr;
}

bool RecipientBaselines::holds_light(std::uint64_t packet_id) const {
  return const_cast<RecipientBaselines*>(this)->_held_light(packet_id) != nullptr;
}

// A full packet must get last_full_, because write() stores the new packet in the baseline it is
// given. A light one uses the lobby's shared choice if this recipient holds it, else the last full
// one. With choice 0 it takes the newest acknowledged light: of 13 and 14 acknowledged and 15 not,
// 14. The pointer is good only until note_sent() or reset().
StateBaseline* RecipientBaselines::for_next(bool full, std::uint64_t shared_choice) {
  if (full) return &last_full_;
  if (shared_choice != 0) {
    StateBaseline* chosen = _held_light(shared_choice);
    return chosen != nullptr ? chosen : &last_full_;
  }
  for (auto it = sent_lights_.rbegin(); it != sent_lights_.rend(); ++it)
    if (it->acknowledged) return &it->baseline;
  return &last_full_;
}

void RecipientBaselines::note_sent(const StateBroadcastWriter& writer) {
  if (writer.full()) {
    // write() made it the last full one; the lights before it are older.
    sent_lights_.clear();
    return;
  }
  // It starts unacknowledged. The oldest are dropped beyond the number the receiver keeps, so none
  // is chosen that the receiver has let go.
  sent_lights_.push_back({writer.written_as_baseline(), false});
  while (sent_lights_.size() > CompactStateReceiver::LIGHT_BASELINES_KEPT) sent_lights_.pop_front();
}

// True only for the first acknowledgement of a light still kept; repeats, unknown ids and ids up
// to the last full packet change nothing.
bool RecipientBaselines::acknowledge(std::uint64_t packet_id) {
  if (packet_id <= last_full_.id) return false;
  for (SentLight& sent : sent_lights_)
    if (sent.baseline.id == packet_id) {
      if (sent.acknowledged) return false;
      sent.acknowledged = true;
      ++acknowledgements_taken_;
      return true;
    }
  return false;
}

void RecipientBaselines::reset() {
  last_full_ = {};
  sent_lights_.clear();
}

// Picks the light packet that most recipients hold, for use as for_next()'s shared choice.
// Recipients with one baseline id share one compressed section, so agreeing on it saves
// compressions. Returns 0 when nobody holds a light.
std::uint64_t shared_light_baseline(const std::vector<const RecipientBaselines*>& recipients) {
  // A lobby's light packets have the same ids for every member, and each
  // member holds at most LIGHT_BASELINES_KEPT of them: a short tally.
  std::vector<std::pair<std::uint64_t, int>> holders;
  for (const RecipientBaselines* r : recipients)
    r->for_each_held_light([&](std::uint64_t id) {
      auto it = std::find_if(holders.begin(), holders.end(),
                             [&](const auto& tally) { return tally.first == id; });
      if (it == holders.end())
        holders.emplace_back(id, 1);
      else
        ++it->second;
    });
  std::uint64_t chosen = 0;
  int most = 0;
  // Ties go to the newer id: with 14 and 15 held by three each, 15 wins, but 13 held by four beats
  // both.
  for (const auto& [id, count] : holders)
    if (count > most || (count == most && id > chosen)) {
      chosen = id;
      most = count;
    }
  return chosen;
}

}  // namespace fernhop::wire
