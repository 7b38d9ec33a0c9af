// The lobby directory client without a service: readiness refusals, the one
// foreground request rule, the create body's clamps and defaults, and a
// service that cannot be reached.
#include <gtest/gtest.h>

#include "http/http_client.h"
#include "net/fernhop_lobby_client.h"
#include "online_support/loop_pump.h"
#include "online_support/loopback_port.h"

namespace fernhop {
namespace {

// The members are declared in the order they depend on each other: the loop takes the clock, and
// the HTTP client and lobby client take the loop. Moving one above what it refers to would pass a
// reference to an object not yet built.
class LobbyClientLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    lobby.request_failed.connect([this](const std::string& m) { failures.push_back(m); });
    lobby.lobby_ready.connect([this](const Dict&) { ++ready; });
  }
  // A port found free has nothing listening on it, so a request can start but its connection
  // fails. That gives a transfer failure without a service.
  std::string closed_url() const {
    return "http://127.0.0.1:" + std::to_string(free_loopback_port());
  }
  ManualClock clock;
  MainLoop loop{clock};
  HttpClient http{loop};
  LoopPump pump{loop, clock};
  FernhopLobbyClient lobby{loop, http};
  std::vector<std::string> failures;
  int ready = 0;
};

TEST_F(LobbyClientLocal, RequestsNeedABaseAndATokenFirst) {
  struct Case {
    // The last case has a token of spaces only, which counts as no token.
    const char* base;
    const char* token;
  } cases[] = {{"", "tok"}, {"http://127.0.0.1:9", ""}, {"http://127.0.0.1:9", "   "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + "/" + c.token);
    failures.clear();
    lobby.configure(c.base, c.token);
    EXPECT_EQ(lobby.list_lobbies(), Error::not_configured);
    EXPECT_EQ(lobby.create_lobby("classic_race", "public", 8), Error::not_configured);
    EXPECT_EQ(lobby.join_lobby("ABCD"), Error::not_configured);
    // One report for each of the three calls: the refusal is both returned and signalled.
    EXPECT_EQ(failures.size(), 3u);
    for (const auto& f : failures)
      EXPECT_EQ(f, "Connect your VELTO account before using online rooms.");
    EXPECT_FALSE(lobby.foreground_in_flight());
  }
}

TEST_F(LobbyClientLocal, OneForegroundRequestAtATimeAndATransferFailureIsReported) {
  lobby.configure(closed_url(), "tok");
  ASSERT_EQ(lobby.join_lobby("ab-1o0c"), Error::ok);
  // A busy client returns the same code as an unconfigured one, so only the text tells the two
  // apart.
  EXPECT_EQ(lobby.join_lobby("WXYZ"), Error::not_configured);
  EXPECT_EQ(lobby.list_lobbies(), Error::not_configured);
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "Finishing your previous room request. Please try again in a moment.",
                          "Finishing your previous room request. Please try again in a moment."}));
  // Drops the two busy refusals, so that the transfer failure is checked alone.
  failures.clear();
  ASSERT_TRUE(pump.until([&] { return !lobby.foreground_in_flight(); }));
  EXPECT_EQ(failures, std::vector<std::string>{"Room request failed."});
  EXPECT_EQ(ready, 0);
  EXPECT_TRUE(lobby.current_lobby().empty());
  // A failed join must not leave heartbeats running for a room that was never entered.
  EXPECT_FALSE(lobby.heartbeat_running());
}

TEST_F(LobbyClientLocal, ARequestThatCannotStartIsReportedAndLeavesNothingInFlight) {
  // The HTTP client refuses anything but http(s) before a byte is sent.
  lobby.configure("ftp://127.0.0.1:21", "tok");
  EXPECT_EQ(lobby.join_lobby("ABCD"), Error::cannot_connect);
  // Getting cannot_connect again, and not the busy refusal, shows that the failed first call
  // didn't hold the foreground slot.
  EXPECT_EQ(lobby.create_lobby("classic_race", "public", 4), Error::cannot_connect);
  EXPECT_EQ(failures, (std::vector<std::string>{FernhopLobbyClient::CANNOT_REACH_TEXT,
                                                FernhopLobbyClient::CANNOT_REACH_TEXT}));
  // Pins the wording itself, since comparing against the constant above would pass whatever it
  // said.
  EXPECT_EQ(std::string(FernhopLobbyClient::CANNOT_REACH_TEXT),
            "Could not reach the room service. Please try again.");
  EXPECT_FALSE(lobby.foreground_in_flight());
}

TEST_F(LobbyClientLocal, AnAnswerAfterTheAccountChangedIsIgnored) {
  lobby.configure(closed_url(), "first-token");
  ASSERT_EQ(lobby.join_lobby("ABCD"), Error::ok);
  const int generation = lobby.intent_generation();
  // The base URL stays the same and only the token changes, which is enough to raise the
  // generation.
  lobby.configure(lobby.api_base_url(), "second-token");
  EXPECT_GT(lobby.intent_generation(), generation) << "a new account cancels pending intents";
  // The old request keeps the foreground slot until it ends, even though its result no longer
  // matters.
  ASSERT_TRUE(pump.until([&] { return !lobby.foreground_in_flight(); }));
  EXPECT_TRUE(failures.empty()) << "the failure belonged to the old account";
  // The same configuration again keeps the intents.
  const int now = lobby.intent_generation();
  // The trailing slash and the spaces around the token are removed before comparing, so this
  // counts as no change.
  lobby.configure(lobby.api_base_url() + "/", " second-token ");
  EXPECT_EQ(lobby.intent_generation(), now);
}

TEST_F(LobbyClientLocal, LeavingWithoutARoomSucceedsAndSendsNothing) {
  lobby.configure(closed_url(), "tok");
  // Having no room to leave counts as success, so a caller needn't check first.
  EXPECT_EQ(lobby.leave_current(), Error::ok);
  EXPECT_FALSE(lobby.foreground_in_flight());
  EXPECT_TRUE(failures.empty());
}

TEST_F(LobbyClientLocal, TheCreateBodyClampsTheRaceSettingsAndDefaultsTheCourse) {
  // The numbers are players, rounds, seconds and lives: 99 falls to 40, 0 rises to 1, 30 rises to
  // 45 and 20 falls to 12. The empty Dict brings in the default course, map and difficulty.
  const Dict body = FernhopLobbyClient::create_body("friend_zone", "code", 99, 0, 30, 20, Dict{});
  EXPECT_EQ(body, (Dict{{"protocol_version", "fernhop-v3"},
                        {"course_mode", "endless"},
                        {"map_id", "meadow"},
                        {"difficulty_id", "standard"},
                        {"mode", "friend_zone"},
                        {"visibility", "code"},
                        {"max_players", 40},
                        {"max_rounds", 1},
                        {"race_seconds", 45},
                        {"shared_lives", 12},
                        {"countdown_seconds", 5},
                        {"allow_mid_game_joins", false}}));
  // The first row sits one step outside a limit in each number, as with 601 seconds becoming 600.
  // The second has an unknown mode and visibility, which fall back to classic_race and public
  // while its numbers pass unchanged. The third shows negatives rising to the lower limits. With
  // the body above, the ranges are 2 to 40 players, 1 to 10 rounds, 45 to 600 seconds and 1 to 12
  // lives.
  struct Case {
    const char* mode;
    const char* visibility;
    int players, rounds, seconds, lives;
    const char* want_mode;
    const char* want_visibility;
    int want_players, want_rounds, want_seconds, want_lives;
  } cases[] = {
      {"classic_race", "public", 1, 11, 601, 0, "classic_race", "public", 2, 10, 600, 1},
      {"anything", "secret", 8, 3, 300, 3, "classic_race", "public", 8, 3, 300, 3},
      {"friend_zone", "code", -5, -5, -5, -5, "friend_zone", "code", 2, 1, 45, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const Dict b = FernhopLobbyClient::create_body(
        c.mode, c.visibility, c.players, c.rounds, c.seconds, c.lives,
        Dict{{"course_mode", "trail"}, {"map_id", "canyon"}, {"difficulty_id", "hard"}});
    EXPECT_EQ(b.get_string("mode"), c.want_mode);
    EXPECT_EQ(b.get_string("visibility"), c.want_visibility);
    EXPECT_EQ(b.get_int("max_players"), c.want_players);
    EXPECT_EQ(b.get_int("max_rounds"), c.want_rounds);
    EXPECT_EQ(b.get_int("race_seconds"), c.want_seconds);
    EXPECT_EQ(b.get_int("shared_lives"), c.want_lives);
    // Course choices that are given replace the defaults, whatever happens to the mode and the
    // numbers.
    EXPECT_EQ(b.get_string("course_mode"), "trail");
    EXPECT_EQ(b.get_string("map_id"), "canyon");
    EXPECT_EQ(b.get_string("difficulty_id"), "hard");
  }
}

}  // namespace
}  // namespace fernhop
