// Bots through the real protocol: linked on the service's own pages, in a
// room by its code, admitted by a real race server, racing with the
// autopilot, and the race's result stored once by the service.
#include <set>

#include "bot_stack_fixture.h"

namespace fernhop {
namespace {

using Phase = FernhopBot::Phase;

class BotRaceTest : public BotStackFixture {};

TEST_F(BotRaceTest, HostAndJoinersOnBothTransportsRaceToOneStoredResult) {
  FernhopBotSettings host_settings = bot_settings("Hostess");
  host_settings.host_room = true;
  host_settings.ready = true;
  host_settings.races = 1;
  host_settings.start_with_players = 3;
  FernhopBot& host = add_bot(host_settings);
  host.start();
  ASSERT_TRUE(pump_until([&] { return host.phase() == Phase::lobby; })) << host.last_error();
  ASSERT_FALSE(host.room_code().empty());

  FernhopBotSettings peer_settings = bot_settings("Peer");
  peer_settings.room_code = host.room_code();
  peer_settings.ready = true;
  peer_settings.races = 1;
  FernhopBot& peer = add_bot(peer_settings);
  FernhopBotSettings web_settings = bot_settings("Webb");
  web_settings.room_code = host.room_code();
  web_settings.ready = true;
  web_settings.races = 1;
  web_settings.transport = BotTransport::websocket;
  FernhopBot& web = add_bot(web_settings);
  peer.start();
  web.start();

  ASSERT_TRUE(pump_until([&] { return host.is_racing() && peer.is_racing() && web.is_racing(); }))
      << host.last_error() << " / " << peer.last_error() << " / " << web.last_error();
  ASSERT_TRUE(pump_until(
      [&] {
        return host.phase() == Phase::finished && peer.phase() == Phase::finished &&
               web.phase() == Phase::finished;
      },
      // A 45-second race on the manual clock: seconds here, about a minute
      // in the sanitizer build.
      240000));

  std::set<std::int64_t> accounts;
  for (FernhopBot* bot : {&host, &peer, &web}) {
    ASSERT_EQ(bot->finished_matches().size(), 1u);
    EXPECT_EQ(bot->finished_matches()[0], host.finished_matches()[0]);
    EXPECT_EQ(bot->counters().admissions, 1);
    EXPECT_EQ(bot->counters().errors, 0) << bot->last_error();
    // One frame per tick of a race of at least 45 seconds.
    EXPECT_GT(bot->counters().inputs_sent, 45 * 60 * 9 / 10);
    EXPECT_NE(bot->account_id(), 0);
    accounts.insert(bot->account_id());
  }
  EXPECT_EQ(accounts.size(), 3u) << "each bot has an account of its own";

  // The server delivers the result after the race; the service keeps it once.
  ASSERT_TRUE(pump_until([&] { return log_.contains("FERNHOP_RESULT | delivered"); }));
  const std::map<std::string, Dict> results = stored_results(host.room_code());
  ASSERT_EQ(results.size(), 1u);
  const Dict& result = results.begin()->second;
  EXPECT_EQ(results.begin()->first, host.finished_matches()[0]);
  std::set<std::int64_t> runners;
  for (const Value& row : result.get_array("players"))
    runners.insert(row.as_dict().get_int("account_id"));
  EXPECT_EQ(runners, accounts);
  // The autopilot plays: the race runs to its timer rather than ending when
  // every runner has crashed out.
  EXPECT_EQ(result.get_string("reason"), "timer");
}

TEST_F(BotRaceTest, ChurnLeavesRejoinsAndReconnectsIntoTheSameRoom) {
  FernhopBotSettings host_settings = bot_settings("Keeper");
  host_settings.host_room = true;
  FernhopBot& host = add_bot(host_settings);
  host.start();
  ASSERT_TRUE(pump_until([&] { return host.phase() == Phase::lobby; })) << host.last_error();

  FernhopBotSettings s = bot_settings("Churner");
  s.room_code = host.room_code();
  s.ready = true;
  FernhopBot& churner = add_bot(s);
  churner.start();
  ASSERT_TRUE(pump_until([&] { return churner.phase() == Phase::lobby; })) << churner.last_error();
  const std::int64_t account = churner.account_id();

  // Lost connection: the client comes back on its own with the seat's proof.
  churner.drop_connection();
  ASSERT_TRUE(
      pump_until([&] { return churner.counters().admissions == 2 && churner.is_connected(); }));
  EXPECT_GE(churner.counters().reconnects, 1);
  EXPECT_EQ(churner.phase(), Phase::lobby);

  // Leaving gives the seat back; rejoining the code takes one again.
  churner.leave();
  ASSERT_TRUE(pump_until([&] { return log_.contains("FERNHOP_MEMBER | disconnected"); }));
  EXPECT_EQ(churner.phase(), Phase::left);
  EXPECT_FALSE(churner.is_connected());
  churner.rejoin();
  ASSERT_TRUE(pump_until([&] {
    return churner.counters().admissions == 3 && churner.is_connected();
  })) << churner.last_error();
  EXPECT_EQ(churner.counters().rejoins, 1);
  EXPECT_EQ(churner.account_id(), account) << "the link is kept";
  EXPECT_EQ(churner.lobby_id(), host.lobby_id());
}

TEST_F(BotRaceTest, ALaterRunReusesTheLinkAndAWrongCodeFails) {
  FernhopBotSettings s = bot_settings("Returner");
  s.room_code = "ZZZZZZ";
  std::int64_t first_account = 0;
  {
    FernhopBot& first = add_bot(s);
    first.start();
    ASSERT_TRUE(pump_until([&] { return first.phase() == Phase::failed; }));
    EXPECT_NE(first.account_id(), 0) << "linked before the room was refused";
    EXPECT_FALSE(first.last_error().empty());
    first_account = first.account_id();
    bots_.clear();
  }
  FernhopBot& again = add_bot(s);
  again.start();
  EXPECT_NE(again.phase(), Phase::linking) << "no second pairing";
  ASSERT_TRUE(pump_until([&] { return again.phase() == Phase::failed; }));
  EXPECT_EQ(again.account_id(), first_account);
}

}  // namespace
}  // namespace fernhop
