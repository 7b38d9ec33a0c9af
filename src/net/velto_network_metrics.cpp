/*
 * Turns reported connection events into running figures. The record methods update the derived
 * numbers at once, so snapshot() only rounds and copies. Ping loss compares pings with pongs,
 * while packet loss comes from gaps in state packet numbers; they share no counters.
 */
#include "net/velto_network_metrics.h"

#include <algorithm>
#include <cmath>

namespace fernhop {

namespace {

// Rounded to 1/`per_unit`: dividing by the whole factor gives the nearest
// double to the decimal, which multiplying by 0.1 would not.
double rounded(double value, double per_unit) { return std::round(value * per_unit) / per_unit; }

}  // namespace

// Assigning a fresh record also clears the private samples and error total and restores the -1
// markers.
void VeltoNetworkMetrics::reset() { *this = VeltoNetworkMetrics{}; }

void VeltoNetworkMetrics::record_sent() { ++sent_packets; }

// Counts the ping as a sent packet too, so a caller must not add record_sent() for it.
void VeltoNetworkMetrics::record_ping_sent() {
  ++sent_packets;
  ++ping_sent_packets;
  _update_ping_loss();
}

void VeltoNetworkMetrics::record_pong(double round_trip_ms, std::int64_t sequence) {
  ++received_packets;
  ++ping_received_packets;
  if (sequence >= 0) last_sequence_received = std::max(last_sequence_received, sequence);
  const double sample = std::max(0.0, round_trip_ms);
  _samples.push_back(sample);
  while (_samples.size() > MAX_SAMPLES) _samples.pop_front();
  // The first sample is taken whole because ping_ms starts at -1; later ones move it a fifth of
  // the way, so 100 then 150 gives 110.
  ping_ms = ping_ms < 0.0 ? sample : ping_ms + (sample - ping_ms) * 0.2;
  if (_samples.size() < 2) {
    jitter_ms = 0.0;
  } else {
    double total = 0.0;
    for (std::size_t i = 1; i < _samples.size(); ++i)
      total += std::fabs(_samples[i] - _samples[i - 1]);
    // Mean step between neighbouring samples: 100, 150, 130 gives (50 + 20) / 2 = 35.
    jitter_ms = total / static_cast<double>(_samples.size() - 1);
  }
  _update_ping_loss();
}

void VeltoNetworkMetrics::record_state_packet(std::int64_t sequence) {
  if (sequence < 0) return;
  if (last_state_sequence >= 0) {
    // Late and duplicate packets change nothing, so a counted gap stays counted. Numbering that
    // restarts lower is ignored until reset().
    if (sequence <= last_state_sequence) return;
    // Going from 10 to 13 adds two missing.
    state_packets_missing += std::max<std::int64_t>(0, sequence - last_state_sequence - 1);
  }
  last_state_sequence = sequence;
  ++state_packets_received;
  const std::int64_t counted = state_packets_received + state_packets_missing;
  packet_loss_percent = counted == 0 ? 0.0
                                     : std::clamp(static_cast<double>(state_packets_missing) *
                                                      100.0 / static_cast<double>(counted),
                                                  0.0, 100.0);
}

void VeltoNetworkMetrics::record_reconnect() { ++reconnects; }

void VeltoNetworkMetrics::record_reconciliation(double error_distance) {
  // A NaN or infinity would stay in the running total for good, so it counts as zero distance.
  const double distance = std::isfinite(error_distance) ? std::max(0.0, error_distance) : 0.0;
  ++reconciliations;
  max_prediction_error = std::max(max_prediction_error, distance);
  _prediction_error_total += distance;
  average_prediction_error =
      _prediction_error_total / static_cast<double>(std::max<std::int64_t>(1, reconciliations));
}

void VeltoNetworkMetrics::_update_ping_loss() {
  if (ping_sent_packets == 0) {
    ping_loss_percent = 0.0;
    return;
  }
  // Pings in flight count as unanswered: 10 sent and 9 answered shows 10 percent.
  const double unanswered =
      static_cast<double>(std::max<std::int64_t>(0, ping_sent_packets - ping_received_packets));
  ping_loss_percent =
      std::clamp(unanswered * 100.0 / static_cast<double>(ping_sent_packets), 0.0, 100.0);
}

Dict VeltoNetworkMetrics::snapshot() const {
  return Dict{
      {"ping_ms", _samples.empty() ? -1.0 : rounded(ping_ms, 10)},
      {"jitter_ms", rounded(jitter_ms, 10)},
      {"packet_loss_percent", rounded(packet_loss_percent, 10)},
      {"ping_loss_percent", rounded(ping_loss_percent, 10)},
      {"sent_packets", sent_packets},
      {"received_packets", received_packets},
      {"ping_sent_packets", ping_sent_packets},
      {"ping_received_packets", ping_received_packets},
      {"last_sequence_received", last_sequence_received},
      {"state_packets_received", state_packets_received},
      {"state_packets_missing", state_packets_missing},
      {"last_state_sequence", last_state_sequence},
      {"reconnects", reconnects},
      {"reconciliations", reconciliations},
      {"max_prediction_error", rounded(max_prediction_error, 100)},
      {"average_prediction_error", rounded(average_prediction_error, 100)},
  };
}

}  // namespace fernhop
