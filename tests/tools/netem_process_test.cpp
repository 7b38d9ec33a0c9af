// fernhop-netem as an operator runs it: it prints its ready line with the port
// it got, forwards datagrams to the target and back, obeys "blackout MS" and
// "counters" on standard input, and prints its counters and exits 0 on
// SIGTERM (and on "quit").
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "online_support/loopback_port.h"

extern char** environ;

#ifndef FERNHOP_NETEM_BINARY
#error "FERNHOP_NETEM_BINARY must name the fernhop-netem program"
#endif

using fernhop::bound_udp_loopback_socket;

namespace {

// The tool with its standard input and output on pipes; stopped by its own
// pid when the test ends, whatever happened.
class NetemProcess {
 public:
  explicit NetemProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), FERNHOP_NETEM_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, FERNHOP_NETEM_BINARY, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    ::fcntl(stdout_, F_SETFL, ::fcntl(stdout_, F_GETFL, 0) | O_NONBLOCK);
  }
  ~NetemProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }
  bool started() const { return pid_ > 0; }
  void command(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads what it printed until `text` is there (bounded).
  bool wait_for(const std::string& text, int max_ms = 10000) {
    for (int waited = 0; waited <= max_ms; waited += 5) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(stdout_, buffer, sizeof(buffer))) > 0) output_.append(buffer, n);
      if (output_.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  int stop_with(int signal) {
    ::kill(pid_, signal);
    return wait_exit();
  }
  int wait_exit(int max_ms = 10000) {
    for (int waited = 0; waited < max_ms; waited += 5) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        wait_for("", 0);  // whatever it printed last
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1, stdout_ = -1;
  std::string output_;
};

// Sends `number` to the proxy and lets the target echo it; true when the
// echo came back within `max_ms`.
bool round_trip(int client, int target, int proxy_port, std::uint32_t number, int max_ms) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(proxy_port));
  ::sendto(client, &number, sizeof(number), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  for (int waited = 0; waited <= max_ms; waited += 2) {
    std::uint32_t got = 0;
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    if (::recvfrom(target, &got, sizeof(got), 0, reinterpret_cast<sockaddr*>(&from), &len) > 0)
      ::sendto(target, &got, sizeof(got), 0, reinterpret_cast<sockaddr*>(&from), len);
    if (::recv(client, &got, sizeof(got), 0) > 0 && got == number) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(NetemProcess, ForwardsObeysItsCommandsAndReportsOnExit) {
  int target_port = 0, client_port = 0;
  const int target = bound_udp_loopback_socket(target_port);
  const int client = bound_udp_loopback_socket(client_port);
  NetemProcess proxy(
      {"--target", "127.0.0.1:" + std::to_string(target_port), "--seed", "5", "--delay", "5"});
  ASSERT_TRUE(proxy.started());
  ASSERT_TRUE(proxy.wait_for("fernhop-netem ready udp=")) << proxy.output();
  const std::size_t at = proxy.output().find("udp=") + 4;
  const int port = std::atoi(proxy.output().c_str() + at);
  ASSERT_GT(port, 0) << proxy.output();
  EXPECT_NE(proxy.output().find("target=127.0.0.1:" + std::to_string(target_port)),
            std::string::npos);

  EXPECT_TRUE(round_trip(client, target, port, 1, 2000));
  proxy.command("blackout 3000");
  ASSERT_TRUE(proxy.wait_for("fernhop-netem blackout ms=3000")) << proxy.output();
  EXPECT_FALSE(round_trip(client, target, port, 2, 300));  // inside the blackout
  std::this_thread::sleep_for(std::chrono::milliseconds(2800));
  EXPECT_TRUE(round_trip(client, target, port, 3, 2000));  // after it
  proxy.command("blackout soon");                          // refused, and it goes on
  proxy.command("counters");
  ASSERT_TRUE(proxy.wait_for("down: received")) << proxy.output();

  EXPECT_EQ(proxy.stop_with(SIGTERM), 0);
  // The counters of the whole run: datagram 2 was blacked out on the way up.
  EXPECT_NE(proxy.output().rfind("up: received 3 forwarded 2 lost 0 blacked_out 1"),
            std::string::npos)
      << proxy.output();
  ::close(target);
  ::close(client);
}

TEST(NetemProcess, QuitOnStandardInputEndsIt) {
  int target_port = 0;
  const int target = bound_udp_loopback_socket(target_port);
  NetemProcess proxy({"--target", "127.0.0.1:" + std::to_string(target_port)});
  ASSERT_TRUE(proxy.wait_for("fernhop-netem ready udp=")) << proxy.output();
  proxy.command("quit");
  EXPECT_EQ(proxy.wait_exit(), 0);
  EXPECT_NE(proxy.output().find("up: received 0"), std::string::npos) << proxy.output();
  ::close(target);
}

}  // namespace
