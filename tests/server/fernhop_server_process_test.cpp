// The server role as a process: `fernhop-server`, and `fernhop` without a
// display, start the race server, print their start-up lines, end cleanly on
// SIGTERM and SIGINT, and exit with the error number when the UDP port cannot
// be had.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/files.h"
#include "online_support/child_process.h"
#include "server/fernhop_server_live_fixture.h"

namespace fernhop {
namespace {

#ifndef FERNHOP_SERVER_BINARY
#error "FERNHOP_SERVER_BINARY must name the fernhop-server program"
#endif
#ifndef FERNHOP_CLIENT_BINARY
#error "FERNHOP_CLIENT_BINARY must name the fernhop program"
#endif

// The program with its output in a file; stopped by its own pid.
class ServerProcess : public ChildProcess {
 public:
  ServerProcess(const std::string& binary, const std::vector<std::string>& env,
                const std::string& log_path)
      : ChildProcess(binary, {}, env, log_path) {}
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
