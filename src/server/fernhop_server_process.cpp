#include "server/fernhop_server_process.h"

#include <csignal>

#include "core/log.h"
#include "core/main_loop.h"
#include "server/fernhop_server.h"

namespace fernhop {

namespace {

// Longer than a tick: the tick itself bounds every wait.
constexpr std::int64_t MAX_IDLE_US = 20000;
// Datagrams wake the loop no sooner than this after the last frame began:
// under load the socket is read about 330 times a second in batches instead
// of once per datagram, and a ping's answer waits at most this long (on
// average half), against the 2 ms a fixed polling period cost before.
constexpr std::int64_t MIN_WAKE_INTERVAL_US = 3000;

volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal_number) { g_stop_signal = signal_number; }

}  // namespace

int run_until_stop_signal(MainLoop& loop, int& stop_signal) {
  g_stop_signal = 0;
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  loop.add_poll_hook([&loop] {
    if (g_stop_signal != 0) loop.request_quit(0);
  });
  const int code = loop.run();
  stop_signal = g_stop_signal;
  return code;
}

int run_fernhop_server_process(const std::vector<std::string>& args) {
  (void)args;
  const FernhopServerConfig config = read_fernhop_server_config(server_process_env);
  MainLoop loop;
  // The loop sleeps until the next tick or timer, or until a datagram or a
  // connecting browser wakes it; the transports ask for shorter waits while
  // browsers are connected or web requests are in flight.
  loop.set_max_idle_us(MAX_IDLE_US);
  loop.set_min_wake_interval_us(MIN_WAKE_INTERVAL_US);
  FernhopServer server(loop, config);
  const Error e = server.start();
  if (e != Error::ok) return error_number(e);

  int stop_signal = 0;
  const int code = run_until_stop_signal(loop, stop_signal);
  server.log_shutdown(stop_signal);
  server.stop();
  return code;
}

}  // namespace fernhop
