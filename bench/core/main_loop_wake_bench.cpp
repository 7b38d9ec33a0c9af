// How long a datagram waits before the main loop reads it, and how often the
// loop wakes, with a steady stream arriving (about what 100 racing clients
// send: 6000 datagrams a second) over loopback:
//   mode:0  the loop polls every 2 ms (the race server before it slept on
//           its socket);
//   mode:1  the socket wakes the loop, no sooner than 3 ms after the last
//           frame (the race server now).
//
//   build/bench/fernhop_core_bench --benchmark_filter=LoopWake
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "core/main_loop.h"

namespace fernhop {
namespace {

std::int64_t steady_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BM_LoopWake(benchmark::State& state) {
  const bool wake_on_socket = state.range(0) == 1;
  const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
  fcntl(receiver, F_SETFL, O_NONBLOCK);

  std::vector<std::int64_t> waits;
  double frames_per_s = 0;
  for (auto _ : state) {
    MainLoop loop;
    loop.add_tick_callback([](double) {});
    if (wake_on_socket) {
      loop.set_max_idle_us(20000);
      loop.set_min_wake_interval_us(3000);
      loop.add_wake_fd(receiver);
    } else {
      loop.set_max_idle_us(2000);
    }
    loop.add_poll_hook([&] {
      std::int64_t sent = 0;
      while (recv(receiver, &sent, sizeof sent, 0) == static_cast<ssize_t>(sizeof sent))
        waits.push_back(steady_us() - sent);
    });
    constexpr std::int64_t RUN_US = 2000000;
    loop.call_after_ms(RUN_US / 1000, [&] { loop.request_quit(0); });
    std::atomic<bool> stop{false};
    std::thread stream([&] {
      // 6000 a second, in small bursts as clients' frames send them.
      const std::int64_t began = steady_us();
      for (int n = 0; !stop && steady_us() - began < RUN_US + 100000; ++n) {
        for (int i = 0; i < 6; ++i) {
          const std::int64_t now = steady_us();
          sendto(sender, &now, sizeof now, 0, reinterpret_cast<sockaddr*>(&address),
                 sizeof address);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
      }
    });
    const std::uint64_t frames_before = loop.frame_count();
    loop.run();
    stop = true;
    stream.join();
    frames_per_s = static_cast<double>(loop.frame_count() - frames_before) * 1e6 / RUN_US;
  }
  close(sender);
  close(receiver);
  std::sort(waits.begin(), waits.end());
  if (waits.empty()) return;
  state.counters["wait_p50_us"] = static_cast<double>(waits[waits.size() / 2]);
  state.counters["wait_p99_us"] = static_cast<double>(waits[waits.size() * 99 / 100]);
  state.counters["wait_mean_us"] =
      static_cast<double>(std::accumulate(waits.begin(), waits.end(), std::int64_t{0})) /
      static_cast<double>(waits.size());
  state.counters["frames_per_s"] = frames_per_s;
  state.counters["datagrams"] = static_cast<double>(waits.size());
}
BENCHMARK(BM_LoopWake)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fernhop
