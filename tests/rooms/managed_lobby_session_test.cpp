// The managed lobby session against the real local web service (through a
// proxy that can hold, fail or change an answer): room codes as typed, calls
// made off while running, answers that never come, cleanup that meets server
// errors, an allocation for another protocol, a failing heartbeat, and the
// action that waits for the account link.
#include <gtest/gtest.h>

#include "rooms/rooms_fixture.h"

namespace fernhop::rooms_test {
namespace {

using Session = VeltoManagedLobbySession;

// Adds one step to the shared rooms fixture. The tests drive a player's session and then check two
// records: what the player was told (statuses, lobbies, lists, admissions) and what the proxy saw
// go to the service.
class ManagedLobbySession : public RoomsServiceFixture {
 protected:
  // Creates a room and waits for its admission, which needs a relay.
  void enter_room(LobbyPlayer& p, const std::string& visibility = "public") {
    ASSERT_EQ(p.session.create_lobby(visibility), Error::ok);
    // Admission comes only after a relay has been allocated, so a test calls register_relay()
    // before this helper; otherwise the wait has nothing to end it.
    ASSERT_TRUE(p.wait_for([&] { return !p.admissions.empty(); })) << p.all_statuses();
  }
};

// Follows both ways into a room to the end: the host goes through create, allocate and admission,
// the guest through join, allocate and admission, and the bodies seen by the proxy show what each
// step sent.
TEST_F(ManagedLobbySession, CreateAndJoinByATypedCodeReachAdmission) {
  register_relay("enet://127.0.0.1:9311");
  auto host = player("hostcode");
  auto guest = player("guestcode");
  enter_room(*host, "code");
  // The code is taken from the room the session holds, because the guest has no other source for
  // it here: it never lists rooms.
  const std::string code = host->session.lobby().get_string("room_code");
  ASSERT_FALSE(code.empty());
  EXPECT_TRUE(host->said(Session::CONNECTING_TEXT));
  EXPECT_EQ(host->admissions[0]["server"]["endpoint"].as_string(), "enet://127.0.0.1:9311");
  EXPECT_FALSE(host->admissions[0]["ticket"]["ticket"].as_string().empty());

  const std::vector<ProxiedCall> creates = proxy().calls_to(ROOMS + "create");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].body.get_string("game_key"), GAME_KEY);
  EXPECT_EQ(creates[0].body.get_string("visibility"), "code");
  EXPECT_EQ(creates[0].body.get_int("max_players"), 4);
  EXPECT_EQ(creates[0].body.get_string("protocol_version"), PROTOCOL);

  // The code is typed in lower case with blanks around it, yet the join body below must carry the
  // service's own spelling: a room code ABCD typed as "  abcd \t" has to go out as ABCD.
  ASSERT_EQ(guest->session.join_lobby("  " + to_lower_ascii(code) + " \t"), Error::ok);
  ASSERT_TRUE(guest->wait_for([&] { return !guest->admissions.empty(); })) << guest->all_statuses();
  const std::vector<ProxiedCall> joins = proxy().calls_to(ROOMS + "join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].body.get_string("room_code"), code);
  EXPECT_EQ(joins[0].body.get_string("game_key"), GAME_KEY);
  EXPECT_EQ(guest->session.lobby().get_string("lobby_id"),
            host->session.lobby().get_string("lobby_id"));
  const std::vector<ProxiedCall> allocations = proxy().calls_to(ALLOCATE);
  // Each player allocates for itself, so the host's call is entry 0 and the guest's is entry 1,
  // both for the same lobby.
  ASSERT_EQ(allocations.size(), 2u);
  EXPECT_EQ(allocations[1].body.get_string("lobby_id"),
            guest->session.lobby().get_string("lobby_id"));
  EXPECT_EQ(allocations[1].body.get_string("protocol_version"), PROTOCOL);

  // A blank code goes nowhere; a player in a room starts nothing else.
  const std::size_t calls_before = proxy().calls().size();
  // The guest is already in a room, and still a blank code gives invalid_parameter and not busy:
  // the code is checked before the session looks at whether it is occupied.
  EXPECT_EQ(guest->session.join_lobby("   "), Error::invalid_parameter);
  EXPECT_EQ(guest->statuses.back(), Session::ENTER_CODE_TEXT);
  EXPECT_EQ(guest->session.list_lobbies(), Error::busy);
  EXPECT_EQ(guest->statuses.back(), Session::BUSY_TEXT);
  // Both refusals are made locally. The count covers calls to every path, so a request of another
  // kind would show up too.
  EXPECT_EQ(proxy().calls().size(), calls_before);
}

// No relay is registered here. The host's room can be listed as soon as it is announced, so the
// test waits for lobbies and not for an admission.
TEST_F(ManagedLobbySession, ListingShowsPublicRoomsOfThisProtocol) {
  auto host = player("lister");
  auto other = player("browser");
  ASSERT_EQ(host->session.create_lobby("public"), Error::ok);
  ASSERT_TRUE(host->wait_for([&] { return !host->lobbies.empty(); }));
  ASSERT_EQ(other->session.list_lobbies(), Error::ok);
  ASSERT_TRUE(other->settle());
  // There is one entry in lists for each listing delivered, and that entry is itself the array of
  // rooms; the sizes are asserted before anything is indexed.
  ASSERT_EQ(other->lists.size(), 1u) << other->all_statuses();
  ASSERT_EQ(other->lists[0].size(), 1u);
  EXPECT_EQ(other->lists[0][0]["room_code"].as_string(), host->lobbies[0].get_string("room_code"));
  EXPECT_EQ(other->statuses.back(), Session::LIST_READY_TEXT);
  const std::vector<ProxiedCall> lists = proxy().calls_to(ROOMS + "list");
  ASSERT_EQ(lists.size(), 1u);
  // A listing the player asks for is filtered by protocol as well as by game, unlike the recovery
  // listing made after a lost create.
  EXPECT_EQ(lists[0].target, ROOMS + "list?game_key=kitgame&protocol_version=kitgame-rooms-v1");
  EXPECT_FALSE(other->session.active()) << "a listing holds nothing";
}

TEST_F(ManagedLobbySession, AListCalledOffWhileItRunsIsNotShown) {
  auto p = player("changedmind");
  ASSERT_EQ(p->session.list_lobbies(), Error::ok);
  // Cancelled before the player is pumped again, so the answer can only arrive after the cancel.
  // The request still reaches the service once; it is the result that is dropped, with neither a
  // list nor the ready status.
  p->session.cancel();
  ASSERT_TRUE(p->settle());
  EXPECT_EQ(proxy().calls_to(ROOMS + "list").size(), 1u);
  EXPECT_TRUE(p->lists.empty());
  EXPECT_FALSE(p->said(Session::LIST_READY_TEXT));
}

// A create that is already on its way cannot be taken back, so the session lets it finish, learns
// the lobby id from the answer and uses that id to leave.
TEST_F(ManagedLobbySession, CancelDuringCreateAnnouncesTheRoomThenLeavesIt) {
  auto host = player("cancelhost");
  ASSERT_EQ(host->session.create_lobby("public"), Error::ok);
  // Makes sure the cancel below meets a running create; with no request in flight the test would
  // prove something else.
  ASSERT_TRUE(host->session.request_running());
  host->session.cancel();
  ASSERT_TRUE(host->settle()) << host->all_statuses();

  // The first announcement carries the new room and the second is empty, which tells the listener
  // that the room is gone.
  ASSERT_EQ(host->lobbies.size(), 2u);
  const std::string lobby_id = host->lobbies[0].get_string("lobby_id");
  EXPECT_FALSE(lobby_id.empty());
  EXPECT_TRUE(host->lobbies[1].empty());
  EXPECT_TRUE(proxy().calls_to(ALLOCATE).empty()) << "a called-off room is never connected";
  const std::vector<ProxiedCall> leaves = proxy().calls_to(ROOMS + "leave");
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].body.get_string("lobby_id"), lobby_id);
  EXPECT_EQ(leaves[0].answered_status, 200);
  EXPECT_TRUE(rooms_of(host->token).empty());
  EXPECT_FALSE(host->session.active());
}

// With the answer lost, the session has no lobby id to leave by. It has to time out, list the
// rooms its account can see, and leave the one it hosts.
TEST_F(ManagedLobbySession, ACreateWhoseAnswerNeverComesIsRecoveredAndLeft) {
  auto host = player("losthost");
  auto bystander = player("bystander");
  // Someone else's public room shows in the recovery listing too; it is not ours to leave.
  ASSERT_EQ(bystander->session.create_lobby("public"), Error::ok);
  ASSERT_TRUE(bystander->wait_for([&] { return !bystander->lobbies.empty(); }));

  // Set only after the bystander's room has been announced: the rule goes by path and not by
  // player, so an earlier rule would catch the bystander's create as well.
  proxy().set_rule(ROOMS + "create", {ServiceProxy::Fault::hold_answer});
  ASSERT_EQ(host->session.create_lobby("code"), Error::ok);
  // The service made the room; only its answer is lost.
  ASSERT_TRUE(host->wait_for([&] { return proxy().held() == 1; }, 10000, 1));
  // The two are the host's own room and the bystander's public one, which proves that the service
  // carried out the create although no answer came back.
  ASSERT_EQ(rooms_of(host->token).size(), 2u);
  host->pump.pass_seconds(19.0, 500);
  EXPECT_TRUE(host->session.request_running()) << "not given up before 20 s";
  // Brings the wait to 19.0 + 1.5 = 20.5 s, just past the 20 s limit that the check above stayed
  // below.
  host->pump.pass_seconds(1.5, 500);
  EXPECT_TRUE(host->said(Session::TIMED_OUT_TEXT)) << host->all_statuses();
  ASSERT_TRUE(host->settle()) << host->all_statuses();

  const std::vector<ProxiedCall> recovers = proxy().calls_to(ROOMS + "list");
  ASSERT_EQ(recovers.size(), 1u);
  // Without the filter the listing is not narrowed to one protocol version, so the lost room is
  // looked for among all of the game's rooms that the account can see.
  EXPECT_EQ(recovers[0].target, ROOMS + "list?game_key=kitgame") << "no protocol filter";
  const std::vector<ProxiedCall> leaves = proxy().calls_to(ROOMS + "leave");
  ASSERT_EQ(leaves.size(), 1u) << "only the room this client hosts";
  EXPECT_EQ(leaves[0].answered_status, 200);
  const Array left_behind = rooms_of(host->token);
  // One of the two rooms seen earlier remains, and it is not hosted by this player: the
  // bystander's room was left alone.
  ASSERT_EQ(left_behind.size(), 1u);
  EXPECT_FALSE(left_behind[0]["is_host"].as_bool(true));
  EXPECT_TRUE(host->lobbies.empty()) << "the lost room was never held";
  EXPECT_FALSE(host->session.active());
}

TEST_F(ManagedLobbySession, ALeaveMeetingServerErrorsIsTriedThreeTimesInAll) {
  register_relay();
  auto host = player("retryhost");
  enter_room(*host);
  // Both ids are copied while the room is still held, since the cancel below gives the room up and
  // the cleanup calls are checked against them.
  const std::string lobby_id = host->session.lobby().get_string("lobby_id");
  const std::string allocation_id = host->session.allocation().get_string("allocation_id");
  proxy().set_rule(ROOMS + "leave", {ServiceProxy::Fault::fail_with_status, 503});
  host->session.cancel();
  ASSERT_TRUE(host->settle()) << host->all_statuses();

  const std::vector<ProxiedCall> releases = proxy().calls_to(RELEASE);
  // Release and leave are separate cleanup calls: the release succeeds at its first try and is not
  // repeated while the leave keeps failing.
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].body.get_string("allocation_id"), allocation_id);
  EXPECT_FALSE(releases[0].body.get_string("allocation_token").empty());
  EXPECT_EQ(releases[0].answered_status, 200);
  const std::vector<ProxiedCall> leaves = proxy().calls_to(ROOMS + "leave");
  // The first try and two retries. The 503 rule stays in force throughout, as a leave that
  // succeeded on the second try would have ended the count at 2.
  ASSERT_EQ(leaves.size(), 3u);
  for (const ProxiedCall& leave : leaves) EXPECT_EQ(leave.body.get_string("lobby_id"), lobby_id);
  // After the third failure the entry is dropped, not kept for later, so the player can settle
  // even though the service never confirmed the leave.
  EXPECT_TRUE(host->session.cleanup_queue().empty());
  // Once the service answers again, a room left behind is the service's own
  // idle sweep's; nothing more is sent from here.
  host->pump.pass_seconds(40.0, 1000);
  EXPECT_EQ(proxy().calls_to(ROOMS + "leave").size(), 3u);
}

TEST_F(ManagedLobbySession, CleanupIsNotRetriedForAnAnswerThatWillNotChange) {
  register_relay();
  auto host = player("refusedleave");
  enter_room(*host);
  // A 404 is final where a 503 is worth another try, so the same cancel that gave three leaves in
  // the test above gives one here.
  proxy().set_rule(ROOMS + "leave", {ServiceProxy::Fault::fail_with_status, 404});
  host->session.cancel();
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(proxy().calls_to(ROOMS + "leave").size(), 1u);
}

TEST_F(ManagedLobbySession, AnAllocationForAnotherProtocolIsReleasedAndTheRoomLeft) {
  register_relay();
  auto host = player("otherproto");
  // Only the answer is changed on its way back. The service has made a real allocation, so the
  // session must hand it back even though it cannot use it.
  proxy().set_rule(ALLOCATE, {ServiceProxy::Fault::rewrite_answer, 0, [](Value& answer) {
                                answer["server"]["protocol_version"] = "kitgame-rooms-v2";
                              }});
  ASSERT_EQ(host->session.create_lobby("public"), Error::ok);
  ASSERT_TRUE(host->wait_for([&] { return host->said(Session::PROTOCOL_MISMATCH_TEXT); }))
      << host->all_statuses();
  ASSERT_TRUE(host->settle());
  EXPECT_TRUE(host->admissions.empty());

  const std::vector<ProxiedCall> allocations = proxy().calls_to(ALLOCATE);
  ASSERT_EQ(allocations.size(), 1u);
  const std::vector<ProxiedCall> releases = proxy().calls_to(RELEASE);
  ASSERT_EQ(releases.size(), 1u);
  // A 200 shows that the release named an allocation the service knows, so the mismatched answer's
  // id and token were kept long enough to return it.
  EXPECT_EQ(releases[0].answered_status, 200);
  const std::vector<ProxiedCall> leaves = proxy().calls_to(ROOMS + "leave");
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].answered_status, 200);
  ASSERT_EQ(host->lobbies.size(), 2u);
  EXPECT_TRUE(host->lobbies[1].empty());
  EXPECT_TRUE(rooms_of(host->token).empty());
  EXPECT_FALSE(host->session.active());
}

TEST_F(ManagedLobbySession, HeartbeatsKeepTheRoomAndAFailingOneCancels) {
  register_relay();
  auto host = player("beater");
  enter_room(*host);
  const std::string lobby_id = host->session.lobby().get_string("lobby_id");
  // 30 s heartbeats keep the room well past the service's idle limit.
  for (int beat = 1; beat <= 3; ++beat) {
    // The service's clock and the player's time are moved separately: this ages the room on the
    // service, while pass_seconds below makes the session's next heartbeat due.
    service().advance_clock(60);
    host->pump.pass_seconds(30.0, 1000);
    ASSERT_TRUE(host->settle());
    EXPECT_EQ(proxy().calls_to(ROOMS + "heartbeat").size(), static_cast<std::size_t>(beat));
    // One announcement came from the create and one more comes with each beat, so after the third
    // beat there are 4.
    EXPECT_EQ(host->lobbies.size(), static_cast<std::size_t>(beat + 1))
        << "each beat announces the room";
  }
  EXPECT_EQ(host->session.lobby().get_string("lobby_id"), lobby_id);
  EXPECT_EQ(rooms_of(host->token).size(), 1u);
  // A heartbeat brings the room as it is now.
  const service_test::LinkedAccount guest = link_account("beatguest");
  // The guest joins with a plain request, so nothing tells the host's session: its player_count
  // stays 1 until the next heartbeat's answer brings 2.
  ASSERT_TRUE(client()
                  .post(ROOMS + "join",
                        Dict{{"game_key", GAME_KEY},
                             {"room_code", host->session.lobby().get_string("room_code")},
                             {"protocol_version", PROTOCOL}},
                        guest.token)
                  .ok());
  EXPECT_EQ(host->session.lobby().get_int("player_count"), 1);
  const std::size_t announced = host->lobbies.size();
  host->pump.pass_seconds(30.0, 1000);
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(host->session.lobby().get_int("player_count"), 2);
  ASSERT_EQ(host->lobbies.size(), announced + 1);
  EXPECT_EQ(host->lobbies.back().get_int("player_count"), 2);
  const std::vector<ProxiedCall> beats = proxy().calls_to(ROOMS + "heartbeat");
  EXPECT_EQ(beats[0].body.get_string("lobby_id"), lobby_id);
  EXPECT_EQ(beats[0].answered_status, 200);

  // Set after the good beats so that only the next one fails. A single refused heartbeat is enough
  // to cancel: the relay is released and the room left, once each.
  proxy().set_rule(ROOMS + "heartbeat", {ServiceProxy::Fault::fail_with_status, 409});
  host->pump.pass_seconds(30.0, 1000);
  ASSERT_TRUE(host->settle());
  EXPECT_TRUE(host->lobbies.back().empty()) << "the room is given up";
  EXPECT_EQ(proxy().calls_to(RELEASE).size(), 1u);
  ASSERT_EQ(proxy().calls_to(ROOMS + "leave").size(), 1u);
  EXPECT_TRUE(rooms_of(host->token).empty());
  EXPECT_TRUE(host->session.cancelled());
  EXPECT_FALSE(host->session.active());
}

TEST_F(ManagedLobbySession, AnActionWaitsForTheAccountLinkThenRuns) {
  LobbyPlayer newcomer(proxy().url(), "");
  std::vector<std::string> copied;
  newcomer.session.set_clipboard_writer([&](const std::string& text) { copied.push_back(text); });
  // The call returns ok although nothing can be created yet: the action is stored, and the session
  // counts as active while it waits for the link.
  ASSERT_EQ(newcomer.session.create_lobby("public"), Error::ok);
  EXPECT_TRUE(newcomer.session.has_deferred_action());
  EXPECT_TRUE(newcomer.session.active());
  ASSERT_TRUE(newcomer.wait_for([&] { return !newcomer.session.account().pair_code.empty(); }))
      << newcomer.all_statuses();
  // The pair code is fetched in the background, so it is read only after the wait above; the
  // status text, the clipboard and the approval below must all use this same code.
  const std::string code = newcomer.session.account().pair_code;
  EXPECT_EQ(newcomer.statuses.back(),
            "Link code: " + code + ". Choose Open account link and approve it on VELTO.");
  EXPECT_TRUE(newcomer.session.copy_pair_code());
  EXPECT_EQ(copied, std::vector<std::string>{code});
  EXPECT_EQ(newcomer.statuses.back(), Session::CODE_COPIED_TEXT);

  // The account has to exist before approve-pair can tie the code to it.
  const service_test::CommandResult created =
      service().admin({"create-account", "latecomer", "Late Comer"}, "correct-horse-battery\n");
  ASSERT_EQ(created.exit_code, 0) << created.output;
  const service_test::CommandResult approved = service().admin({"approve-pair", code, "latecomer"});
  ASSERT_EQ(approved.exit_code, 0) << approved.output;
  // The pairing poll (every 2 s) finds the link; the create runs by itself.
  ASSERT_TRUE(newcomer.wait_for([&] { return !newcomer.lobbies.empty(); }))
      << newcomer.all_statuses();
  EXPECT_FALSE(newcomer.session.has_deferred_action());
  // The stored create is sent exactly once, and only after the link is there.
  EXPECT_EQ(proxy().calls_to(ROOMS + "create").size(), 1u);
}

TEST_F(ManagedLobbySession, AnExpiredLinkDropsTheWaitingAction) {
  LobbyPlayer newcomer(proxy().url(), "");
  ASSERT_EQ(newcomer.session.join_lobby("abcd"), Error::ok);
  ASSERT_TRUE(newcomer.wait_for([&] { return !newcomer.session.account().pair_code.empty(); }));
  // Nobody approves the code in time.
  service().advance_clock(3600);
  // The session learns of the expiry through its own polling, so the test waits for the stored
  // join to disappear and does not check at once.
  ASSERT_TRUE(newcomer.wait_for([&] { return !newcomer.session.has_deferred_action(); }));
  EXPECT_EQ(newcomer.statuses.back(),
            "The account link expired. Choose Link account for a new code.");
  EXPECT_FALSE(newcomer.session.wanted());
  // The join was dropped together with the link and was never sent, so linking later does not
  // bring the player into a room asked for long before.
  EXPECT_TRUE(proxy().calls_to(ROOMS + "join").empty());
}

TEST_F(ManagedLobbySession, AnUnauthorisedCreateUnlinksTheAccount) {
  auto host = player("revoked");
  // Replaces the linked account's token with one the service does not accept. Because a token is
  // present, the create is sent at once and refused, where an unlinked player's would be stored.
  host->session.account().access_token = "tok_not_valid_anymore";
  ASSERT_EQ(host->session.create_lobby("public"), Error::ok);
  ASSERT_TRUE(host->settle());
  // The refused token is cleared, so it is not used again, and the session ends up cancelled with
  // a status shown to the player.
  EXPECT_TRUE(host->session.account().access_token.empty());
  EXPECT_TRUE(host->session.cancelled());
  EXPECT_FALSE(host->statuses.empty());
}

}  // namespace
}  // namespace fernhop::rooms_test
