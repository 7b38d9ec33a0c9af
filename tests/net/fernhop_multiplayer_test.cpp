// The game's race connection rules on top of the realtime client, against
// the real web service and race server host: the resume file, late
// allocations for rooms already left, match gating and input numbering,
// refusals turned into the player's texts, and a seat taken by another
// connection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/crypto.h"
#include "net/fernhop_multiplayer.h"
#include "protocol/wire_messages.h"
#include "race_link_fixture.h"

namespace fernhop {
namespace {

TEST(FernhopMultiplayerTexts, ReasonsBecomeThePlayersTextsAndSomeEndTheConnection) {
  // The terminal flag is tested apart from the text: a closed room ends the connection, while a
  // lack of free servers also has its own text but leaves retrying open.
  struct Case {
    std::string reason;
    std::string text;
    bool terminal;
  };
  const std::string interrupted = "The race connection was interrupted. Reconnecting to your room…";
  const std::string closed = "This room has closed. Choose another room or start your own.";
  const std::string update =
      "The game and race server need the same update. Reopen the latest Fernhop build.";
  const std::string account =
      "Your account could not join this room. Reopen Online Races and check your account link.";
  const std::string generic = "Could not finish joining this room. Please try again.";
  // The admission_rejected prefix decides nothing by itself: room_closed is final, while
  // server_capacity_reached and admission_http_502 are not. Several reasons share one text, and
  // the expired-allocation sentence comes back word for word. session_replaced_by_reconnect isn't
  // terminal here, yet a later test shows that the client stops on it, so that outcome doesn't
  // rest on _is_terminal_refusal alone.
  const std::vector<Case> cases = {
      {"admission_rejected:room_closed", closed, true},
      {"This room is no longer active.", closed, true},
      {"Join this Fernhop lobby before asking for a race server.", closed, true},
      {"admission_rejected:mid_game_join_disabled",
       "This race has already started. Watch this round or join when it finishes.", true},
      {"admission_rejected:role_change_during_race",
       "Finish this round before switching between playing and watching.", true},
      {"admission_rejected:player_capacity_reached",
       "All runner places are taken. You can still try Watch.", true},
      {"admission_rejected:spectator_capacity_reached",
       "The viewing places are full. Try another room.", true},
      {"There is no healthy multiplayer server with free capacity",
       "No race server has a free place right now. Please try again shortly.", false},
      {"admission_rejected:server_capacity_reached",
       "No race server has a free place right now. Please try again shortly.", false},
      {"admission_rejected:game_or_protocol_mismatch", update, true},
      {"admission_rejected:invalid_fernhop_claims", update, true},
      {"The lobby or protocol is invalid for this game.", update, true},
      {"admission_rejected:player_permission_missing", account, true},
      {"admission_rejected:host_identity_mismatch", account, true},
      {"The account link is invalid or revoked.", account, true},
      {"connection_failed", interrupted, false},
      {"server_disconnected", interrupted, false},
      {"admission_timeout", interrupted, false},
      {"enet_create_client_20", generic, false},
      {"admission_rejected:admission_http_502", generic, false},
      {"The allocation expired. Join the room again for a new seat.",
       "The allocation expired. Join the room again for a new seat.", false},
      {"session_replaced_by_reconnect", std::string(FernhopMultiplayer::SESSION_REPLACED_TEXT),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FernhopMultiplayer::_connection_message(c.reason), c.text) << c.reason;
    EXPECT_EQ(FernhopMultiplayer::_is_terminal_refusal(c.reason), c.terminal) << c.reason;
  }
}

class FernhopLink : public RaceLinkFixture {
 protected:
  // The log listens before configure runs, so nothing signalled during configuration is missed.
  // The client keeps reporting to the caller's log, so the log has to outlive it; the tests
  // declare the log first, which destroys the client first.
  std::unique_ptr<FernhopMultiplayer> make_client(const service_test::LinkedAccount& account,
                                                  ClientLog& log) {
    auto client = std::make_unique<FernhopMultiplayer>(loop_, http_);
    log.listen(*client);
    client->configure(client_options(account));
    return client;
  }
  // Releases are requests of their own and can still be running after the connection has ended.
  // Wait here before counting them.
  bool settle(FernhopMultiplayer& client) {
    return pump_.until([&] { return !client.ticket_client().is_busy(); });
  }
  // An unreadable file gives an empty Dict, so a comparison with the expected record fails with a
  // readable difference.
  Dict read_resume_file() {
    std::string text;
    if (read_file(FernhopMultiplayer::resume_path(), text) != Error::ok) return {};
    return parse_json(text).value.as_dict();
  }
};

TEST_F(FernhopLink, TheResumeFileBringsARestartedClientBackToItsSeat) {
  const auto runner = join_room("juniper");
  std::string allocation_id;
  {
    // This scope destroys the first client without a call to disconnect_from_server, which would
    // delete the resume file. The second client can then find it.
    ClientLog log;
    auto client = make_client(runner, log);
    ASSERT_EQ(client->allocate_and_connect(lobby_id_), Error::ok);
    ASSERT_TRUE(pump_.until([&] { return client->is_ready_for_gameplay(); }));
    // Kept outside the scope, because the second client has to be given this same allocation.
    allocation_id = client->allocation.get_string("allocation_id");
    const Dict record = read_resume_file();
    // Comparing the whole record means an extra field fails as well as a missing one. The account
    // appears only as the SHA-256 of its token, enough to recognise the account without storing
    // the token.
    EXPECT_EQ(record,
              (Dict{{"api_base_url", service().base_url()},
                    {"account_binding", sha256_hex(runner.token)},
                    {"lobby_id", lobby_id_},
                    {"allocation_id", allocation_id},
                    {"allocation_token", client->allocation.get_string("allocation_token")}}));
    struct stat st {};
    ASSERT_EQ(::stat(FernhopMultiplayer::resume_path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. The file holds the allocation
    // token, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A leftover .tmp file would be a second copy of the same record.
    EXPECT_FALSE(file_exists(FernhopMultiplayer::resume_path() + ".tmp"));
    // The game ends without leaving (a crash, a closed window).
  }
  ClientLog log;
  // The new client shares no memory with the first; the account and the lobby are the same, and
  // the seat has to come from the file.
  auto client = make_client(runner, log);
  ASSERT_EQ(client->allocate_and_connect(lobby_id_), Error::ok);
  ASSERT_TRUE(pump_.until([&] { return client->is_ready_for_gameplay(); }))
      << ::testing::PrintToString(log.connection);
  EXPECT_EQ(client->allocation.get_string("allocation_id"), allocation_id);
  // The resumed flag shows what the client was told, and the admitted claims show that the host
  // saw the same allocation.
  EXPECT_TRUE(client->allocation.get_bool("resumed"));
  EXPECT_EQ(admitted_claims_.back().get_string("allocation_id"), allocation_id);

  // Leaving for good deletes the file and frees the seat.
  client->disconnect_from_server(true);
  EXPECT_FALSE(file_exists(FernhopMultiplayer::resume_path()));
}

TEST_F(FernhopLink, AResumeFileForAnotherPlaceAccountOrRoomIsNotUsed) {
  const auto runner = join_room("juniper");
  ClientLog log;
  auto client = make_client(runner, log);
  // The id and token are made up. Restoring only compares the file with the client's own
  // configuration and the wanted lobby, so they needn't exist at the service.
  const Dict good{{"api_base_url", service().base_url()},
                  {"account_binding", sha256_hex(runner.token)},
                  {"lobby_id", lobby_id_},
                  {"allocation_id", "alloc_1"},
                  {"allocation_token", "token_1"}};
  struct Case {
    const char* name;
    std::string text;
    bool used;
  };
  // Changes one field of a copy of the good record, so each refusal has a single cause. The
  // padding case adds a field instead: every real field still fits, but 4096 extra characters make
  // the file too large.
  auto with = [&](const char* key, Value value) {
    Dict d = good;
    d.set(key, std::move(value));
    return to_json(Value(d));
  };
  const std::vector<Case> cases = {
      {"fits", to_json(Value(good)), true},
      {"too large", with("padding", std::string(4096, 'x')), false},
      {"another base URL", with("api_base_url", "http://127.0.0.1:1"), false},
      {"another account", with("account_binding", sha256_hex("someone else")), false},
      {"another room", with("lobby_id", "lobby_other"), false},
      {"no id", with("allocation_id", ";;;"), false},
      {"no token", with("allocation_token", ""), false},
      {"not an object", "[1,2]", false},
      {"not JSON", "{\"api_base_url\":", false},
  };
  // The directory has to exist before write_file is called, since no client has connected and
  // saved a record in this test.
  ASSERT_EQ(ensure_data_directory(), Error::ok);
  for (const Case& c : cases) {
    // The first case restores alloc_1. Without clearing, that id would remain and the refused
    // cases, which expect an empty id, would fail for the wrong reason.
    client->allocation.clear();
    ASSERT_EQ(write_file(FernhopMultiplayer::resume_path(), c.text), Error::ok);
    EXPECT_EQ(client->_restore_resume_file(lobby_id_), c.used) << c.name;
    // A refused file must leave the allocation empty, so that no half-read record is used later.
    EXPECT_EQ(client->allocation.get_string("allocation_id"), c.used ? "alloc_1" : "") << c.name;
  }
  // Without a linked account nothing is read.
  ASSERT_EQ(write_file(FernhopMultiplayer::resume_path(), to_json(Value(good))), Error::ok);
  // The file was just rewritten with the good record, so the missing token is the only reason left
  // to refuse it.
  client->update_account_token("");
  EXPECT_FALSE(client->_restore_resume_file(lobby_id_));
}

TEST_F(FernhopLink, ALateAllocationForARoomAlreadyLeftIsReleasedNotUsed) {
  const auto runner = join_room("juniper");
  ClientLog log;
  auto client = make_client(runner, log);
  std::vector<Dict> answers;
  // Listening on the ticket client itself shows answers that the multiplayer client goes on to
  // discard.
  client->ticket_client().allocation_received.connect([&](const Dict& a) { answers.push_back(a); });
  std::vector<std::string> released;
  client->ticket_client().allocation_released.connect(
      [&](const std::string& id) { released.push_back(id); });

  ASSERT_EQ(client->allocate_and_connect(lobby_id_), Error::ok);
  // Taken while the request is still out. Leaving has to raise it, so that the request belongs to
  // an older generation by the time its answer arrives.
  const int generation = client->connection_generation();
  client->disconnect_from_server(true);  // left before the answer came
  EXPECT_GT(client->connection_generation(), generation);
  ASSERT_TRUE(
      pump_.until([&] { return answers.size() == 1 && !client->ticket_client().is_busy(); }));
  const std::string id = answers[0].get_string("allocation_id");
  // Exactly one release, for the id that came too late. Without it the seat would stay taken by a
  // player who has gone.
  EXPECT_EQ(released, std::vector<std::string>{id});
  EXPECT_FALSE(log.saw("connecting"));
  EXPECT_TRUE(client->allocation.empty());
  EXPECT_FALSE(file_exists(FernhopMultiplayer::resume_path()));
  // Asks the service directly with the late id and token. Its refusal proves that the release took
  // effect there and wasn't merely signalled in the client.
  EXPECT_NE(resume_answer(runner, id, answers[0].get_string("allocation_token"))
                .find("can no longer be resumed"),
            std::string::npos);

  // Picking another room while the first room's answer is on its way: the
  // first is released and the client goes on to the second.
  const auto other_host = link_account("rowan");
  const std::string other_code = create_lobby(other_host).json["lobby"]["room_code"].as_string();
  // The runner has to be a member of the second room before asking for a race server there;
  // otherwise the service refuses the request.
  const service_test::Reply joined = join_code(runner, other_code);
  const std::string other_lobby = joined.json["lobby"]["lobby_id"].as_string();
  ASSERT_FALSE(other_lobby.empty()) << joined.body;
  // The first half left one answer and one release behind. They have to go, because the checks
  // below take answers[0] to be the first room's.
  answers.clear();
  released.clear();
  ASSERT_EQ(client->allocate_and_connect(lobby_id_), Error::ok);
  // The second call succeeds although the first request is still out: it records the new lobby and
  // leaves the asking for later.
  ASSERT_EQ(client->allocate_and_connect(other_lobby), Error::ok);
  EXPECT_EQ(client->wanted_lobby(), other_lobby);
  // The loop hasn't run since the call, so the next attempt is due exactly one retry delay from
  // the current time.
  EXPECT_EQ(client->reconnect_next_at_ms, loop_.now_ms() + FernhopMultiplayer::RETRY_DELAY_MS);
  ASSERT_TRUE(pump_.until([&] { return client->is_ready_for_gameplay(); }))
      << ::testing::PrintToString(log.connection);
  // The first answer is for the abandoned room and a later one for the wanted room, so at least
  // two must have arrived before the client is ready.
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers[0].get_string("lobby_id"), lobby_id_);
  // Only the abandoned room's allocation is given back; releasing the second would drop the seat
  // in use.
  EXPECT_EQ(released, std::vector<std::string>{answers[0].get_string("allocation_id")});
  EXPECT_EQ(client->allocation.get_string("lobby_id"), other_lobby);
  EXPECT_EQ(admitted_claims_.back().get_string("lobby_id"), other_lobby);
}

TEST_F(FernhopLink, MatchesGateStatePacketsAndNumberInputs) {
  const auto runner = join_room("juniper");
  ClientLog log;
  auto client = make_client(runner, log);
  ASSERT_EQ(client->allocate_and_connect(lobby_id_), Error::ok);
  ASSERT_TRUE(pump_.until([&] { return client->is_ready_for_gameplay(); }));
  const std::int64_t peer = admitted_peers_.back();

  // Sends one snapshot and tells whether the client passed it on, judged by the log growing. Some
  // calls expect a dropped packet and have to wait until the limit runs out, so the limit is given
  // explicitly. sequence numbers the state, while ack is the last input the server says it has
  // taken.
  auto send_full = [&](const std::string& match, const std::string& phase, std::int64_t sequence,
                       std::int64_t ack, std::int64_t tick) {
    const std::size_t before = log.snapshots.size();
    host_server_->send_snapshot(peer, Dict{{"tick", tick},
                                           {"ack_input_sequence", ack},
                                           {"phase", phase},
                                           {"match_id", match},
                                           {"state_sequence", sequence}});
    pump_.until([&] { return log.snapshots.size() > before; }, 300);
    return log.snapshots.size() > before;
  };
  // Waits until the event has been logged, so the checks after it see the client's state with the
  // event applied.
  auto send_event = [&](const Dict& event) {
    const std::size_t before = log.events.size();
    host_server_->send_reliable_event(peer, event);
    return pump_.until([&] { return log.events.size() > before; });
  };

  // Joining a race in progress: numbering continues after the server's last
  // accepted input, the local tick starts at the server's.
  ASSERT_TRUE(send_full("m1", "racing", 10, 7, 300));
  EXPECT_EQ(client->input_sequence, 7);
  // A lower bound, because the loop may run more frames after the snapshot has set the tick to
  // 300.
  EXPECT_GE(client->local_tick, 300);
  EXPECT_FALSE(client->input_alignment_pending());
  // The snapshot acknowledged input 7, so the first input sent here must be 8. Starting again from
  // 1 would reuse numbers the server has already passed.
  EXPECT_EQ(client->send_input(Dict{{"jump_pressed", true}}), 8);
  ASSERT_TRUE(send_full("m1", "racing", 11, 8, 320));
  EXPECT_EQ(client->input_sequence, 8) << "aligned once per match";

  // A new race: numbering restarts, the old match is retired.
  ASSERT_TRUE(send_event(wire::ServerEvent::race_started("m2", 42, "classic_race", 120).to_dict()));
  // Back from 8 to 0, so the inputs of m2 are numbered apart from those of m1.
  EXPECT_EQ(client->input_sequence, 0);
  EXPECT_LE(client->local_tick, 2) << "restarted (the loop has run a frame since)";
  EXPECT_TRUE(client->input_alignment_pending());
  EXPECT_EQ(client->state_match_id(), "m2");
  // Snapshots of m1 must not stay beside those of m2, where they would mix two races.
  EXPECT_TRUE(client->snapshot_buffer().empty());
  // State sequence 50 is higher than anything m1 sent before, so the packet is dropped for its
  // match id and not for being old.
  EXPECT_FALSE(send_full("m1", "racing", 50, 9, 400)) << "a retired match's packet is dropped";
  // The new match numbers its state from the start again.
  ASSERT_TRUE(send_full("m2", "countdown", 1, 3, 2));
  // The packet acknowledges 3, so a client that aligned on it would show 3 here.
  EXPECT_EQ(client->input_sequence, 0) << "a countdown packet does not align numbering";
  EXPECT_TRUE(client->input_alignment_pending());
  ASSERT_TRUE(send_full("m2", "racing", 2, 0, 5));
  EXPECT_EQ(client->input_sequence, 0);
  // Alignment is complete although the number didn't move, as the racing packet acknowledged 0.
  // The flag, not a change of number, tells that it has happened.
  EXPECT_FALSE(client->input_alignment_pending());
  EXPECT_EQ(client->input_match_id(), "m2");

  // A match first seen in a state packet also starts afresh.
  ASSERT_TRUE(send_full("m3", "racing", 1, 4, 9));
  EXPECT_EQ(client->state_match_id(), "m3");
  // No race_started event announced m3. Its first packet alone empties the buffer of m2's
  // snapshots, leaving just itself, and aligns the inputs to its acknowledged 4.
  EXPECT_EQ(client->snapshot_buffer().size(), 1u);
  EXPECT_EQ(client->input_sequence, 4);
  // m2 is retired by that packet just as m1 was by the event, so even state sequence 90 doesn't
  // bring it back.
  EXPECT_FALSE(send_full("m2", "racing", 90, 1, 1));
}

TEST_F(FernhopLink, AFinalRefusalEndsTheConnectionWithTheReasonsText) {
  // With acceptance deferred, the host leaves the decision to the handler connected below, which
  // turns the player away once the admission has been verified. It must be connected before the
  // client starts.
  start_host(Dict{{"defer_admission_acceptance", true}});
  host_server_->admission_verified.connect([this](std::int64_t peer, const Dict&) {
    host_server_->reject_admission(peer, wire::reason::player_capacity_reached);
  });
  const auto runner = join_room("juniper");
  ClientLog log;
  auto client = make_client(runner, log);
  std::vector<std::string> released;
  client->ticket_client().allocation_released.connect(
      [&](const std::string& id) { released.push_back(id); });
  ASSERT_EQ(client->allocate_and_connect(lobby_id_), Error::ok);
  ASSERT_TRUE(pump_.until([&] { return log.saw("failed"); }));
  EXPECT_EQ(log.last_detail("failed"), "All runner places are taken. You can still try Watch.");
  EXPECT_FALSE(log.saw("reconnecting"));
  EXPECT_FALSE(file_exists(FernhopMultiplayer::resume_path()));
  // The failure is reported before the release has finished, so the count below would come too
  // early without this wait.
  ASSERT_TRUE(settle(*client));
  EXPECT_EQ(released.size(), 1u);
  // Gives a wrongly scheduled retry time to show itself. The single allocating entry is the
  // original request.
  pump_.pass_seconds(5.0, 250);
  EXPECT_EQ(log.count("allocating"), 1u) << "no retry";
}

TEST_F(FernhopLink, ASeatTakenByAnotherConnectionIsFinalAndNotReleased) {
  const auto runner = join_room("juniper");
  ClientLog log;
  auto client = make_client(runner, log);
  std::vector<std::string> released;
  client->ticket_client().allocation_released.connect(
      [&](const std::string& id) { released.push_back(id); });
  ASSERT_EQ(client->allocate_and_connect(lobby_id_), Error::ok);
  ASSERT_TRUE(pump_.until([&] { return client->is_ready_for_gameplay(); }));
  // Copied while connected, since the client may drop its allocation once the connection ends, and
  // the last check needs both values.
  const std::string id = client->allocation.get_string("allocation_id");
  const std::string token = client->allocation.get_string("allocation_token");

  // No second connection is opened; the host just closes this one with the reason a takeover would
  // give.
  host_server_->disconnect_peer(admitted_peers_.back(), wire::reason::session_replaced_by_reconnect,
                                false);
  ASSERT_TRUE(pump_.until([&] { return log.saw("failed"); }));
  EXPECT_EQ(log.last_detail("failed"), FernhopMultiplayer::SESSION_REPLACED_TEXT);
  pump_.pass_seconds(5.0, 250);
  EXPECT_FALSE(log.saw("reconnecting"));
  EXPECT_EQ(log.count("allocating"), 1u);
  // Releasing here would free a seat that now belongs to the other connection, so this ending
  // differs from an ordinary refusal, which releases once.
  EXPECT_TRUE(released.empty());
  // Resuming with the saved id and token still works at the service, so the seat has outlived this
  // client's failure.
  EXPECT_EQ(resume_answer(runner, id, token), "resumed") << "the seat is still the other's";
}

}  // namespace
}  // namespace fernhop
