// The short soak: fernhop-load with churn (leaving, rejoining, reconnecting)
// against a real fernhop-server process and the web service for about two
// minutes. The server's memory stays flat after warm-up, it ends cleanly with
// no sanitizer report, and every race the bots saw finish was delivered once
// and is stored once.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "bot_stack_fixture.h"
#include "core/text.h"

namespace fernhop {
namespace {

constexpr int SESSIONS = 8;
constexpr int ROOM_SIZE = 4;
constexpr int RAMP_SECONDS = 4;
constexpr int DURATION_SECONDS = 100;
// Memory is judged from here on: rooms made, first races under way.
constexpr int WARM_UP_SECONDS = 45;
// Allowed growth of the server's resident memory after warm-up.
constexpr long GROWTH_BOUND_KB = 12 * 1024;

// A child process with its output in a file; stopped by its pid when the
// object goes, also when a test fails half-way.
class Child {
 public:
  Child(std::vector<std::string> args, std::vector<std::string> env, std::string log)
      : log_(std::move(log)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = status;
      pid_ = 0;
      return false;
    }
    return true;
  }
  // SIGTERM, then (after 15 s) SIGKILL; the wait status.
  int stop() {
    if (pid_ <= 0) return exit_status_;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 1500 && running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &exit_status_, 0);
      pid_ = 0;
    }
    return exit_status_;
  }
  std::string output() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string log_;
  pid_t pid_ = 0;
  int exit_status_ = -1;
};

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::vector<std::string> environment_with(std::vector<std::string> extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) continue;
    env.push_back(entry);
  }
  // A small quarantine: freed memory is held back from reuse for a while,
  // which would look like growth.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "quarantine_size_mb=4");
  for (auto& e : extra) env.push_back(std::move(e));
  return env;
}

// "TAG | a | match=X | ..." lines -> how often each match appears.
std::map<std::string, int> matches_in(const std::string& log, const std::string& prefix) {
  std::map<std::string, int> out;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::size_t at = line.find("match=");
    if (at == std::string::npos) continue;
    const std::size_t end = line.find(' ', at);
    ++out[line.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6)];
  }
  return out;
}

class BotSoak : public service_test::ServiceFixture {
 protected:
  void SetUp() override {
    // The server signs with its own clock: the service keeps real time.
    service_test::ServiceSettings settings;
    settings.injected_clock = false;
    settings.extra_args = {"--sync", "normal"};
    start_service(settings);
  }
};

TEST_F(BotSoak, ChurnAgainstARealServerKeepsMemoryFlatAndEveryResultOnce) {
  const service_test::RaceServer race_server = register_server("fernhop-live-soak");
  ASSERT_FALSE(race_server.secret_path.empty());
  const int udp_port = free_loopback_port(SOCK_DGRAM);
  const int web_port = free_loopback_port(SOCK_STREAM);
  Child server({FERNHOP_SERVER_BINARY},
               environment_with(
                   {"GAME_SERVER_ENVIRONMENT=live", "GAME_SERVER_ID=fernhop-live-soak",
                    "GAME_SERVER_BIND=127.0.0.1", "GAME_SERVER_PORT=" + std::to_string(udp_port),
                    "GAME_SERVER_WEBSOCKET_PORT=" + std::to_string(web_port),
                    "GAME_SERVER_CAPACITY=64", "GAME_SERVER_API_BASE_URL=" + service().base_url(),
                    "GAME_REALTIME_SERVER_AUTH_SECRET_FILE=" + race_server.secret_path}),
               dir_.path() + "/server.log");
  ASSERT_GT(server.pid(), 0);
  const auto started = std::chrono::steady_clock::now();
  auto seconds_since_start = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  while (server.running() && server.output().find("heartbeat_ok") == std::string::npos &&
         seconds_since_start() < 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(server.output().find("heartbeat_ok"), std::string::npos) << server.output();

  Child load({FERNHOP_LOAD_BINARY,
              "--service",
              service().base_url(),
              "--sessions",
              std::to_string(SESSIONS),
              "--room-size",
              std::to_string(ROOM_SIZE),
              "--ramp",
              std::to_string(RAMP_SECONDS),
              "--duration",
              std::to_string(DURATION_SECONDS),
              "--churn",
              "0.3",
              "--transport",
              "mixed",
              "--websocket-port",
              std::to_string(web_port),
              "--json",
              "--data",
              dir_.path() + "/bots"},
             environment_with({}), dir_.path() + "/load.log");
  ASSERT_GT(load.pid(), 0);

  // The server's memory, once a second, while the load runs (bounded).
  long warm_kb = -1;
  long peak_after_warm_kb = -1;
  const double limit = RAMP_SECONDS + DURATION_SECONDS + 60;
  while (load.running() && seconds_since_start() < limit) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long kb = rss_kb(server.pid());
    ASSERT_GT(kb, 0) << "the server ended during the run:\n" << server.output();
    if (seconds_since_start() >= WARM_UP_SECONDS) {
      if (warm_kb < 0) warm_kb = kb;
      peak_after_warm_kb = std::max(peak_after_warm_kb, kb);
    }
  }
  ASSERT_FALSE(load.running()) << "the load did not stop by itself";
  const std::string load_output = load.output();
  const std::size_t summary_at = load_output.find("FERNHOP_LOAD_SUMMARY ");
  ASSERT_NE(summary_at, std::string::npos) << load_output;
  const std::string summary_text =
      load_output.substr(summary_at + 21, load_output.find('\n', summary_at) - summary_at - 21);
  const JsonParseResult summary = parse_json(summary_text);
  ASSERT_TRUE(summary.ok && summary.value.is_dict()) << summary_text;
  const Dict& totals = summary.value.as_dict();

  // The churn happened and the bots kept racing through it.
  EXPECT_EQ(totals.get_int("peak_racing"), SESSIONS);
  EXPECT_GT(totals.get_int("churn_drops") + totals.get_int("churn_leaves"), 10);
  EXPECT_GT(totals.get_int("reconnects"), 0);
  EXPECT_EQ(totals.get_int("failed"), 0) << load_output;
  EXPECT_EQ(totals.get_int("errors"), 0) << load_output;

  // Every race the server finished is delivered once; the bots' races are
  // among them.
  std::map<std::string, int> finished;
  std::map<std::string, int> delivered;
  for (int i = 0; i < 200; ++i) {
    const std::string log = server.output();
    finished = matches_in(log, "FERNHOP_RACE | finished");
    delivered = matches_in(log, "FERNHOP_RESULT | delivered");
    if (!finished.empty() && delivered.size() >= finished.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::map<std::string, std::string> bot_matches;
  for (const Value& v : totals.get_array("matches"))
    bot_matches[v.as_dict().get_string("match_id")] = v.as_dict().get_string("room_code");
  EXPECT_GE(bot_matches.size(), 2u);
  for (const auto& [match, room] : bot_matches) EXPECT_EQ(finished.count(match), 1u) << match;
  for (const auto& [match, times] : finished) {
    EXPECT_EQ(times, 1) << match << " finished twice";
    EXPECT_EQ(delivered[match], 1) << match << " delivered " << delivered[match] << " times";
  }

  // The service holds each of them once, under its room.
  std::set<std::string> rooms;
  for (const auto& [match, room] : bot_matches) rooms.insert(room);
  std::set<std::string> stored;
  for (const std::string& room : rooms) {
    const service_test::Reply r = client().get("/api/games/fernhop/results?room_code=" + room);
    ASSERT_TRUE(r.ok()) << r.body;
    for (const Value& row : r.json.as_dict().get_array("results")) {
      const std::string match = row.as_dict().get_string("match_id");
      EXPECT_TRUE(stored.insert(match).second) << match << " stored twice";
    }
  }
  for (const auto& [match, room] : bot_matches) EXPECT_EQ(stored.count(match), 1u) << match;
  std::size_t posts = 0;
  for (std::size_t at = service().log().find("/server/result | status=200");
       at != std::string::npos; at = service().log().find("/server/result | status=200", at + 1))
    ++posts;
  EXPECT_EQ(posts, finished.size()) << "one accepted result post per race";

  // Flat memory after warm-up.
  ASSERT_GT(warm_kb, 0);
  std::printf("soak: server RSS %ld kB after warm-up, peak %ld kB after it (%+ld kB)\n", warm_kb,
              peak_after_warm_kb, peak_after_warm_kb - warm_kb);
  EXPECT_LE(peak_after_warm_kb - warm_kb, GROWTH_BOUND_KB);

  // A clean end, and nothing from the sanitizers (in the sanitizer build).
  const int status = server.stop();
  const std::string server_log = server.output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(server_log.find(report), std::string::npos) << report << "\n" << server_log;
}

}  // namespace
}  // namespace fernhop
