// Two runners race online through the online session, each predicted and
// reconciled by the prediction the race view delegates to, against the real
// race server and web service on loopback, with fernhop-netem between the
// clients and the server: 60 ms of delay and 20 ms of jitter each way, and
// loss raised step by step within one race. Time runs at the wall clock's
// pace, so the transport's own timers see the link as it is.
//
// In CTest: a few seconds at 0 % (no correction at all, not even at a boost
// launch: the prediction takes the pickup at the world's tick) and at 5 %
// loss (counted), and a 5 s blackout after which both runners race again.
// The full table (0, 2, 5 and 10 % loss, 30 s each) is the same test run with
//   FERNHOP_NETEM_FIGURES=full build/tests/fernhop_shell_tests \
//       --gtest_filter='NetemRace.*'
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fernhop_netem.h"
#include "net/race_server_fixture.h"
#include "prediction/fernhop_prediction.h"
#include "shell/fernhop_online_session.h"
#include "sim/fernhop_autopilot.h"

namespace fernhop {
namespace {

bool full_figures() {
  const char* value = std::getenv("FERNHOP_NETEM_FIGURES");
  return value && std::string(value) == "full";
}

struct RunnerFigures {
  int snapshots = 0;
  int corrections = 0;
  // Of those, the ones in the packet that brought a boost launch (a pickup
  // the prediction takes as the world does; a lost input can still move it).
  int at_boost_launches = 0;
  double largest_error = 0.0;
  std::int64_t inputs = 0;
};

// One client: its connection, session, prediction and autopilot.
struct NetemRunner {
  std::string name;
  service_test::LinkedAccount account;
  ClientLog log;
  std::unique_ptr<FernhopMultiplayer> client;
  std::unique_ptr<FernhopOnlineSession> session;
  FernhopPrediction prediction;
  std::unique_ptr<FernhopAutopilot> pilot;
  Dict course_packet;
  RunnerFigures figures;  // of the current stretch
  std::int64_t last_ack = -1;
  std::int64_t last_ack_at_ms = -1;  // loop time of the last rising ack
  std::int64_t boost_serial = 0;     // the authoritative runner's, last seen
  // Connection states with their loop times.
  std::vector<std::pair<std::int64_t, std::string>> states;

  // Takes the state packets that came in, then plays one tick.
  void tick(MainLoop& loop) {
    FernhopStatePacket packet;
    while (session->take_state(packet)) {
      if (packet.phase != "racing") continue;
      if (packet.snapshot.full_snapshot) course_packet = packet.to_dict();
      const ReconcileOutcome outcome = prediction.apply_snapshot(packet.snapshot, loop.now_ms());
      if (!outcome.predicted) continue;
      ++figures.snapshots;
      const std::int64_t serial = packet.snapshot.authoritative_player.boost_serial;
      const bool launched = serial > boost_serial;
      boost_serial = serial;
      if (outcome.corrected) {
        ++figures.corrections;
        if (launched) ++figures.at_boost_launches;
        session->note_reconciliation(outcome.error);
      }
      figures.largest_error = std::max(figures.largest_error, outcome.error);
      const std::int64_t ack = packet.snapshot.ack_input_sequence;
      if (ack > last_ack) {
        last_ack = ack;
        last_ack_at_ms = loop.now_ms();
      }
    }
    if (!client->is_ready_for_gameplay() || client->input_alignment_pending()) return;
    if (course_packet.empty() || !prediction.authoritative_initialized()) return;
    const Dict view = prediction.predicted_view(course_packet);
    const InputFrame input = pilot->decide(view);
    session->submit_input(input);
    if (session->last_sent_sequence() >= 0) {
      prediction.record_sent_input(session->last_sent_sequence(), input, client->local_tick);
      prediction.predict_tick(input);
      ++figures.inputs;
    }
  }
};

class NetemRace : public RaceServerLink {
 protected:
  static constexpr double DELAY_MS = 60.0;
  static constexpr double JITTER_MS = 20.0;

  void SetUp() override {
    race_seconds_ = full_figures() ? 300 : 45;
    RaceServerLink::SetUp();
  }
  void TearDown() override {
    if (ticker_) loop_.cancel(ticker_);
    for (auto& r : runners_)
      if (r->client) r->client->disconnect_from_server(true);
    runners_.clear();
    RaceServerLink::TearDown();
    proxy_.reset();
  }
  // The clients reach the server through the proxy only.
  void before_server_start() override {
    netem::NetemSettings settings;
    settings.target_port = udp_port_;
    settings.seed = 20261230;
    proxy_ = std::make_unique<netem::FernhopNetem>(loop_, settings);
    ASSERT_TRUE(proxy_->start()) << proxy_->error();
    server_env_["GAME_SERVER_PUBLIC_ENDPOINT"] =
        "enet://127.0.0.1:" + std::to_string(proxy_->port());
  }
  void shape_link(double loss_percent) {
    const netem::LinkShape shape{loss_percent, DELAY_MS, JITTER_MS, 0.0, 0.0};
    proxy_->set_shape(netem::Direction::up, shape);
    proxy_->set_shape(netem::Direction::down, shape);
  }

  // Frames at the wall clock's pace (the loop's clock follows it) until
  // `done`, for at most `max_real_ms`.
  bool paced_until(const std::function<bool()>& done, std::int64_t max_real_ms) {
    using steady = std::chrono::steady_clock;
    const auto start = steady::now();
    auto last = start;
    for (int frames = 0; frames < 10'000'000; ++frames) {
      if (done()) return true;
      const auto now = steady::now();
      if (now - start > std::chrono::milliseconds(max_real_ms)) return done();
      const auto elapsed_us =
          std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
      last = now;
      clock_.advance_us(std::min<std::int64_t>(elapsed_us, 100'000));
      loop_.run_frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  void pass_ms(std::int64_t ms) {
    const std::int64_t until = loop_.now_ms() + ms;
    paced_until([&] { return loop_.now_ms() >= until; }, ms * 3 + 5000);
  }

  // The host and one guest connect, ready up and start; from then on every
  // tick plays both.
  void start_race() {
    shape_link(0.0);
    for (const char* name : {"hazel", "fern"}) {
      auto runner = std::make_unique<NetemRunner>();
      runner->name = name;
      runner->account = runners_.empty() ? host_ : join_room(name);
      runner->client = make_client(runner->log, &runner->account);
      runner->pilot = std::make_unique<FernhopAutopilot>(runner->account.id);
      NetemRunner* r = runner.get();
      runner->client->connection_state_changed.connect([this, r](const std::string& state,
                                                                 const std::string& detail) {
        r->states.emplace_back(loop_.now_ms(), detail.empty() ? state : state + "(" + detail + ")");
      });
      ASSERT_EQ(runner->client->allocate_and_connect(lobby_id_), Error::ok);
      runners_.push_back(std::move(runner));
    }
    ASSERT_TRUE(paced_until(
        [&] {
          for (auto& r : runners_)
            if (!r->client->is_ready_for_gameplay()) return false;
          return true;
        },
        30000));
    for (auto& r : runners_)
      r->session = std::make_unique<FernhopOnlineSession>(*r->client, r->account.id);
    runners_[1]->client->send_reliable_event(wire::ClientEvent::set_ready(true).to_dict());
    pass_ms(500);
    runners_[0]->client->send_reliable_event(wire::ClientEvent::start().to_dict());
    ASSERT_TRUE(paced_until(
        [&] {
          for (auto& r : runners_)
            if (r->client->state_match_id() == "" || r->client->input_match_id() == "")
              return false;
          return true;
        },
        30000));
    ticker_ = loop_.add_tick_callback([&](double) {
      for (auto& r : runners_) r->tick(loop_);
    });
    // Both predictions take hold before any stretch is counted.
    ASSERT_TRUE(paced_until(
        [&] {
          for (auto& r : runners_)
            if (r->figures.inputs < 30) return false;
          return true;
        },
        30000));
  }
  // Races `seconds` at `loss_percent` and returns each runner's figures of
  // that stretch.
  std::vector<RunnerFigures> stretch(double loss_percent, double seconds) {
    shape_link(loss_percent);
    for (auto& r : runners_) r->figures = RunnerFigures{};
    pass_ms(static_cast<std::int64_t>(seconds * 1000));
    std::vector<RunnerFigures> out;
    for (auto& r : runners_) out.push_back(r->figures);
    return out;
  }
  void print_row(double loss, const std::vector<RunnerFigures>& figures) {
    for (std::size_t i = 0; i < figures.size(); ++i) {
      const FernhopRunner* server_side =
          server_lobby() && server_lobby()->world
              ? server_lobby()->world->find_player(runners_[i]->account.id)
              : nullptr;
      std::printf(
          "netem race | loss %4.1f%% | delay %.0f ms | jitter %.0f ms | %-5s | snapshots %4d | "
          "inputs %5lld | corrections over 2 px %3d (%3d at boost launches) | largest error "
          "%8.3f px | server's record %8.3f px\n",
          loss, DELAY_MS, JITTER_MS, runners_[i]->name.c_str(), figures[i].snapshots,
          static_cast<long long>(figures[i].inputs), figures[i].corrections,
          figures[i].at_boost_launches, figures[i].largest_error,
          server_side ? server_side->max_prediction_error : -1.0);
    }
    std::fflush(stdout);
  }
  const FernhopLobby* server_lobby() { return server_->lobbies().find_lobby(lobby_id_); }

  std::unique_ptr<netem::FernhopNetem> proxy_;
  std::vector<std::unique_ptr<NetemRunner>> runners_;
  LoopHandle ticker_ = 0;
};

TEST_F(NetemRace, DelayAndJitterAloneNeedNoCorrectionAtAllAndLossIsOnlyCounted) {
  start_race();
  const std::vector<double> losses =
      full_figures() ? std::vector<double>{0, 2, 5, 10} : std::vector<double>{0, 5};
  const double seconds = full_figures() ? 30.0 : 4.0;
  for (double loss : losses) {
    const std::vector<RunnerFigures> figures = stretch(loss, seconds);
    print_row(loss, figures);
    for (std::size_t i = 0; i < figures.size(); ++i) {
      const std::string who = runners_[i]->name + " at " + std::to_string(loss) + "% loss";
      // Both runners were played and followed the server all along.
      EXPECT_GT(figures[i].inputs, seconds * 50) << who;
      EXPECT_GT(figures[i].snapshots, seconds * 5) << who;
      EXPECT_GE(runners_[i]->last_ack_at_ms, loop_.now_ms() - 1000) << who;
      if (loss == 0) EXPECT_EQ(figures[i].corrections, 0) << who;
    }
  }
}

TEST_F(NetemRace, AfterAFiveSecondBlackoutBothRunnersRaceAgain) {
  start_race();
  shape_link(0.0);
  pass_ms(1000);
  const std::int64_t blackout_start = loop_.now_ms();
  proxy_->blackout(5000);
  // When the server's transport gave each runner up, if it did.
  std::vector<std::int64_t> server_dropped_at(runners_.size(), -1);
  const LoopHandle watch = loop_.add_frame_callback([&](double) {
    for (std::size_t i = 0; i < runners_.size(); ++i) {
      const FernhopLobby* lobby = server_lobby();
      const FernhopMember* member = lobby ? lobby->find_member(runners_[i]->account.id) : nullptr;
      if (server_dropped_at[i] < 0 && member && !member->connected)
        server_dropped_at[i] = loop_.now_ms() - blackout_start;
    }
  });
  std::vector<std::int64_t> ack_before;
  for (auto& r : runners_) ack_before.push_back(r->last_ack);
  pass_ms(5000);
  const std::int64_t blackout_end = loop_.now_ms();
  // Racing again: the server acknowledges inputs sent after the blackout.
  std::vector<std::int64_t> back_at(runners_.size(), -1);
  paced_until(
      [&] {
        bool all = true;
        for (std::size_t i = 0; i < runners_.size(); ++i) {
          NetemRunner& r = *runners_[i];
          if (back_at[i] < 0 && r.last_ack_at_ms > blackout_end &&
              r.client->is_ready_for_gameplay())
            back_at[i] = r.last_ack_at_ms;
          all = all && back_at[i] >= 0;
        }
        return all;
      },
      40000);
  loop_.cancel(watch);
  for (std::size_t i = 0; i < runners_.size(); ++i) {
    NetemRunner& r = *runners_[i];
    // Each state after the blackout began, at its time from the start.
    std::string states;
    for (const auto& [at, state] : r.states)
      if (at >= blackout_start)
        states += (states.empty() ? "" : ", ") + state + " " + std::to_string(at - blackout_start);
    std::printf(
        "netem blackout | 5000 ms | %-5s | racing again %lld ms after it ended | server dropped "
        "it at %lld ms | connection states since it began (ms) %s\n",
        r.name.c_str(), static_cast<long long>(back_at[i] - blackout_end),
        static_cast<long long>(server_dropped_at[i]), states.c_str());
    ASSERT_GE(back_at[i], 0) << r.name << " never raced again; connection states: " << states;
    EXPECT_GT(r.last_ack, ack_before[i]) << r.name;
  }
  std::fflush(stdout);
  EXPECT_GT(proxy_->counters(netem::Direction::up).blacked_out, 0u);
  EXPECT_GT(proxy_->counters(netem::Direction::down).blacked_out, 0u);
  EXPECT_GE(blackout_end - blackout_start, 5000);
}

}  // namespace
}  // namespace fernhop
