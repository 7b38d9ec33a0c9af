// The claims check and seating: every refusal reason in its fixed order,
// returning members, replaced connections and the capacity counts.
#include <functional>

#include "server/fernhop_server_table_fixture.h"

namespace fernhop {
namespace {

using H = LobbyTableHarness;

// Checks which connections the lobby table admits and which reason it gives when it refuses. The
// refusals run as a table of cases, each on a fresh harness: setup shapes the table, a recipe is
// turned into claims, the claims are edited, and the decision is compared with the expected
// reason. The remaining tests follow accepted joins through the messages they produce, a replaced
// connection, returns during a race, and the spectator and session limits.
struct RefusalCase {
  const char* name;
  // Works on the harness before the claims exist; the joins made here must use peers other than
  // 99, which the case itself uses.
  std::function<void(H&)> setup;              // brings the table into the needed state
  std::function<void(ClaimsRecipe&)> recipe;  // the admitted member (account 9, player)
  // Needed for what the recipe cannot express, such as a permission list that does not match the
  // role.
  std::function<void(Dict&)> claims;          // direct edits of the built claims
  const char* reason;
};

// These three fill the steps a case leaves alone, so a row shows only what differs from an
// admissible member.
void nothing(H&) {}
void same_spec(ClaimsRecipe&) {}
void same_claims(Dict&) {}
void seat_host(H& h) { h.join(1, 1, "host"); }

// Rows follow the order of the checks, so a case must pass those before its own, or an earlier
// reason would be reported.
TEST(ClaimsCheck, RefusesWithTheReasonOfTheFirstFailingStep) {
  const std::vector<RefusalCase> cases = {
      {"other game", nothing, same_spec, [](Dict& c) { c.set("game_key", "mossrun"); },
       "game_or_protocol_mismatch"},
      {"old protocol", nothing, same_spec, [](Dict& c) { c.set("protocol_version", "fernhop-v2"); },
       "game_or_protocol_mismatch"},
      {"draining", [](H& h) { h.ctx.draining = true; }, same_spec, same_claims, "server_draining"},
      {"no account", nothing, [](ClaimsRecipe& s) { s.account_id = 0; }, same_claims,
       "invalid_fernhop_claims"},
      {"no host account", nothing, [](ClaimsRecipe& s) { s.host_account_id = 0; }, same_claims,
       "invalid_fernhop_claims"},
      {"room code cleans to nothing", nothing, [](ClaimsRecipe& s) { s.room_code = "01-io"; },
       same_claims, "invalid_fernhop_claims"},
      {"lobby id cleans to nothing", nothing, [](ClaimsRecipe& s) { s.lobby_id = "/// "; },
       same_claims, "invalid_fernhop_claims"},
      {"unknown role", nothing, [](ClaimsRecipe& s) { s.role = "coach"; }, same_claims,
       "invalid_fernhop_role_or_mode"},
      {"unknown mode", nothing, [](ClaimsRecipe& s) { s.mode = "battle"; }, same_claims,
       "invalid_fernhop_role_or_mode"},
      {"host claimed by another account", nothing, [](ClaimsRecipe& s) { s.role = "host"; },
       same_claims, "host_identity_mismatch"},
      {"spectator without permission", nothing, [](ClaimsRecipe& s) { s.role = "spectator"; },
       [](Dict& c) { c.set("permissions", Array{"rabbit:play"}); }, "spectator_permission_missing"},
      {"runner without permission", nothing, same_spec,
       [](Dict& c) { c.set("permissions", Array{"rabbit:spectate"}); },
       "player_permission_missing"},
      {"permissions not a list", nothing, same_spec,
       [](Dict& c) { c.set("permissions", "rabbit:play"); }, "player_permission_missing"},
      {"host without permission", nothing,
       [](ClaimsRecipe& s) {
         s.role = "host";
         // Account 9 would stop at host_identity_mismatch, as in the case above; account 1 is the
         // host, so the permission check is reached.
         s.account_id = 1;
       },
       [](Dict& c) { c.set("permissions", Array{"rabbit:play"}); }, "host_permission_missing"},
      {"room code changed", seat_host, [](ClaimsRecipe& s) { s.room_code = "WXYZ"; }, same_claims,
       "lobby_claims_changed"},
      {"mode changed", seat_host, [](ClaimsRecipe& s) { s.mode = "friend_zone"; }, same_claims,
       "lobby_claims_changed"},
      {"host changed", seat_host, [](ClaimsRecipe& s) { s.host_account_id = 5; }, same_claims,
       "lobby_claims_changed"},
      {"closed room",
       [](H& h) {
         // A lobby first entered by a non-host closes when the host never comes.
         h.join(2, 2, "player");
         // One millisecond past the 300000 the host has to appear, so the room is closed by the
         // time account 9 asks.
         h.jump_ms(300001);
       },
       same_spec, same_claims, "room_closed"},
      {"server full",
       [](H& h) {
         // Three sessions of three are taken, which already refuses: the limit is reached at
         // equality, not above it.
         h.ctx.capacity = 3;
         h.ctx.admitted_sessions = 3;
       },
       same_spec, same_claims, "server_capacity_reached"},
      {"runner turns spectator in countdown",
       [](H& h) {
         h.join(1, 1, "host");
         h.join(9, 9, "player");
         // Account 9 has to be a seated, ready runner before the start, since the refusal concerns
         // a member whose role changes, not a newcomer.
         h.event(9, Dict{{"type", "rabbit_ready"}});
         h.event(1, Dict{{"type", "rabbit_start"}});
       },
       [](ClaimsRecipe& s) { s.role = "spectator"; }, same_claims, "role_change_during_race"},
      {"64 spectators watching",
       [](H& h) {
         // Keeps the session limit far from the 64 spectators, so that the spectator limit is the
         // one that answers.
         h.ctx.capacity = 500;
         // Accounts 100 to 163 make exactly 64. A failed ASSERT leaves only this lambda, and the
         // case then goes on.
         for (int a = 100; a < 164; ++a) ASSERT_TRUE(h.join(a, a, "spectator").accepted);
       },
       [](ClaimsRecipe& s) { s.role = "spectator"; }, same_claims, "spectator_capacity_reached"},
      {"runner places taken",
       [](H& h) {
         ClaimsRecipe s;
         s.role = "host";
         // With two places, the host and account 2 fill the room and account 9 would be the third
         // runner.
         s.max_players = 1;  // clamps to 2
         h.join(H::enet(1), make_claims(s));
         s.account_id = 2;
         s.role = "player";
         h.join(H::enet(2), make_claims(s));
       },
       same_spec, same_claims, "player_capacity_reached"},
      {"new runner during countdown", [](H& h) { h.seat_and_start(2); }, same_spec, same_claims,
       "mid_game_join_disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps lobbies, clock and context changes from leaking into the
    // next one.
    H h;
    c.setup(h);
    ClaimsRecipe recipe;
    recipe.account_id = 9;
    // The recipe is changed before make_claims and the claims after it, so direct edits are not
    // overwritten.
    c.recipe(recipe);
    Dict claims = make_claims(recipe);
    c.claims(claims);
    // Taken after setup, because some cases already have a lobby by then.
    const std::size_t lobbies_before = h.table.lobby_count();
    const AdmissionDecision d = h.table.admit(H::enet(99), claims, h.ctx);
    EXPECT_FALSE(d.accepted);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_FALSE(h.table.lobby_of(H::enet(99)).has_value());
    // Only a check after the lobby step may have created the lobby.
    if (std::string_view(c.reason).find("permission") != std::string_view::npos ||
        std::string_view(c.reason).find("invalid") != std::string_view::npos)
      EXPECT_EQ(h.table.lobby_count(), lobbies_before);
  }
}

// Account 4 is not the host, so this also shows that a lobby can be opened by another member. The
// room code loses the dash and i, o, 0 and 1 and is upper-cased, "ab-io01z" becoming "ABZ", and 99
// players are cut to 40.
TEST_F(LobbyTableTest, FirstAdmissionCreatesTheLobbyFromTheClaims) {
  ClaimsRecipe s;
  s.account_id = 4;
  s.host_account_id = 1;
  s.room_code = "ab-io01z";
  s.mode = "friend_zone";
  s.max_players = 99;
  s.settings = Dict{{"race_seconds", 60}};
  Dict claims = make_claims(s);
  claims.set("display_name", "Fallback");
  const AdmissionDecision d = join(enet(4), claims);
  ASSERT_TRUE(d.accepted);
  EXPECT_FALSE(d.reconnected);
  const FernhopLobby& l = lobby();
  EXPECT_EQ(l.room_code, "ABZ");
  EXPECT_EQ(l.mode, "friend_zone");
  EXPECT_EQ(l.max_players, 40);
  EXPECT_EQ(l.settings.get_int("race_seconds"), 60);
  ASSERT_EQ(l.members.size(), 1u);
  EXPECT_EQ(l.members[0].display_name, "Fallback");    // no context name
  EXPECT_EQ(l.members[0].skin.get_int("palette"), 4);  // 4 x 7 mod 12
  EXPECT_EQ(l.members[0].skin.get_string("hat"), "none");

  // Joined event, one full packet, then the lobby state to everyone.
  const auto out = sent();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].payload().get_string("type"), "rabbit_lobby_joined");
  // The default of true makes a missing key fail the check as well.
  EXPECT_FALSE(out[0].payload().get_bool("reconnected", true));
  EXPECT_EQ(out[1].kind, OutgoingMessage::Kind::full_state);
  // No race yet: the server keys alone.
  EXPECT_EQ(out[1].payload().get_int("race_duration_ms"), 300000);
  EXPECT_FALSE(out[1].payload().has("race_remaining_ms"));
  EXPECT_FALSE(out[1].payload().has("tick"));
  // The host, account 1, has not joined yet, so its full waiting time is still left.
  EXPECT_EQ(out[1].payload().get_int("host_reconnect_remaining_ms"), 300000);
  EXPECT_EQ(out[2].payload().get_string("type"), "rabbit_lobby_state");
}

TEST_F(LobbyTableTest, NewConnectionReplacesTheLiveOneAndKeepsTheSeat) {
  join(1, 1, "host");
  join(2, 2, "player");
  event(2, Dict{{"type", "rabbit_ready"}, {"ready", true}});
  event(2, Dict{{"type", "rabbit_cosmetics"}, {"skin", Dict{{"palette", 3}}}});
  // Empties the recorded messages, so the later check of the first message sees only what the
  // replacement caused.
  sent();

  // Same account over the WebSocket while the native connection is live; it
  // does not count against capacity, being connected already.
  ctx.capacity = ctx.admitted_sessions;
  ClaimsRecipe s;
  s.account_id = 2;
  const AdmissionDecision d = table.admit(web(5), make_claims(s), ctx);
  ASSERT_TRUE(d.accepted) << d.reason;
  EXPECT_TRUE(d.reconnected);
  ASSERT_TRUE(d.replaced.has_value());
  // The decision names the connection that lost the seat.
  EXPECT_EQ(*d.replaced, enet(2));
  table.admitted(web(5), d);
  // The old connection's end, arriving later, no longer touches the member.
  table.on_peer_disconnected(enet(2));
  const FernhopMember* m = lobby().find_member(2);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->connected);
  EXPECT_EQ(m->peer, web(5));
  // Ready state and skin were set over the old connection, so finding them here shows the member
  // was kept and not built anew.
  EXPECT_TRUE(m->ready);
  EXPECT_EQ(m->skin.get_int("palette"), 3);
  const auto out = sent();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].payload().get_string("type"), "rabbit_lobby_joined");
  EXPECT_TRUE(out[0].payload().get_bool("reconnected"));
  EXPECT_EQ(out[0].to, web(5));
}

// Account 4 is refused and account 3 accepted in the same running race; what separates them is
// that account 3 already ran in it.
TEST_F(LobbyTableTest, ReturningRunnerIsSeatedDuringTheRaceWhileNewOnesAreRefused) {
  seat_and_start(3);
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::racing));
  table.on_peer_disconnected(enet(3));
  ticks(30);
  EXPECT_EQ(join(10, 4, "player").reason, "mid_game_join_disabled");
  // The runner of this race comes back on a new peer.
  const AdmissionDecision back = join(11, 3, "player");
  ASSERT_TRUE(back.accepted) << back.reason;
  EXPECT_TRUE(back.reconnected);
  // The race world holds its own connected flag, which has to follow the lobby member's return.
  EXPECT_TRUE(lobby().world->find_player(3)->connected);
  // A spectator may still come in.
  EXPECT_TRUE(join(12, 5, "spectator").accepted);
}

// The same late join that is refused by default; the new runner must also appear in the running
// world, not just among the members.
TEST_F(LobbyTableTest, MidGameJoinsWhenTheLobbyAllowsThem) {
  seat_and_start(2, Dict{{"allow_mid_game_joins", true}});
  ASSERT_TRUE(tick_until("lobby-1", LobbyPhase::racing));
  ASSERT_TRUE(join(7, 7, "player").accepted);
  ASSERT_NE(lobby().world->find_player(7), nullptr);
  EXPECT_TRUE(lobby().world->find_player(7)->connected);
}

TEST_F(LobbyTableTest, SpectatorPlacesCountOthersOnly) {
  ctx.capacity = 500;
  join(1, 1, "host");
  // Fills all 64 places with accounts 100 to 163, so account 300 is one too many.
  for (int a = 100; a < 164; ++a) ASSERT_TRUE(join(a, a, "spectator").accepted);
  EXPECT_EQ(join(300, 300, "spectator").reason, "spectator_capacity_reached");
  // A connected spectator reconnecting is not counted against itself.
  EXPECT_TRUE(join(301, 100, "spectator").accepted);
  // A disconnected one frees its place.
  table.on_peer_disconnected(enet(101));
  // With account 101 gone, 63 are connected and account 302 takes the 64th place.
  EXPECT_TRUE(join(302, 302, "spectator").accepted);
}

// One native and one WebSocket session use up a capacity of 2, so the third is refused whichever
// transport it uses.
TEST_F(LobbyTableTest, CapacityCountsSessionsOfBothTransports) {
  ctx.capacity = 2;
  ASSERT_TRUE(join(enet(1), make_claims(ClaimsRecipe{1, "host"})).accepted);
  ClaimsRecipe s;
  s.account_id = 2;
  ASSERT_TRUE(join(web(1), make_claims(s)).accepted);  // the same peer number, another transport
  // Peers are told apart by transport as well as number, so web(1) finds its own entry beside
  // enet(1).
  EXPECT_EQ(*table.lobby_of(web(1)), "lobby-1");
  s.account_id = 3;
  EXPECT_EQ(table.admit(enet(3), make_claims(s), ctx).reason, "server_capacity_reached");
}

}  // namespace
}  // namespace fernhop
