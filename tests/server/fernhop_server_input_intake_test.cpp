// The race server's input intake: inputs that arrive together are applied one
// per tick, in order, exactly as the client predicted them; duplicates, old
// and far-ahead sequences change nothing; lost inputs keep the others on
// their ticks; the queue stays bounded under a flood and drains the slack a
// stall left behind without moving a jump.
#include <gtest/gtest.h>

#include <vector>

#include "server/fernhop_server_table_fixture.h"

namespace fernhop {
namespace {

using namespace fernhop_server_limits;

Dict input_packet(std::int64_t sequence, bool pressed, bool held, bool released = false) {
  return Dict{
      {"sequence", sequence},
      {"tick", sequence},
      {"input", Dict{{"jump_pressed", pressed}, {"jump_held", held}, {"jump_released", released}}}};
}
Dict idle(std::int64_t sequence) { return input_packet(sequence, false, false); }

class InputIntakeTest : public LobbyTableTest {
 protected:
  // Host 1 and runner 2 racing an endless course (the world has stepped
  // nothing yet).
  void SetUp() override {
    seat_and_start(2, Dict{{"countdown_seconds", 3}, {"race_seconds", 120}});
    ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::racing));
    sent();
  }
  FernhopLobby& racing_lobby() { return *table.find_lobby("lobby-1"); }
  const FernhopRunner& runner(std::int64_t account = 2) {
    return *racing_lobby().world->find_player(account);
  }
  const RunnerInputQueue& queue(std::int64_t account = 2) {
    return racing_lobby().find_member(account)->inputs;
  }
  void send(std::int64_t peer, const Dict& packet) { table.on_input(enet(peer), packet); }
  // The same race built the way the server builds it, stepped by the test.
  std::unique_ptr<FernhopWorld> reference_world() {
    const FernhopLobby& l = racing_lobby();
    auto world = std::make_unique<FernhopWorld>();
    ManualClock* c = &clock;
    world->set_clock([c] { return c->monotonic_ms(); });
    world->configure(l.race_seed, l.mode, l.settings);
    for (const auto& m : l.members) {
      world->add_player(m.account_id, m.display_name, m.role, m.skin);
      world->set_connected(m.account_id, true);
    }
    return world;
  }
};

TEST_F(InputIntakeTest, BunchedInputsAreAppliedOnePerTickAsTheClientPredicted) {
  // A held jump, let go three ticks later, then idle: all of it arrives in
  // one burst. Applied together, the press and release would make a tap.
  std::vector<Dict> burst;
  for (std::int64_t s = 1; s <= 12; ++s) burst.push_back(input_packet(s, s == 1, s <= 3, s == 4));
  for (const Dict& p : burst) send(2, p);
  auto reference = reference_world();
  std::int64_t applied = 0;
  for (int t = 0; t < 20; ++t) {
    // The burst is deeper than the start slack: the next input in order goes
    // in before each step.
    tick();
    if (applied < 12) {
      ++applied;
      const Dict& p = burst[applied - 1];
      reference->apply_input(2, p.get_int("sequence"), p.get_int("tick"), p.get_dict("input"));
    }
    reference->step();
    EXPECT_EQ(runner().last_input_sequence, applied) << "tick " << t;
    EXPECT_DOUBLE_EQ(runner().y, reference->find_player(2)->y) << "tick " << t;
    EXPECT_DOUBLE_EQ(runner().vy, reference->find_player(2)->vy) << "tick " << t;
  }
  EXPECT_EQ(runner().jump_serial, 1);
}

TEST_F(InputIntakeTest, TheFirstInputWaitsForSlackThenTheQueueKeepsTheClientsRhythm) {
  // One input per tick, as a client sends them: nothing is applied until
  // INPUT_START_DEPTH have arrived, then one per tick with that slack kept.
  std::int64_t sequence = 0;
  for (int t = 0; t < 30; ++t) {
    send(2, idle(++sequence));
    tick();
    const std::int64_t expected = sequence < static_cast<std::int64_t>(INPUT_START_DEPTH)
                                      ? -1
                                      : sequence - static_cast<std::int64_t>(INPUT_START_DEPTH) + 1;
    EXPECT_EQ(runner().last_input_sequence, expected) << "tick " << t;
  }
  // One input comes a tick late: the tick it missed passes without an input
  // and the next one is still in order, a tick later.
  const std::int64_t before = runner().last_input_sequence;
  tick();
  EXPECT_EQ(runner().last_input_sequence, before + 1);  // slack used
  send(2, idle(++sequence));
  send(2, idle(++sequence));
  tick();
  tick();
  EXPECT_EQ(runner().last_input_sequence, before + 3);
  EXPECT_EQ(queue().waiting.size(), INPUT_START_DEPTH - 2);
}

TEST_F(InputIntakeTest, DuplicatesOldAndFarAheadInputsChangeNothing) {
  for (std::int64_t s = 1; s <= 4; ++s) send(2, idle(s));
  struct Case {
    const char* what;
    Dict packet;
  };
  const Case refused[] = {
      {"a duplicate of a queued input", input_packet(3, true, true)},
      {"an older one", input_packet(2, true, true)},
      {"no sequence at all", Dict{{"input", Dict{{"jump_pressed", true}}}}},
      {"more than the window ahead",
       input_packet(4 + FernhopWorld::INPUT_SEQUENCE_WINDOW + 1, true, true)},
  };
  for (const Case& c : refused) {
    send(2, c.packet);
    EXPECT_EQ(queue().waiting.size(), 4u) << c.what;
    EXPECT_EQ(queue().waiting.back().sequence, 4) << c.what;
  }
  ticks(4);
  EXPECT_EQ(runner().last_input_sequence, 4);
  EXPECT_EQ(runner().jump_serial, 0);  // none of the refused presses jumped
  // Once applied, a replay of an applied input is refused as well.
  send(2, input_packet(2, true, true));
  send(2, input_packet(4, true, true));
  EXPECT_TRUE(queue().waiting.empty());
  // The window is measured from the newest input, queued or applied.
  send(2, idle(4 + FernhopWorld::INPUT_SEQUENCE_WINDOW));
  EXPECT_EQ(queue().waiting.size(), 1u);
  // Inputs of a spectator or of a peer in no lobby go nowhere.
  join(9, 9, "spectator");
  send(9, idle(1));
  send(77, idle(1));
  EXPECT_TRUE(racing_lobby().find_member(9)->inputs.waiting.empty());
}

TEST_F(InputIntakeTest, LostInputsKeepTheInputsAfterThemOnTheirTicks) {
  // 4 and 5 are lost on the way; 6 still goes in at the tick it was sent
  // for, two ticks after 3. The button held since 3 stays held through the
  // lost ticks, and each of them acknowledges its lost input, so the client
  // replays nothing at a tick the server has given away. A long gap (a
  // blackout) starts the count again.
  send(2, idle(1));
  send(2, idle(2));
  send(2, input_packet(3, false, true));
  for (std::int64_t s : {6, 7, 8}) send(2, input_packet(s, false, true));
  std::vector<std::int64_t> applied;
  for (int t = 0; t < 8; ++t) {
    tick();
    applied.push_back(runner().last_input_sequence);
    if (t >= 2) EXPECT_TRUE(runner().jump_held) << "tick " << t;
  }
  EXPECT_EQ(applied, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(racing_lobby().world->snapshot_for(2).get_int("ack_input_sequence", -1), 8);
  const std::int64_t after_blackout = 8 + INPUT_LOSS_SKIP_LIMIT + 300;
  send(2, idle(after_blackout));
  tick();
  EXPECT_EQ(runner().last_input_sequence, after_blackout);
}

TEST_F(InputIntakeTest, AFloodStaysBoundedAndLosesNoInput) {
  // Twice the bound between two ticks, a press in the middle of it.
  const std::int64_t total = 2 * static_cast<std::int64_t>(INPUT_QUEUE_LIMIT);
  for (std::int64_t s = 1; s <= total; ++s) {
    send(2, input_packet(s, s == 5, s == 5, s == 6));
    ASSERT_LE(queue().waiting.size(), INPUT_QUEUE_LIMIT);
  }
  // What did not fit was applied at once, oldest first, the press included.
  EXPECT_EQ(runner().last_input_sequence, total - static_cast<std::int64_t>(INPUT_QUEUE_LIMIT));
  EXPECT_EQ(runner().jump_buffer_ticks, FernhopWorld::JUMP_BUFFER_TICKS);
  // Every input is applied in the end, and the queue catches up on the way.
  int ticks_taken = 0;
  while (runner().last_input_sequence < total && ticks_taken < 400) {
    tick();
    ++ticks_taken;
  }
  EXPECT_EQ(runner().last_input_sequence, total);
  EXPECT_LT(ticks_taken, static_cast<int>(INPUT_QUEUE_LIMIT));
}

TEST_F(InputIntakeTest, SlackLeftByAStallDrainsOnlyWhereNoJumpMoves) {
  // The client stalled, sent 40 ticks at once (a held jump in the middle)
  // and then one per tick again.
  std::int64_t sequence = 0;
  std::int64_t previous = 0;
  bool merged_while_airborne = false;
  bool merged_a_press = false;
  for (int t = 0; t < 100; ++t) {
    const int arriving = t == 0 ? 40 : 1;
    for (int i = 0; i < arriving; ++i) {
      ++sequence;
      send(2, input_packet(sequence, sequence == 20, sequence >= 20 && sequence < 26));
    }
    const bool was_grounded = runner().grounded;
    tick();
    const std::int64_t now = runner().last_input_sequence;
    if (now - previous > 1 && !was_grounded) merged_while_airborne = true;
    if (now - previous > 1 && previous < 20 && now >= 20) merged_a_press = true;
    previous = now;
  }
  EXPECT_FALSE(merged_while_airborne);
  EXPECT_FALSE(merged_a_press);
  EXPECT_EQ(runner().jump_serial, 1);
  // Drained down to the catch-up mark, and not further.
  EXPECT_EQ(queue().waiting.size(), INPUT_CATCH_UP_ABOVE);
  EXPECT_EQ(runner().last_input_sequence,
            sequence - static_cast<std::int64_t>(INPUT_CATCH_UP_ABOVE));
}

TEST_F(InputIntakeTest, AReconnectingRunnerStartsAFreshQueue) {
  for (std::int64_t s = 1; s <= 5; ++s) send(2, idle(s));
  ticks(1);
  ASSERT_EQ(runner().last_input_sequence, 1);
  table.on_peer_disconnected(enet(2));
  EXPECT_TRUE(queue().waiting.empty());
  join(12, 2, "player");
  // The client numbers on from the acknowledged 1; 2 is not a duplicate of
  // the input that waited before the drop.
  for (std::int64_t s = 2; s <= 4; ++s) table.on_input(enet(12), idle(s));
  EXPECT_EQ(queue().waiting.size(), 3u);
  ticks(3);
  EXPECT_EQ(runner().last_input_sequence, 4);
}

}  // namespace
}  // namespace fernhop
