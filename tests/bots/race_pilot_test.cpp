// The bot's input rule on a real race world: state as the server sends it
// (every 3rd tick, full every 12th, with the last applied input
// acknowledged), frames reaching the world a few ticks late, as they do over
// a link.
#include <gtest/gtest.h>

#include <deque>

#include "bots/bot_race_pilot.h"
#include "sim/fernhop_world.h"

namespace fernhop {
namespace {

constexpr std::int64_t BOT = 7;

struct Played {
  int deaths = 0;
  bool completed = false;
  std::int64_t ticks = 0;
  std::int64_t presses = 0;
};

// `delay`: ticks between a frame's decision and the step it is applied in.
Played play(const std::string& course, std::int64_t seed, int delay, std::int64_t max_ticks) {
  FernhopWorld world;
  world.configure(seed, "classic_race",
                  Dict{{"course_mode", course},
                       {"map_id", "meadow"},
                       {"difficulty_id", "standard"},
                       {"race_seconds", 600}});
  world.add_player(BOT, "Bot", "host");
  BotRacePilot pilot(BOT);
  struct Sent {
    std::int64_t sequence;
    InputFrame input;
  };
  std::deque<Sent> in_flight;
  std::int64_t sequence = 0;
  Played played;
  for (std::int64_t t = 0; t < max_ticks && !world.state().race_finished; ++t) {
    if (t % 3 == 0) {
      Dict packet = world.snapshot_for(BOT, t % 12 == 0);
      packet.set("ack_input_sequence", world.find_player(BOT)->last_input_sequence);
      pilot.on_state(packet, t * 1000 / 60);
    }
    const InputFrame input = pilot.next_input();
    pilot.on_sent(++sequence, input);
    in_flight.push_back({sequence, input});
    played.presses += input.jump_pressed;
    if (static_cast<int>(in_flight.size()) > delay) {
      world.apply_input(BOT, in_flight.front().sequence, world.state().tick,
                        in_flight.front().input);
      in_flight.pop_front();
    }
    world.step();
  }
  const FernhopRunner* runner = world.find_player(BOT);
  played.deaths = runner->deaths;
  played.completed = runner->course_completed;
  played.ticks = world.state().tick;
  return played;
}

TEST(BotRacePilot, ClearsATrailFromServerStateOverALaggingLink) {
  for (int delay : {0, 1, 2}) {
    const Played p = play("trail", 4, delay, 60 * 120);
    EXPECT_EQ(p.deaths, 0) << "delay " << delay;
    EXPECT_TRUE(p.completed) << "delay " << delay;
    EXPECT_GT(p.presses, 10) << "delay " << delay;
  }
}

TEST(BotRacePilot, RunsHalfAnEndlessMinuteWithoutCrashing) {
  for (int delay : {0, 1}) {
    const Played p = play("endless", 3, delay, 30 * 60);
    EXPECT_EQ(p.deaths, 0) << "delay " << delay;
    EXPECT_EQ(p.ticks, 30 * 60) << "delay " << delay;
  }
}

TEST(BotRacePilot, PredictsItsRunnerAcrossAFewTicksOfLagOnEndlessCourses) {
  // Frames a few ticks in flight: the runner the autopilot sees is the
  // predicted one, so the lag costs no crash. The seeds are the kind a race
  // server picks (seconds since the epoch mixed with the host's account).
  const struct {
    std::int64_t seed;
    int delay;
  } cases[] = {{1798645309, 2}, {1798645377, 3}, {1798646001, 4}};
  for (const auto& c : cases) {
    const Played p = play("endless", c.seed, c.delay, 45 * 60);
    EXPECT_EQ(p.deaths, 0) << "seed " << c.seed << ", delay " << c.delay;
    EXPECT_EQ(p.ticks, 45 * 60) << "seed " << c.seed << ", delay " << c.delay;
  }
}

TEST(BotRacePilot, IdlesWithoutStateAndLetsGoWhenStateStops) {
  BotRacePilot pilot(BOT);
  const InputFrame none = pilot.next_input();
  EXPECT_FALSE(none.jump_pressed || none.jump_held || none.jump_released);

  FernhopWorld world;
  world.configure(4, "classic_race", Dict{{"course_mode", "trail"}, {"map_id", "meadow"}});
  world.add_player(BOT, "Bot", "host");
  Dict packet = world.snapshot_for(BOT, true);
  packet.set("ack_input_sequence", 0);
  pilot.on_state(packet, 0);
  // Without another packet the plan is played a while, then nothing is
  // pressed or held any more.
  for (int i = 0; i <= BotRacePilot::MAX_VIEW_AGE_TICKS; ++i) pilot.next_input();
  for (int i = 0; i < 30; ++i) {
    const InputFrame f = pilot.next_input();
    EXPECT_FALSE(f.jump_pressed || f.jump_held) << "tick " << i;
  }
}

}  // namespace
}  // namespace fernhop
