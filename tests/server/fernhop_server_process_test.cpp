// The server role as a process: `fernhop-server`, and `fernhop` without a
// display, start the race server, print their start-up lines, end cleanly on
// SIGTERM and SIGINT, and exit with the error number when the UDP port cannot
// be had.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/files.h"
#include "server/fernhop_server_live_fixture.h"

extern char** environ;

namespace fernhop {
namespace {

#ifndef FERNHOP_SERVER_BINARY
#error "FERNHOP_SERVER_BINARY must name the fernhop-server program"
#endif
#ifndef FERNHOP_CLIENT_BINARY
#error "FERNHOP_CLIENT_BINARY must name the fernhop program"
#endif

// One child process with its output in a file; stopped by its own pid.
class ServerProcess {
 public:
  ServerProcess(const std::string& binary, const std::vector<std::string>& env,
                const std::string& log_path)
      : log_path_(log_path) {
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string output() const {
    std::string text;
    read_file(log_path_, text);
    return text;
  }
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
  // Waits (bounded) for the end; the exit code, or -1 when it did not end.
  int wait_exit(int max_ms = 10000) {
    for (int waited = 0; waited < max_ms; waited += 10) {
      if (exited()) return exit_code_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }

 private:
  std::string log_path_;
  pid_t pid_ = 0;
  int exit_code_ = -1;
};

class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "fernhop_process_" + std::to_string(::getpid());
    ASSERT_EQ(make_directories(dir), Error::ok);
    udp_port = free_loopback_port(SOCK_DGRAM);
    tcp_port = free_loopback_port(SOCK_STREAM);
  }
  std::vector<std::string> env() const {
    return {"GAME_SERVER_PORT=" + std::to_string(udp_port), "GAME_SERVER_BIND=127.0.0.1",
            "GAME_SERVER_WEBSOCKET_PORT=" + std::to_string(tcp_port),
            // Nobody answers here: heartbeats fail, which must not stop the server.
            "GAME_SERVER_API_BASE_URL=http://127.0.0.1:9",
            "GAME_REALTIME_SERVER_AUTH_SECRET=" + TEST_SERVER_SECRET, "FERNHOP_DATA_DIR=" + dir};
  }
  std::string dir;
  int udp_port = 0, tcp_port = 0;
};

TEST_F(ServerProcessTest, StartsPrintsItsLinesAndEndsCleanlyOnASignal) {
  struct Case {
    const char* binary;
    int signal;
  };
  for (const Case& c :
       {Case{FERNHOP_SERVER_BINARY, SIGTERM}, Case{FERNHOP_CLIENT_BINARY, SIGINT}}) {
    SCOPED_TRACE(c.binary);
    // No display: the desktop program takes the server role by itself.
    ServerProcess p(c.binary, env(), path_join(dir, "out.txt"));
    ASSERT_TRUE(p.wait_for_output("Fernhop dedicated server listening on UDP " +
                                  std::to_string(udp_port) + " (fernhop-sandbox-local).\n"))
        << p.output();
    ASSERT_TRUE(p.wait_for_output("FERNHOP_WEBSOCKET | listener_ready | tcp=" +
                                  std::to_string(tcp_port) + " | bind=127.0.0.1"))
        << p.output();
    p.signal(c.signal);
    EXPECT_EQ(p.wait_exit(), 0) << p.output();
    EXPECT_EQ(p.output().find(TEST_SERVER_SECRET), std::string::npos);
    EXPECT_NE(p.output().find("FERNHOP_SERVER | stopped"), std::string::npos) << p.output();
  }
}

TEST_F(ServerProcessTest, TakenUdpPortEndsWithTheErrorNumberWhileATakenBrowserPortDoesNot) {
  ServerProcess first(FERNHOP_SERVER_BINARY, env(), path_join(dir, "first.txt"));
  ASSERT_TRUE(first.wait_for_output("listener_ready")) << first.output();
  // Same UDP port: the second cannot start.
  ServerProcess second(FERNHOP_SERVER_BINARY, env(), path_join(dir, "second.txt"));
  const int code = second.wait_exit();
  EXPECT_GT(code, 0) << second.output();
  EXPECT_NE(
      second.output().find("Fernhop dedicated server failed to start: " + std::to_string(code)),
      std::string::npos)
      << second.output();
  // Another UDP port but the same TCP port: native races go on.
  std::vector<std::string> other = env();
  other[0] = "GAME_SERVER_PORT=" + std::to_string(free_loopback_port(SOCK_DGRAM));
  ServerProcess third(FERNHOP_SERVER_BINARY, other, path_join(dir, "third.txt"));
  ASSERT_TRUE(third.wait_for_output("Fernhop dedicated server listening on UDP")) << third.output();
  EXPECT_NE(
      third.output().find("Fernhop browser listener failed on TCP " + std::to_string(tcp_port)),
      std::string::npos)
      << third.output();
  EXPECT_NE(third.output().find("Native races remain available."), std::string::npos);
  third.signal(SIGTERM);
  EXPECT_EQ(third.wait_exit(), 0);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

}  // namespace
}  // namespace fernhop
