// The allocation calls against the real local web service: a seat with its
// one-time ticket, its release, the one-request-at-a-time rule with releases
// queued rather than dropped, and the failure texts.
#include <gtest/gtest.h>

#include "net/velto_realtime_ticket_client.h"
#include "online_support/loopback_port.h"
#include "race_link_fixture.h"

namespace fernhop {
namespace {

struct TicketLog {
  explicit TicketLog(VeltoRealtimeTicketClient& tickets) {
    tickets.allocation_received.connect([this](const Dict& r) { received.push_back(r); });
    tickets.allocation_failed.connect([this](const std::string& m) { failed.push_back(m); });
    tickets.allocation_released.connect([this](const std::string& id) { released.push_back(id); });
  }
  std::vector<Dict> received;
  std::vector<std::string> failed;
  std::vector<std::string> released;
};

class TicketClientTest : public RaceLinkFixture {
 protected:
  void configure_for(const service_test::LinkedAccount& account) {
    tickets_.configure(service().base_url() + "/", "  " + account.token + " ", "FernHop",
                       "fernhop-v3", "US-East");
  }
  bool settle() {
    return pump_.until([&] { return !tickets_.is_busy() && tickets_.queued_release_count() == 0; });
  }
  VeltoRealtimeTicketClient tickets_{http_};
  TicketLog log_{tickets_};
};

TEST_F(TicketClientTest, AllocatesASeatWithATicketAndReleasesIt) {
  const auto runner = join_room("juniper");
  configure_for(runner);
  EXPECT_EQ(tickets_.api_base_url(), service().base_url());
  EXPECT_EQ(tickets_.game_key(), "fernhop");
  EXPECT_EQ(tickets_.preferred_region(), "us-east");
  EXPECT_EQ(tickets_.bearer_token(), runner.token);

  ASSERT_EQ(tickets_.allocate(" " + lobby_id_ + " <>"), Error::ok);
  EXPECT_EQ(tickets_.pending_action(), "allocate");
  ASSERT_TRUE(settle());
  ASSERT_EQ(log_.received.size(), 1u) << ::testing::PrintToString(log_.failed);
  const Dict allocation = log_.received[0];
  EXPECT_TRUE(allocation.get_bool("ok"));
  EXPECT_EQ(allocation.get_string("lobby_id"), lobby_id_) << "the lobby id was cleaned";
  EXPECT_EQ(allocation.get_dict("server").get_string("endpoint"),
            "enet://127.0.0.1:" + std::to_string(port_));
  EXPECT_FALSE(allocation.get_dict("ticket").get_string("ticket").empty());
  const std::string id = allocation.get_string("allocation_id");
  const std::string token = allocation.get_string("allocation_token");
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(token.empty());

  // Resume proof hands back the same seat.
  ASSERT_EQ(tickets_.allocate(lobby_id_, id, token), Error::ok);
  ASSERT_TRUE(settle());
  ASSERT_EQ(log_.received.size(), 2u) << ::testing::PrintToString(log_.failed);
  EXPECT_EQ(log_.received[1].get_string("allocation_id"), id);

  // A release needs neither game key nor protocol.
  tickets_.configure(service().base_url(), runner.token, "", "");
  EXPECT_EQ(tickets_.allocate(lobby_id_), Error::not_configured);
  ASSERT_EQ(tickets_.release(id, " " + token + " "), Error::ok);
  ASSERT_TRUE(settle());
  ASSERT_EQ(log_.released, std::vector<std::string>{id});
  EXPECT_NE(resume_answer(runner, id, token).find("can no longer be resumed"), std::string::npos);
}

TEST_F(TicketClientTest, OneRequestAtATimeAndAReleaseWaitsItsTurn) {
  const auto runner = join_room("juniper");
  configure_for(runner);
  ASSERT_EQ(tickets_.allocate(lobby_id_), Error::ok);
  ASSERT_TRUE(settle());
  ASSERT_EQ(log_.received.size(), 1u);
  const std::string id = log_.received[0].get_string("allocation_id");
  const std::string token = log_.received[0].get_string("allocation_token");

  // A reconnect's allocation is in flight when the player leaves.
  ASSERT_EQ(tickets_.allocate(lobby_id_, id, token), Error::ok);
  EXPECT_EQ(tickets_.allocate(lobby_id_), Error::busy);
  EXPECT_EQ(tickets_.release(id, token), Error::ok);
  EXPECT_EQ(tickets_.queued_release_count(), 1u);
  EXPECT_EQ(tickets_.pending_action(), "allocate");
  ASSERT_TRUE(settle());
  EXPECT_EQ(log_.received.size(), 2u) << "the busy allocate sent nothing";
  EXPECT_EQ(log_.released, std::vector<std::string>{id}) << "the queued release was sent";
  EXPECT_NE(resume_answer(runner, id, token).find("can no longer be resumed"), std::string::npos);
}

TEST_F(TicketClientTest, RefusalsAndFailuresCarryTheTextToShow) {
  const auto stranger = link_account("stranger");  // not a member of the room
  const auto runner = join_room("juniper");
  struct Case {
    const char* name;
    std::string base;
    std::string token;
    std::string lobby;
    std::string expected;  // exact, or "" for the service's own text
  };
  const std::vector<Case> cases = {
      {"not a member", service().base_url(), stranger.token, lobby_id_, ""},
      {"forged token", service().base_url(), "forged", lobby_id_, ""},
      {"nothing listening", closed_loopback_url(), runner.token, lobby_id_,
       std::string(VeltoRealtimeTicketClient::FAILED_TEXT)},
  };
  for (const Case& c : cases) {
    log_.failed.clear();
    tickets_.configure(c.base, c.token, "fernhop", "fernhop-v3", "us-east");
    ASSERT_EQ(tickets_.allocate(c.lobby), Error::ok) << c.name;
    ASSERT_TRUE(settle()) << c.name;
    ASSERT_EQ(log_.failed.size(), 1u) << c.name;
    if (c.expected.empty()) {
      EXPECT_FALSE(log_.failed[0].empty()) << c.name;
      EXPECT_NE(log_.failed[0], VeltoRealtimeTicketClient::FAILED_TEXT) << c.name;
    } else {
      EXPECT_EQ(log_.failed[0], c.expected) << c.name;
    }
  }
  EXPECT_TRUE(log_.received.empty());

  struct Unconfigured {
    std::string base, token, game, protocol;
  };
  for (const Unconfigured& u :
       std::vector<Unconfigured>{{"", runner.token, "fernhop", "p"},
                                 {service().base_url(), " ", "fernhop", "p"},
                                 {service().base_url(), runner.token, "", "p"},
                                 {service().base_url(), runner.token, "fernhop", ""}}) {
    tickets_.configure(u.base, u.token, u.game, u.protocol);
    EXPECT_EQ(tickets_.allocate(lobby_id_), Error::not_configured);
    EXPECT_FALSE(tickets_.is_busy());
  }
}

TEST(TicketClientBodies, AllocateAndReleaseBodiesAreCleaned) {
  ManualClock clock;
  MainLoop loop{clock};
  HttpClient http{loop};
  VeltoRealtimeTicketClient tickets{http};
  tickets.configure("http://127.0.0.1:1///", "tok", "Fern Hop!", std::string(90, 'p'), "  ");
  EXPECT_EQ(tickets.api_base_url(), "http://127.0.0.1:1//");
  EXPECT_EQ(tickets.game_key(), "fernhop");
  EXPECT_EQ(tickets.protocol_version().size(), 80u);
  EXPECT_EQ(tickets.preferred_region(), "default");
  const Dict body = tickets.allocate_body(std::string(100, 'l'), "id;drop table", " tok ");
  EXPECT_EQ(body.get_string("lobby_id").size(), 96u);
  EXPECT_EQ(body.get_string("resume_allocation_id"), "iddroptable");
  EXPECT_EQ(body.get_string("resume_allocation_token"), "tok");
  std::vector<std::string> keys;
  for (const auto& [k, v] : body) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"game_key", "protocol_version", "preferred_region",
                                            "lobby_id", "resume_allocation_id",
                                            "resume_allocation_token"}));
  EXPECT_EQ(VeltoRealtimeTicketClient::release_body(std::string(70, 'a'), " t "),
            (Dict{{"allocation_id", std::string(64, 'a')}, {"allocation_token", "t"}}));
}

}  // namespace
}  // namespace fernhop
