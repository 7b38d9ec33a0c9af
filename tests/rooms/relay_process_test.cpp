// fernhop-room-relay as a process: exit code 2 and the reason when the
// environment does not fit, the online line and registry heartbeat against
// the web service, and exit code 0 after a drain.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "rooms/relay_fixture.h"

extern char** environ;

namespace fernhop::relay_test {
namespace {

#ifndef FERNHOP_ROOM_RELAY_BINARY
#error "FERNHOP_ROOM_RELAY_BINARY must name the fernhop-room-relay program"
#endif

// The program with its output in a file; stopped by its own pid.
class RelayProcess {
 public:
  RelayProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::string& log_path)
      : log_path_(log_path) {
    std::vector<std::string> env_lines;
    for (const auto& [k, v] : env) env_lines.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_lines) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {FERNHOP_ROOM_RELAY_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RelayProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string output() const { return service_test::read_file(log_path_); }
  bool wait_for_output(std::string_view text, int max_ms = 10000) {
    for (int waited = 0; waited < max_ms; waited += 20) {
      if (output().find(text) != std::string::npos) return true;
      if (exited()) return output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = 0;
      return true;
    }
    return false;
  }
  void send_signal(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
  }
  // The exit code, or -1 when it did not end in time.
  int wait_exit(int max_ms = 10000) {
    for (int waited = 0; waited < max_ms; waited += 10) {
      if (exited()) return exit_code_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  std::string log_path_;
  pid_t pid_ = 0;
  int exit_code_ = -1;
};

class RelayProcessTest : public RelayFixture {
 protected:
  void SetUp() override {
    RelayFixture::SetUp();
    // The program signs with the wall clock.
    service().set_clock(static_cast<std::int64_t>(::time(nullptr)));
  }
};

TEST_F(RelayProcessTest, StartUpFailureExitsTwoWithTheReason) {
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
  ASSERT_TRUE(
      relay.wait_for_output("VELTO_SERVER_REGISTRY | heartbeat_ok | server=kit-relay-1 | "
                            "game=kitgame | version=2.3.4"))
      << relay.output();
  { std::ofstream(drain_file_) << "now"; }
  EXPECT_EQ(relay.wait_exit(), 0) << relay.output();
  EXPECT_EQ(relay.output().find(relay_server_.secret), std::string::npos);
  const std::string servers = service().admin({"--environment", "live", "list-servers"}).output;
  EXPECT_NE(servers.find("draining"), std::string::npos) << servers;
}

TEST_F(RelayProcessTest, TermSignalStopsItWithExitCodeZero) {
  RelayProcess relay({"--game-key", GAME, "--website-base-url", service().base_url()}, env_,
                     dir_.path() + "/relay-term.log");
  ASSERT_TRUE(relay.wait_for_output("VELTO_ROOM_SERVER | online")) << relay.output();
  relay.send_signal(SIGTERM);
  EXPECT_EQ(relay.wait_exit(), 0) << relay.output();
  EXPECT_NE(relay.output().find("VELTO_ROOM_SERVER | stopped | signal=15"), std::string::npos)
      << relay.output();
}

}  // namespace
}  // namespace fernhop::relay_test
