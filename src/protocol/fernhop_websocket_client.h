// A small WebSocket client that speaks the race connection's browser framing
// (docs/wire.md): for tests and bots. Polled from the caller's loop, never
// blocking, no thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "protocol/wire_compact.h"
#include "protocol/wire_encoding.h"

namespace fernhop {

class FernhopWebSocketClient {
 public:
  enum class State { idle, connecting, open, closed };

  FernhopWebSocketClient();
  ~FernhopWebSocketClient();
  FernhopWebSocketClient(const FernhopWebSocketClient&) = delete;
  FernhopWebSocketClient& operator=(const FernhopWebSocketClient&) = delete;

  // Starts connecting to ws://host:port + path, offering `subprotocols` (none
  // when empty). invalid_parameter for a port outside 1..65535 or a host that
  // is not an IP address.
  Error connect(std::string_view host, int port, std::string_view path,
                const std::vector<std::string>& subprotocols,
                std::int64_t timeout_ms = wire::WEB_CONNECT_TIMEOUT_MS);
  // Runs whatever socket work is ready.
  void poll();

  State state() const;
  bool is_open() const { return state() == State::open; }
  // What the server echoed in Sec-WebSocket-Protocol ("" when nothing).
  const std::string& negotiated_subprotocol() const;
  // The HTTP status of a refused handshake (0 when none came).
  int refused_status() const;
  // The code of the server's close frame; 0 when none came.
  int close_code() const;

  // Sends one message as it is (binary unless told). False unless open.
  bool send_message(std::string message, bool binary = true);
  // Encodes and sends one packet. False unless open, or when the encoded
  // packet is over `max_bytes`.
  bool send_packet(wire::WebPacketType type, const Dict& body,
                   std::size_t max_bytes = wire::CLIENT_PACKET_LIMIT);
  // The messages received since the last call, oldest first.
  std::vector<std::string> take_messages();
  // Received messages decoded as a client decodes them.
  std::vector<wire::DecodedWebPacket> take_packets(
      std::size_t max_bytes = wire::SERVER_PACKET_LIMIT);
  // Stops reading: messages stay unread in the socket (to test a peer that
  // does not keep up).
  void pause_reading(bool paused);
  // A normal closing handshake.
  void close(int code = 1000);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  wire::CompactStateReceiver state_receiver_;
};

}  // namespace fernhop
