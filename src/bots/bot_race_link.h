// The race connection a bot plays through, over either transport: the
// game's own client (FernhopMultiplayer) on the peer transport, or the
// WebSocket the race server offers browsers. Both get their allocation from
// the web service, run the admission handshake and reconnect with the seat's
// resume proof when the connection is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"

namespace fernhop {

enum class BotTransport { enet, websocket };

struct BotRaceLinkSettings {
  std::string api_base_url;  // with the environment's prefix
  std::string environment = "live";
  std::string account_token;
  int websocket_port = 0;  // 0: the environment's default
};

class BotRaceLink {
 public:
  virtual ~BotRaceLink() = default;

  // (state packet, whether it is a full one)
  std::function<void(const Dict&, bool)> on_state;
  std::function<void(const Dict&)> on_event;
  // "ready" once admitted, "reconnecting", "failed", "disconnected", ...
  std::function<void(const std::string&, const std::string&)> on_connection;

  virtual Error connect(std::string_view lobby_id) = 0;
  // Leaves the race server; `release` gives the seat back to the service.
  virtual void disconnect(bool release) = 0;
  // Loses the connection as a network fault would; the link reconnects.
  virtual void drop_connection() = 0;
  virtual bool admitted() const = 0;
  virtual std::int64_t send_input(const Dict& input) = 0;
  virtual bool send_event(const Dict& event) = 0;
  virtual std::int64_t reconnects() const = 0;

  static std::unique_ptr<BotRaceLink> make(BotTransport transport, MainLoop& loop, HttpClient& http,
                                           const BotRaceLinkSettings& settings);
};

}  // namespace fernhop
