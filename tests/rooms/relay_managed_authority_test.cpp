// The managed authority against the project's web service: environment
// checks, the game server's start, admission by real tickets (one answer per
// player), and the drain.
#include <fstream>

#include "rooms/relay/velto_managed_authority.h"
#include "rooms/relay_fixture.h"
#include "server/velto_dedicated_server.h"

namespace fernhop::relay_test {
namespace {

namespace says {
// These texts are compared whole, so a changed word in the authority's message must be changed
// here too. The first three are looked for in the log, because a start that fails has no player to
// answer; the other four are the reasons handed to the rejected signal.
const std::string mismatch = "Managed game build/environment mismatch.";
const std::string identity = "Managed game identity or website credential is missing.";
const std::string ports = "Managed game ports or browser proxy bind are invalid.";
const std::string full = "This lobby is full or updating. Choose another lobby.";
const std::string no_longer = "This admission is no longer available. Rejoin the lobby.";
const std::string web_rejected =
    "Your lobby admission was rejected. Rejoin with your VELTO account.";
const std::string updating = "The game is updating. Rejoin in a moment.";
}  // namespace says

// The game's own server as far as the authority sees it: it opens a real
// UDP socket on the port it is given, so a taken port fails as it would.
class UdpAuthorityServer : public VeltoAuthorityServer {
 public:
  // fd_ stays -1 until start_server has opened a socket, so a server that was never started, as in
  // the refused start-up cases, closes nothing.
  ~UdpAuthorityServer() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // The call is recorded before the socket is tried, so calls has an entry even when the bind
  // fails. That lets a test tell "asked and failed" from "never asked". The web port and bind
  // address are only recorded; the socket is opened on loopback at the native port.
  bool start_server(int native_port, int web_port, std::string_view bind_address) override {
    calls.push_back({native_port, web_port, std::string(bind_address)});
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(native_port));
    return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  struct Call {
    int native_port;
    int web_port;
    std::string bind;
  };
  std::vector<Call> calls;

 private:
  int fd_ = -1;
};

class ManagedAuthorityTest : public RelayFixture {
 protected:
  // Replaces any earlier authority and connects the two recorders to the new one. accepted_ and
  // rejected_ are not cleared here, so they run on across authorities made within one test.
  void make_authority() {
    authority_ = std::make_unique<VeltoManagedAuthority>(loop_, build_facts(), env_lookup());
    authority_->accepted.connect([this](const std::string& key, const Dict& claims, const Dict&) {
      accepted_.push_back({key, claims});
    });
    authority_->rejected.connect([this](const std::string& key, const std::string& reason) {
      rejected_.push_back({key, reason});
    });
  }
  // Returns only after the first heartbeat has been logged as accepted, so tests begin with a
  // server the web service knows. The default of 8 is the capacity later expected in the heartbeat
  // body.
  void start_authority(int maximum = 8) {
    make_authority();
    ASSERT_TRUE(authority_->start(game_server_, GAME, PROTOCOL, maximum)) << dump_log();
    ASSERT_TRUE(pump_until([&] { return log_.contains("heartbeat_ok"); })) << dump_log();
  }
  // Asks for a new allocation on each call. A test that needs a spent ticket must therefore keep
  // the returned Dict and present it twice, as the peer-a and peer-b case does.
  Dict hello_for(const LinkedAccount& account, const std::string& lobby) {
    const Dict allocation = allocate(account, lobby);
    return Dict{{"ticket", allocation["ticket"]["ticket"]},
                {"allocation_id", allocation["allocation_id"]},
                {"allocation_token", allocation["allocation_token"]}};
  }
  // Counts instead of returning a yes or no, so that a second answer to the same peer shows up as
  // 2.
  int rejections_of(const std::string& key) const {
    int n = 0;
    for (const auto& [k, reason] : rejected_) n += k == key ? 1 : 0;
    return n;
  }

  // Declared before authority_, so it is destroyed after the authority that was started with a
  // reference to it.
  UdpAuthorityServer game_server_;
  std::unique_ptr<VeltoManagedAuthority> authority_;
  std::vector<std::pair<std::string, Dict>> accepted_;
  std::vector<std::pair<std::string, std::string>> rejected_;
};

TEST_F(ManagedAuthorityTest, StartChecksTheEnvironmentInOrder) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> changes;
    std::string message;
  };
  // Each row changes a working environment. The last row has both a port of 1 and an empty server
  // id and expects the identity message, which fixes the order: identity is checked before ports.
  const Case cases[] = {
      {"unknown environment", {{"GAME_SERVER_ENVIRONMENT", "prod"}}, says::mismatch},
      {"other environment", {{"GAME_SERVER_ENVIRONMENT", "sandbox"}}, says::mismatch},
      {"short secret", {{"GAME_REALTIME_SERVER_AUTH_SECRET", "short"}}, says::identity},
      {"no server id", {{"GAME_SERVER_ID", ""}}, says::identity},
      {"no endpoint", {{"GAME_SERVER_PUBLIC_ENDPOINT", ""}}, says::identity},
      {"other web service", {{"GAME_SERVER_API_BASE_URL", "http://127.0.0.1:9"}}, says::identity},
      // Checked after identity: a bad port with a bad secret names the secret.
      {"port out of range", {{"GAME_SERVER_PORT", "70000"}}, says::ports},
      {"browser bind", {{"GAME_SERVER_WEBSOCKET_BIND", "::1"}}, says::ports},
      {"both wrong", {{"GAME_SERVER_PORT", "1"}, {"GAME_SERVER_ID", ""}}, says::identity},
  };
  // Every case starts again from this copy; otherwise the changes of one row would remain and
  // decide the message of the next.
  const auto good = env_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_ = good;
    for (const auto& [k, v] : c.changes) env_[k] = v;
    log_.clear();
    make_authority();
    // A server of its own for each case keeps game_server_.calls empty, so the single call counted
    // after the loop belongs to the start with the secret file.
    UdpAuthorityServer server;
    EXPECT_FALSE(authority_->start(server, GAME, PROTOCOL, 8));
    EXPECT_TRUE(log_.contains(c.message)) << dump_log();
    EXPECT_TRUE(server.calls.empty());
    EXPECT_EQ(authority_->registry_reporter(), nullptr);
  }
  env_ = good;

  // The secret may come from a file when the variable holds less.
  const std::string secret_file = dir_.path() + "/relay.secret";
  { std::ofstream(secret_file) << "  " << relay_server_.secret << "\n"; }
  // The file holds the secret between two blanks and a newline, and the start must still get as
  // far as an accepted heartbeat.
  env_["GAME_REALTIME_SERVER_AUTH_SECRET"] = "";
  env_["GAME_REALTIME_SERVER_AUTH_SECRET_FILE"] = secret_file;
  start_authority();
  ASSERT_EQ(game_server_.calls.size(), 1u);
  EXPECT_EQ(game_server_.calls[0].native_port, native_port_);
  EXPECT_EQ(game_server_.calls[0].web_port, web_port_);
  EXPECT_EQ(game_server_.calls[0].bind, "127.0.0.1");
  EXPECT_FALSE(log_.contains(relay_server_.secret));
}

TEST_F(ManagedAuthorityTest, GameServerThatCannotStartFailsTheStart) {
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(native_port_));
  // Takes the same loopback address and port that UdpAuthorityServer will bind, so its bind fails
  // while the environment itself is in order.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  make_authority();
  EXPECT_FALSE(authority_->start(game_server_, GAME, PROTOCOL, 8));
  // One call shows that the environment checks passed and that the failure came from the game
  // server.
  EXPECT_EQ(game_server_.calls.size(), 1u);
  EXPECT_EQ(authority_->registry_reporter(), nullptr) << "no heartbeat for a server that is not up";
  ::close(holder);
}

TEST_F(ManagedAuthorityTest, AdmitsOnceAndRefusesASecondConnectionOfTheAccount) {
  start_authority();
  const LinkedAccount host = link_account("authhost");
  const std::string lobby = create_room(host);
  authority_->verify("peer-1", hello_for(host, lobby));
  ASSERT_TRUE(pump_until([&] { return accepted_.size() == 1; })) << dump_log();
  EXPECT_EQ(accepted_[0].first, "peer-1");
  EXPECT_EQ(accepted_[0].second.get_int("account_id"), host.id);
  EXPECT_TRUE(authority_->is_admitted("peer-1"));
  frame();
  const Dict beat = authority_->registry_reporter()->heartbeat_body();
  EXPECT_EQ(beat.get_int("current_sessions"), 1);
  // The 8 is the maximum given to start by start_authority.
  EXPECT_EQ(beat.get_int("capacity"), 8);
  EXPECT_EQ(beat.get_int("tick_rate"), 60);
  EXPECT_EQ(beat.get_int("snapshot_rate"), 15);
  // Asking again for an admitted peer changes nothing.
  authority_->verify("peer-1", hello_for(host, lobby));
  settle();
  EXPECT_EQ(authority_->pending_count(), 0u);

  // This hello carries a new allocation, so the refusal is about the account being in already, not
  // about a used ticket. Waiting for the first rejection and then settling gives a wrong second
  // one time to appear before the count is checked.
  authority_->verify("peer-2", hello_for(host, lobby));
  ASSERT_TRUE(pump_until([&] { return rejections_of("peer-2") > 0; }));
  settle();
  EXPECT_EQ(rejections_of("peer-2"), 1);
  EXPECT_EQ(rejected_.back().second, says::no_longer);
  EXPECT_FALSE(authority_->is_admitted("peer-2"));
  EXPECT_EQ(accepted_.size(), 1u);
}

TEST_F(ManagedAuthorityTest, MissingTicketGivesExactlyOneRejection) {
  start_authority();
  // The rejection is asserted with no frame in between, so it must be emitted inside verify
  // itself.
  authority_->verify("peer-x", Dict{{"allocation_id", "alc_1"}, {"allocation_token", "t"}});
  // Refused before any request, during the call.
  ASSERT_EQ(rejected_.size(), 1u);
  EXPECT_EQ(rejected_[0], (std::pair<std::string, std::string>{"peer-x", says::web_rejected}));
  settle();
  EXPECT_EQ(rejected_.size(), 1u);
  EXPECT_EQ(authority_->pending_count(), 0u);
  // A spent ticket is refused by the web service: one answer again.
  const LinkedAccount player = link_account("spender");
  const std::string lobby = create_room(player);
  const Dict hello = hello_for(player, lobby);
  authority_->verify("peer-a", hello);
  ASSERT_TRUE(pump_until([&] { return accepted_.size() == 1; }));
  // The account has to be let go first. Were peer-a still admitted, peer-b could be refused as a
  // second connection, and the spent ticket would not be what is tested.
  authority_->forget("peer-a");
  authority_->verify("peer-b", hello);
  ASSERT_TRUE(pump_until([&] { return rejections_of("peer-b") == 1; }));
  settle();
  EXPECT_EQ(rejections_of("peer-b"), 1);
  EXPECT_EQ(rejected_.back().second, says::web_rejected);
}

TEST_F(ManagedAuthorityTest, FullAuthorityAndForgottenPeers) {
  start_authority(1);
  const LinkedAccount first = link_account("onlyone");
  const LinkedAccount second = link_account("toomany");
  std::string code;
  const std::string lobby = create_room(first, 4, &code);
  join_room(second, code);
  authority_->verify("a", hello_for(first, lobby));
  ASSERT_TRUE(pump_until([&] { return accepted_.size() == 1; }));
  // With a maximum of 1 and "a" inside, "b" is refused during the call, before its ticket is
  // looked at by the web service.
  authority_->verify("b", hello_for(second, lobby));
  ASSERT_EQ(rejections_of("b"), 1);
  EXPECT_EQ(rejected_.back().second, says::full);
  // A peer forgotten while its answer is on the way gets none.
  authority_->forget("a");
  // The seat of "a" was freed just before, so "c" is not refused as full and its request really
  // starts. Forgetting "c" before any frame runs leaves the answer to arrive for a peer that is
  // gone.
  authority_->verify("c", hello_for(second, lobby));
  authority_->forget("c");
  settle(400);
  EXPECT_EQ(accepted_.size(), 1u);
  EXPECT_EQ(rejections_of("c"), 0);
  EXPECT_EQ(authority_->admitted_count(), 0u);
}

TEST_F(ManagedAuthorityTest, DrainRejectsAdmittedPlayersAndExitsWhenTheyHaveGone) {
  start_authority();
  const LinkedAccount player = link_account("drainee");
  const std::string lobby = create_room(player);
  authority_->verify("p", hello_for(player, lobby));
  ASSERT_TRUE(pump_until([&] { return accepted_.size() == 1; }));
  { std::ofstream(drain_file_) << "1"; }
  ASSERT_TRUE(pump_until([&] { return rejections_of("p") == 1; }));
  EXPECT_EQ(rejected_.back().second, says::updating);
  EXPECT_TRUE(authority_->is_draining());
  settle();
  EXPECT_EQ(rejections_of("p"), 1) << "told once";
  // The rejection alone does not end the drain: the player still counts as inside until forget is
  // called for it.
  EXPECT_EQ(authority_->requested_exit_code(), -1);
  // An empty hello has no ticket, yet the answer is the full message, so the drain is checked
  // before the ticket.
  authority_->verify("late", Dict{});
  EXPECT_EQ(rejected_.back(), (std::pair<std::string, std::string>{"late", says::full}));
  authority_->forget("p");
  EXPECT_TRUE(pump_until([&] { return authority_->requested_exit_code() == 0; }));
  EXPECT_TRUE(loop_.quit_requested());
  EXPECT_EQ(loop_.exit_code(), 0);
}

TEST_F(ManagedAuthorityTest, DrainEndsAfterEightSecondsWithPlayersStillIn) {
  start_authority();
  const LinkedAccount player = link_account("stayer");
  const std::string lobby = create_room(player);
  authority_->verify("p", hello_for(player, lobby));
  ASSERT_TRUE(pump_until([&] { return accepted_.size() == 1; }));
  { std::ofstream(drain_file_) << "1"; }
  // The player is never forgotten, so only the deadline can end this drain. 7900 ms is short of 8
  // s; the 200 ms below bring the total to 8100 ms, past it.
  pass_ms(7900, 100);
  EXPECT_EQ(authority_->requested_exit_code(), -1);
  pass_ms(200, 100);
  EXPECT_EQ(authority_->requested_exit_code(), 0);
}

}  // namespace
}  // namespace fernhop::relay_test
