// A whole online race through the online session, against the real race
// server and web service on loopback, predicted and reconciled by the same
// prediction the race view delegates to: with a clean link no correction
// goes past the 2 px threshold; with 5 % of the unreliable packets lost and
// 60 ms of delay the corrections are counted and their size printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <random>

#include "net/race_server_fixture.h"
#include "prediction/fernhop_prediction.h"
#include "shell/fernhop_online_session.h"
#include "sim/fernhop_autopilot.h"

namespace fernhop {
namespace {

struct RaceFigures {
  int snapshots = 0;
  int corrections = 0;
  // Corrections in the packet that brought a boost launch or a crash, counted
  // apart: the launch is a pickup and the crash's bounce a hazard the server
  // alone decides, so no prediction has them. (The autopilot rarely crashes,
  // but what it sees depends on when packets land, so now and then it does.)
  int at_boost_launches = 0;
  int at_crashes = 0;
  double largest_error = 0.0;  // leaving those out
  double total_error = 0.0;
  std::int64_t inputs = 0;
};

class OnlineSessionRace : public RaceServerLink {
 protected:
  // Joins, readies, starts and races for `race_ticks` ticks, jumping now and
  // then, with the session's packets applied to the prediction each tick.
  RaceFigures race(double loss, std::int64_t delay_ms, int race_ticks) {
    RaceFigures figures;
    ClientLog log;
    auto client = make_client(log);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    struct Held {
      std::int64_t due_ms;
      wire::RemoteCall call;
      Dict body;
    };
    std::deque<Held> held;
    if (loss > 0.0 || delay_ms > 0) {
      client->set_receive_filter([&](wire::RemoteCall call, const Dict& body) {
        if (call == wire::RemoteCall::client_admission_result) return true;
        const bool unreliable = !wire::remote_call_is_reliable(call);
        if (unreliable && chance(random) < loss) return false;
        held.push_back({loop_.now_ms() + delay_ms, call, body});
        return false;
      });
    }
    const LoopHandle release = loop_.add_frame_callback([&](double) {
      while (!held.empty() && held.front().due_ms <= loop_.now_ms()) {
        Held next = std::move(held.front());
        held.pop_front();
        client->deliver_call(next.call, next.body);
      }
    });

    EXPECT_EQ(client->allocate_and_connect(lobby_id_), Error::ok);
    EXPECT_TRUE(pump_.until([&] { return client->is_ready_for_gameplay(); }, 20000, 17));
    FernhopOnlineSession session(*client, host_.id);
    EXPECT_FALSE(session.is_local());
    client->send_reliable_event(wire::ClientEvent::set_ready(true).to_dict());
    pump_.pass_seconds(0.3, 17);
    client->send_reliable_event(wire::ClientEvent::start().to_dict());
    EXPECT_TRUE(pump_.until(
        [&] { return client->state_match_id() != "" && client->input_match_id() != ""; }, 20000,
        17));

    FernhopPrediction prediction;
    // The runner is played by the autopilot looking at the predicted runner
    // on the course of the latest full packet, as a player sees it.
    FernhopAutopilot pilot(host_.id);
    Dict course_packet;
    int tick = 0;
    std::int64_t boost_serial = 0;
    int hits = 0;
    const LoopHandle ticker = loop_.add_tick_callback([&](double) {
      FernhopStatePacket packet;
      while (session.take_state(packet)) {
        if (packet.phase != "racing") continue;
        if (packet.snapshot.full_snapshot) course_packet = packet.to_dict();
        const Dict predicted_before = prediction.predicted_record();
        const double predicted_tick_before = prediction.predicted_tick();
        const ReconcileOutcome outcome = prediction.apply_snapshot(packet.snapshot, loop_.now_ms());
        if (!outcome.predicted) continue;
        ++figures.snapshots;
        const FernhopRunner& server_runner = packet.snapshot.authoritative_player;
        const bool launched = server_runner.boost_serial > boost_serial;
        const bool crashed = server_runner.hits > hits;
        boost_serial = server_runner.boost_serial;
        hits = server_runner.hits;
        if (outcome.corrected) {
          ++figures.corrections;
          session.note_reconciliation(outcome.error);
        }
        if (launched || crashed) {
          (launched ? figures.at_boost_launches : figures.at_crashes) += outcome.corrected ? 1 : 0;
          continue;
        }
        // A correction the test does not expect says what differed, so a rare
        // one is readable from the log alone.
        if (outcome.corrected)
          std::printf(
              "correction of %.3f px at tick %lld (predicted tick %.0f, %d replayed)\n  predicted "
              "%s\n  server    %s\n",
              outcome.error, static_cast<long long>(packet.snapshot.tick), predicted_tick_before,
              outcome.replayed, to_json(predicted_before).c_str(),
              to_json(packet.to_dict().get_dict("authoritative_player")).c_str());
        figures.largest_error = std::max(figures.largest_error, outcome.error);
        figures.total_error += outcome.error;
      }
      if (!client->is_ready_for_gameplay() || client->input_alignment_pending()) return;
      if (course_packet.empty() || !prediction.authoritative_initialized()) return;
      const Dict view = prediction.predicted_view(course_packet);
      const InputFrame input = pilot.decide(view);
      session.submit_input(input);
      if (session.last_sent_sequence() >= 0) {
        prediction.record_sent_input(session.last_sent_sequence(), input, client->local_tick);
        prediction.predict_tick(input);
        ++figures.inputs;
      }
      ++tick;
    });
    // Frames longer than a tick: the loop runs one or two ticks a frame, so
    // the client's inputs often reach the server two at a time.
    pump_.until([&] { return tick >= race_ticks || session.finished(); }, 60000, 25);
    loop_.cancel(ticker);
    loop_.cancel(release);
    client->disconnect_from_server(true);
    return figures;
  }
};

TEST_F(OnlineSessionRace, ACleanLinkNeedsNoCorrection) {
  // Five seconds, on the ground course: the sky routes open later.
  const RaceFigures clean = race(0.0, 0, 300);
  std::printf(
      "online race, clean link: %d snapshots, %lld inputs, %d corrections over 2 px "
      "(%d at boost launches, %d at crashes), largest error %.3f px, mean %.4f px\n",
      clean.snapshots, static_cast<long long>(clean.inputs), clean.corrections,
      clean.at_boost_launches, clean.at_crashes, clean.largest_error,
      clean.snapshots ? clean.total_error / clean.snapshots : 0.0);
  EXPECT_GT(clean.snapshots, 25);
  EXPECT_GT(clean.inputs, 250);
  EXPECT_EQ(clean.corrections - clean.at_boost_launches - clean.at_crashes, 0);
}

TEST_F(OnlineSessionRace, ALossyDelayedLinkStillFollowsTheServer) {
  const RaceFigures lossy = race(0.05, 60, 300);
  std::printf(
      "online race, 5%% loss and 60 ms delay: %d snapshots, %lld inputs, %d corrections "
      "over 2 px, largest error %.3f px, mean %.4f px\n",
      lossy.snapshots, static_cast<long long>(lossy.inputs), lossy.corrections, lossy.largest_error,
      lossy.snapshots ? lossy.total_error / lossy.snapshots : 0.0);
  EXPECT_GT(lossy.snapshots, 15);
  EXPECT_GT(lossy.inputs, 250);
  // Loss costs corrections at most on a few packets; the runner must not
  // drift away from the server's.
  EXPECT_LT(lossy.corrections, lossy.snapshots / 4 + 1);
  EXPECT_LT(lossy.largest_error, FernhopPrediction::CORRECTION_SNAP_DISTANCE);
}

}  // namespace
}  // namespace fernhop
