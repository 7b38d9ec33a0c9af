// The prediction against the real race world over whole races, with no
// network: each client's inputs reach the world a fixed number of ticks late
// and are applied one per tick, as the race server applies them, and the
// state packets (light every 3rd tick, full every 12th) reach the client a
// fixed number of ticks after that. On such a clean link the prediction must
// never need a correction, and at every tick the runner it predicted must be
// the world's own, bit for bit: through sky routes, boost launches (a pickup
// the world decides), platform edges and landings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "prediction/fernhop_prediction.h"
#include "sim/fernhop_autopilot.h"
#include "sim/fernhop_snapshot.h"
#include "sim/world_fixture.h"

namespace fernhop {
namespace {

constexpr std::int64_t FIRST_ACCOUNT = 7;

struct RaceLink {
  std::int64_t up_ticks = 4;    // client to world
  std::int64_t down_ticks = 4;  // world to client
};

struct Correction {
  std::int64_t at_tick = 0;  // the snapshot's
  double error = 0.0;
  bool at_boost_launch = false;
};

struct ReplayFigures {
  int compared_ticks = 0;
  int boosts = 0;        // launches the world made
  int sky_landings = 0;  // landings on a surface above the ground, in the world
  std::int64_t deaths = 0;
  std::vector<Correction> corrections;
  std::string first_difference;  // the first tick and field where the two parted
};

// What the prediction had for a tick.
struct PredictedTick {
  FernhopRunner runner;
  double world_distance = 0.0;
};

// The motion fields the prediction keeps, and the scroll, compared exactly.
std::string motion_difference(const PredictedTick& predicted, const FernhopRunner& world,
                              double world_distance) {
  std::ostringstream out;
  out.precision(17);
  const FernhopRunner& p = predicted.runner;
  auto field = [&](const char* name, auto a, auto b) {
    if (a != b) out << name << " " << a << " vs " << b << "; ";
  };
  field("world_distance", predicted.world_distance, world_distance);
  field("y", p.y, world.y);
  field("vy", p.vy, world.vy);
  field("grounded", p.grounded, world.grounded);
  field("jump_held", p.jump_held, world.jump_held);
  field("jump_hold_ticks", p.jump_hold_ticks, world.jump_hold_ticks);
  field("jump_buffer_ticks", p.jump_buffer_ticks, world.jump_buffer_ticks);
  field("coyote_ticks", p.coyote_ticks, world.coyote_ticks);
  field("jump_serial", p.jump_serial, world.jump_serial);
  field("boost_ticks", p.boost_ticks, world.boost_ticks);
  field("boost_serial", p.boost_serial, world.boost_serial);
  field("fall_gap_id", p.fall_gap_id, world.fall_gap_id);
  return out.str();
}

// One client of the race: its link, prediction and player, and the packets
// on their way.
struct ReplayClient {
  using Player = std::function<InputFrame(const Dict& view, std::int64_t now)>;

  std::int64_t account_id = 0;
  RaceLink link;
  Player player;
  bool dict_packets = false;  // read the packets as dictionaries (a headless client's way)
  FernhopPrediction prediction;
  std::deque<std::pair<std::int64_t, InputFrame>> to_world;  // (due tick, input)
  std::deque<std::pair<std::int64_t, FernhopSnapshot>> to_client;
  std::int64_t sent = 0;
  std::int64_t applied = 0;
  Dict course;  // the last full snapshot, for the player's view
  std::map<std::int64_t, PredictedTick> predicted_at;
  std::int64_t boost_serial = 0;
  bool acknowledged = false;
  ReplayFigures figures;

  void take_packets(std::int64_t now) {
    while (!to_client.empty() && to_client.front().first <= now) {
      const FernhopSnapshot& snapshot = to_client.front().second;
      if (snapshot.full_snapshot) course = snapshot_to_dict(snapshot);
      const bool launched = snapshot.authoritative_player.boost_serial > boost_serial;
      boost_serial = snapshot.authoritative_player.boost_serial;
      const std::int64_t now_ms = now * 1000 / 60;
      const ReconcileOutcome outcome =
          dict_packets ? prediction.apply_snapshot(snapshot_to_dict(snapshot), now_ms)
                       : prediction.apply_snapshot(snapshot, now_ms);
      acknowledged = acknowledged || snapshot.ack_input_sequence >= 0;
      if (outcome.corrected)
        figures.corrections.push_back({snapshot.tick, outcome.error, launched});
      to_client.pop_front();
    }
  }
  // The player looks at the predicted runner on the latest full course, as
  // a player sees it.
  void play(std::int64_t now) {
    if (course.empty() || !prediction.authoritative_initialized()) return;
    Dict view = course;
    Dict me = course.get_dict("authoritative_player");
    for (const auto& [key, value] : prediction.predicted_record()) me.set(key, value);
    view.set("authoritative_player", std::move(me));
    view.set("tick", static_cast<std::int64_t>(prediction.predicted_tick()));
    view.set("world_distance", prediction.predicted_world_distance());
    const InputFrame input = player(view, now);
    prediction.record_sent_input(++sent, input, now);
    prediction.predict_tick(input);
    predicted_at[static_cast<std::int64_t>(prediction.predicted_tick())] = {
        prediction.predicted(), prediction.predicted_world_distance()};
    to_world.emplace_back(now + link.up_ticks, input);
  }
  // One due input per tick, as the race server applies them.
  void deliver(FernhopWorld& world, std::int64_t now) {
    if (to_world.empty() || to_world.front().first > now) return;
    world.apply_input(account_id, ++applied, now, to_world.front().second);
    to_world.pop_front();
  }
  void compare(const FernhopRunner& before, const FernhopWorld& world) {
    const FernhopRunner& runner = *world.find_player(account_id);
    const std::int64_t tick = world.state().tick;
    if (runner.boost_serial > before.boost_serial) ++figures.boosts;
    if (runner.grounded && !before.grounded && runner.support_y < FernhopWorld::GROUND_Y - 1.0)
      ++figures.sky_landings;
    figures.deaths = runner.deaths;
    // Until the first acknowledgement the client cannot know when the world
    // began to hear it.
    if (acknowledged) {
      auto it = predicted_at.find(tick);
      if (it != predicted_at.end()) {
        ++figures.compared_ticks;
        const std::string difference =
            motion_difference(it->second, runner, world.state().world_distance);
        if (!difference.empty() && figures.first_difference.empty())
          figures.first_difference = "tick " + std::to_string(tick) + ": " + difference;
      }
    }
    predicted_at.erase(predicted_at.begin(), predicted_at.lower_bound(tick));
  }
};

struct ReplayRace {
  FernhopWorld world;
  std::vector<std::unique_ptr<ReplayClient>> clients;

  explicit ReplayRace(std::int64_t seed, const Dict& settings = Dict()) {
    world.configure(seed, "classic_race", settings);
  }
  ReplayClient& join(RaceLink link, ReplayClient::Player player = {}) {
    auto client = std::make_unique<ReplayClient>();
    client->account_id = FIRST_ACCOUNT + static_cast<std::int64_t>(clients.size());
    client->link = link;
    if (!player) {
      auto pilot = std::make_shared<FernhopAutopilot>(client->account_id);
      player = [pilot](const Dict& view, std::int64_t) { return pilot->decide(view); };
    }
    client->player = std::move(player);
    world.add_player(client->account_id, "Runner " + std::to_string(client->account_id),
                     clients.empty() ? "host" : "player");
    clients.push_back(std::move(client));
    return *clients.back();
  }
  void run(std::int64_t ticks) {
    for (std::int64_t now = 1; now <= ticks && !world.state().race_finished; ++now) {
      for (auto& c : clients) {
        c->take_packets(now);
        c->play(now);
        c->deliver(world, now);
      }
      std::vector<FernhopRunner> before;
      for (auto& c : clients) before.push_back(*world.find_player(c->account_id));
      world.step();
      const std::int64_t tick = world.state().tick;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        ReplayClient& c = *clients[i];
        c.compare(before[i], world);
        if (tick % 3 == 0)
          c.to_client.emplace_back(now + c.link.down_ticks,
                                   world.typed_snapshot_for(c.account_id, tick % 12 == 0));
      }
    }
  }
};

std::string describe(const ReplayFigures& f) {
  std::ostringstream out;
  out << f.compared_ticks << " ticks compared, " << f.boosts << " boosts, " << f.sky_landings
      << " sky landings, " << f.deaths << " deaths, " << f.corrections.size() << " corrections:";
  for (const Correction& c : f.corrections)
    out << " [tick " << c.at_tick << " " << c.error << " px" << (c.at_boost_launch ? " boost" : "")
        << "]";
  out << "; first difference: " << (f.first_difference.empty() ? "none" : f.first_difference);
  return out.str();
}

Dict endless() {
  Dict settings;
  settings.set("course_mode", "endless");
  return settings;
}

// Minute-long endless races of one to three autopilots on links of their own
// (one client reads its packets as dictionaries, the way a headless client
// does): between them they climb sky routes, take boosts and land on sky
// platforms, and no snapshot ever corrects a prediction.
TEST(PredictionReplay, CleanLinkRacesNeedNoCorrectionAcrossSkyRoutesAndBoosts) {
  struct Case {
    std::int64_t seed;
    std::vector<RaceLink> links;
    bool second_reads_dictionaries;
  };
  const Case cases[] = {
      {7, {{4, 4}}, false},
      {8, {{1, 1}, {7, 5}}, true},
      {2, {{3, 6}, {2, 2}, {9, 9}}, false},
  };
  int boosts = 0, sky_landings = 0;
  for (const Case& c : cases) {
    ReplayRace race(c.seed, endless());
    for (const RaceLink& link : c.links) race.join(link);
    if (c.second_reads_dictionaries) race.clients[1]->dict_packets = true;
    race.run(3600);
    for (const auto& client : race.clients) {
      const ReplayFigures& f = client->figures;
      const std::string who =
          "seed " + std::to_string(c.seed) + ", runner " + std::to_string(client->account_id);
      // The autopilot clears the course: a crash is the world's alone.
      ASSERT_EQ(f.deaths, 0) << who;
      EXPECT_GT(f.compared_ticks, 3500) << who;
      EXPECT_TRUE(f.corrections.empty()) << who << ": " << describe(f);
      EXPECT_TRUE(f.first_difference.empty()) << who << ": " << describe(f);
      boosts += f.boosts;
      sky_landings += f.sky_landings;
    }
  }
  EXPECT_GE(boosts, 20) << "the races should have launched from boost pickups";
  EXPECT_GE(sky_landings, 100) << "the races should have landed on sky platforms";
}

// A winged boost pickup on the ground path of an idle runner: on an endless
// course the world launches the runner the tick it touches the pickup, and
// the prediction launches it at that same tick; a trail course launches
// nobody, and neither does the prediction.
TEST(PredictionReplay, ABoostPickupLaunchesThePredictionAtTheWorldsTick) {
  for (const bool trail : {false, true}) {
    ReplayRace race(5, trail ? world_test::trail_settings() : endless());
    world_test::clear_course(race.world);
    WorldCarrot boost;
    boost.id = "sky_boost_test";
    boost.boost = true;
    boost.w = 30.0;
    boost.h = 38.0;
    boost.world_x = race.world.state().world_distance + 900.0;
    boost.y = FernhopWorld::GROUND_Y - 90.0;
    race.world.setup_state().carrots.push_back(boost);
    ReplayClient& client =
        race.join({4, 4}, [](const Dict&, std::int64_t) { return InputFrame{}; });
    race.run(360);
    const ReplayFigures& f = client.figures;
    const char* course = trail ? "trail" : "endless";
    EXPECT_EQ(f.boosts, trail ? 0 : 1) << course;
    EXPECT_GT(f.compared_ticks, 300) << course;
    EXPECT_TRUE(f.corrections.empty()) << course << ": " << describe(f);
    EXPECT_TRUE(f.first_difference.empty()) << course << ": " << describe(f);
  }
}

}  // namespace
}  // namespace fernhop
