// The online race screens, pressed through the UI driver as a player would,
// against the real local web service and the real race server on loopback:
// the online menu linked and not, join setup's code cleaning, the room
// browser with a full room, hosting a trail room and racing it to the
// standings and back to the room, watching as a spectator, a connection lost
// mid-race and a room closed mid-race. Events the server sends only in
// situations too large to stage here (nine members, out-of-range countdowns)
// are handed to the real client's receive path once it is admitted.
#include <gtest/gtest.h>

#include "core/text.h"
#include "online_shell_fixture.h"

namespace fernhop {
namespace {

// ---- Texts ----------------------------------------------------------------

TEST(OnlineTexts, StandingsListTheFirstSixAndTheLocalRowWithNamesCut) {
  // Ids run from 101 to 110 and scores from 990 down to 900. The local id 108 is the eighth row,
  // outside the first six, and it carries the overlong name, so one call checks both the extra
  // local row and the name cut.
  Array rows;
  for (int i = 1; i <= 10; ++i)
    rows.push_back(
        Value(Dict{{"account_id", 100 + i},
                   {"display_name", i == 8 ? std::string(30, 'W') : "Runner " + std::to_string(i)},
                   {"score", 1000 - i * 10}}));
  const std::string text = FernhopOnlineScreens::standings_text(rows, 108);
  const std::vector<std::string> lines = split(text, "\n");
  // Fatal, because the checks below index into the lines; seven is the first six plus the local
  // row.
  ASSERT_EQ(lines.size(), 7u) << text;
  EXPECT_EQ(lines[0], "1.  Runner 1   \xC2\xB7   990");
  EXPECT_EQ(lines[5], "6.  Runner 6   \xC2\xB7   940");
  // The local row keeps its true place, 8, though it is the seventh line. Its thirty letters are
  // cut to twenty, and 1000 - 8 * 10 gives 920.
  EXPECT_EQ(lines[6], "8.  " + std::string(20, 'W') + "   \xC2\xB7   920");

  // Entries that are not rows are skipped and not numbered; ids as text match.
  Array mixed{Value("junk"), Value(Dict{{"account_id", "7"}, {"score", 5}})};
  // The text entry takes no number, so the row after it is first. It has no display name and falls
  // back to "Runner".
  EXPECT_EQ(FernhopOnlineScreens::standings_text(mixed, 7), "1.  Runner   \xC2\xB7   5");
  EXPECT_EQ(FernhopOnlineScreens::standings_text(Array{}, 7), "No race results are available yet.");
}

TEST(OnlineTexts, MembersShowTheirStateAndNineShowSixAndTheRest) {
  Array members;
  const char* roles[] = {"host", "player", "player", "spectator", "player"};
  // Roles repeat every five members, so M5 is a host again. Only M1 is ready and only M4 is
  // disconnected, which gives each state text at least one member within the six that are shown.
  for (int i = 0; i < 9; ++i)
    members.push_back(Value(Dict{{"display_name", "M" + std::to_string(i)},
                                 {"role", roles[i % 5]},
                                 {"ready", i == 1},
                                 {"connected", i != 4}}));
  // A connected player who is not ready reads "choosing", and for M4 the lost connection replaces
  // the role's text. Nine members less the six listed leaves "+3 more".
  EXPECT_EQ(
      FernhopOnlineScreens::members_text(members),
      "M0 \xC2\xB7 host   \xE2\x80\xA2   M1 \xC2\xB7 ready   \xE2\x80\xA2   M2 \xC2\xB7 choosing"
      "   \xE2\x80\xA2   M3 \xC2\xB7 watching   \xE2\x80\xA2   M4 \xC2\xB7 reconnecting   "
      "\xE2\x80\xA2   M5 \xC2\xB7 host   +3 more");
  EXPECT_EQ(FernhopOnlineScreens::title_words("friend_zone"), "Friend Zone");
}

// ---- Screens --------------------------------------------------------------

class OnlineScreens : public OnlineShellFixture {};

// Runs the whole linking path: the unlinked menu offers only the link, the pairing is approved on
// the service's side, and the menu then opens up for the linked account.
TEST_F(OnlineScreens, TheOnlineMenuAsksToLinkThenGreetsTheLinkedPlayer) {
  ASSERT_EQ(service->admin({"create-account", "clover", "Clover Field"}, "correct-horse-battery\n")
                .exit_code,
            0);
  start();
  ASSERT_TRUE(press("ONLINE"));
  EXPECT_EQ(shell->menu_screen(), "online");
  EXPECT_TRUE(driver->is_shown("Link your VELTO account to create or join room-code races."));
  EXPECT_FALSE(driver->is_shown("HOST A RUN"));
  ASSERT_TRUE(press("LINK VELTO ACCOUNT"));
  // The pair code is read from the shell's account just below, so the pairing screen has to be up
  // first.
  ASSERT_TRUE(pump_until([this] { return shell->account_screens().pairing_shown(); }));
  ASSERT_EQ(service->admin({"approve-pair", shell->account().pair_code, "clover"}).exit_code, 0);
  // The approval is made at the service, not in the shell, so the shell learns of it only while
  // the loop is pumped.
  ASSERT_TRUE(pump_until([this] { return shell->account_linked(); }));
  frame();
  // Linking ends on the home screen rather than the online menu, which is why ONLINE is pressed a
  // second time.
  EXPECT_EQ(shell->menu_screen(), "home");

  ASSERT_TRUE(press("ONLINE"));
  // The username greets here, not the display name.
  EXPECT_TRUE(driver->is_shown("Ready to race as clover."));
  for (const char* button :
       {"HOST A RUN", "JOIN BY CODE", "WATCH A RUN", "BROWSE PUBLIC ROOMS", "BACK TO MENU"})
    EXPECT_TRUE(driver->is_shown(button)) << button;
  ASSERT_TRUE(press("HOST A RUN"));
  EXPECT_EQ(shell->menu_screen(), "host");
  EXPECT_TRUE(driver->is_shown("RUN TOGETHER"));
  // These four are the values a new room starts from when the player changes nothing.
  EXPECT_EQ(driver->text_of("HostVisibility"), "Public lobby");
  EXPECT_EQ(driver->text_of("HostMaxRunners"), "8");
  EXPECT_EQ(driver->text_of("HostRoundSeconds"), "300");
  EXPECT_EQ(driver->text_of("HostCourse"), "Clover Meadow (endless)");
  ASSERT_TRUE(press("BACK"));
  // BACK from hosting goes to the home screen, not to the online menu it was opened from.
  EXPECT_EQ(shell->menu_screen(), "home");
}

TEST_F(OnlineScreens, TheRoomCodeFieldKeepsOnlyCodeCharactersUpToTwelve) {
  start_linked();
  ASSERT_TRUE(press("ONLINE"));
  ASSERT_TRUE(press("JOIN BY CODE"));
  EXPECT_TRUE(driver->is_shown("Join Fernhop"));
  // Nothing typed yet.
  ASSERT_TRUE(press("JOIN RACE"));
  // Checked straight after the press, with no waiting: an empty code is answered without a reply
  // from the service.
  EXPECT_TRUE(driver->is_shown("Enter a room code."));

  auto* field = driver->find_as<TextField>("RoomCode");
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(driver->type("RoomCode", "ab-1o0c"));
  // The dash, the 1, the o and the 0 are dropped and the remaining letters are put in upper case.
  EXPECT_EQ(field->text(), "ABC");
  // The caret counts the three characters kept, not the seven typed.
  EXPECT_EQ(field->caret(), 3u);
  driver->type_text("defghjklmnp");
  // Three characters are already in the field and eleven more are typed. Nine fit under the limit
  // of twelve, so the last two, n and p, are lost.
  EXPECT_EQ(field->text(), "ABCDEFGHJKLM");

  // No room has that code: the service's answer is shown on the request screen.
  ASSERT_TRUE(press("JOIN RACE"));
  EXPECT_TRUE(driver->is_shown("Finding your place"));
  EXPECT_TRUE(driver->is_shown("Joining room ABCDEFGHJKLM…"));
  // The request screen is up at once, but the refusal has to come back from the service, so the
  // error line is waited for.
  ASSERT_TRUE(pump_until([this] { return driver->find("ErrorLine") != nullptr; }));
  EXPECT_FALSE(shell->session_visible());
  ASSERT_TRUE(press("CANCEL"));
  EXPECT_EQ(shell->menu_screen(), "home");

  ASSERT_TRUE(press("ONLINE"));
  ASSERT_TRUE(press("WATCH A RUN"));
  EXPECT_TRUE(driver->is_shown("Spectate Fernhop"));
  EXPECT_TRUE(driver->is_shown("CONNECT AS SPECTATOR"));
}

TEST_F(OnlineScreens, AFullRoomOffersOnlyWatchAndASpectatorNeverSendsInputOrReady) {
  const OnlineAccount maple = link_other("maple", "Maple Leaf");
  const OnlineAccount birch = link_other("birch", "Birch Bark");
  const OnlineAccount fern = link_other("fern", "Fern Gully");
  // Whoever creates a room takes a seat in it, so Birch joining makes this one 2 / 2, while Fern's
  // room stands at 1 / 4.
  const Dict full = create_room(maple, {{"max_players", 2}});
  join_room(birch, full.get_string("room_code"));
  const Dict open = create_room(fern, {{"max_players", 4}});
  // Touch is on so that the missing TouchJump button further down is due to the spectator role and
  // not to a shell without touch controls.
  start_linked("clover", "Clover Field", /*touch=*/true);

  ASSERT_TRUE(press("ONLINE"));
  ASSERT_TRUE(press("BROWSE PUBLIC ROOMS"));
  ASSERT_TRUE(pump_until([this] { return driver->is_shown("Find your next race"); }));
  const std::string full_code = full.get_string("room_code");
  EXPECT_TRUE(driver->is_shown("Maple Leaf's room  \xC2\xB7  " + full_code));
  EXPECT_TRUE(driver->is_shown("Classic Race  \xC2\xB7  2 / 2 runners  \xC2\xB7  Full"));
  EXPECT_TRUE(driver->is_shown("Fern Gully's room  \xC2\xB7  " + open.get_string("room_code")));
  EXPECT_TRUE(driver->is_shown("Classic Race  \xC2\xB7  1 / 4 runners"));
  Control* room_full = driver->find("ROOM FULL");
  ASSERT_NE(room_full, nullptr);
  EXPECT_TRUE(room_full->is_disabled());
  EXPECT_FALSE(driver->press(room_full));
  // Only the open room can be joined, but both can be watched: a full room still takes spectators.
  EXPECT_EQ(driver->find_all("JOIN RACE").size(), 1u);
  ASSERT_EQ(driver->find_all("WATCH").size(), 2u);
  // The full room's WATCH sits beside its disabled join button.
  Control* row = room_full->parent();
  ASSERT_NE(row, nullptr);
  // Two buttons read WATCH, so text alone cannot choose the right one. The row is reached from the
  // disabled button and its second child is pressed; a change in the row's child order would break
  // this.
  ASSERT_TRUE(driver->press(row->child(1)));
  frame();
  EXPECT_TRUE(driver->is_shown("Joining room " + full_code + "…"));

  // Joining through the web service only reserves the seats. The two players also need race server
  // connections, since the ready flag and the start are sent over those.
  FernhopMultiplayer& host = connect_other(maple, full.get_string("lobby_id"));
  FernhopMultiplayer& runner = connect_other(birch, full.get_string("lobby_id"));
  ASSERT_TRUE(pump_until([this] { return shell->session_visible() && lobby_card_shown(); }));
  EXPECT_EQ(online().requested_role(), "spectator");
  EXPECT_FALSE(online().ready_button()->is_visible_in_tree());
  EXPECT_FALSE(online().host_start_button()->is_visible_in_tree());
  EXPECT_FALSE(driver->is_shown("TouchJump"));
  ASSERT_TRUE(pump_until([this] {
    return driver->text_of("LobbyMembers").find("Clover Field \xC2\xB7 watching") !=
           std::string::npos;
  }));

  runner.send_reliable_event(wire::ClientEvent::set_ready(true).to_dict());
  // The ready flag and the start travel on different connections, which have no order between
  // them. The pause lets the flag arrive first.
  pump_seconds(0.3);
  host.send_reliable_event(wire::ClientEvent::start().to_dict());
  ASSERT_TRUE(pump_until([this] { return phase() == "racing"; }, 20.0));
  // Every way a player jumps, while the race runs.
  for (int i = 0; i < 30 && phase() == "racing"; ++i) {
    // Space is released in every pass so that each press counts as a new one, and the arena tap
    // tries the pointer as well.
    space(true);
    frame();
    space(false);
    frame();
    driver->tap("Arena");
  }
  // The sequence still stands at zero after all those presses, so no input was numbered for
  // sending.
  EXPECT_EQ(shell->network().input_sequence, 0);
  EXPECT_FALSE(driver->is_shown("TouchJump"));
  // The server never heard a ready flag from the spectator.
  EXPECT_EQ(driver->text_of("LobbyMembers").find("Clover Field \xC2\xB7 ready"), std::string::npos);
}

TEST_F(OnlineScreens, TheHostRacesATrailToTheStandingsAndReturnsToTheRoom) {
  start_linked();
  ASSERT_TRUE(host_room_from_menu("Cloverbrook Trail", "Expert"));
  const std::string code = room_code();
  // Cleaning the code must remove nothing, or another player could not type it into the join
  // field. An empty code would pass this too, hence the next check.
  ASSERT_EQ(code.size(), FernhopOnlineScreens::safe_code(code).size());
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(driver->text_of("RoomLabel"), "ROOM " + code);
  EXPECT_EQ(driver->text_of("SessionPause"), "MENU");
  ASSERT_TRUE(pump_until([this] { return phase() == "lobby"; }));
  EXPECT_EQ(online().phase_label()->text(), "Classic Race \xC2\xB7 Lobby");
  EXPECT_TRUE(online().host_start_button()->is_visible_in_tree());
  EXPECT_EQ(driver->text_of("HostStart"), "START RACE");

  const OnlineAccount birch = link_other("birch", "Birch Bark");
  join_room(birch, code);
  FernhopMultiplayer& guest =
      connect_other(birch, shell->lobby_directory().current_lobby().get_string("lobby_id"));
  ASSERT_TRUE(pump_until([this] {
    return driver->text_of("LobbyMembers").find("Birch Bark \xC2\xB7 choosing") !=
           std::string::npos;
  }));
  EXPECT_NE(driver->text_of("LobbyMembers").find("Clover Field \xC2\xB7 host"), std::string::npos);

  // READY goes to the server and comes back in its lobby record.
  ASSERT_TRUE(press("READY"));
  EXPECT_EQ(driver->text_of("ReadyToggle"), "READY \xE2\x9C\x93");
  ASSERT_TRUE(pump_until([this] { return online().local_ready(); }));

  // Plays one round from the guest's ready flag to the standings. It is called twice, so it relies
  // only on the lobby card being up with the given start text on its button.
  auto race_once = [&](const char* start_text) {
    guest.send_reliable_event(wire::ClientEvent::set_ready(true).to_dict());
    // The host's own member list must show the guest as ready before the start is pressed, which
    // proves the flag has gone through the server.
    ASSERT_TRUE(pump_until([this] {
      return driver->text_of("LobbyMembers").find("Birch Bark \xC2\xB7 ready") != std::string::npos;
    }));
    ASSERT_TRUE(press(start_text));
    // Only the beginning is compared, because the number of seconds left depends on when the frame
    // falls.
    ASSERT_TRUE(pump_until([this] { return countdown_text().rfind("GET READY\n", 0) == 0; }));
    EXPECT_TRUE(cue_taken("countdown"));
    EXPECT_FALSE(lobby_card_shown());
    ASSERT_TRUE(pump_until([this] { return countdown_text() == "GO!"; }, 20.0));
    EXPECT_EQ(online().phase_label()->text(), "Classic Race \xC2\xB7 Racing");
    // Nobody jumps: on one heart both runners are out at the first obstacle.
    ASSERT_TRUE(pump_until([this] { return shell->results_shown(); }, 30.0));
    EXPECT_EQ(driver->text_of("ResultsTitle"), "RACE COMPLETE");
    const std::string standings = driver->text_of("ResultsStats");
    // Both runners go out at the same obstacle, so the test checks that a first place exists and
    // both names appear, not who won.
    EXPECT_EQ(standings.rfind("1.  ", 0), 0u) << standings;
    EXPECT_NE(standings.find("Clover Field"), std::string::npos) << standings;
    EXPECT_NE(standings.find("Birch Bark"), std::string::npos) << standings;
  };
  race_once("START RACE");
  // Kept to tell the two matches apart: first to show that the results stay closed for the same
  // match, then that the second race has a new id.
  const std::string first_match = shell->online_screens().latest_match_id();

  // BACK TO ROOM keeps this match's results closed while its packets go on.
  seconds(FernhopShell::RESULTS_JUMP_GRACE_SECONDS + 0.1);
  ASSERT_TRUE(press("BACK TO ROOM"));
  EXPECT_FALSE(shell->results_shown());
  // Two seconds of live traffic in the results phase give the closed card every chance to come
  // back. The phase and match id checked next show that nothing but the dismissal keeps it shut.
  pump_seconds(2.0);
  EXPECT_EQ(phase(), "results");
  EXPECT_EQ(shell->online_screens().latest_match_id(), first_match);
  EXPECT_FALSE(shell->results_shown());
  EXPECT_TRUE(lobby_card_shown());
  EXPECT_EQ(driver->text_of("HostStart"), "START NEXT RACE");
  EXPECT_EQ(online().phase_label()->text(), "Classic Race \xC2\xB7 Results");

  // The next match's results show again.
  race_once("START NEXT RACE");
  EXPECT_NE(shell->online_screens().latest_match_id(), first_match);
}

TEST_F(OnlineScreens, ServerEventsDriveTheCountdownMembersAndNotices) {
  start_linked();
  ASSERT_TRUE(host_room_from_menu());
  ASSERT_TRUE(pump_until([this] { return phase() == "lobby"; }));
  FernhopMultiplayer& network = shell->network();
  // The events below are handed in on the footing of an admitted client, so admission has to be
  // complete before the filter cuts the server off.
  ASSERT_TRUE(network.is_admitted());
  // The real server's own traffic is held back while the client hears only
  // these events: its lobby records would move the countdown on.
  network.set_receive_filter([](wire::RemoteCall, const Dict&) { return false; });

  Array members;
  // None of the nine carries a ready flag, so all read as choosing; six are listed and three
  // counted.
  for (int i = 1; i <= 9; ++i)
    members.push_back(Value(Dict{{"display_name", "Runner " + std::to_string(i)},
                                 {"role", "player"},
                                 {"connected", true},
                                 {"account_id", 500 + i}}));
  network.handle_server_event(Dict{{"type", "rabbit_lobby_state"},
                                   {"lobby", Dict{{"phase", "lobby"}, {"members", members}}}});
  frame();
  const std::string shown = driver->text_of("LobbyMembers");
  EXPECT_NE(shown.find("Runner 6 \xC2\xB7 choosing   +3 more"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Runner 7"), std::string::npos) << shown;

  struct Case {
    std::int64_t seconds;
    const char* first_shown;
  } cases[] = {{50, "GET READY\n20"}, {1, "GET READY\n3"}, {5, "GET READY\n5"}};
  // The first number shown is held between 3 and 20: 50 seconds becomes 20, 1 becomes 3, and 5
  // stays as sent.
  for (const Case& c : cases) {
    network.handle_server_event(Dict{{"type", "rabbit_countdown"}, {"seconds", c.seconds}});
    frame();
    EXPECT_EQ(countdown_text(), c.first_shown) << c.seconds;
  }
  // A countdown past its end holds at one until the server moves on.
  seconds(6.0);
  EXPECT_EQ(countdown_text(), "GET READY\n1");
  network.handle_server_event(Dict{{"type", "rabbit_race_started"}});
  frame();
  EXPECT_EQ(countdown_text(), "GO!");
  EXPECT_TRUE(cue_taken("go"));
  seconds(1.2);
  EXPECT_EQ(countdown_text(), "");

  struct Notice {
    const char* type;
    const char* shown;
  } notices[] = {{"rabbit_host_reconnecting", "The host is reconnecting."},
                 {"rabbit_error", "That Fernhop action could not be completed."},
                 {"notice", "Fernhop notice."}};
  // These events carry no message, so each shows the client's own text for its type. The host's
  // return after the loop brings a message, and that is shown instead.
  for (const Notice& n : notices) {
    network.handle_server_event(Dict{{"type", n.type}});
    frame();
    EXPECT_EQ(notice_text(), n.shown) << n.type;
  }
  network.handle_server_event(
      Dict{{"type", "rabbit_host_returned"}, {"message", "Hazel is back."}});
  frame();
  EXPECT_EQ(notice_text(), "Hazel is back.");
  seconds(FernhopShell::NOTICE_SECONDS + 0.2);
  EXPECT_EQ(notice_text(), "");
  network.set_receive_filter(nullptr);
}

TEST_F(OnlineScreens, AConnectionLostMidRaceLeavesTheSessionViewWithTheReason) {
  start_linked();
  ASSERT_TRUE(host_room_from_menu());
  const std::string lobby_id = shell->lobby_directory().current_lobby().get_string("lobby_id");
  const OnlineAccount birch = link_other("birch", "Birch Bark");
  join_room(birch, room_code());
  FernhopMultiplayer& guest = connect_other(birch, lobby_id);
  guest.send_reliable_event(wire::ClientEvent::set_ready(true).to_dict());
  ASSERT_TRUE(start_race_as_host());
  ASSERT_TRUE(pump_until([this] { return phase() == "racing"; }, 20.0));

  // The same account opens the room from another place: this connection ends.
  const OnlineAccount self{"clover", "Clover Field", shell->account().access_token,
                           shell->account_id()};
  // Same token and account id as the shell, so the server sees one account connecting twice and
  // drops the older connection, the shell's.
  connect_other(self, lobby_id);
  ASSERT_TRUE(pump_until([this] { return !notice_text().empty(); }));
  EXPECT_EQ(notice_text(), std::string(FernhopMultiplayer::SESSION_REPLACED_TEXT));
  EXPECT_TRUE(shell->session_visible());
  seconds(FernhopShell::NOTICE_SECONDS + 0.2);
  EXPECT_EQ(notice_text(), "");
  // The notice runs out but the session view stays: losing the connection does not move the player
  // to a menu, and MENU must still work without a peer.
  EXPECT_TRUE(shell->session_visible());

  ASSERT_TRUE(press("MENU"));
  EXPECT_TRUE(driver->is_shown("RACE MENU"));
  ASSERT_TRUE(press("MAIN MENU"));
  EXPECT_EQ(shell->menu_screen(), "home");
  EXPECT_FALSE(shell->network().has_peer());
  // Leaving drops the peer at once, but the lobby record is cleared only after more pumping, so it
  // is waited for.
  EXPECT_TRUE(pump_until([this] { return shell->lobby_directory().current_lobby().empty(); }));
}

TEST_F(OnlineScreens, ARoomClosedMidRaceTakesThePlayerToTheOnlineMenuWithTheMessage) {
  const OnlineAccount maple = link_other("maple", "Maple Leaf");
  // Maple owns the room, so the shell joins as a plain player and has no start button. The mode is
  // not the default, which lets the check on the requested mode show that it came from the room.
  const Dict room = create_room(maple, {{"course_mode", "endless"},
                                        {"map_id", "meadow"},
                                        {"mode", "friend_zone"},
                                        {"shared_lives", 12}});
  FernhopMultiplayer& host = connect_other(maple, room.get_string("lobby_id"));
  start_linked();
  ASSERT_TRUE(join_from_menu(room.get_string("room_code")));
  EXPECT_EQ(online().requested_role(), "player");
  EXPECT_EQ(online().requested_mode(), "friend_zone");
  EXPECT_FALSE(online().host_start_button()->is_visible_in_tree());
  ASSERT_TRUE(press("READY"));
  // The host starts from another connection, so the server must have recorded this ready flag
  // first.
  ASSERT_TRUE(pump_until([this] { return online().local_ready(); }));
  host.send_reliable_event(wire::ClientEvent::start().to_dict());
  ASSERT_TRUE(pump_until([this] { return phase() == "racing"; }, 20.0));
  EXPECT_EQ(online().phase_label()->text(), "Friend Zone \xC2\xB7 Racing");

  // The host drops out: the server says so while it waits for them.
  host.disconnect_from_server(true);
  ASSERT_TRUE(pump_until([this] { return !notice_text().empty(); }));
  EXPECT_EQ(notice_text(), std::string(wire::text::host_reconnecting));
  EXPECT_TRUE(shell->session_visible());

  // The server closes the room.
  shell->network().handle_server_event(wire::ServerEvent::room_closed().to_dict());
  frame();
  EXPECT_EQ(shell->menu_screen(), "online");
  EXPECT_TRUE(driver->is_shown("Ready to race as clover."));
  // The reason appears as the menu's error line, because the session view that showed the earlier
  // notice is gone.
  EXPECT_EQ(driver->text_of("ErrorLine"), std::string(wire::text::room_closed));
  EXPECT_FALSE(shell->network().has_peer());
  EXPECT_TRUE(shell->lobby_directory().current_lobby().empty());
  // Peer, current lobby and requested lobby are all cleared together, so nothing of the closed
  // room is left for the next join.
  EXPECT_TRUE(online().requested_lobby().empty());
}

}  // namespace
}  // namespace fernhop
