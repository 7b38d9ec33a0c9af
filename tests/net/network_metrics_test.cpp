// The connection figures: smoothing, jitter over the kept samples, loss by
// numbering and by unanswered pings, correction statistics and the record
// the shell and the server read.
#include <gtest/gtest.h>

#include <cmath>

#include "net/velto_network_metrics.h"

namespace fernhop {
namespace {

TEST(NetworkMetrics, FreshRecordReadsNoSampleAndZeroes) {
  VeltoNetworkMetrics metrics;
  const Dict snapshot = metrics.snapshot();
  EXPECT_EQ(snapshot.get_double("ping_ms"), -1.0);
  const std::vector<std::string> keys = {"ping_ms",
                                         "jitter_ms",
                                         "packet_loss_percent",
                                         "ping_loss_percent",
                                         "sent_packets",
                                         "received_packets",
                                         "ping_sent_packets",
                                         "ping_received_packets",
                                         "last_sequence_received",
                                         "state_packets_received",
                                         "state_packets_missing",
                                         "last_state_sequence",
                                         "reconnects",
                                         "reconciliations",
                                         "max_prediction_error",
                                         "average_prediction_error"};
  // The exact size catches a key that was added to the record but not to this list.
  ASSERT_EQ(snapshot.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(snapshot.entries()[i].first, keys[i]) << "key order at " << i;
    // The figures that start at -1 use it to say that nothing was measured or received yet. For
    // the others the default of 99 makes a missing key fail instead of passing as zero.
    if (keys[i] == "ping_ms" || keys[i] == "last_sequence_received" ||
        keys[i] == "last_state_sequence")
      EXPECT_EQ(snapshot.get_double(keys[i]), -1.0) << keys[i];
    else
      EXPECT_EQ(snapshot.get_double(keys[i], 99.0), 0.0) << keys[i];
  }
}

TEST(NetworkMetrics, RoundTripsAreSmoothedAndJitterIsTheMeanStep) {
  struct Case {
    std::vector<double> round_trips;
    double ping_ms;
    double jitter_ms;
  };
  // The first sample is taken as it is, and each later one moves the figure a fifth of the way.
  // 100, 120, 110 gives 100, then 104, then 104 + 0.2 * 6 = 105.2. The steps between the samples
  // are 20 and 10, so the jitter is 15. A single sample has no step and therefore no jitter.
  const std::vector<Case> cases = {
      {{100, 200}, 120.0, 100.0},
      {{100, 120, 110}, 105.2, 15.0},
      {{-30}, 0.0, 0.0},  // a clock step backwards counts as no time at all
      {{40}, 40.0, 0.0},
  };
  for (const Case& c : cases) {
    VeltoNetworkMetrics metrics;
    for (double rtt : c.round_trips) metrics.record_pong(rtt);
    EXPECT_NEAR(metrics.ping_ms, c.ping_ms, 1e-9);
    EXPECT_NEAR(metrics.jitter_ms, c.jitter_ms, 1e-9);
    // The record rounds to one decimal, while the field keeps the full value.
    EXPECT_EQ(metrics.snapshot().get_double("ping_ms"), std::round(c.ping_ms * 10) / 10);
  }
}

TEST(NetworkMetrics, OnlyTheLatestSamplesCountTowardsJitter) {
  VeltoNetworkMetrics metrics;
  // One wild first sample, then 120 steady ones: once it falls out, the
  // jitter is that of the steady ones alone.
  metrics.record_pong(1000);
  // With the first one this makes 120 samples, all still kept. The single step of 950 spread over
  // 119 steps leaves a jitter of about 8.
  for (int i = 0; i < 119; ++i) metrics.record_pong(50);
  EXPECT_GT(metrics.jitter_ms, 0.0);
  // The 121st sample pushes out the 1000, and every remaining step is zero.
  metrics.record_pong(50);
  EXPECT_EQ(metrics.samples().size(), VeltoNetworkMetrics::MAX_SAMPLES);
  EXPECT_EQ(metrics.jitter_ms, 0.0);
}

TEST(NetworkMetrics, StateLossCountsGapsAndIgnoresLateOrUnnumberedPackets) {
  VeltoNetworkMetrics metrics;
  // Going from 2 to 5 leaves out 3 and 4, so two are missing against three received: 2 / 5 is 40
  // %.
  for (std::int64_t sequence : {1, 2, 5}) metrics.record_state_packet(sequence);
  EXPECT_EQ(metrics.state_packets_received, 3);
  EXPECT_EQ(metrics.state_packets_missing, 2);
  EXPECT_NEAR(metrics.packet_loss_percent, 40.0, 1e-9);
  // A late 4 does not fill its gap, a second 5 is not counted twice, and -1 stands for no number.
  // None of them changes a count.
  for (std::int64_t late : {4, 5, -1}) metrics.record_state_packet(late);
  EXPECT_EQ(metrics.state_packets_received, 3);
  EXPECT_EQ(metrics.last_state_sequence, 5);
  EXPECT_EQ(metrics.snapshot().get_double("packet_loss_percent"), 40.0);
}

TEST(NetworkMetrics, PingLossIsTheShareOfUnansweredPings) {
  VeltoNetworkMetrics metrics;
  for (int i = 0; i < 10; ++i) metrics.record_ping_sent();
  EXPECT_EQ(metrics.ping_loss_percent, 100.0);
  // Pongs 0 to 8 answer nine of the ten pings, which leaves 10 %, and 8 is the last sequence
  // received.
  for (int i = 0; i < 9; ++i) metrics.record_pong(20, i);
  EXPECT_NEAR(metrics.ping_loss_percent, 10.0, 1e-9);
  EXPECT_EQ(metrics.sent_packets, 10);
  EXPECT_EQ(metrics.last_sequence_received, 8);
  metrics.record_sent();
  // A ping counts as a sent packet, but an ordinary packet does not count as a ping, so it cannot
  // distort the ping loss.
  EXPECT_EQ(metrics.sent_packets, 11);
  EXPECT_EQ(metrics.ping_sent_packets, 10);
}

TEST(NetworkMetrics, CorrectionsKeepTheirLargestAndMeanAndResetClearsAll) {
  VeltoNetworkMetrics metrics;
  // The negative correction counts as one of size zero: the sum is 3 + 0 + 6.004 = 9.004 over
  // three corrections.
  for (double d : {3.0, -2.0, 6.004}) metrics.record_reconciliation(d);
  EXPECT_EQ(metrics.reconciliations, 3);
  EXPECT_NEAR(metrics.max_prediction_error, 6.004, 1e-9);
  EXPECT_NEAR(metrics.average_prediction_error, 9.004 / 3, 1e-9);
  // The record rounds these as well: 6.004 reads 6.0, and the mean of about 3.0013 reads 3.0.
  EXPECT_EQ(metrics.snapshot().get_double("max_prediction_error"), 6.0);
  EXPECT_EQ(metrics.snapshot().get_double("average_prediction_error"), 3.0);
  metrics.record_reconnect();
  metrics.record_pong(10);
  metrics.reset();
  EXPECT_EQ(metrics.snapshot(), VeltoNetworkMetrics{}.snapshot());
  // The samples are not part of the record, so the comparison above would not notice any left
  // behind.
  EXPECT_TRUE(metrics.samples().empty());
  // The running total shows only in the next mean. Had 9.004 remained, this one correction would
  // give 10.004 instead of 1.
  metrics.record_reconciliation(1.0);
  EXPECT_EQ(metrics.average_prediction_error, 1.0) << "the running total was cleared too";
}

}  // namespace
}  // namespace fernhop
