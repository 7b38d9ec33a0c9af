// FernhopServer: the dedicated, authoritative race server.
//
// It reads its settings from the environment (fernhop_server_config.h), hosts
// one VeltoDedicatedServer for native clients and one VeltoWebSocketGateway
// for browser clients, seats every admitted client in the lobby its claims
// name, and runs every lobby's race at 60 ticks per second on the main loop's
// fixed tick. The lobby rules live in FernhopLobbyTable
// (fernhop_server_lobbies.h); this class connects the table to the two
// transports, the browser admission client, the drain file and the clock.
//
// Start-up lines (standard output):
//   Fernhop dedicated server listening on UDP <port> (<server id>).
//   FERNHOP_WEBSOCKET | listener_ready | tcp=<port> | bind=<address>
// A failed start of the peer transport is logged and `start` returns its
// error; the program ends with that number as exit code. A failed browser
// listener only disables browser clients.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "core/error.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "server/fernhop_server_config.h"
#include "server/fernhop_server_lobbies.h"
#include "server/fernhop_tick_timer.h"

namespace fernhop {

class VeltoDedicatedServer;
class VeltoServerAdmissionClient;
class VeltoWebSocketGateway;

class FernhopServer {
 public:
  static constexpr std::int64_t WEB_ADMISSION_TIMEOUT_MS = 15000;
  static constexpr std::int64_t DRAIN_FILE_CHECK_MS = 500;
  static constexpr std::string_view RESULT_PATH = "/api/games/fernhop/server/result";

  // The loop (and its clock) must outlive the server.
  FernhopServer(MainLoop& loop, FernhopServerConfig config);
  ~FernhopServer();
  FernhopServer(const FernhopServer&) = delete;
  FernhopServer& operator=(const FernhopServer&) = delete;

  // Starts the peer transport, then the browser listener, and begins ticking.
  // Returns the peer transport's error when it cannot start (logged).
  Error start();
  // Closes both transports and stops ticking.
  void stop();
  // Logs why the process ends and every race and result it leaves behind.
  void log_shutdown(int signal_number) const;

  const FernhopServerConfig& config() const { return config_; }
  FernhopLobbyTable& lobbies() { return table_; }
  const FernhopLobbyTable& lobbies() const { return table_; }
  VeltoDedicatedServer& network() { return *network_; }
  // The browser listener, or none when it could not start.
  VeltoWebSocketGateway* gateway() { return gateway_.get(); }
  bool draining() const;
  bool browser_listener_running() const { return gateway_ != nullptr; }
  // Native plus browser sessions admitted right now.
  int admitted_sessions() const;
  // Server ticks run since start.
  std::uint64_t ticks_run() const { return ticks_run_; }

 private:
  void _configure_network();
  void _start_browser_listener();
  void _tick();
  void _check_drain_file();

  // Native peers.
  void _on_native_admission_verified(std::int64_t peer_id, const Dict& claims);
  // Browser peers.
  void _on_web_peer_opened(std::int64_t peer_id);
  void _on_web_admission_requested(std::int64_t peer_id, const Dict& payload);
  void _on_web_admission_accepted(std::int64_t peer_id, const Dict& claims);
  void _on_web_admission_rejected(std::int64_t peer_id, const std::string& reason);
  void _on_web_peer_closed(std::int64_t peer_id);
  void _refuse_web_peer(std::int64_t peer_id, std::string_view reason);
  void _expire_web_admissions();
  void _update_external_sessions();

  // Claims check steps that need the transports, then the table's.
  void _on_admission_verified(const PeerRef& peer, const Dict& claims);
  void _on_result_completed(const std::string& path, bool ok, const Dict& payload);
  // Hands everything the table queued to the transports, in order.
  void _flush();
  void _send(const OutgoingMessage& message);
  void _drop(const PeerRef& peer, const std::string& reason, bool notify);

  MainLoop& loop_;
  FernhopServerConfig config_;
  FernhopLobbyTable table_;
  std::unique_ptr<VeltoDedicatedServer> network_;
  std::unique_ptr<VeltoServerAdmissionClient> web_admission_;
  std::unique_ptr<VeltoWebSocketGateway> gateway_;

  std::unordered_map<std::int64_t, Dict> web_claims_;           // admitted browser peers
  std::unordered_map<std::int64_t, std::int64_t> web_pending_;  // peer -> admission deadline
  std::set<std::int64_t> web_verifying_;
  std::set<std::int64_t> web_do_not_report_;
  std::set<std::int64_t> web_reads_compact_;  // their admission asked for compact state

  LoopHandle tick_handle_ = 0;
  std::uint64_t ticks_run_ = 0;
  FernhopTickTimer tick_timer_;
  std::int64_t last_drain_check_ms_ = -DRAIN_FILE_CHECK_MS;
  bool started_ = false;
};

}  // namespace fernhop
