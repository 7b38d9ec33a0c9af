// The managed authority: for games that run their own authoritative server
// instead of the room relay. It checks the managed hosting environment, starts
// the game server's listeners through the server's own `start_server`, admits
// each connecting player by ticket through the admission client, keeps the
// registry reporter told how many players are in, and drains the process when
// the drain file appears.
//
// Every player's admission ends in exactly one `accepted` or one `rejected`
// (reasons are texts for the player), unless the game forgets the player
// first. Runs on the main loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "rooms/relay/velto_managed_environment.h"
#include "server/fernhop_server_config.h"

namespace fernhop {

class VeltoDedicatedServer;
class VeltoServerAdmissionClient;

// What the game's authoritative server offers the managed authority.
class VeltoAuthorityServer {
 public:
  virtual ~VeltoAuthorityServer() = default;
  // Opens the native listener on `native_port` and the browser listener on
  // `bind_address` (always "127.0.0.1") at `web_port`.
  virtual bool start_server(int native_port, int web_port, std::string_view bind_address) = 0;
};

class VeltoManagedAuthority {
 public:
  static constexpr int TICK_RATE = 60;
  static constexpr int SNAPSHOT_RATE = 15;
  static constexpr std::int64_t DRAIN_GRACE_MS = 8000;

  VeltoManagedAuthority(MainLoop& loop, VeltoBuildFacts build, ServerEnvLookup env);
  VeltoManagedAuthority(const VeltoManagedAuthority&) = delete;
  VeltoManagedAuthority& operator=(const VeltoManagedAuthority&) = delete;
  ~VeltoManagedAuthority();

  // `key` is the game key, `wire_protocol` the protocol version the players
  // speak, `maximum` the most admitted players. False (after logging why) when
  // the environment does not fit or the server could not start.
  bool start(VeltoAuthorityServer& authority, std::string_view key, std::string_view wire_protocol,
             int maximum);
  // Admits a connecting player by its hello ("ticket", "allocation_id",
  // "allocation_token").
  void verify(std::string_view peer_key, const Dict& hello);
  // The player left.
  void forget(std::string_view peer_key);

  bool is_admitted(std::string_view peer_key) const;
  std::size_t admitted_count() const { return admitted_.size(); }
  std::size_t pending_count() const { return pending_.size(); }
  bool is_draining() const { return draining_; }
  int capacity() const { return capacity_; }
  VeltoDedicatedServer* registry_reporter() { return reporter_.get(); }
  int requested_exit_code() const { return requested_exit_code_; }

  Event<const std::string&, const Dict&, const Dict&> accepted;  // (peer_key, claims, hello)
  Event<const std::string&, const std::string&> rejected;        // (peer_key, reason)

 private:
  struct Pending {
    std::string key;
    Dict hello;
  };

  void _frame();
  void _accepted(std::uint64_t request, const Dict& claims);
  void _rejected(std::uint64_t request);
  bool _claims_valid(const Dict& claims) const;

  MainLoop& loop_;
  VeltoBuildFacts build_;
  ServerEnvLookup env_lookup_;
  VeltoManagedEnvironment env_;
  std::unique_ptr<VeltoServerAdmissionClient> admission_;
  std::unique_ptr<VeltoDedicatedServer> reporter_;
  std::map<std::string, Dict, std::less<>> admitted_;  // peer key -> claims
  std::map<std::uint64_t, Pending> pending_;           // request number -> peer
  std::string game_key_;
  std::string protocol_;
  int capacity_ = 1;
  bool draining_ = false;
  std::uint64_t next_request_ = 1;
  std::int64_t drain_started_ms_ = 0;
  int requested_exit_code_ = -1;
  LoopHandle frame_hook_ = 0;
};

}  // namespace fernhop
