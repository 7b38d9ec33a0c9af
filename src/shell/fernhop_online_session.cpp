#include "shell/fernhop_online_session.h"

#include "protocol/wire_protocol.h"

namespace fernhop {

FernhopOnlineSession::FernhopOnlineSession(FernhopMultiplayer& network, std::int64_t account_id,
                                           std::string_view role, std::string_view mode)
    : _network(network), _account_id(account_id), _role(role), _mode(mode) {
  _snapshot_connection = _network.authoritative_snapshot_received.connect(
      [this](const Dict& packet) { _on_packet(packet, true); });
  _delta_connection = _network.authoritative_delta_received.connect(
      [this](const Dict& packet) { _on_packet(packet, false); });
}

FernhopOnlineSession::~FernhopOnlineSession() {
  _network.authoritative_snapshot_received.disconnect(_snapshot_connection);
  _network.authoritative_delta_received.disconnect(_delta_connection);
}

void FernhopOnlineSession::submit_input(const InputFrame& input) {
  Dict record = input.to_dict();
  if (++_ticks_since_metrics >= METRICS_EVERY_TICKS) {
    _ticks_since_metrics = 0;
    record.set(wire::key::metrics, _network.metrics.snapshot());
  }
  _last_sequence = _network.send_input(record);
}

void FernhopOnlineSession::_on_packet(const Dict& packet, bool full) {
  ++_packets_received;
  // A light packet that arrives in the same frame as a full one must not
  // hide it: the full packet carries the course the view needs.
  if (_has_pending && _pending_is_full && !full) return;
  _pending = packet;
  _has_pending = true;
  _pending_is_full = full;
  const std::string phase = packet.get_string(wire::key::phase);
  _finished = phase == wire::phase::results || phase == wire::phase::closed;
}

bool FernhopOnlineSession::take_state(FernhopStatePacket& packet) {
  if (!_has_pending) return false;
  // The race server's own keys the online screens render; the typed packet
  // holds the world's state.
  _room_keys = Dict{};
  for (std::string_view key : {"phase", "mode", "match_id", "countdown_remaining_ms", "standings"})
    if (const Value* value = _pending.find(key)) _room_keys.set(key, *value);
  packet = FernhopStatePacket::from_dict(_pending);
  _pending = Dict{};
  _has_pending = false;
  _pending_is_full = false;
  return true;
}

}  // namespace fernhop
