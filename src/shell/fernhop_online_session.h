// FernhopOnlineSession: an online race behind the race-session seam. The
// race view's input frames go to the race server through the race connection
// client (numbered there), and the state packets that come back, full and
// light, are handed on newest first, once each. The race view predicts and
// reconciles them exactly as it does a solo run's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/event.h"
#include "core/value.h"
#include "net/fernhop_multiplayer.h"
#include "shell/fernhop_race_session.h"

namespace fernhop {

class FernhopOnlineSession final : public FernhopRaceSession {
 public:
  // The connection client must outlive the session.
  // `role` and `mode` as the room record gives them ("viewer_role", "mode").
  FernhopOnlineSession(FernhopMultiplayer& network, std::int64_t account_id,
                       std::string_view role = "player", std::string_view mode = "classic_race");
  ~FernhopOnlineSession() override;
  FernhopOnlineSession(const FernhopOnlineSession&) = delete;
  FernhopOnlineSession& operator=(const FernhopOnlineSession&) = delete;

  // ---- FernhopRaceSession ----
  bool is_local() const override { return false; }
  std::int64_t account_id() const override { return _account_id; }
  std::string_view role() const override { return _role; }
  std::string_view mode() const override { return _mode; }
  // Counted in the connection figures that travel with the inputs.
  void note_reconciliation(double error_distance) override {
    _network.record_reconciliation(error_distance);
  }
  // Sends the frame; once a second it carries the connection figures so the
  // server keeps them per runner.
  void submit_input(const InputFrame& input) override;
  // The network's dictionary is read into the typed packet here, once.
  bool take_state(FernhopStatePacket& packet) override;
  bool finished() const override { return _finished; }

  // The race server's keys of the packet last taken ("phase", "mode",
  // "match_id", "countdown_remaining_ms", "standings"), as sent.
  const Dict& room_keys() const { return _room_keys; }
  // The sequence the last frame went out with (-1 when it could not be sent).
  std::int64_t last_sent_sequence() const { return _last_sequence; }
  std::int64_t packets_received() const { return _packets_received; }

  static constexpr std::int64_t METRICS_EVERY_TICKS = 60;

 private:
  void _on_packet(const Dict& packet, bool full);

  FernhopMultiplayer& _network;
  std::int64_t _account_id;
  std::string _role;
  std::string _mode;
  Dict _pending;
  Dict _room_keys;
  bool _has_pending = false;
  bool _pending_is_full = false;
  bool _finished = false;
  std::int64_t _last_sequence = -1;
  std::int64_t _packets_received = 0;
  std::int64_t _ticks_since_metrics = 0;
  ConnectionId _snapshot_connection = 0;
  ConnectionId _delta_connection = 0;
};

}  // namespace fernhop
