// The race server as clients meet it: real ENet and WebSocket connections on
// loopback, admissions verified by a real HTTP web service, races on the
// server's own main loop.
#include <algorithm>

#include "server/fernhop_server_live_fixture.h"
#include "server/velto_dedicated_server.h"

namespace fernhop {
namespace {

using wire::RemoteCall;

// Runs one admission per case against a lobby that already exists. Each case differs from
// acceptable claims in one respect, so the reason string shows which check answered, and the
// server clock then shows when the connection is dropped.
TEST_F(LiveServerTest, RefusesClaimsWithTheirReasonAndClosesTheConnection) {
  start_server();
  struct Case {
    const char* name;
    // Gets both the recipe, read by make_claims, and a dictionary of raw claims laid over its
    // output. The second route sets claims directly, such as an empty permission list or another
    // game key.
    std::function<void(ClaimsRecipe&, Dict&)> edit;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"other game", [](ClaimsRecipe&, Dict& c) { c.set("game_key", "mossrun"); },
       "game_or_protocol_mismatch"},
      {"no room code", [](ClaimsRecipe& s, Dict&) { s.room_code = ""; }, "invalid_fernhop_claims"},
      {"unknown role", [](ClaimsRecipe& s, Dict&) { s.role = "coach"; },
       "invalid_fernhop_role_or_mode"},
      {"host of another", [](ClaimsRecipe& s, Dict&) { s.role = "host"; },
       "host_identity_mismatch"},
      {"cannot spectate",
       [](ClaimsRecipe& s, Dict& c) {
         s.role = "spectator";
         c.set("permissions", Array{});
       },
       "spectator_permission_missing"},
      {"cannot play", [](ClaimsRecipe&, Dict& c) { c.set("permissions", Array{}); },
       "player_permission_missing"},
      {"cannot host",
       [](ClaimsRecipe& s, Dict& c) {
         s.role = "host";
         // Account 1 is the lobby's host, so the identity check passes and the permission check is
         // the one that refuses. With account 50 this case would end in host_identity_mismatch,
         // like the one above it.
         s.account_id = 1;
         c.set("permissions", Array{"rabbit:play"});
       },
       "host_permission_missing"},
      {"room code changed", [](ClaimsRecipe& s, Dict&) { s.room_code = "QQQQ"; },
       "lobby_claims_changed"},
  };
  // The lobby exists, so a changed room code is noticed.
  ASSERT_TRUE(admit(new_client(), 1, "host").get_bool("ok"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClaimsRecipe recipe;
    recipe.account_id = 50;
    Dict probe;
    // The edit has to run before make_claims, since recipe changes count only there; the raw
    // overrides collected in probe are applied afterwards so that they replace what make_claims
    // wrote.
    c.edit(recipe, probe);
    Dict claims = make_claims(recipe);
    for (const auto& [key, value] : probe) claims.set(key, value);
    NativeRaceClient& client = new_client();
    const Dict result = admit(client, claims);
    // The fallback of true makes a missing answer fail: admit returns an empty dictionary when no
    // result came, and that must not pass for a refusal.
    EXPECT_FALSE(result.get_bool("ok", true));
    EXPECT_EQ(result.get_string("reason"), c.reason);
    // 0.15 s later the connection goes.
    tick(6);
    // Waiting for the answer did not move the server clock, so six ticks put it 100,002 us after
    // the refusal, short of 0.15 s. The 100 ms that follow add six more ticks and reach about 0.2
    // s.
    EXPECT_FALSE(client.closed());
    advance_ms(100);
    EXPECT_TRUE(pump_until([&] { return client.closed(); }));
  }
  // A ticket the web service does not know is its own refusal.
  NativeRaceClient& stranger = new_client();
  // Connects by hand instead of through admit, because admit would register the ticket with the
  // web service first.
  stranger.connect(udp_port);
  ASSERT_TRUE(pump_until([&] { return stranger.connected(); }));
  stranger.send(RemoteCall::server_admission,
                Dict{{"ticket", "nope"}, {"allocation_id", "a"}, {"allocation_token", "t"}});
  ASSERT_TRUE(pump_until([&] { return stranger.admission_result() != nullptr; }));
  EXPECT_EQ(stranger.admission_result()->get_string("reason"), "ticket_not_found");
  EXPECT_EQ(web->unsigned_requests(), 0);
}

// Covers both sides of joining a running race: an account without a seat is turned away, while a
// member who lost the connection gets the old seat back and is told so in the joined event.
TEST_F(LiveServerTest, ReturningRunnerIsSeatedDuringTheRaceWhileNewOnesAreRefused) {
  start_server();
  NativeRaceClient& host = new_client();
  NativeRaceClient& runner = new_client();
  ASSERT_TRUE(admit(host, 1, "host", Dict{{"countdown_seconds", 3}}).get_bool("ok"));
  ASSERT_TRUE(admit(runner, 2, "player").get_bool("ok"));
  send_event(runner, Dict{{"type", "rabbit_ready"}});
  send_event(host, Dict{{"type", "rabbit_start"}});
  ASSERT_TRUE(wait_event(host, "rabbit_countdown"));
  // 3100 ms becomes 186 ticks, just past the three-second countdown the host's settings asked for.
  advance_ms(3100);
  ASSERT_TRUE(wait_event(host, "rabbit_race_started"));

  runner.disconnect();
  // Waits for the server's own view of the loss. The member stays in the lobby with connected
  // turned off; if the account came back before that, the server would see a second connection
  // replacing a live one, which is a different path.
  ASSERT_TRUE(pump_until([&] {
    const FernhopLobby* l = server->lobbies().find_lobby("lobby-1");
    return l && !l->find_member(2)->connected;
  }));
  tick(30);
  NativeRaceClient& newcomer = new_client();
  EXPECT_EQ(admit(newcomer, 3, "player").get_string("reason"), "mid_game_join_disabled");
  NativeRaceClient& back = new_client();
  const Dict result = admit(back, 2, "player");
  ASSERT_TRUE(result.get_bool("ok")) << result.get_string("reason");
  ASSERT_TRUE(wait_event(back, "rabbit_lobby_joined"));
  const auto joined = back.bodies(RemoteCall::client_reliable_event);
  // This client object is new, so its first reliable event belongs to this admission and cannot be
  // left over from the earlier connection.
  EXPECT_TRUE(joined.front().get_bool("reconnected"));
  // The returning runner's packets follow the race.
  tick(12);
  // Light packets go out every third tick, so the twelve ticks just run cover four of them; the
  // wait only lets them cross the network.
  ASSERT_TRUE(pump_until([&] { return !back.bodies(RemoteCall::client_delta).empty(); }));
  EXPECT_EQ(back.bodies(RemoteCall::client_delta).back().get_string("phase"), "racing");
}

// Both connections are open at once here, unlike a return after a drop. The old one must be told
// why and then closed, without the account counting as having left.
TEST_F(LiveServerTest, NewConnectionOfTheSameAccountReplacesTheOldOne) {
  start_server();
  NativeRaceClient& first = new_client();
  ASSERT_TRUE(admit(first, 1, "host").get_bool("ok"));
  NativeRaceClient& second = new_client();
  ASSERT_TRUE(admit(second, 1, "host").get_bool("ok"));
  // 150 ms is nine ticks, or 150,003 us, which is past the 0.1 s delay of the drop.
  advance_ms(150);  // the notice goes first, the drop 0.1 s later
  ASSERT_TRUE(pump_until([&] { return first.closed(); }));
  const auto notices = first.bodies(RemoteCall::client_reliable_event);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().get_string("type"), "disconnect_notice");
  EXPECT_EQ(notices.back().get_string("reason"), "session_replaced_by_reconnect");
  // A condition that never holds turns the wait into 100 ms of real traffic with the server clock
  // standing still. A wrongly sent report would have that time to reach the web service before the
  // list is checked for being empty.
  pump_until([] { return false; }, 100);
  // The replaced session is not reported as ended.
  EXPECT_TRUE(web->disconnects().empty());
  // Closing the old connection must not mark the member as gone, since the seat now belongs to the
  // second one.
  EXPECT_TRUE(server->lobbies().find_lobby("lobby-1")->find_member(1)->connected);
}

// Fills the spectator seats exactly and then asks for one more. The host is admitted first and
// takes none of them.
TEST_F(LiveServerTest, SixtyFifthSpectatorIsRefused) {
  start_server();
  ASSERT_TRUE(admit(new_client(), 1, "host").get_bool("ok"));
  // Accounts 100 to 163 are 64 spectators, all still connected when account 200 tries. References
  // from new_client stay valid while the list grows, because the list holds pointers to the
  // clients.
  for (int a = 100; a < 164; ++a)
    ASSERT_TRUE(admit(new_client(), a, "spectator").get_bool("ok")) << a;
  EXPECT_EQ(admit(new_client(), 200, "spectator").get_string("reason"),
            "spectator_capacity_reached");
}

// The clock is never advanced in this test, so the countdown cannot run out by itself and the
// return to the lobby can only come from the host's drop.
TEST_F(LiveServerTest, HostDroppingInCountdownPausesIt) {
  start_server();
  NativeRaceClient& host = new_client();
  NativeRaceClient& runner = new_client();
  ASSERT_TRUE(admit(host, 1, "host").get_bool("ok"));
  ASSERT_TRUE(admit(runner, 2, "player").get_bool("ok"));
  send_event(runner, Dict{{"type", "rabbit_ready"}});
  send_event(host, Dict{{"type", "rabbit_start"}});
  ASSERT_TRUE(wait_event(runner, "rabbit_countdown"));
  // Clearing here makes the positions checked below count from the drop: 0 is the reconnecting
  // notice, 1 the error, 2 the new lobby state. The exact comparison also fixes their order.
  runner.received.clear();
  host.disconnect();
  ASSERT_TRUE(pump_until([&] { return runner.event_types().size() >= 3; }));
  EXPECT_EQ(runner.event_types(), (std::vector<std::string>{"rabbit_host_reconnecting",
                                                            "rabbit_error", "rabbit_lobby_state"}));
  const auto events = runner.bodies(RemoteCall::client_reliable_event);
  EXPECT_EQ(events[1].get_string("message"),
            "Countdown paused because a runner disconnected. Start again when everyone is ready.");
  EXPECT_EQ(events[2].get_dict("lobby").get_string("phase"), "lobby");
  // The fallback of true lets a lobby state without this field fail the check.
  EXPECT_FALSE(events[2].get_dict("lobby").get_bool("host_connected", true));
}

// Follows a room from the loss of its host to its end: the race goes on for five minutes, then the
// results, the closing event, the drop of the remaining runners and a single result delivery come
// in that order.
TEST_F(LiveServerTest, HostGoneForFiveMinutesDuringARaceClosesTheRoom) {
  start_server();
  NativeRaceClient& host = new_client();
  NativeRaceClient& a = new_client();
  NativeRaceClient& b = new_client();
  // The race is set to 600 s so that it cannot reach its own time limit within the 300 s of the
  // host's absence.
  ASSERT_TRUE(
      admit(host, 1, "host", Dict{{"countdown_seconds", 3}, {"race_seconds", 600}}).get_bool("ok"));
  ASSERT_TRUE(admit(a, 2, "player").get_bool("ok"));
  ASSERT_TRUE(admit(b, 3, "player").get_bool("ok"));
  send_event(a, Dict{{"type", "rabbit_ready"}});
  send_event(b, Dict{{"type", "rabbit_ready"}});
  send_event(host, Dict{{"type", "rabbit_start"}});
  ASSERT_TRUE(wait_event(a, "rabbit_countdown"));
  advance_ms(3100);
  ASSERT_TRUE(wait_event(a, "rabbit_race_started"));
  host.disconnect();
  ASSERT_TRUE(wait_event(a, "rabbit_host_reconnecting"));
  // Forgets the events so far, so the searches below find only what follows the host's loss.
  a.received.clear();
  // Stops at 299.9 s, in 149 steps of 2 s and one of 1.9 s. Each frame runs only a short burst of
  // ticks, so the race moves much less than the clock, while the host's absence is measured by the
  // clock.
  jump_ms(300000 - 100);
  EXPECT_EQ(server->lobbies().find_lobby("lobby-1")->phase, LobbyPhase::racing);
  // Twelve ticks take the absence from 299.9 s to about 300.1 s, across the limit. The check
  // before and the wait after thus pin the closing to within 0.2 s.
  advance_ms(200);
  ASSERT_TRUE(wait_event(a, "rabbit_room_closed"));
  const auto types = a.event_types();
  const auto results = std::find(types.begin(), types.end(), "rabbit_results");
  const auto closed = std::find(types.begin(), types.end(), "rabbit_room_closed");
  ASSERT_NE(results, types.end());
  // Both iterators point into the same list, so the comparison says that runners get the results
  // before they hear that the room is closed.
  EXPECT_LT(results, closed);
  EXPECT_EQ(
      a.bodies(RemoteCall::client_reliable_event)[results - types.begin()].get_string("reason"),
      "host_disconnected");
  // Dropped 0.2 s later, with a notice first.
  EXPECT_FALSE(a.closed());
  // The closing was at most 0.1 s ago on the server clock, hence the connection still being open
  // just above; 400 ms more is well past the 0.2 s delay.
  advance_ms(400);
  ASSERT_TRUE(pump_until([&] { return a.closed() && b.closed(); }));
  const auto last = a.bodies(RemoteCall::client_reliable_event).back();
  EXPECT_EQ(last.get_string("type"), "disconnect_notice");
  EXPECT_EQ(last.get_string("reason"), "room_closed");
  // The result is still delivered, once.
  ASSERT_TRUE(pump_until([&] {
    // Delivery needs server ticks as well as real time for the HTTP exchange, so each pass of this
    // wait moves the clock too.
    tick();
    return web->results().size() == 1;
  }));
  EXPECT_EQ(web->results()[0].get_string("reason"), "host_disconnected");
  // Twelve seconds is more than two of the 5 s retry intervals, so a result wrongly kept for
  // another try would show up as a second one.
  advance_ms(12000);
  EXPECT_EQ(web->results().size(), 1u);
  // The room stays closed to later admissions.
  EXPECT_EQ(admit(new_client(), 1, "host").get_string("reason"), "room_closed");
}

// Checks the packet rhythm tick by tick: a light packet on every third tick and a full one on
// every twelfth, each carrying the tick's number and the receiver's own player.
TEST_F(LiveServerTest, RaceTicksSendTheScheduledPackets) {
  start_server();
  NativeRaceClient& host = new_client();
  NativeRaceClient& runner = new_client();
  ASSERT_TRUE(admit(host, 1, "host", Dict{{"countdown_seconds", 3}}).get_bool("ok"));
  ASSERT_TRUE(admit(runner, 2, "player").get_bool("ok"));
  send_event(runner, Dict{{"type", "rabbit_ready"}});
  send_event(host, Dict{{"type", "rabbit_start"}});
  ASSERT_TRUE(wait_event(runner, "rabbit_countdown"));
  // Tick until the race begins, exactly.
  const FernhopLobby* lobby = server->lobbies().find_lobby("lobby-1");
  // Single ticks with a check after each stop on the very tick the phase changes; advance_ms could
  // run past it and shift the count below. The bound of 240 ticks is 4 s, one more than the
  // countdown.
  for (int i = 0; i < 60 * 4 && lobby->phase != LobbyPhase::racing; ++i) tick();
  ASSERT_EQ(lobby->phase, LobbyPhase::racing);
  ASSERT_TRUE(pump_until([&] { return !runner.bodies(RemoteCall::client_snapshot).empty(); }));
  const Dict first_full = runner.bodies(RemoteCall::client_snapshot).back();
  EXPECT_EQ(first_full.get_int("tick"), 0);
  EXPECT_EQ(first_full.get_int("state_sequence"), 0);
  runner.received.clear();
  for (int t = 1; t <= 12; ++t) {
    SCOPED_TRACE(t);
    tick();
    // Ticks 3, 6 and 9 expect one packet, tick 12 expects two and the others none, five packets in
    // all.
    const std::size_t want = (t % 3 == 0 ? 1 : 0) + (t % 12 == 0 ? 1 : 0);
    pump_until([&] { return runner.received.size() >= want; }, want ? 2000 : 20);
    ASSERT_EQ(runner.received.size(), want);
    if (want == 0) continue;
    // The order matters on tick 12, where the light packet comes ahead of the full one.
    EXPECT_EQ(runner.received[0].call, RemoteCall::client_delta);
    EXPECT_FALSE(runner.received[0].body.get_bool("full_snapshot", true));
    if (want == 2) EXPECT_EQ(runner.received[1].call, RemoteCall::client_snapshot);
    for (const auto& r : runner.received) {
      EXPECT_EQ(r.body.get_int("state_sequence"), t);
      // The runner has sent no input, so the acknowledged sequence is -1. The fallback of -2 keeps
      // a missing field from looking like that value.
      EXPECT_EQ(r.body.get_int("ack_input_sequence", -2), -1);
      EXPECT_EQ(r.body.get_dict("authoritative_player").get_int("account_id"), 2);
      EXPECT_EQ(r.body.get_string("server_id"), "fernhop-sandbox-local");
    }
    runner.received.clear();
  }
}

// Drives the loop directly, without clients, to show that uneven frames neither gain nor lose
// ticks over time and that a long stall leaves no backlog behind.
TEST_F(LiveServerTest, TicksStaySixtyPerSecondOverAnHourOfUnevenFrames) {
  start_server();
  // An hour of frames of uneven length (7, 23 and 11 ms), then a 2 s stall.
  const std::int64_t frames_us[] = {7000, 23000, 11000};
  std::int64_t elapsed_us = 0;
  // Three frames add up to 41 ms, and the sum ends at 3,600,005,000 us, less than one tick over
  // the hour.
  for (int i = 0; elapsed_us < 3600LL * 1000000; ++i) {
    clock.advance_us(frames_us[i % 3]);
    elapsed_us += frames_us[i % 3];
    loop.run_frame();
  }
  // No drift: exactly one tick per 1/60 s (the last one may be under way).
  const std::uint64_t ticks = server->ticks_run();
  // The bounds allow 215,999 or 216,000 ticks. A tick rounded to 16,667 us would give only
  // 215,995, so the loop has to keep the exact sixtieth of a second.
  EXPECT_GE(ticks, 3600u * 60 - 1);
  EXPECT_LE(ticks, 3600u * 60);
  // After a stall only a short burst runs; the rest is dropped, not queued.
  clock.advance_us(2000000);
  loop.run_frame();
  EXPECT_EQ(server->ticks_run() - ticks, static_cast<std::uint64_t>(MainLoop::MAX_CATCH_UP_TICKS));
  // One more tick's worth of time may add at most one tick. Two seconds are 120 ticks, and if the
  // rest of them were queued, this frame would run another burst.
  clock.advance_us(16667);
  loop.run_frame();
  EXPECT_LE(server->ticks_run() - ticks,
            static_cast<std::uint64_t>(MainLoop::MAX_CATCH_UP_TICKS) + 1);
}

// Covers the whole drain: the file is noticed, the web service is told once, new admissions are
// refused, and a session admitted earlier is still served.
TEST_F(LiveServerTest, DrainFileIsNoticedWithinHalfASecondAndDrainsOnce) {
  start_server();
  NativeRaceClient& host = new_client();
  ASSERT_TRUE(admit(host, 1, "host").get_bool("ok"));
  // Forty ticks, about 0.67 s, pass without the file, so the server has to notice one that appears
  // while it runs and not only at its start.
  tick(40);
  ASSERT_EQ(write_file(drain_path, "drain\n"), Error::ok);
  // Half a second plus about one tick, since the clock moves in whole ticks: 517 ms becomes 32 of
  // them.
  advance_ms(500 + 17);
  EXPECT_TRUE(server->draining());
  ASSERT_TRUE(pump_until([&] { return web->drains().size() == 1; }));
  // The file stays in place for these two seconds, so a server that reported at each sight of it
  // would be caught. The wait after it gives such a report real time to arrive.
  advance_ms(2000);
  pump_until([] { return false; }, 100);
  EXPECT_EQ(web->drains().size(), 1u);
  EXPECT_EQ(admit(new_client(), 2, "player").get_string("reason"), "server_draining");
  // What runs goes on.
  send_event(host, Dict{{"type", "rabbit_request_snapshot"}});
  // Counted after the request was sent but before anything is pumped, so the answer cannot be part
  // of this number yet.
  const std::size_t before = host.bodies(RemoteCall::client_snapshot).size();
  EXPECT_TRUE(pump_until([&] { return host.bodies(RemoteCall::client_snapshot).size() > before; }));
}

// Keeps the web service refusing while the lobby waits in its results phase, then lets it accept,
// and checks that the same result is retried, arrives once and blocks a new race until it is
// saved.
TEST_F(LiveServerTest, ResultDeliverySurvivesAWebServiceRefusingForAMinute) {
  start_server();
  NativeRaceClient& host = new_client();
  NativeRaceClient& runner = new_client();
  ASSERT_TRUE(
      admit(host, 1, "host", Dict{{"countdown_seconds", 3}, {"race_seconds", 45}}).get_bool("ok"));
  ASSERT_TRUE(admit(runner, 2, "player").get_bool("ok"));
  // Set before the race begins, so even the first delivery attempt is refused.
  web->refuse_results(true);
  send_event(runner, Dict{{"type", "rabbit_ready"}});
  send_event(host, Dict{{"type", "rabbit_start"}});
  ASSERT_TRUE(wait_event(host, "rabbit_countdown"));
  const FernhopLobby* lobby = server->lobbies().find_lobby("lobby-1");
  // The countdown and race take up to 48 s; the bound of 3600 ticks is 60 s.
  for (int i = 0; i < 60 * 60 && lobby->phase != LobbyPhase::results; ++i) tick();
  ASSERT_EQ(lobby->phase, LobbyPhase::results);
  // A minute of refusals, the host trying to start meanwhile.
  for (int second = 0; second < 60; ++second) {
    advance_ms(1000);
    // Each simulated second gets 5 ms of real time, because the web service's answer has to come
    // back over a socket before the next try can be scheduled.
    pump_until([] { return false; }, 5);
    if (second == 20) {
      // Drops older events, so the error found below is the answer to this start.
      host.received.clear();
      send_event(runner, Dict{{"type", "rabbit_ready"}});
      send_event(host, Dict{{"type", "rabbit_start"}});
      ASSERT_TRUE(wait_event(host, "rabbit_error"));
      const auto events = host.bodies(RemoteCall::client_reliable_event);
      const auto error = std::find_if(events.begin(), events.end(), [](const Dict& e) {
        return e.get_string("type") == "rabbit_error";
      });
      EXPECT_EQ(error->get_string("message"), "Saving the last race. Try Start again in a moment.");
    }
  }
  // Never two at once and never sooner than 5 s after the last answer: at
  // most twelve tries in the minute, and retrying all along.
  EXPECT_GE(web->refused_results(), 5);
  EXPECT_LE(web->refused_results(), 12);
  EXPECT_TRUE(web->results().empty());
  web->refuse_results(false);
  // The next try may be up to 5 s of server time away, so the clock has to move inside the wait;
  // the 15 s limit is real time.
  ASSERT_TRUE(pump_until(
      [&] {
        tick();
        return web->results().size() == 1;
      },
      15000));
  // The web service holds the result before the server has read the reply, so the lobby's own flag
  // needs a wait of its own.
  ASSERT_TRUE(pump_until([&] { return lobby->result_reported; }));
  // Twenty seconds hold about four retry intervals, enough for a repeated delivery to show.
  advance_ms(20000);
  pump_until([] { return false; }, 100);
  EXPECT_EQ(web->results().size(), 1u);
  EXPECT_EQ(web->results()[0].get_string("match_id"), lobby->match_id);
}

// Plays a race from admission to saved result with four native clients and one browser in the same
// lobby, two of them sending input, and compares what each transport delivered.
TEST_F(LiveServerTest, WholeRaceWithNativeAndBrowserRunners) {
  start_server();
  ASSERT_TRUE(server->browser_listener_running());
  std::vector<NativeRaceClient*> natives;
  for (int a = 1; a <= 4; ++a) {
    // The pointers stay good as more clients are added, and natives[i] plays account i + 1, which
    // the account numbers further down rely on.
    natives.push_back(&new_client());
    ASSERT_TRUE(admit(*natives.back(), a, a == 1 ? "host" : "player",
                      Dict{{"countdown_seconds", 3}, {"race_seconds", 45}})
                    .get_bool("ok"));
  }
  WebTestClient& browser = new_web_client();
  ClaimsRecipe s;
  s.account_id = 5;
  const Dict result = admit_web(browser, make_claims(s));
  ASSERT_TRUE(result.get_bool("ok")) << result.get_string("reason");
  EXPECT_EQ(result.get_string("lobby_id"), "lobby-1");
  EXPECT_EQ(server->admitted_sessions(), 5);

  for (int i = 1; i < 4; ++i) send_event(*natives[i], Dict{{"type", "rabbit_ready"}});
  browser.ws.send_packet(wire::WebPacketType::reliable_event, Dict{{"type", "rabbit_ready"}});
  // The ready events travel over four separate connections, with no fixed order between them and
  // the host's start, so the start waits until the server shows them. The first member is skipped:
  // it is the host, who sends no ready event.
  ASSERT_TRUE(pump_until([&] {
    const FernhopLobby* l = server->lobbies().find_lobby("lobby-1");
    return l && std::all_of(l->members.begin() + 1, l->members.end(),
                            [](const FernhopMember& m) { return m.ready; });
  }));
  send_event(*natives[0], Dict{{"type", "rabbit_start"}});
  ASSERT_TRUE(wait_event(*natives[0], "rabbit_countdown"));
  const FernhopLobby* lobby = server->lobbies().find_lobby("lobby-1");
  std::int64_t sequence = 0;
  for (int i = 0; i < 60 * 60 && lobby->phase != LobbyPhase::results; ++i) {
    if (lobby->phase == LobbyPhase::racing) {
      // Numbers the inputs from 1, one per racing tick, with a jump on every fortieth: 40, 80, 120
      // and so on. Only accounts 2 and 5 send any.
      ++sequence;
      const Dict input{{"sequence", sequence},
                       {"tick", sequence},
                       {"input", Dict{{"jump_pressed", sequence % 40 == 0}}}};
      natives[1]->send(RemoteCall::server_input, input);
      browser.ws.send_packet(wire::WebPacketType::input, input);
    }
    tick();
  }
  ASSERT_EQ(lobby->phase, LobbyPhase::results);
  ASSERT_TRUE(pump_until([&] {
    tick();
    return web->results().size() == 1;
  }));
  const Dict body = web->results()[0];
  EXPECT_EQ(body.get_string("match_id"), lobby->match_id);
  // The host runs too, so four native players and the browser make five.
  EXPECT_EQ(body.get_array("players").size(), 5u);
  // Both transports followed the race and heard its end.
  ASSERT_TRUE(pump_until([&] {
    const auto t = browser.event_types();
    return std::find(t.begin(), t.end(), "rabbit_results") != t.end();
  }));
  // Every light packet of the race reached the browser (a WebSocket loses
  // nothing); the peer transport may shed a few of its unreliable ones.
  const std::size_t light_packets = static_cast<std::size_t>(lobby->world->state().tick / 3);
  // For a race of 2700 ticks, light_packets is 900: the browser needs all 900, the native client
  // at least 810. Multiplying before dividing keeps the tenth from being rounded away early.
  EXPECT_TRUE(pump_until([&] {
    return browser.bodies(wire::WebPacketType::delta).size() >= light_packets &&
           natives[3]->bodies(RemoteCall::client_delta).size() >= light_packets * 9 / 10;
  })) << browser.bodies(wire::WebPacketType::delta).size()
      << " and " << natives[3]->bodies(RemoteCall::client_delta).size() << " of " << light_packets;
  // The runners' inputs were applied.
  EXPECT_GT(lobby->world->find_player(2)->last_input_sequence, 0);
  EXPECT_GT(lobby->world->find_player(5)->last_input_sequence, 0);
  ASSERT_TRUE(pump_until([&] { return lobby->result_reported; }));
}

}  // namespace
}  // namespace fernhop

namespace fernhop {
namespace {

using wire::RemoteCall;

// One lobby of clients that read only the plain encoding (as older clients
// do), clients that asked for compact state, on both transports, and one
// that also acknowledges the packets it holds in its inputs: every client
// follows the whole race, the compact ones without ever lacking a baseline
// (the acknowledging one mostly against its last light packet), and a
// compact and a plain client see the same race in every packet of the same
// tick.
TEST_F(LiveServerTest, PlainAndCompactClientsRaceTogether) {
  start_server();
  NativeRaceClient& plain_host = new_client();
  ASSERT_TRUE(admit(plain_host, 1, "host", Dict{{"countdown_seconds", 3}, {"race_seconds", 45}})
                  .get_bool("ok"));
  NativeRaceClient& compact = new_client();
  compact.reads_compact_state = true;
  ASSERT_TRUE(admit(compact, 2, "player").get_bool("ok"));
  WebTestClient& browser = new_web_client();
  browser.reads_compact_state = true;
  ClaimsRecipe s;
  s.account_id = 3;
  ASSERT_TRUE(admit_web(browser, make_claims(s)).get_bool("ok"));
  NativeRaceClient& acking = new_client();
  acking.reads_compact_state = true;
  const Dict acking_admission = admit(acking, 4, "player");
  ASSERT_TRUE(acking_admission.get_bool("ok"));
  // Only a client that reads compact state hears that its inputs may be.
  EXPECT_EQ(acking_admission.get_array("body_encodings"), Array{Value(1)});
  // Guards the dereference on the next line.
  ASSERT_NE(plain_host.admission_result(), nullptr);
  EXPECT_EQ(plain_host.admission_result()->find("body_encodings"), nullptr);
  acking.acknowledges_state = true;

  send_event(compact, Dict{{"type", "rabbit_ready"}});
  send_event(acking, Dict{{"type", "rabbit_ready"}});
  browser.ws.send_packet(wire::WebPacketType::reliable_event, Dict{{"type", "rabbit_ready"}});
  const FernhopLobby* lobby = server->lobbies().find_lobby("lobby-1");
  // Members stand in order of admission, so 1 is the compact client, 2 the browser and 3 the
  // acknowledging one. The size is checked first, before the others are indexed.
  ASSERT_TRUE(pump_until([&] {
    return lobby->members.size() == 4 && lobby->members[1].ready && lobby->members[2].ready &&
           lobby->members[3].ready;
  }));
  send_event(plain_host, Dict{{"type", "rabbit_start"}});
  ASSERT_TRUE(wait_event(plain_host, "rabbit_countdown"));
  std::int64_t sequence = 0;
  // The bound is 20 s, so after the 3 s countdown about 1020 ticks of racing remain. The 45 s race
  // may well still be running when the loop ends, which is enough for the comparisons.
  for (int i = 0; i < 60 * 20 && lobby->phase != LobbyPhase::results; ++i) {
    if (lobby->phase == LobbyPhase::racing) {
      ++sequence;
      for (NativeRaceClient* runner : {&compact, &acking})
        runner->send(RemoteCall::server_input,
                     Dict{{"sequence", sequence},
                          {"tick", sequence},
                          {"input", Dict{{"jump_pressed", sequence % 30 == 0}}}});
    }
    tick();
  }
  ASSERT_TRUE(lobby->world);
  // Read once, as all the expected counts below derive from it. The clock stands still from here
  // on, so the race does not move past this tick.
  const std::int64_t ticks = lobby->world->state().tick;
  ASSERT_GT(ticks, 120);
  ASSERT_TRUE(pump_until([&] {
    return compact.bodies(RemoteCall::client_snapshot).size() >=
               static_cast<std::size_t>(ticks / 12) &&
           acking.bodies(RemoteCall::client_snapshot).size() >=
               static_cast<std::size_t>(ticks / 12) &&
           browser.bodies(wire::WebPacketType::delta).size() >= static_cast<std::size_t>(ticks / 3);
  }));
  // With 1020 ticks there are 340 light and 85 full packets, 425 compact frames in all. Asking for
  // more than 340 leaves room for lost ones.
  EXPECT_GT(compact.compact_frames, ticks / 3);
  EXPECT_EQ(compact.without_baseline, 0);
  EXPECT_EQ(compact.light_baseline_frames, 0) << "it acknowledged nothing";
  EXPECT_EQ(acking.without_baseline, 0);
  // Three lights of every four follow a light one it acknowledged.
  EXPECT_GT(acking.light_baseline_frames, ticks / 6);
  EXPECT_EQ(plain_host.compact_frames, 0);
  EXPECT_EQ(plain_host.ignored_frames, 0);
  for (const auto& p : browser.packets) EXPECT_EQ(p.status, wire::DecodeStatus::ok);

  // The same tick as each saw it: the shared state equal, the own parts
  // each one's own.
  std::map<std::int64_t, Dict> plain_fulls;
  for (const Dict& p : plain_host.bodies(RemoteCall::client_snapshot))
    plain_fulls[p.get_int("state_sequence")] = p;
  int compared = 0;
  // Matches packets by state sequence and passes over those without a plain counterpart or from
  // outside the race. Such skips are silent, so compared is counted and checked afterwards.
  auto compare = [&](const Dict& mine, std::int64_t account) {
    auto it = plain_fulls.find(mine.get_int("state_sequence"));
    if (it == plain_fulls.end() || mine.get_string("phase") != "racing") return;
    const Dict& theirs = it->second;
    for (const char* k : {"tick", "world_distance", "players", "obstacles", "life_items", "phase",
                          "match_id", "race_remaining_ms"})
      EXPECT_TRUE(mine.find(k) && theirs.find(k) && *mine.find(k) == *theirs.find(k)) << k;
    EXPECT_EQ(mine.get_dict("authoritative_player").get_int("account_id"), account);
    EXPECT_EQ(theirs.get_dict("authoritative_player").get_int("account_id"), 1);
    ++compared;
  };
  for (const Dict& p : compact.bodies(RemoteCall::client_snapshot)) compare(p, 2);
  for (const Dict& p : browser.bodies(wire::WebPacketType::snapshot)) compare(p, 3);
  for (const Dict& p : acking.bodies(RemoteCall::client_snapshot)) compare(p, 4);
  // Keeps the comparison from passing by skipping: at 1020 ticks it asks for more than 3 * 85 - 6
  // = 249 matches, a slack of about two full packets per client.
  EXPECT_GT(compared, 3 * (ticks / 12) - 6);
  // Its light packets, taken against light ones, show the same race too.
  std::map<std::int64_t, Dict> plain_lights;
  for (const Dict& p : plain_host.bodies(RemoteCall::client_delta))
    plain_lights[p.get_int("state_sequence")] = p;
  int lights_compared = 0;
  for (const Dict& mine : acking.bodies(RemoteCall::client_delta)) {
    auto it = plain_lights.find(mine.get_int("state_sequence"));
    if (it == plain_lights.end() || mine.get_string("phase") != "racing") continue;
    for (const char* k : {"tick", "world_distance", "players", "obstacles"})
      EXPECT_TRUE(mine.find(k) && it->second.find(k) && *mine.find(k) == *it->second.find(k)) << k;
    ++lights_compared;
  }
  // At 1020 ticks more than 170 of the 340 light packets must have been matched, about half,
  // because either client may have lost some of its own.
  EXPECT_GT(lights_compared, ticks / 6);
  // The compact runner's inputs were applied and acknowledged.
  EXPECT_GT(compact.bodies(RemoteCall::client_delta).back().get_int("ack_input_sequence"), 0);
  EXPECT_GT(acking.bodies(RemoteCall::client_delta).back().get_int("ack_input_sequence"), 0);
}

}  // namespace
}  // namespace fernhop
