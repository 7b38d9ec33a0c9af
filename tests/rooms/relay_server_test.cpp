// The room relay end to end: real tickets from the project's web service,
// players over ENet and WebSocket, and the relay's rules on admission,
// forwarding, limits, time-outs, the host leaving and draining.
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "rooms/relay_fixture.h"
#include "server/velto_dedicated_server.h"

namespace fernhop::relay_test {
namespace {

namespace says {
// Players are shown these texts, and the tests compare them whole. The two updating texts belong
// to different moments: the notice goes out when the drain begins, the end text when the rooms are
// closed.
const std::string busy = "The game server is busy. Please try again shortly.";
const std::string timed_out = "Connection timed out. Please join your lobby again.";
const std::string interrupted = "Your connection was interrupted. Please join your lobby again.";
const std::string invalid = "The game sent an invalid update. Please rejoin.";
const std::string too_quick = "The connection is sending updates too quickly. Please rejoin.";
const std::string needs_update = "Your game needs an update before joining this lobby.";
const std::string web_rejected =
    "Website admission was rejected. Join with your linked VELTO account.";
const std::string host_connecting =
    "The host is still connecting. Please wait a moment, then join again.";
const std::string no_longer = "This lobby admission is no longer available. Please join again.";
const std::string host_left = "The host left. Create or join another lobby to keep playing.";
const std::string updating_notice = "This game is updating. Please finish and rejoin in a moment.";
const std::string updating_end = "This game is updating. Please rejoin in a moment.";
}  // namespace says

// The depth counts dictionaries, the outermost included: nested(1) is {"leaf":1} and nested(3) is
// {"in":{"in":{"leaf":1}}}.
Dict nested(int depth) {
  Value v = Dict{{"leaf", 1}};
  for (int i = 1; i < depth; ++i) v = Dict{{"in", std::move(v)}};
  return v.as_dict();
}

// The relay reads the outer "type" and passes on the inner value, so the limits on depth and size
// of a state concern the dictionary given here and not this wrapper.
Dict state_message(const Dict& state) { return Dict{{"type", "state"}, {"state", state}}; }
Dict action_message(const Dict& action) { return Dict{{"type", "action"}, {"action", action}}; }

class RelayTest : public RelayFixture {
 protected:
  // The pointers refer to players kept through unique_ptr in players_, so they stay valid when
  // more players are added later in a test.
  struct Room {
    std::string lobby_id;
    std::string code;
    Player* host = nullptr;
    Player* member = nullptr;
  };

  // A host and one member in a room, both admitted and both holding the
  // roster of two.
  Room open_room(Via host_via = Via::enet, Via member_via = Via::enet,
                 const std::string& host_name = {}) {
    Room room;
    const LinkedAccount host = link_account("roomhost", host_name);
    const LinkedAccount guest = link_account("roomguest");
    room.lobby_id = create_room(host, 4, &room.code);
    join_room(guest, room.code);
    // The host has to be admitted first; a member who arrives before the host is refused and told
    // to wait.
    room.host = &join_player(host, room.lobby_id, host_via);
    room.member = &join_player(guest, room.lobby_id, member_via);
    // The host already got a roster of one when it joined alone, so having a roster is not enough.
    // Both must hold the one with two players before a test counts messages.
    for (Player* p : {room.host, room.member})
      EXPECT_TRUE(pump_until([p] { return p->link().last("roster")["players"].size() == 2; }));
    return room;
  }

  // Waits until `player` was told `message` in an "error" and then lost its
  // connection.
  ::testing::AssertionResult refused_with(Player& player, const std::string& message) {
    // The steps follow the order a refused player sees: the error, its text, then the loss of the
    // connection. The number of errors is checked last, when the link is gone and no further error
    // can arrive.
    if (!pump_until([&] { return player.link().count("error") > 0; }))
      return ::testing::AssertionFailure() << "no error; got " << dump(player);
    if (player.link().last("error").get_string("message") != message)
      return ::testing::AssertionFailure()
             << "error was \"" << player.link().last("error").get_string("message") << "\"";
    if (!pump_until([&] { return player.link().was_disconnected(); }))
      return ::testing::AssertionFailure() << "still connected after the error";
    if (player.link().count("error") != 1)
      return ::testing::AssertionFailure() << player.link().count("error") << " errors";
    return ::testing::AssertionSuccess();
  }

  // Returns once the relay has handled everything `player` sent so far, its
  // clock standing still: a ping behind it on the same ordered link comes back.
  void sync(Player& player) {
    // Earlier pongs stay in the record, so the wait is for one more than before and not for any
    // pong at all.
    const int pongs = player.link().count("pong");
    ASSERT_TRUE(player.link().send(Dict{{"type", "ping"}}));
    // The last argument is the clock step for each round. With 0, waiting uses up none of the
    // relay's intervals, so the gaps between messages are exactly those the test makes with
    // frame().
    ASSERT_TRUE(pump_until([&] { return player.link().count("pong") > pongs; }, 10000, 0));
  }

  // A connection that is never admitted (no ticket needed).
  Player& bare_connection(Via via = Via::enet) {
    auto player = std::make_unique<Player>();
    if (via == Via::enet)
      player->client = std::make_unique<EnetRelayClient>();
    else
      player->client = std::make_unique<WebRelayClient>();
    EXPECT_TRUE(player->client->connect(via == Via::enet ? native_port_ : web_port_));
    // Taken before the player is moved into players_. Moving the unique_ptr leaves the Player and
    // its client where they are, so the pointer is still good in the wait below.
    RelayClient* link = player->client.get();
    players_.push_back(std::move(player));
    EXPECT_TRUE(pump_until([link] { return link->is_connected(); }));
    return *players_.back();
  }
};

// ---- Admission, rooms and forwarding over both transports ------------------------------

class RelayTransports : public RelayTest,
                        public ::testing::WithParamInterface<std::pair<Via, Via>> {};

TEST_P(RelayTransports, AdmitsGroupsAndForwardsStateAndActions) {
  start_relay();
  // This name has 45 characters. The first 40 end with the blank after "past", and the expected
  // name has 39 characters, so no trailing blank is left after the shortening.
  const std::string long_name = "A very long display name that runs past forty";
  Room room = open_room(GetParam().first, GetParam().second, long_name);
  RelayClient& host = room.host->link();
  RelayClient& member = room.member->link();

  const Dict host_joined = host.last("joined");
  EXPECT_TRUE(host_joined.get_bool("is_host"));
  EXPECT_EQ(host_joined.get_string("lobby_id"), room.lobby_id);
  const std::int64_t host_id = host_joined.get_int("player_id");
  EXPECT_GT(host_id, 0);
  EXPECT_EQ(host_joined.get_int("host_id"), host_id);
  // The joined message shows the room as it was at that moment: the host was alone, although the
  // member has joined by the time this is read.
  ASSERT_EQ(host_joined.get_array("players").size(), 1u);
  EXPECT_EQ(host_joined.get_array("players")[0]["name"].as_string(),
            "A very long display name that runs past");

  const Dict member_joined = member.last("joined");
  EXPECT_FALSE(member_joined.get_bool("is_host"));
  EXPECT_EQ(member_joined.get_int("host_id"), host_id);
  const std::int64_t member_id = member_joined.get_int("player_id");
  EXPECT_NE(member_id, host_id);
  // The roster lists the room in join order, as both see it.
  for (RelayClient* link : {&host, &member}) {
    const Dict roster = link->last("roster");
    EXPECT_EQ(roster.get_int("host_id"), host_id);
    ASSERT_EQ(roster.get_array("players").size(), 2u);
    EXPECT_EQ(roster.get_array("players")[0]["id"].as_int(), host_id);
    EXPECT_EQ(roster.get_array("players")[1]["id"].as_int(), member_id);
    EXPECT_EQ(roster.get_array("players")[1]["name"].as_string(), "Runner roomguest");
  }
  // The vectors are compared in order, so this also fixes that the relay keeps its members in the
  // order they joined, host first.
  EXPECT_EQ(relay_->room_members(room.lobby_id), (std::vector<std::int64_t>{host_id, member_id}));

  // Holds an integer, a fraction, a string, null and a boolean, so the equality check below covers
  // each of these kinds after the trip through both transports' encoding.
  const Dict state{{"tick", 7}, {"board", Array{1, 2.5, "three", nullptr, true}}};
  ASSERT_TRUE(host.send(state_message(state)));
  ASSERT_TRUE(pump_until([&] { return member.count("state") == 1; }));
  EXPECT_EQ(member.last("state").get_dict("state"), state);
  EXPECT_EQ(host.count("state"), 0) << "the host is not sent its own state";

  const Dict action{{"move", "left"}, {"at", 12}};
  ASSERT_TRUE(member.send(action_message(action)));
  ASSERT_TRUE(pump_until([&] { return host.count("action") == 1; }));
  EXPECT_EQ(host.last("action").get_dict("action"), action);
  // The member's packet carried no player id. The relay adds the sender's, which is how the host
  // knows whose action it is.
  EXPECT_EQ(host.last("action").get_int("player_id"), member_id);
  EXPECT_EQ(member.count("action"), 0);

  ASSERT_TRUE(member.send(Dict{{"type", "ping"}}));
  EXPECT_TRUE(pump_until([&] { return member.count("pong") == 1; }));

  // Leaving: the member goes at once, the host hears the new roster.
  ASSERT_TRUE(member.send(Dict{{"type", "leave"}}));
  EXPECT_TRUE(pump_until([&] { return host.last("roster")["players"].size() == 1; }));
  EXPECT_TRUE(pump_until([&] { return member.was_disconnected(); }));
  EXPECT_EQ(relay_->room_members(room.lobby_id), (std::vector<std::int64_t>{host_id}));
  EXPECT_TRUE(
      log_.contains("VELTO_ROOM_SERVER | online | game=kitgame | protocol=kitgame-rooms-v1"));
}

// States travel from host to member and actions the other way, so the two mixed pairs take both
// kinds of message across the transports in both directions.
INSTANTIATE_TEST_SUITE_P(Links, RelayTransports,
                         ::testing::Values(std::pair{Via::enet, Via::enet},
                                           std::pair{Via::websocket, Via::enet},
                                           std::pair{Via::enet, Via::websocket}));

TEST_F(RelayTest, BrowserLinkNegotiatesTheRoomProtocol) {
  start_relay();
  Player& p = bare_connection(Via::websocket);
  // The cast holds because bare_connection creates a WebRelayClient for this transport.
  EXPECT_EQ(static_cast<WebRelayClient&>(p.link()).subprotocol(), PROTOCOL);
  // Another subprotocol is turned away at the handshake.
  FernhopWebSocketClient other;
  // The ok only means that connecting has begun; the refusal shows later as the closed state. This
  // client is not in players_, so the condition below has to poll it itself.
  ASSERT_EQ(other.connect("127.0.0.1", web_port_, "/", {"fernhop-v3"}), Error::ok);
  EXPECT_TRUE(pump_until([&] {
    other.poll();
    return other.state() == FernhopWebSocketClient::State::closed;
  }));
  EXPECT_FALSE(other.is_open());
}

TEST_F(RelayTest, SecondConnectionOfAnAdmittedAccountIsRefused) {
  start_relay();
  const LinkedAccount host = link_account("twicehost");
  const std::string lobby = create_room(host);
  Player& first = join_player(host, lobby);
  // Connects without joining, because the test sends the hello itself and expects a refusal. Using
  // the other transport shows that the rule follows the account and not the kind of link.
  Player& second = connect_player(host, lobby, Via::websocket);
  ASSERT_TRUE(second.link().send(second.hello()));
  EXPECT_TRUE(refused_with(second, says::no_longer));
  EXPECT_EQ(second.link().count("joined"), 0);
  // The newcomer is the one turned away: the first connection keeps its seat and its player id.
  EXPECT_EQ(relay_->room_members(lobby), (std::vector<std::int64_t>{first.player_id()}));
  EXPECT_FALSE(first.link().was_disconnected());
}

TEST_F(RelayTest, MemberWhoseAdmissionArrivesBeforeTheHostsIsToldToWait) {
  start_relay();
  const LinkedAccount host = link_account("latehost");
  const LinkedAccount guest = link_account("earlyguest");
  std::string code;
  const std::string lobby = create_room(host, 4, &code);
  join_room(guest, code);
  Player& early = connect_player(guest, lobby);
  ASSERT_TRUE(early.link().send(early.hello()));
  EXPECT_TRUE(refused_with(early, says::host_connecting));
  // The refused member must not leave an empty room behind, or the host would not be the one to
  // open it.
  EXPECT_EQ(relay_->room_count(), 0u);
  // Once the host is in, the member gets in with a fresh ticket.
  join_player(host, lobby);
  Player& again = join_player(guest, lobby, Via::websocket);
  EXPECT_FALSE(again.link().last("joined").get_bool("is_host"));
  EXPECT_EQ(relay_->room_members(lobby).size(), 2u);
}

// ---- Limits on what is forwarded ----------------------------------------------------------

TEST_F(RelayTest, StateAndActionLimits) {
  start_relay();
  Room room = open_room(Via::enet, Via::websocket);
  RelayClient& host = room.host->link();
  RelayClient& member = room.member->link();
  // Lists the "n" of every state the member has received so far, in order, so a dropped state
  // shows as a gap.
  auto member_states = [&] {
    std::vector<std::int64_t> seen;
    for (const Dict& m : member.of_type("state")) seen.push_back(m.get_dict("state").get_int("n"));
    return seen;
  };

  // At most one state per 66 ms: a second one 50 ms later goes nowhere.
  ASSERT_TRUE(host.send(state_message(Dict{{"n", 1}})));
  ASSERT_TRUE(pump_until([&] { return member.count("state") == 1; }, 10000, 0));
  frame(50);
  ASSERT_TRUE(host.send(state_message(Dict{{"n", 2}})));
  // Makes the relay handle the second state while its clock still reads 50 ms. Without this the
  // packet might be read after the next frame, at 70 ms, and be let through.
  sync(*room.host);
  // Now 70 ms have passed since state 1 but only 20 ms since state 2. State 3 gets through, so a
  // dropped state does not start the 66 ms again.
  frame(20);
  ASSERT_TRUE(host.send(state_message(Dict{{"n", 3}})));
  ASSERT_TRUE(pump_until([&] { return member.count("state") == 2; }, 10000, 0));
  EXPECT_EQ(member_states(), (std::vector<std::int64_t>{1, 3}));

  // Thirteen levels of nesting are too deep; twelve are not.
  Dict too_deep = nested(13);
  // The number is added to the outermost dictionary, so it marks the state without changing its
  // depth.
  too_deep.set("n", 4);
  Dict deep = nested(12);
  deep.set("n", 5);
  frame(70);
  ASSERT_TRUE(host.send(state_message(too_deep)));
  sync(*room.host);
  // Waits out another full interval, so state 5 cannot be lost to the rate limit even if the
  // refused state 4 had counted.
  frame(70);
  ASSERT_TRUE(host.send(state_message(deep)));
  ASSERT_TRUE(pump_until([&] { return member.count("state") == 3; }, 10000, 0));
  EXPECT_EQ(member_states(), (std::vector<std::int64_t>{1, 3, 5}));
  // A state from a member is not the host's to give.
  frame(70);
  ASSERT_TRUE(member.send(state_message(Dict{{"n", 6}})));
  // The pong shows that the relay has dealt with the member's state, so the zero below is not
  // merely a matter of being early.
  sync(*room.member);
  settle();
  EXPECT_EQ(host.count("state"), 0);

  // A 5000-byte action is dropped without a word, and so is one 10 ms after
  // the last; the member stays.
  frame(30);
  ASSERT_TRUE(member.send(action_message(Dict{{"pad", std::string(4980, 'x')}})));
  sync(*room.member);
  // Sent with the clock unmoved since the oversized action and still forwarded, so an action
  // dropped for its size does not use up the interval.
  ASSERT_TRUE(member.send(action_message(Dict{{"k", 1}})));
  ASSERT_TRUE(pump_until([&] { return host.count("action") == 1; }, 10000, 0));
  frame(10);
  ASSERT_TRUE(member.send(action_message(Dict{{"k", 2}})));
  // Action 2 must be handled at 10 ms, before the clock moves on. Action 3 then comes 40 ms after
  // action 1 and is forwarded, which gives the expected list of 1 and 3.
  sync(*room.member);
  frame(30);
  ASSERT_TRUE(member.send(action_message(Dict{{"k", 3}})));
  ASSERT_TRUE(pump_until([&] { return host.count("action") == 2; }, 10000, 0));
  std::vector<std::int64_t> actions;
  for (const Dict& m : host.of_type("action")) actions.push_back(m.get_dict("action").get_int("k"));
  EXPECT_EQ(actions, (std::vector<std::int64_t>{1, 3}));
  // Every drop so far was silent: neither the state from a member, nor the long action, nor the
  // early one was answered with an error.
  EXPECT_EQ(member.count("error"), 0);

  // A packet over 262144 bytes costs the sender its connection.
  ASSERT_TRUE(member.send(action_message(Dict{{"pad", std::string(300000, 'y')}})));
  EXPECT_TRUE(refused_with(*room.member, says::invalid));
  EXPECT_FALSE(host.was_disconnected());
  EXPECT_TRUE(pump_until([&] { return host.last("roster")["players"].size() == 1; }));
}

TEST_F(RelayTest, ValueLimits) {
  struct Case {
    const char* what;
    Value value;
    bool allowed;
  };
  // The limits are tested in pairs, one value exactly at the limit and one just past it, so a
  // comparison that is off by one fails one of the two.
  Array items_ok(4096, Value(1));
  Array items_over(4097, Value(1));
  Dict entries_ok;
  // The keys k0 to k2047 are all different, so the dictionary really has 2048 entries, and the
  // extra key below makes 2049.
  for (int i = 0; i < 2048; ++i) entries_ok.append("k" + std::to_string(i), Value(i));
  Dict entries_over = entries_ok;
  entries_over.append("one_more", Value(1));
  // Lists and dictionaries count alike for depth. The "arrays count as levels" row has one
  // dictionary, one array and nested(11), which is 1 + 1 + 11 = 13 levels and so one too many.
  const Case cases[] = {
      {"twelve levels", nested(12), true},
      {"thirteen levels", nested(13), false},
      {"arrays count as levels", Dict{{"a", Value(Array{Value(nested(11))})}}, false},
      {"4096 items", Dict{{"a", items_ok}}, true},
      {"4097 items", Dict{{"a", items_over}}, false},
      {"2048 entries", entries_ok, true},
      {"2049 entries", entries_over, false},
      {"128-character key", Dict{{std::string(128, 'k'), 1}}, true},
      {"129-character key", Dict{{std::string(129, 'k'), 1}}, false},
      {"8192-character string", Dict{{"s", std::string(8192, 's')}}, true},
      {"8193-character string", Dict{{"s", std::string(8193, 's')}}, false},
      {"characters, not bytes",
       Dict{{"s",
             [] {
               std::string s;
               // One character of two bytes in UTF-8. The finished string has 8192 characters but
               // 16384 bytes, and it passes only if characters are counted.
               for (int i = 0; i < 8192; ++i) s += "\xc3\xa9";
               return s;
             }()}},
       true},
      {"not a number", Dict{{"x", std::nan("")}}, false},
      {"infinity", Dict{{"x", HUGE_VAL}}, false},
      {"scalars", Dict{{"b", true}, {"i", -3}, {"d", 0.5}, {"z", nullptr}}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VeltoRoomServer::value_allowed(c.value), c.allowed) << c.what;
}

// ---- Refusals before admission --------------------------------------------------------------

TEST_F(RelayTest, RefusalsBeforeAdmission) {
  start_relay();
  struct Case {
    const char* what;
    Via via;
    std::string packet;
    std::string message;
  };
  // Everything but the ticket is present and the protocol is the right one, so the missing ticket
  // is the only reason left for a refusal.
  const std::string hello_no_ticket = to_json(Value(Dict{{"type", "hello"},
                                                         {"protocol_version", PROTOCOL},
                                                         {"allocation_id", "alc_x"},
                                                         {"allocation_token", "tok"}}));
  // This hello has no ticket either. The answer expected for it is that the game needs an update,
  // so the protocol is checked before the ticket.
  const std::string old_hello =
      to_json(Value(Dict{{"type", "hello"}, {"protocol_version", "kitgame-rooms-v0"}}));
  // About 17000 bytes lie between the two size limits: more than the 16384 allowed before
  // admission, far less than the 262144 allowed afterwards. Only the smaller limit can refuse it.
  const std::string big_hello =
      to_json(Value(Dict{{"type", "hello"}, {"pad", std::string(17000, 'p')}}));
  const Case cases[] = {
      {"not JSON", Via::enet, "hello there", says::invalid},
      {"not an object", Via::websocket, "[1,2,3]", says::invalid},
      {"empty", Via::enet, "", says::invalid},
      {"over 16384 bytes before admission", Via::websocket, big_hello, says::invalid},
      {"over 262144 bytes", Via::enet, std::string(300000, ' '), says::invalid},
      {"another protocol", Via::enet, old_hello, says::needs_update},
      {"no ticket", Via::websocket, hello_no_ticket, says::web_rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh connection, since a refusal ends the one it was sent on.
    Player& p = bare_connection(c.via);
    // Goes out as raw text, because several of the packets are not dictionaries or not JSON at all
    // and could not be passed to send().
    ASSERT_TRUE(p.link().send_text(c.packet));
    EXPECT_TRUE(refused_with(p, c.message));
  }
  // A missing ticket is refused once, by the admission client, before any
  // request: nothing reached the web service.
  EXPECT_EQ(service().log().find("admission/consume"), std::string::npos);
}

TEST_F(RelayTest, TimeOutsAndRateLimit) {
  start_relay();
  // Ninety packets a second are allowed, the ninety-first is not.
  Player& chatty = bare_connection();
  // All 91 are sent before any frame runs, so they fall into one and the same second for the
  // relay.
  for (int i = 0; i < 91; ++i) ASSERT_TRUE(chatty.link().send(Dict{{"type", "ping"}}));
  EXPECT_TRUE(refused_with(chatty, says::too_quick));
  Player& steady = bare_connection(Via::websocket);
  for (int i = 0; i < 90; ++i) ASSERT_TRUE(steady.link().send(Dict{{"type", "ping"}}));
  // No message is expected here, so there is nothing to wait for; settling gives a wrong error
  // time to arrive before the count is read.
  settle(300);
  EXPECT_EQ(steady.link().count("error"), 0);

  // A connection that never says hello is let go after 15 s.
  pass_ms(15100, 100);
  EXPECT_TRUE(refused_with(steady, says::timed_out));

  // An admitted player silent for 45 s is let go; one that pings stays.
  const LinkedAccount host = link_account("silenthost");
  const LinkedAccount guest = link_account("pingingguest");
  std::string code;
  const std::string lobby = create_room(host, 4, &code);
  join_room(guest, code);
  Player& silent = join_player(host, lobby);
  Player& pinging = join_player(guest, lobby, Via::websocket);
  // 46 rounds of 1000 ms take the silent host past 45 s, while the member is never quiet for much
  // more than one second.
  for (int second = 0; second < 46; ++second) {
    // The result is not checked, because the host's time-out may already have ended the room, and
    // with it this link, by the last round.
    pinging.link().send(Dict{{"type", "ping"}});
    pass_ms(1000, 100);
  }
  EXPECT_TRUE(refused_with(silent, says::interrupted));
  // The host's going ends the room for the member too.
  EXPECT_TRUE(pump_until([&] { return pinging.link().count("ended") == 1; }));
  // The member did nothing wrong, so it is told that the room ended and gets no error of its own.
  EXPECT_EQ(pinging.link().count("error"), 0);
}

// ---- The host, late joiners and big rooms ---------------------------------------------------

TEST_F(RelayTest, HostLeavingEndsTheRoomAndDropsMembers250msLater) {
  start_relay();
  Room room = open_room(Via::enet, Via::websocket);
  const LinkedAccount third = link_account("thirdguest");
  join_room(third, room.code);
  Player& other = join_player(third, room.lobby_id, Via::enet);

  room.host->link().close();  // the transport ends; no "leave" sent
  // Waits with the clock standing still, so none of the 250 ms before the members are dropped is
  // used up by the wait.
  ASSERT_TRUE(pump_until(
      [&] { return room.member->link().count("ended") == 1 && other.link().count("ended") == 1; },
      10000, 0));
  for (Player* p : {room.member, &other}) {
    EXPECT_EQ(p->link().last("ended").get_string("message"), says::host_left);
    // Still connected although the end has been received: the delay gives the message time to
    // reach the players before their links are closed.
    EXPECT_FALSE(p->link().was_disconnected());
  }
  // 200 ms is short of the 250 ms and both members must still be there. The 60 ms further down
  // bring it to at least 260 ms, and then they must go.
  frame(200);
  settle();
  EXPECT_FALSE(room.member->link().was_disconnected());
  EXPECT_FALSE(other.link().was_disconnected());
  frame(60);
  EXPECT_TRUE(pump_until(
      [&] { return room.member->link().was_disconnected() && other.link().was_disconnected(); },
      10000, 0));
  // The host's close and the delayed drop of two members must leave neither a room nor a
  // connection entry in the relay.
  EXPECT_EQ(relay_->room_count(), 0u);
  EXPECT_EQ(relay_->connection_count(), 0u);
  // No roster went out after the end.
  EXPECT_EQ(room.member->link().types().back(), "ended");
}

TEST_F(RelayTest, LateJoinerGetsTheLastStateRightAfterJoined) {
  start_relay();
  const LinkedAccount host = link_account("statehost");
  const LinkedAccount guest = link_account("lateguest");
  std::string code;
  const std::string lobby = create_room(host, 4, &code);
  join_room(guest, code);
  Player& h = join_player(host, lobby);
  ASSERT_TRUE(h.link().send(state_message(Dict{{"n", 1}})));
  // The 70 ms below have to be counted from the moment the relay took the first state, so that
  // state must have arrived before the clock is moved.
  pump_until([&] { return relay_->room_has_state(lobby); });
  frame(70);
  ASSERT_TRUE(h.link().send(state_message(Dict{{"n", 2}, {"scene", "forest"}})));
  ASSERT_TRUE(pump_until([&] { return relay_->room_has_state(lobby); }));
  // The room has had a state since the first one, so the check above cannot tell whether the
  // second has arrived. This gives it the time to.
  settle();

  Player& late = join_player(guest, lobby, Via::websocket);
  ASSERT_TRUE(pump_until([&] { return late.link().count("state") == 1; }));
  // The whole list is compared, so it also shows that the stored state comes once, after the
  // roster, and that the first state is not replayed.
  EXPECT_EQ(late.link().types(), (std::vector<std::string>{"joined", "roster", "state"}));
  EXPECT_EQ(late.link().last("state").get_dict("state"), (Dict{{"n", 2}, {"scene", "forest"}}));
}

TEST_F(RelayTest, TwelvePlayerRoom) {
  // Rooms are listed with up to 32 players; the relay seats a room of 12.
  start_relay(kit_settings(16));
  // This is the relay's upper bound for a room. The room itself takes its 12 from the lobby, as
  // room_capacity shows further down.
  EXPECT_EQ(relay_->room_size(), 16);
  std::vector<LinkedAccount> accounts;
  for (int i = 0; i < 12; ++i) accounts.push_back(link_account("dozen" + std::to_string(i)));
  std::string code;
  const std::string lobby = create_room(accounts[0], 12, &code);
  for (int i = 1; i < 12; ++i) join_room(accounts[i], code);
  std::vector<Player*> players;
  // Player 0 created the lobby and so must join first. Alternating the transports puts six players
  // on each.
  for (int i = 0; i < 12; ++i)
    players.push_back(&join_player(accounts[i], lobby, i % 2 ? Via::websocket : Via::enet));
  EXPECT_EQ(relay_->room_capacity(lobby), 12);
  EXPECT_EQ(relay_->room_members(lobby).size(), 12u);
  // The registry hears the relay's own figures and its admitted players.
  frame();
  const Dict beat = relay_->registry_reporter()->heartbeat_body();
  // This is the capacity of the whole relay, not the 16 of a room or the 12 of this one.
  EXPECT_EQ(beat.get_int("capacity"), 32);
  EXPECT_EQ(beat.get_int("current_sessions"), 12);
  EXPECT_EQ(beat.get_int("tick_rate"), 30);
  EXPECT_EQ(beat.get_int("snapshot_rate"), 10);
  EXPECT_EQ(beat.get_string("protocol_version"), PROTOCOL);
  EXPECT_EQ(beat.get_string("endpoint"), "enet://127.0.0.1:" + std::to_string(native_port_));
  // Each join sends a new roster to those already in, so the early players have had several; their
  // last one must list all twelve.
  for (Player* p : players)
    EXPECT_TRUE(pump_until([p] { return p->link().last("roster")["players"].size() == 12; }));

  ASSERT_TRUE(players[0]->link().send(state_message(Dict{{"round", 1}})));
  for (int i = 1; i < 12; ++i) {
    Player* p = players[i];
    EXPECT_TRUE(pump_until([p] { return p->link().count("state") == 1; })) << i;
  }
  ASSERT_TRUE(players[11]->link().send(action_message(Dict{{"from", 11}})));
  ASSERT_TRUE(pump_until([&] { return players[0]->link().count("action") == 1; }));
  // The highest index is used, so the sender's id is shown to be right for the last player who
  // joined and not just for the first member.
  EXPECT_EQ(players[0]->link().last("action").get_int("player_id"), players[11]->player_id());
}

TEST_F(RelayTest, RoomCapacityFromTheClaimsIsClampedToTheRelaysRoomSize) {
  start_relay(kit_settings(4));
  std::vector<LinkedAccount> accounts;
  for (int i = 0; i < 5; ++i) accounts.push_back(link_account("five" + std::to_string(i)));
  std::string code;
  // The lobby allows 6 but this relay only 4 per room, so the smaller figure counts: the room
  // holds 4.
  const std::string lobby = create_room(accounts[0], 6, &code);
  for (int i = 1; i < 5; ++i) join_room(accounts[i], code);
  for (int i = 0; i < 4; ++i) join_player(accounts[i], lobby);
  EXPECT_EQ(relay_->room_capacity(lobby), 4);
  // The web service still has a place for the fifth account, so it gets a ticket. It is the relay
  // that turns it away, and the four inside stay.
  Player& fifth = connect_player(accounts[4], lobby);
  ASSERT_TRUE(fifth.link().send(fifth.hello()));
  EXPECT_TRUE(refused_with(fifth, says::no_longer));
  EXPECT_EQ(relay_->room_members(lobby).size(), 4u);
}

// ---- Draining ---------------------------------------------------------------------------------

TEST_F(RelayTest, DrainFileNoticesEndsRoomsAndExitsZero) {
  start_relay();
  Room room = open_room(Via::enet, Via::websocket);
  { std::ofstream(drain_file_) << "drain\n"; }
  ASSERT_TRUE(pump_until([&] {
    return room.host->link().count("notice") == 1 && room.member->link().count("notice") == 1;
  }));
  EXPECT_EQ(room.member->link().last("notice").get_string("text"), says::updating_notice);
  EXPECT_TRUE(relay_->is_draining());
  // Nobody new gets in while draining.
  Player& newcomer = bare_connection(Via::enet);
  EXPECT_TRUE(refused_with(newcomer, says::busy));

  // Players still in: the rooms end after 8 s, the process 1 s after that.
  pass_ms(7000, 100);
  EXPECT_EQ(room.member->link().count("ended"), 0) << dump(*room.member) << dump_log();
  pass_ms(1100, 100);
  EXPECT_TRUE(pump_until([&] { return room.member->link().count("ended") == 1; }, 10000, 0))
      << dump(*room.member) << dump(*room.host) << dump_log();
  EXPECT_EQ(room.host->link().last("ended").get_string("message"), says::updating_end);
  // The rooms have ended but the relay is still up. It stays for another second, in which the end
  // message can reach the players.
  EXPECT_EQ(relay_->requested_exit_code(), -1);
  EXPECT_TRUE(pump_until([&] { return relay_->requested_exit_code() == 0; }));
  // One end per room: the host's drop that follows ends nothing twice.
  EXPECT_EQ(room.member->link().count("ended"), 1);
  EXPECT_TRUE(loop_.quit_requested());
  EXPECT_EQ(loop_.exit_code(), 0);
  EXPECT_FALSE(relay_->is_running());
  const std::string servers = service().admin({"--environment", "live", "list-servers"}).output;
  EXPECT_NE(servers.find("draining"), std::string::npos) << servers;
}

// ---- Start-up -------------------------------------------------------------------------------

TEST(RelayStartTest, SettingsFromTheProject) {
  struct Case {
    Dict project;
    std::string protocol;
    int capacity;
    int room;
  };
  // The key is put in lower case for the default protocol, while a protocol that is set is used as
  // it stands. Server capacity 3 is raised to 8 and "99", given as text, is lowered to 32. Max
  // players wins over room capacity when both are set, and is kept from 2 to 32: 1 gives 2 and 40
  // gives 32. Lastly, 20 players on a relay for 10 give 10.
  const Case cases[] = {
      {Dict{{"velto/online/game_key", "KitGame"}}, "kitgame-rooms-v1", 32, 4},
      {Dict{{"velto/online/game_key", "g"}, {"velto/online/protocol", "g-v9"}}, "g-v9", 32, 4},
      {Dict{{"velto/online/game_key", "g"}, {"velto/online/server_capacity", 3}}, "g-rooms-v1", 8,
       4},
      {Dict{{"velto/online/game_key", "g"}, {"velto/online/server_capacity", "99"}}, "g-rooms-v1",
       32, 4},
      {Dict{{"velto/online/game_key", "g"}, {"velto/online/room_capacity", 6}}, "g-rooms-v1", 32,
       6},
      {Dict{{"velto/online/game_key", "g"},
            {"velto/online/max_players", 12},
            {"velto/online/room_capacity", 6}},
       "g-rooms-v1", 32, 12},
      {Dict{{"velto/online/game_key", "g"}, {"velto/online/max_players", 1}}, "g-rooms-v1", 32, 2},
      {Dict{{"velto/online/game_key", "g"}, {"velto/online/max_players", 40}}, "g-rooms-v1", 32,
       32},
      // Never a room larger than the relay may admit.
      {Dict{{"velto/online/game_key", "g"},
            {"velto/online/server_capacity", 10},
            {"velto/online/max_players", 20}},
       "g-rooms-v1", 10, 10},
  };
  for (const Case& c : cases) {
    const VeltoRoomSettings s = VeltoRoomSettings::from_project(c.project);
    EXPECT_EQ(s.protocol, c.protocol) << to_json(Value(c.project));
    EXPECT_EQ(s.server_capacity, c.capacity) << to_json(Value(c.project));
    EXPECT_EQ(s.max_players, c.room) << to_json(Value(c.project));
  }
  // A project with no settings still gives usable values and does not fail here; the empty game
  // key is refused later, by start().
  EXPECT_EQ(VeltoRoomSettings::from_project(Dict{}).game_key, "");
  EXPECT_EQ(VeltoRoomSettings::from_project(Dict{}).version, "0.1.0");
}

TEST(RelayStartTest, StartUpRefusalsExitWithCodeTwo) {
  const int udp = free_loopback_port(SOCK_DGRAM);
  const int tcp = free_loopback_port(SOCK_STREAM);
  // A complete environment that each case spoils in one place. "Live" has a capital on purpose:
  // the port, identity and listener cases get past the environment check with it, so letter case
  // does not matter there.
  const std::map<std::string, std::string> good = {
      {"GAME_SERVER_ENVIRONMENT", "Live"},
      {"GAME_SERVER_PORT", std::to_string(udp)},
      {"GAME_SERVER_BIND", "127.0.0.1"},
      {"GAME_SERVER_WEB_PORT", std::to_string(tcp)},
      {"GAME_SERVER_WEBSOCKET_BIND", "127.0.0.1"},
      {"GAME_SERVER_API_BASE_URL", closed_loopback_url()},
      {"GAME_REALTIME_SERVER_AUTH_SECRET", std::string(48, 's')},
      {"GAME_SERVER_ID", "kit-relay-start"},
      {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://127.0.0.1:" + std::to_string(udp)}};
  const std::string mismatch = "The game server build does not match its managed environment.";
  const std::string ports =
      "The managed native port and loopback browser listener must be configured.";
  const std::string identity =
      "The managed server identity or website admission credential is unavailable.";
  const std::string listeners =
      "The managed game listeners could not start. Check the assigned ports.";
  struct Case {
    const char* what;
    std::map<std::string, std::string> changes;
    std::string game_key;
    std::string message;
  };
  // The rows follow the relay's checks: environment and web service, then ports, then identity,
  // then opening the listeners. The secret of 47 characters is one short of the 48 that the other
  // rows pass with.
  const Case cases[] = {
      {"no game key", {}, "", mismatch},
      {"unknown environment", {{"GAME_SERVER_ENVIRONMENT", "staging"}}, "kitgame", mismatch},
      {"other environment", {{"GAME_SERVER_ENVIRONMENT", "sandbox"}}, "kitgame", mismatch},
      {"other web service",
       {{"GAME_SERVER_API_BASE_URL", "http://127.0.0.1:1"}},
       "kitgame",
       mismatch},
      {"native port too low", {{"GAME_SERVER_PORT", "80"}}, "kitgame", ports},
      {"no web port", {{"GAME_SERVER_WEB_PORT", ""}}, "kitgame", ports},
      {"browser listener not on loopback",
       {{"GAME_SERVER_WEBSOCKET_BIND", "0.0.0.0"}},
       "kitgame",
       ports},
      {"short secret",
       {{"GAME_REALTIME_SERVER_AUTH_SECRET", std::string(47, 's')}},
       "kitgame",
       identity},
      {"no server id", {{"GAME_SERVER_ID", ""}}, "kitgame", identity},
      {"no public endpoint", {{"GAME_SERVER_PUBLIC_ENDPOINT", ""}}, "kitgame", identity},
      {"bad native address", {{"GAME_SERVER_BIND", "not-an-address"}}, "kitgame", listeners},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> env = good;
    for (const auto& [k, v] : c.changes) env[k] = v;
    LogCapture log;
    ManualClock clock;
    MainLoop loop(clock);
    VeltoBuildFacts build;
    // The build keeps the address from the good environment, so the "other web service" row, which
    // changes only the variable, makes the two disagree.
    build.website_base_url = good.at("GAME_SERVER_API_BASE_URL");
    VeltoRoomSettings settings =
        VeltoRoomSettings::from_project(Dict{{"velto/online/game_key", c.game_key}});
    // The lookup holds its own copy of the environment. For a name that is not set it returns an
    // empty string, the same as for a variable set to nothing.
    VeltoRoomServer relay(loop, settings, build, [env](std::string_view name) {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::string() : it->second;
    });
    EXPECT_FALSE(relay.start());
    // The refusal is reported three ways that must agree: start() returns false, the relay asks
    // for code 2, and the loop is told to quit with that same code.
    EXPECT_EQ(relay.requested_exit_code(), 2);
    EXPECT_TRUE(loop.quit_requested());
    EXPECT_EQ(loop.exit_code(), 2);
    EXPECT_FALSE(relay.is_running());
    EXPECT_TRUE(log.contains(c.message)) << (log.records().empty() ? "" : log.records()[0].line);
    EXPECT_FALSE(log.contains(std::string(48, 's'))) << "the secret reached the log";
    clear_log_secrets();
  }
}

TEST(RelayStartTest, BrowserPortTakenClosesTheNativeListenerAgain) {
  const int udp = free_loopback_port(SOCK_DGRAM);
  const int tcp = free_loopback_port(SOCK_STREAM);
  // Something else holds the browser port.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(tcp));
  // Bound on loopback, the same address the browser listener is given, so the two collide.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  const std::map<std::string, std::string> env = {
      {"GAME_SERVER_ENVIRONMENT", "live"},
      {"GAME_SERVER_PORT", std::to_string(udp)},
      {"GAME_SERVER_BIND", "127.0.0.1"},
      {"GAME_SERVER_WEB_PORT", std::to_string(tcp)},
      {"GAME_SERVER_WEBSOCKET_BIND", "127.0.0.1"},
      {"GAME_SERVER_API_BASE_URL", "http://127.0.0.1:1"},
      {"GAME_REALTIME_SERVER_AUTH_SECRET", std::string(48, 'q')},
      {"GAME_SERVER_ID", "kit-relay-start"},
      {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://127.0.0.1:1"}};
  LogCapture log;
  ManualClock clock;
  MainLoop loop(clock);
  VeltoBuildFacts build;
  // Must equal GAME_SERVER_API_BASE_URL above; otherwise the start would be refused as a mismatch
  // before any listener was opened.
  build.website_base_url = "http://127.0.0.1:1";
  VeltoRoomServer relay(loop, VeltoRoomSettings::from_project(Dict{{"velto/online/game_key", "g"}}),
                        build, [env](std::string_view name) {
                          auto it = env.find(std::string(name));
                          return it == env.end() ? std::string() : it->second;
                        });
  // The relay object is still alive when the native port is tested below, so it must be start()
  // that gives the port back on failure, not the destructor. The holder sits on a TCP port, so
  // closing it has no bearing on that UDP check.
  EXPECT_FALSE(relay.start());
  EXPECT_TRUE(
      log.contains("The managed game listeners could not start. Check the assigned ports."));
  ::close(holder);
  // The native port is free again.
  EXPECT_TRUE(loopback_port_bindable(udp, SOCK_DGRAM));
  clear_log_secrets();
}

}  // namespace
}  // namespace fernhop::relay_test
