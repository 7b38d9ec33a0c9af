// A dedicated server host process for the tests: it listens on loopback,
// heartbeats fail-closed against GAME_SERVER_API_BASE_URL with the secret of
// GAME_REALTIME_SERVER_AUTH_SECRET, optionally drains, and exits with the
// main loop's code. Its clock can run faster than real time
// (--time-scale N) so that minutes of heartbeats take a second.
//
//   fernhop-test-registry-host [--time-scale N] [--drain-after SECONDS]
//                              [--runtime-limit N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/main_loop.h"
#include "core/text.h"
#include "server/velto_dedicated_server.h"

namespace {

// Real time, sped up: monotonic time runs `scale` times as fast.
class ScaledClock final : public fernhop::Clock {
 public:
  explicit ScaledClock(std::int64_t scale) : scale_(scale) {}
  std::int64_t monotonic_us() const override { return real_.monotonic_us() * scale_; }
  std::int64_t unix_us() const override { return real_.unix_us(); }
  void wait_us(std::int64_t us) override { real_.wait_us(us / scale_); }

 private:
  fernhop::SystemClock real_;
  std::int64_t scale_;
};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t scale = 1;
  double drain_after = -1;
  std::int64_t runtime_limit = fernhop::VeltoDedicatedServer::RUNTIME_HEARTBEAT_FAILURE_LIMIT;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--time-scale") scale = std::max<std::int64_t>(1, std::atoll(argv[i + 1]));
    if (flag == "--drain-after") drain_after = std::atof(argv[i + 1]);
    if (flag == "--runtime-limit") runtime_limit = std::atoll(argv[i + 1]);
  }
  ScaledClock clock(scale);
  fernhop::MainLoop loop(clock);
  fernhop::VeltoDedicatedServer server(loop);
  server.configure(fernhop::Dict{{"server_id", env("GAME_SERVER_ID")},
                                 {"game_key", "fernhop"},
                                 {"protocol_version", "fernhop-v3"},
                                 {"registry_api_base_url", env("GAME_SERVER_API_BASE_URL")},
                                 {"server_auth_secret", env("GAME_REALTIME_SERVER_AUTH_SECRET")},
                                 {"build_version", "test-host"},
                                 {"heartbeat_fail_closed", true},
                                 {"runtime_heartbeat_failure_limit", runtime_limit}});
  fernhop::Error started = server.start(0, "127.0.0.1");
  if (started != fernhop::Error::ok) {
    std::fprintf(stderr, "start failed: %d\n", fernhop::error_number(started));
    return 1;
  }
  if (drain_after >= 0) loop.call_after(drain_after, [&] { server.begin_drain(); });
  // Ends the run even if nothing else does: no test waits forever on it.
  loop.call_after(600.0, [&] { loop.request_quit(2); });
  return loop.run();
}
