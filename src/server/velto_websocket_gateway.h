// The server end of the browser transport: a WebSocket listener that accepts
// clients on exactly one subprotocol, turns their packets into events and
// sends admission results, state packets, events and pongs back. It decides
// nothing about admission or lobbies; the race server does.
//
// It runs on the main loop: start() registers a polling hook that polls the
// socket work (never blocking) and then hands out what arrived. No thread of
// its own. Plain WebSocket, on the loopback address unless told otherwise;
// the web site's secure path forwards to it.
//
// With "raw_messages" the gateway carries other protocols' messages as they
// are (the managed rooms relay's JSON): each message, text or binary, is
// handed out whole through `message_received`, up to MAX_QUEUED_BYTES so the
// receiver can judge oversized ones itself, and `send_text` writes text frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "protocol/wire_protocol.h"

namespace fernhop {

class VeltoWebSocketGateway {
 public:
  static constexpr std::size_t DEFAULT_MAX_PACKET_BYTES = wire::DEFAULT_MAX_PACKET_BYTES;
  // A browser that stops reading would otherwise make the server queue state
  // packets without end (25 a second): past either bound a send is refused,
  // and a peer whose sends keep being refused is cut off.
  static constexpr std::size_t MAX_QUEUED_BYTES = 1 << 20;
  static constexpr std::size_t MAX_QUEUED_PACKETS = 128;
  static constexpr int MAX_REFUSED_SENDS_IN_A_ROW = 50;  // two seconds of state packets
  // Messages taken from one peer per frame before its reading pauses, so one
  // fast sender cannot fill memory between two frames.
  static constexpr std::size_t MAX_MESSAGES_PER_PEER_PER_FRAME = 64;
  static constexpr std::int64_t HANDSHAKE_TIMEOUT_MS = 15000;
  // A connection that carries nothing (not even the gateway's keep-alive
  // pings' answers) for this long is dropped.
  static constexpr std::int64_t IDLE_TIMEOUT_MS = 30000;
  // While any browser is connected the loop wakes at least this often for
  // the gateway's socket work.
  static constexpr std::int64_t CONNECTED_POLL_US = 2000;

  explicit VeltoWebSocketGateway(MainLoop& loop);
  ~VeltoWebSocketGateway();
  VeltoWebSocketGateway(const VeltoWebSocketGateway&) = delete;
  VeltoWebSocketGateway& operator=(const VeltoWebSocketGateway&) = delete;

  // "subprotocol" (else the current one) cleaned by _safe_subprotocol;
  // "max_packet_bytes" (else the current value) clamped to 4096..262144, the
  // largest message accepted from a client; "max_send_packet_bytes" likewise,
  // the largest message sent (262144 unless told); "raw_messages" (bool, see
  // the top of the file); "handshake_timeout_ms" clamped to 1000..60000.
  void configure(const Dict& options = Dict());
  // invalid_parameter for a port outside 1..65535, an empty subprotocol or a
  // bind address that is not an IP address; unavailable when the address
  // cannot be listened on.
  Error start(int port, std::string_view bind_address = wire::DEFAULT_WEB_BIND_ADDRESS);
  void stop();
  bool is_started() const;
  bool has_peer(std::int64_t peer_id) const;
  // A normal close (1000) after what is already queued for the peer.
  void disconnect_peer(std::int64_t peer_id);

  // True when the packet was queued for the peer: false without a server, for
  // a peer that is not connected (or is closing), for an encoded packet over
  // max_send_packet_bytes, or when the peer's queue is full.
  bool send_admission_result(std::int64_t peer_id, const Dict& payload);
  bool send_snapshot(std::int64_t peer_id, const Dict& payload);
  bool send_delta(std::int64_t peer_id, const Dict& payload);
  bool send_pong(std::int64_t peer_id, const Dict& payload);
  bool send_reliable_event(std::int64_t peer_id, const Dict& event);
  // An already encoded message (wire_encoding.h), for senders that write the
  // bytes straight from typed state.
  bool send_encoded(std::int64_t peer_id, std::string message);
  // One message as a text frame, under the same rules (raw mode only).
  bool send_text(std::int64_t peer_id, std::string message);

  // One frame's work; the polling hook calls it, tests may call it directly.
  void poll();

  const std::string& subprotocol() const { return subprotocol_; }
  std::size_t max_packet_bytes() const { return max_packet_bytes_; }
  std::size_t max_send_packet_bytes() const { return max_send_packet_bytes_; }
  // Bytes and packets queued for a peer and not yet written (0 when unknown).
  std::size_t queued_bytes(std::int64_t peer_id) const;
  std::size_t queued_packets(std::int64_t peer_id) const;

  // Keeps letters a..z in either case, digits, ".", "_" and "-" of the trimmed
  // text, at most 80 characters.
  static std::string _safe_subprotocol(std::string_view text);

  Event<std::int64_t> peer_opened;
  Event<std::int64_t> peer_closed;
  Event<std::int64_t, const Dict&> admission_requested;
  Event<std::int64_t, const Dict&> input_received;
  Event<std::int64_t, const Dict&> reliable_event_received;
  Event<std::int64_t, const Dict&> ping_received;
  // Raw mode: (peer_id, message bytes).
  Event<std::int64_t, const std::string&> message_received;

 private:
  struct Server;
  bool _send(std::int64_t peer_id, wire::WebPacketType type, const Dict& body);
  void _dispatch(Server& server);

  MainLoop& loop_;
  std::string subprotocol_{wire::DEFAULT_GATEWAY_SUBPROTOCOL};
  std::size_t max_packet_bytes_ = DEFAULT_MAX_PACKET_BYTES;
  std::size_t max_send_packet_bytes_ = wire::SERVER_PACKET_LIMIT;
  bool raw_messages_ = false;
  std::int64_t handshake_timeout_ms_ = HANDSHAKE_TIMEOUT_MS;
  std::shared_ptr<Server> server_;
  LoopHandle poll_hook_ = 0;
  LoopHandle wake_fd_ = 0;  // the listening socket
  std::set<std::int64_t> peers_;
};

}  // namespace fernhop
