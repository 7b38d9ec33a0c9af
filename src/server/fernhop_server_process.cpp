#include "server/fernhop_server_process.h"

#include <csignal>

#include "core/log.h"
#include "core/main_loop.h"
#include "server/fernhop_server.h"

namespace fernhop {

namespace {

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
  // Wake often enough for the transports' polling without spinning: the loop
  // sleeps until the next tick or timer, at most this long.
  loop.set_max_idle_us(2000);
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
