// fernhop-room-relay as a process: exit code 2 and the reason when the
// environment does not fit, the online line and registry heartbeat against
// the web service, and exit code 0 after a drain.
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "online_support/child_process.h"
#include "rooms/relay_fixture.h"

namespace fernhop::relay_test {
namespace {

#ifndef FERNHOP_ROOM_RELAY_BINARY
#error "FERNHOP_ROOM_RELAY_BINARY must name the fernhop-room-relay program"
#endif

// Turns each pair into the NAME=value form a process environment uses. A variable with an empty
// value is still passed, as "NAME=", and is not left out.
std::vector<std::string> environment_lines(const std::map<std::string, std::string>& env) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : env) lines.push_back(name + "=" + value);
  return lines;
}

// The program with its output in a file; stopped by its own pid.
class RelayProcess : public ChildProcess {
 public:
  // Every process gets its own log path, so the output read for one holds nothing from another
  // started in the same test.
  RelayProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::string& log_path)
      : ChildProcess(FERNHOP_ROOM_RELAY_BINARY, args, environment_lines(env), log_path) {}
};

class RelayProcessTest : public RelayFixture {
 protected:
  // A child process cannot follow a clock stepped by the test, so the web service is moved to real
  // time instead. The base set-up comes first because it prepares the service used here.
  void SetUp() override {
    RelayFixture::SetUp();
    // The program signs with the wall clock.
    service().set_clock(static_cast<std::int64_t>(::time(nullptr)));
  }
};

TEST_F(RelayProcessTest, StartUpFailureExitsTwoWithTheReason) {
  // The bad bind goes into a copy. The second process below gets the untouched env_, so its exit
  // code 2 can only come from the unknown option.
  std::map<std::string, std::string> env = env_;
  env["GAME_SERVER_WEBSOCKET_BIND"] = "0.0.0.0";
  RelayProcess relay({"--game-key", GAME, "--website-base-url", service().base_url()}, env,
                     dir_.path() + "/relay-bad.log");
  EXPECT_EQ(relay.wait_exit(), 2);
  EXPECT_NE(relay.output().find(
                "The managed native port and loopback browser listener must be configured."),
            std::string::npos)
      << relay.output();
  EXPECT_EQ(relay.output().find(relay_server_.secret), std::string::npos);

  RelayProcess bad_flag({"--no-such-flag"}, env_, dir_.path() + "/relay-flag.log");
  EXPECT_EQ(bad_flag.wait_exit(), 2);
  EXPECT_NE(bad_flag.output().find("unknown option '--no-such-flag'"), std::string::npos);
}

TEST_F(RelayProcessTest, RunsFromASettingsFileAndExitsZeroAfterADrain) {
  const std::string settings = dir_.path() + "/relay.json";
  {
    // The block closes the stream, which flushes the settings to disk before the program is
    // started and reads them.
    std::ofstream out(settings);
    out << to_json(Value(Dict{{"velto/online/game_key", GAME},
                              {"velto/online/max_players", 12},
                              {"application/version", "2.3.4"},
                              {"build/environment", "live"},
                              {"build/website_base_url", service().base_url()}}));
  }
  RelayProcess relay({"--config", settings}, env_, dir_.path() + "/relay.log");
  ASSERT_TRUE(relay.wait_for_output(
      "VELTO_ROOM_SERVER | online | game=kitgame | protocol=kitgame-rooms-v1 | UDP=" +
      std::to_string(native_port_) + " | WS=" + std::to_string(web_port_)))
      << relay.output();
  // The version is the application/version of the settings file, which shows that the file was
  // read. Waiting for this line also means the server is registered before the drain begins.
  ASSERT_TRUE(
      relay.wait_for_output("VELTO_SERVER_REGISTRY | heartbeat_ok | server=kit-relay-1 | "
                            "game=kitgame | version=2.3.4"))
      << relay.output();
  { std::ofstream(drain_file_) << "now"; }
  EXPECT_EQ(relay.wait_exit(), 0) << relay.output();
  EXPECT_EQ(relay.output().find(relay_server_.secret), std::string::npos);
  // Asked after the process has ended, so the draining state must have reached the web service
  // before the exit.
  const std::string servers = service().admin({"--environment", "live", "list-servers"}).output;
  EXPECT_NE(servers.find("draining"), std::string::npos) << servers;
}

TEST_F(RelayProcessTest, TermSignalStopsItWithExitCodeZero) {
  RelayProcess relay({"--game-key", GAME, "--website-base-url", service().base_url()}, env_,
                     dir_.path() + "/relay-term.log");
  // The signal must wait until the relay is online: a SIGTERM that arrives before a handler is in
  // place ends a process by default, with no exit code 0 and no stopped line.
  ASSERT_TRUE(relay.wait_for_output("VELTO_ROOM_SERVER | online")) << relay.output();
  relay.signal(SIGTERM);
  EXPECT_EQ(relay.wait_exit(), 0) << relay.output();
  EXPECT_NE(relay.output().find("VELTO_ROOM_SERVER | stopped | signal=15"), std::string::npos)
      << relay.output();
}

}  // namespace
}  // namespace fernhop::relay_test
