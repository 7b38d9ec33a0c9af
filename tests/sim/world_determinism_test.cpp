// The same seed, mode, settings and input stream give byte-identical
// snapshots: two worlds stepped in lockstep are compared on the JSON text (and
// for full snapshots the MessagePack bytes) of every snapshot, one through the
// dictionary form and one written straight from the typed state; a third run
// later in the process is compared on a digest of all of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"
#include "world_fixture.h"

namespace fernhop {
namespace {

struct RaceScript {
  const char* name;
  std::int64_t seed;
  const char* mode;
  Dict settings;
  int ticks;
  // The world's state hash after the last tick: recorded once, so any change
  // to the race rules shows here. A deliberate change records the new value.
  const char* final_state_hash;
};

// A scripted player: presses on its own rhythm and holds for a while, sends one
// input frame per tick with a rising sequence, and now and then resends a stale
// one (which the world must refuse).
struct ScriptedRunner {
  std::int64_t id;
  int period;
  int hold_ticks;
  std::int64_t sequence = 0;
  int held_for = -1;

  // Rhythm players press on their own beat; the others press when a hazard or
  // gap comes near, so some runners live long and some crash often.
  InputFrame frame_for(const FernhopWorld& world, std::int64_t tick) {
    InputFrame f;
    bool wants_jump = period > 0 && (tick + id * 7) % period == 0;
    if (period == 0) {
      const FernhopRunner* self = world.find_player(id);
      if (self != nullptr && self->grounded) {
        for (const WorldObstacle& o : world.state().obstacles) {
          if (o.kind != ItemKind::hazard && o.kind != ItemKind::gap) continue;
          double x = FernhopWorld::terrain_screen_x(o, world.state().world_distance);
          if (x > 250.0 && x < 238.0 + 0.3 * world.state().speed && o.y > 430.0) wants_jump = true;
        }
      }
    }
    if (held_for >= 0) {
      held_for += 1;
      if (held_for >= hold_ticks) {
        f.jump_released = true;
        held_for = -1;
      } else {
        f.jump_held = true;
      }
    } else if (wants_jump) {
      f.jump_pressed = true;
      f.jump_held = true;
      held_for = 0;
    }
    if (tick % 60 == 0) {
      f.has_metrics = true;
      f.metrics.has_ping_ms = true;
      f.metrics.ping_ms = 40 + id;
    }
    return f;
  }
};

std::uint64_t fnv1a(std::uint64_t h, const std::string& text) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

struct RaceRun {
  FernhopWorld world;
  std::vector<ScriptedRunner> runners;

  void start(const RaceScript& script) {
    world.configure(script.seed, script.mode, script.settings);
    runners = {{11, 0, 12}, {12, 53, 3}, {13, 0, 10}, {14, 29, 1}, {15, 0, 13}};
    for (const ScriptedRunner& r : runners)
      world.add_player(r.id, "Runner " + std::to_string(r.id), r.id == 11 ? "host" : "player");
  }

  // Inputs and connection changes of the tick about to be stepped.
  void feed(std::int64_t next_tick) {
    if (next_tick == 900) world.set_connected(13, false);
    if (next_tick == 1500) world.add_player(13, "Runner 13 again", "player");
    if (next_tick == 1800) world.set_connected(15, false);
    if (next_tick == 2300) world.add_player(15, "Runner 15", "player");
    if (next_tick == 2100) world.set_connected(12, false);
    for (ScriptedRunner& r : runners) {
      InputFrame f = r.frame_for(world, next_tick);
      r.sequence += 1;
      world.apply_input(r.id, r.sequence, next_tick, f);
      if (next_tick % 97 == 0) world.apply_input(r.id, r.sequence - 3, next_tick, f);
    }
  }

  // Snapshots the race server would send after this tick, as text: through
  // the dictionary form, or written straight from the typed state.
  std::string snapshots_after_step(bool direct) {
    std::string all;
    const std::int64_t t = world.state().tick;
    auto add = [&](std::int64_t id, bool full) {
      if (direct) {
        world.append_snapshot_json(all, id, full);
        if (full) all += world.snapshot_msgpack_for(id, full);
      } else {
        Value snap(world.snapshot_for(id, full));
        all += to_json(snap);
        if (full) all += to_msgpack(snap);
      }
    };
    if (t % 3 == 0) {
      // Light snapshots for a different runner each time, and a spectator.
      add(runners[static_cast<std::size_t>(t / 3) % runners.size()].id, false);
      add(999, false);
    }
    if (t % 12 == 0) {
      for (const ScriptedRunner& r : runners) add(r.id, true);
    }
    return all;
  }
};

Dict trail_with_lives(const char* map, const char* difficulty, int lives) {
  Dict s = world_test::trail_settings(map, difficulty);
  s.set("shared_lives", lives);
  return s;
}

class WorldDeterminism : public ::testing::TestWithParam<RaceScript> {};

TEST_P(WorldDeterminism, SameInputsGiveByteIdenticalSnapshots) {
  const RaceScript& script = GetParam();
  RaceRun a;
  RaceRun b;
  a.start(script);
  b.start(script);
  ASSERT_EQ(to_json(Value(a.world.snapshot_for(11, true))),
            to_json(Value(b.world.snapshot_for(11, true))));

  std::uint64_t digest = 1469598103934665603ull;
  int compared = 0;
  for (int i = 0; i < script.ticks && !a.world.state().race_finished; ++i) {
    a.feed(a.world.state().tick + 1);
    b.feed(b.world.state().tick + 1);
    a.world.step();
    b.world.step();
    std::string ta = a.snapshots_after_step(false);
    std::string tb = b.snapshots_after_step(true);
    if (ta != tb) {
      FAIL() << script.name << ": snapshots differ at tick " << a.world.state().tick;
    }
    // What a client reads back from a snapshot writes the same snapshot again:
    // the typed reader misses no field and changes no value.
    if (a.world.state().tick % 60 == 0) {
      for (std::int64_t id :
           {a.runners[static_cast<std::size_t>(a.world.state().tick / 60) % a.runners.size()].id,
            std::int64_t{999}}) {
        const std::string sent = to_json(Value(a.world.snapshot_for(id, true)));
        const Dict received = parse_json(sent).value.as_dict();
        ASSERT_EQ(to_json(Value(snapshot_to_dict(snapshot_from_dict(received)))), sent)
            << script.name << " tick " << a.world.state().tick << " for " << id;
      }
    }
    digest = fnv1a(digest, ta);
    ++compared;
    ASSERT_EQ(a.world.state_hash(), b.world.state_hash())
        << script.name << " tick " << a.world.state().tick;
  }
  EXPECT_EQ(state_hash_text(a.world.state_hash()), script.final_state_hash) << script.name;
  const std::string standings_a = to_json(Value(a.world.standings()));
  EXPECT_EQ(standings_a, to_json(Value(b.world.standings())));
  EXPECT_EQ(to_json(Value(a.world.result_players())), to_json(Value(b.world.result_players())));

  // The race did things worth comparing: runners jumped, gathered carrots,
  // crashed, and came back after dropping out.
  std::int64_t jumps = 0, carrots = 0, crashes = 0, reconnects = 0;
  for (const FernhopRunner& r : a.world.state().players) {
    jumps += r.jump_serial;
    carrots += r.carrots;
    crashes += r.hits;
    reconnects += r.reconnects;
  }
  std::ostringstream summary;
  summary << script.name << " lives " << a.world.state().shared_lives << ":";
  for (const FernhopRunner& r : a.world.state().players)
    summary << " " << r.account_id << " hits " << r.hits << " alive " << r.alive << " last "
            << r.last_crash_reason << "@" << r.last_crash_tick << ";";
  EXPECT_GT(compared, 600) << summary.str();
  EXPECT_GT(jumps, 25) << script.name;
  EXPECT_GT(carrots, 10) << script.name;
  EXPECT_GT(crashes, 0) << script.name;
  EXPECT_GE(reconnects, 1) << script.name;
  EXPECT_GT(a.world.state().world_distance, 3000.0) << script.name;

  // A fresh run later in the process gives the same digest.
  RaceRun c;
  c.start(script);
  std::uint64_t again = 1469598103934665603ull;
  for (int i = 0; i < compared; ++i) {
    c.feed(c.world.state().tick + 1);
    c.world.step();
    again = fnv1a(again, c.snapshots_after_step(false));
  }
  EXPECT_EQ(digest, again) << script.name;
  EXPECT_EQ(c.world.state_hash(), a.world.state_hash()) << script.name;
  EXPECT_EQ(standings_a, to_json(Value(c.world.standings())));
}

TEST(WorldDeterminismSeeds, DifferentSeedsBuildDifferentCourses) {
  FernhopWorld a;
  FernhopWorld b;
  a.configure(5, "classic_race", Dict());
  b.configure(6, "classic_race", Dict());
  for (int i = 0; i < 600; ++i) {
    a.step();
    b.step();
  }
  EXPECT_NE(to_json(Value(a.snapshot_for(0, true))), to_json(Value(b.snapshot_for(0, true))));
}

INSTANTIATE_TEST_SUITE_P(
    Races, WorldDeterminism,
    ::testing::Values(
        RaceScript{"endless_classic", 4242, "classic_race", Dict(), 2400, "a739ed9d3767cf0c"},
        RaceScript{"endless_coop", 77, "friend_zone", Dict({{"shared_lives", 40}}), 2400,
                   "83aaa34f013e02ca"},
        RaceScript{"trail_desert_expert_coop", 9001, "friend_zone",
                   trail_with_lives("desert", "expert", 40), 2400, "d60f12a40b654928"},
        RaceScript{"trail_mountains_relaxed", 31337, "classic_race",
                   world_test::trail_settings("mountains", "relaxed"), 2400, "9ffc087ff2dfb650"}),
    [](const ::testing::TestParamInfo<RaceScript>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fernhop
