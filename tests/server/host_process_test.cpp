// A real dedicated server host process (a small host program built for the
// tests) against a web service that fails: the fail-closed exit code 78, and
// the shared secret found nowhere in what the process printed or sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/test_web_service.h"

extern char** environ;

namespace fernhop {
namespace {

using testing::TEST_SECRET;
using testing::TestWebService;

struct HostRun {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Starts the host with these variables and arguments, waits at most
// `max_seconds` for it to end (killing it by its pid if it does not) and
// returns what it printed.
HostRun run_host(const std::vector<std::string>& variables, const std::vector<std::string>& args,
                 int max_seconds) {
  HostRun run;
  std::string dir = (std::filesystem::temp_directory_path() / "fernhop-host-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return run;
  std::string out_path = dir + "/output.txt";

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& v : variables) env_text.push_back(v);
  std::vector<char*> env_ptrs;
  for (auto& e : env_text) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  std::vector<std::string> argv_text{FERNHOP_REGISTRY_HOST};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv_ptrs;
  for (auto& a : argv_text) argv_ptrs.push_back(a.data());
  argv_ptrs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int spawned =
      posix_spawn(&pid, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    run.exit_code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::ifstream in(out_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.output = text.str();
  std::filesystem::remove_all(dir);
  return run;
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

TEST(HostProcess, UnreachableRegistryEndsTheProcessWithCode78) {
  // A web service that is gone: its port is closed again before the host starts.
  std::string gone_url;
  {
    TestWebService gone;
    ASSERT_TRUE(gone.http().ok());
    gone_url = gone.base_url();
  }
  HostRun run = run_host({"GAME_SERVER_ID=race-proc-1", "GAME_SERVER_API_BASE_URL=" + gone_url,
                          "GAME_REALTIME_SERVER_AUTH_SECRET=" + TEST_SECRET},
                         {"--time-scale", "20"}, 30);
  EXPECT_EQ(run.exit_code, 78) << run.output;
  EXPECT_EQ(count_of(run.output, "VELTO_SERVER_REGISTRY | heartbeat_attempt | server=race-proc-1"),
            1);
  EXPECT_EQ(count_of(run.output, "VELTO_SERVER_REGISTRY | heartbeat_failed | failures="), 4);
  EXPECT_EQ(count_of(run.output,
                     "VELTO_SERVER_REGISTRY | heartbeat_failure_limit | failures=4 | exiting=78"),
            1);
  EXPECT_EQ(count_of(run.output, "heartbeat_ok"), 0);
}

TEST(HostProcess, TheSecretIsNowhereInOutputThroughStartHeartbeatsFailuresAndDrain) {
  TestWebService service;
  ASSERT_TRUE(service.http().ok());
  service.heartbeat_successes_left = 2;  // then every heartbeat fails
  service.drain_status = 500;
  HostRun run =
      run_host({"GAME_SERVER_ID=race-proc-2", "GAME_SERVER_API_BASE_URL=" + service.base_url(),
                "GAME_REALTIME_SERVER_AUTH_SECRET=" + TEST_SECRET},
               {"--time-scale", "20", "--drain-after", "32", "--runtime-limit", "4"}, 30);
  // Beats at 0 and 15 s succeed, 30, 33, 36 and 39 s fail; the drain at
  // 32 s is refused; the fourth failure after a success ends the process.
  EXPECT_EQ(run.exit_code, 78) << run.output;
  EXPECT_EQ(count_of(run.output, "VELTO_SERVER_REGISTRY | heartbeat_attempt"), 1);
  EXPECT_EQ(count_of(run.output, "VELTO_SERVER_REGISTRY | heartbeat_ok"), 1);
  EXPECT_EQ(count_of(run.output, "VELTO_SERVER_REGISTRY | heartbeat_failed"), 4);
  EXPECT_EQ(count_of(run.output,
                     "VELTO_SERVER_REGISTRY | request_failed | "
                     "path=/api/games/realtime/server/drain | result=0 | http=500 | "
                     "error=registry_unavailable | api=" +
                         service.base_url()),
            1);
  EXPECT_EQ(count_of(run.output, "heartbeat_failure_limit | failures=4 | exiting=78"), 1);

  EXPECT_EQ(run.output.find(TEST_SECRET), std::string::npos);
  EXPECT_EQ(run.output.find(TEST_SECRET.substr(0, 24)), std::string::npos);
  auto requests = service.http().requests();
  EXPECT_GE(requests.size(), 7u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.body.find(TEST_SECRET), std::string::npos);
    for (const auto& [name, value] : r.headers)
      EXPECT_EQ(value.find(TEST_SECRET), std::string::npos);
  }
  EXPECT_TRUE(service.signature_failures().empty());
}

}  // namespace
}  // namespace fernhop
