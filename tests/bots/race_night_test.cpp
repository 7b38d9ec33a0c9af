// The race-night command as a new user runs it (without its build step):
// it starts the web service and a registered race server, prints what
// friends need (and never the secret), a bot can join a room through what it
// printed, and SIGTERM stops both processes it started.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "bot_stack_fixture.h"
#include "core/files.h"
#include "core/text.h"

namespace fernhop {
namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// "key=value" out of a " | "-separated line.
std::string field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 1;
  const std::size_t end = line.find_first_of(" \n", start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class RaceNight : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever is still running goes, by its own pid.
    for (pid_t pid : {script_, service_pid_, server_pid_})
      if (alive(pid)) ::kill(pid, SIGKILL);
    if (script_ > 0) waitpid(script_, nullptr, 0);
  }

  service_test::TempDir dir_;
  pid_t script_ = 0;
  pid_t service_pid_ = 0;
  pid_t server_pid_ = 0;
};

TEST_F(RaceNight, StartsTheStackPrintsHowToJoinAndStopsEverythingOnSigterm) {
  const std::string data = dir_.path() + "/night";
  const std::string out = dir_.path() + "/race-night.out";
  const int service_port = free_loopback_port(SOCK_STREAM);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("RACE_NIGHT_ADDRESS=127.0.0.1");
  env.push_back("RACE_NIGHT_DATA=" + data);
  env.push_back("RACE_NIGHT_SERVICE_PORT=" + std::to_string(service_port));
  env.push_back("GAME_SERVER_PORT=" + std::to_string(free_loopback_port(SOCK_DGRAM)));
  env.push_back("GAME_SERVER_WEBSOCKET_PORT=" + std::to_string(free_loopback_port(SOCK_STREAM)));
  std::vector<std::string> args = {std::string(FERNHOP_SOURCE_DIR) + "/dev", "race-night",
                                   "--no-build", "--build-dir", FERNHOP_BINARY_DIR};
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&script_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  std::string printed;
  for (int i = 0; i < 300 && printed.find("Ctrl-C stops everything") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    printed = file_text(out);
    int status = 0;
    ASSERT_NE(waitpid(script_, &status, WNOHANG), script_) << printed;
  }
  ASSERT_NE(printed.find("Ctrl-C stops everything"), std::string::npos) << printed;
  const std::string website = "http://127.0.0.1:" + std::to_string(service_port);
  const std::size_t ready_at = printed.find("FERNHOP_RACE_NIGHT | ready |");
  ASSERT_NE(ready_at, std::string::npos) << printed;
  const std::string ready = printed.substr(ready_at, printed.find('\n', ready_at) - ready_at);
  EXPECT_EQ(field(ready, "service"), website);
  service_pid_ = static_cast<pid_t>(std::stol(field(ready, "service_pid")));
  server_pid_ = static_cast<pid_t>(std::stol(field(ready, "server_pid")));
  EXPECT_TRUE(alive(service_pid_));
  EXPECT_TRUE(alive(server_pid_));

  // What friends set, and the file to hand them, name this service and the
  // environment the game defaults to.
  EXPECT_NE(printed.find("FERNHOP_WEBSITE_BASE_URL=" + website), std::string::npos) << printed;
  EXPECT_NE(printed.find("FERNHOP_ENVIRONMENT=live"), std::string::npos);
  const JsonParseResult deployment = parse_json(file_text(data + "/deployment.json"));
  ASSERT_TRUE(deployment.ok && deployment.value.is_dict());
  EXPECT_EQ(deployment.value.as_dict().get_string("website_base_url"), website);
  EXPECT_EQ(deployment.value.as_dict().get_string("environment"), "live");
  // The race server's secret stays in its file.
  const std::string secret = trim(file_text(data + "/secrets/live-fernhop-live-race-night.secret"));
  ASSERT_GE(secret.size(), 48u);
  EXPECT_EQ(printed.find(secret), std::string::npos);
  EXPECT_EQ(file_text(data + "/server.log").find(secret), std::string::npos);

  // A bot hosts a room there and is admitted by the race server.
  {
    ManualClock clock;
    MainLoop loop(clock);
    HttpClient http(loop);
    clock.set_unix_seconds(system_clock().unix_seconds());
    FernhopBotSettings s;
    s.service_url = website;
    s.name = "Night";
    s.host_room = true;
    s.data_directory = dir_.path() + "/bot";
    ::setenv("FERNHOP_DATA_DIR", s.data_directory.c_str(), 1);
    FernhopBot bot(loop, http, s);
    bot.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bot.phase() != FernhopBot::Phase::lobby && bot.phase() != FernhopBot::Phase::failed &&
           std::chrono::steady_clock::now() < deadline) {
      clock.advance_us(16667);
      loop.run_frame();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_EQ(bot.phase(), FernhopBot::Phase::lobby) << bot.last_error();
    ::unsetenv("FERNHOP_DATA_DIR");
  }

  // SIGTERM (what Ctrl-C amounts to) ends the command and both processes.
  ASSERT_EQ(::kill(script_, SIGTERM), 0);
  int status = -1;
  for (int i = 0; i < 300; ++i) {
    if (waitpid(script_, &status, WNOHANG) == script_) {
      script_ = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(script_, 0) << "race-night did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(alive(service_pid_)) << "the web service was left running";
  EXPECT_FALSE(alive(server_pid_)) << "the race server was left running";
  EXPECT_NE(file_text(out).find("race-night: stopped"), std::string::npos);
}

}  // namespace
}  // namespace fernhop
