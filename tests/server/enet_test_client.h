// A race client reduced to its transport: a real ENet host on loopback that
// speaks the wire module's remote calls and records what the server sends.
#pragma once

#include <enet/enet.h>

#include <string>
#include <vector>

#include "core/value.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_protocol.h"

namespace fernhop::testing {

struct ReceivedCall {
  wire::RemoteCall call;
  int channel;
  bool reliable;
  Dict body;
};

class EnetTestClient {
 public:
  EnetTestClient() {
    enet_initialize();
    host_ = enet_host_create(nullptr, 1, wire::CHANNEL_COUNT, 0, 0);
  }
  ~EnetTestClient() {
    if (host_) enet_host_destroy(host_);
  }
  EnetTestClient(const EnetTestClient&) = delete;
  EnetTestClient& operator=(const EnetTestClient&) = delete;

  // True means only that the attempt has started; the connected flag turns true in a later
  // service() once the handshake completes.
  bool connect(int port) {
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(port);
    peer_ = enet_host_connect(host_, &address, wire::CHANNEL_COUNT, 0);
    return peer_ != nullptr;
  }

  // Never waits: the zero timeout does one round of socket work, then the loop drains the events
  // already queued.
  void service() {
    if (!host_) return;
    ENetEvent event;
    int got = enet_host_service(host_, &event, 0);
    while (got > 0) {
      switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: connected = true; break;
        case ENET_EVENT_TYPE_DISCONNECT:
          disconnected = true;
          // ENet resets the peer with this event, so dropping the pointer makes later sends return
          // false.
          peer_ = nullptr;
          break;
        case ENET_EVENT_TYPE_RECEIVE: {
          std::string_view frame(reinterpret_cast<const char*>(event.packet->data),
                                 event.packet->dataLength);
          wire::DecodedCall decoded = wire::decode_call(frame, wire::Direction::server_to_client,
                                                        event.channelID, wire::SERVER_PACKET_LIMIT);
          // Frames that fail to decode are dropped, so count() never sees them.
          if (decoded.status == wire::DecodeStatus::ok)
            received.push_back({decoded.call, event.channelID,
                                (event.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0,
                                std::move(decoded.body)});
          // The frame is a view into the packet's memory, so the packet is freed only after
          // decoding.
          enet_packet_destroy(event.packet);
          break;
        }
        case ENET_EVENT_TYPE_NONE: break;
      }
      got = enet_host_check_events(host_, &event);
    }
  }

  // Sends one remote call on its own channel with its own delivery mode.
  bool send(wire::RemoteCall call, const Dict& body) {
    return send_frame(call, wire::encode_call(call, body));
  }
  // The same with the frame already written (another framing).
  bool send_frame(wire::RemoteCall call, const std::string& frame) {
    if (!peer_) return false;
    enet_uint32 flags = wire::remote_call_is_reliable(call) ? ENET_PACKET_FLAG_RELIABLE : 0;
    ENetPacket* packet = enet_packet_create(frame.data(), frame.size(), flags);
    bool ok = enet_peer_send(peer_, static_cast<enet_uint8>(wire::remote_call_channel(call)),
                             packet) == 0;
    // ENet takes ownership of the packet only when the send succeeds.
    if (!ok) enet_packet_destroy(packet);
    enet_host_flush(host_);
    return ok;
  }

  void disconnect() {
    if (peer_) enet_peer_disconnect(peer_, 0);
    enet_host_flush(host_);
  }

  int count(wire::RemoteCall call) const {
    int n = 0;
    for (const auto& r : received) n += r.call == call ? 1 : 0;
    return n;
  }
  // The pointer goes into the received vector, so a later service() that appends may invalidate
  // it.
  const ReceivedCall* last(wire::RemoteCall call) const {
    for (auto it = received.rbegin(); it != received.rend(); ++it)
      if (it->call == call) return &*it;
    return nullptr;
  }

  bool connected = false;
  bool disconnected = false;
  std::vector<ReceivedCall> received;

 private:
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
};

}  // namespace fernhop::testing
