// A lobby table on a manual clock, with helpers that admit members the way
// the server does and read back what the table asked the transports to send.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "server/fernhop_server_lobbies.h"

namespace fernhop {

struct ClaimsRecipe {
  std::int64_t account_id = 1;
  std::string role = "player";
  std::string lobby_id = "lobby-1";
  std::int64_t host_account_id = 1;
  std::string room_code = "ABCD";
  std::string mode = "classic_race";
  int max_players = 8;
  Dict settings;
};

inline Dict make_claims(const ClaimsRecipe& s) {
  Array permissions{"rabbit:play", "rabbit:spectate"};
  if (s.role == "host") permissions.push_back("rabbit:host");
  return Dict{{"game_key", "fernhop"},
              {"protocol_version", "fernhop-v3"},
              {"lobby_id", s.lobby_id},
              {"account_id", s.account_id},
              {"allocation_id", "alloc-" + std::to_string(s.account_id)},
              {"display_name", "Runner " + std::to_string(s.account_id)},
              {"permissions", permissions},
              {"context", Dict{{"role", s.role},
                               {"mode", s.mode},
                               {"host_account_id", s.host_account_id},
                               {"room_code", s.room_code},
                               {"max_players", s.max_players},
                               {"settings", s.settings}}}};
}

struct LobbyTableHarness {
  static constexpr std::int64_t TICK_US = 16667;

  LogCapture log;  // the server's log lines, kept out of the test output
  ManualClock clock;
  FernhopLobbyTable table{clock, "fernhop-sandbox-local", "us-east"};
  AdmissionContext ctx;

  static PeerRef enet(std::int64_t id) { return PeerRef{PeerTransport::enet, id}; }
  static PeerRef web(std::int64_t id) { return PeerRef{PeerTransport::websocket, id}; }

  AdmissionDecision join(const PeerRef& peer, const Dict& claims) {
    AdmissionDecision d = table.admit(peer, claims, ctx);
    if (d.accepted) {
      if (d.replaced) table.on_peer_disconnected(*d.replaced);
      table.admitted(peer, d);
      ctx.admitted_sessions += 1;
    }
    return d;
  }
  AdmissionDecision join(std::int64_t peer_id, std::int64_t account, std::string role,
                         Dict settings = {}) {
    ClaimsRecipe s;
    s.account_id = account;
    s.role = std::move(role);
    s.settings = std::move(settings);
    return join(enet(peer_id), make_claims(s));
  }

  void event(std::int64_t peer_id, Dict e) { table.on_reliable_event(enet(peer_id), e); }

  void tick() {
    clock.advance_us(TICK_US);
    table.tick();
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }
  // Time passes in one step and one tick sees it: how minutes of waiting
  // for a returning member pass without stepping every tick in between.
  void jump_ms(std::int64_t ms) {
    clock.advance_ms(ms);
    table.tick();
  }
  // Ticks until the lobby reaches `phase` (bounded).
  bool tick_until(std::string_view lobby_id, LobbyPhase phase, int max_ticks = 60 * 700) {
    for (int i = 0; i < max_ticks; ++i) {
      const FernhopLobby* lobby = table.find_lobby(lobby_id);
      if (lobby && lobby->phase == phase) return true;
      tick();
    }
    return false;
  }

  std::vector<OutgoingMessage> sent() { return table.take_outbox(); }
  // Event types sent to one peer, in order.
  static std::vector<std::string> event_types(const std::vector<OutgoingMessage>& out,
                                              const PeerRef& to) {
    std::vector<std::string> types;
    for (const auto& m : out)
      if (m.kind == OutgoingMessage::Kind::event && m.to == to)
        types.push_back(m.payload().get_string("type"));
    return types;
  }
  const FernhopLobby& lobby(std::string_view id = "lobby-1") {
    const FernhopLobby* l = table.find_lobby(id);
    EXPECT_NE(l, nullptr);
    return *l;
  }

  // Host 1 and players 2..n seated, everyone ready, Start pressed.
  void seat_and_start(int runners, Dict settings = {}) {
    join(1, 1, "host", settings);
    for (int a = 2; a <= runners; ++a) {
      join(a, a, "player", settings);
      event(a, Dict{{"type", "rabbit_ready"}, {"ready", true}});
    }
    event(1, Dict{{"type", "rabbit_start"}});
  }
};

class LobbyTableTest : public ::testing::Test, public LobbyTableHarness {};

}  // namespace fernhop
