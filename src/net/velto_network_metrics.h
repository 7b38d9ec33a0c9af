// VeltoNetworkMetrics: the realtime connection's figures as one plain record:
// packets counted, round trips smoothed, jitter, ping and state-packet loss,
// and the prediction corrections the race view reports. snapshot() is what
// travels to the shell and, once a second, to the server inside an input.
#pragma once

#include <cstdint>
#include <deque>

#include "core/value.h"

namespace fernhop {

class VeltoNetworkMetrics {
 public:
  static constexpr std::size_t MAX_SAMPLES = 120;

  double ping_ms = -1.0;
  double jitter_ms = 0.0;
  double packet_loss_percent = 0.0;
  double ping_loss_percent = 0.0;
  std::int64_t sent_packets = 0;
  std::int64_t received_packets = 0;
  std::int64_t ping_sent_packets = 0;
  std::int64_t ping_received_packets = 0;
  std::int64_t last_sequence_received = -1;
  std::int64_t state_packets_received = 0;
  std::int64_t state_packets_missing = 0;
  std::int64_t last_state_sequence = -1;
  std::int64_t reconnects = 0;
  std::int64_t reconciliations = 0;
  double max_prediction_error = 0.0;
  double average_prediction_error = 0.0;

  void reset();
  void record_sent();
  void record_ping_sent();
  void record_pong(double round_trip_ms, std::int64_t sequence = -1);
  void record_state_packet(std::int64_t sequence);
  void record_reconnect();
  void record_reconciliation(double error_distance);
  Dict snapshot() const;

  const std::deque<double>& samples() const { return _samples; }

 private:
  void _update_ping_loss();

  double _prediction_error_total = 0.0;
  std::deque<double> _samples;
};

}  // namespace fernhop
