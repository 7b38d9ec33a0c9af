// A native race client for tests: a real ENet host on loopback that speaks
// the wire's remote calls, polled on the test's thread with a zero timeout.
#pragma once

#include <enet/enet.h>

#include <set>
#include <string>
#include <vector>

#include "core/value.h"
#include "protocol/wire_compact.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_protocol.h"

namespace fernhop {

struct ReceivedCall {
  wire::RemoteCall call;
  Dict body;
};

class NativeRaceClient {
 public:
  NativeRaceClient() {
    static const bool initialised = enet_initialize() == 0;
    (void)initialised;
    host_ = enet_host_create(nullptr, 1, wire::CHANNEL_COUNT, 0, 0);
  }
  ~NativeRaceClient() {
    if (peer_) enet_peer_reset(peer_);
    if (host_) enet_host_destroy(host_);
  }
  NativeRaceClient(const NativeRaceClient&) = delete;
  NativeRaceClient& operator=(const NativeRaceClient&) = delete;

  bool connect(int port) {
    if (!host_) return false;
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(port);
    peer_ = enet_host_connect(host_, &address, wire::CHANNEL_COUNT, 0);
    return peer_ != nullptr;
  }
  bool connected() const { return connected_; }
  bool closed() const { return closed_; }

  void send(wire::RemoteCall call, const Dict& body) {
    if (!peer_) return;
    std::string frame = wire::encode_call(call, body);
    if (call == wire::RemoteCall::server_input && acknowledges_state) {
      // The compact framing: the newest state packet held, then the body.
      std::string compact;
      wire::append_compact_input_header(compact, state_receiver_.newest_kept_packet_id());
      frame.replace(0, wire::CALL_HEADER_BYTES, compact);
    }
    const bool reliable = wire::remote_call_is_reliable(call);
    ENetPacket* packet =
        enet_packet_create(frame.data(), frame.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    enet_peer_send(peer_, static_cast<enet_uint8>(wire::remote_call_channel(call)), packet);
    enet_host_flush(host_);
  }
  void disconnect() {
    if (peer_ && connected_) enet_peer_disconnect_now(peer_, 0);
    connected_ = false;
    closed_ = true;
  }

  // Services the host with a zero timeout; returns whether anything arrived.
  bool poll() {
    if (!host_) return false;
    bool any = false;
    ENetEvent event;
    while (enet_host_service(host_, &event, 0) > 0) {
      any = true;
      switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: connected_ = true; break;
        case ENET_EVENT_TYPE_DISCONNECT:
          connected_ = false;
          closed_ = true;
          peer_ = nullptr;
          break;
        case ENET_EVENT_TYPE_RECEIVE: {
          const std::string_view frame(reinterpret_cast<const char*>(event.packet->data),
                                       event.packet->dataLength);
          // A client that asked for compact state reads both encodings; one
          // that did not reads only the plain one, as older clients do.
          wire::DecodedCall decoded =
              reads_compact_state
                  ? state_receiver_.decode_call(frame, wire::Direction::server_to_client,
                                                event.channelID, wire::SERVER_PACKET_LIMIT)
                  : wire::decode_call(frame, wire::Direction::server_to_client, event.channelID,
                                      wire::SERVER_PACKET_LIMIT);
          if (!frame.empty() && frame[0] != 0) {
            ++compact_frames;
            _note_baseline(frame);
          }
          if (decoded.status == wire::DecodeStatus::baseline_missing) ++without_baseline;
          if (decoded.status == wire::DecodeStatus::ignored) ++ignored_frames;
          if (decoded.status == wire::DecodeStatus::ok)
            received.push_back({decoded.call, std::move(decoded.body)});
          enet_packet_destroy(event.packet);
          break;
        }
        default: break;
      }
    }
    return any;
  }

  // Calls of one kind received so far.
  std::vector<Dict> bodies(wire::RemoteCall call) const {
    std::vector<Dict> out;
    for (const auto& r : received)
      if (r.call == call) out.push_back(r.body);
    return out;
  }
  std::vector<std::string> event_types() const {
    std::vector<std::string> out;
    for (const auto& r : received)
      if (r.call == wire::RemoteCall::client_reliable_event)
        out.push_back(r.body.get_string("type"));
    return out;
  }
  const Dict* admission_result() const {
    for (const auto& r : received)
      if (r.call == wire::RemoteCall::client_admission_result) return &r.body;
    return nullptr;
  }

  std::vector<ReceivedCall> received;
  // Set before admission: the admission lists the compact state encoding.
  bool reads_compact_state = false;
  // Inputs go in compact framing, acknowledging the newest packet held.
  bool acknowledges_state = false;
  int compact_frames = 0;
  // Compact packets taken against a light packet received before.
  int light_baseline_frames = 0;
  int without_baseline = 0;
  int ignored_frames = 0;

 private:
  // Reads the packet and baseline ids of a compact frame.
  void _note_baseline(std::string_view frame) {
    std::size_t at = 2;
    auto varint = [&] {
      std::uint64_t v = 0;
      for (int shift = 0; at < frame.size() && shift < 64; shift += 7) {
        const auto b = static_cast<std::uint8_t>(frame[at++]);
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) break;
      }
      return v;
    };
    const std::uint64_t id = varint();
    const std::uint64_t baseline = varint();
    if (light_ids_.count(baseline)) ++light_baseline_frames;
    if (static_cast<std::uint8_t>(frame[1]) ==
        static_cast<std::uint8_t>(wire::RemoteCall::client_delta))
      light_ids_.insert(id);
  }

  std::set<std::uint64_t> light_ids_;
  wire::CompactStateReceiver state_receiver_;
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace fernhop
