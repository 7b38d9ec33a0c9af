// Runs a main loop on a manual clock until something has happened, for tests
// whose answers come over real loopback sockets: each frame moves the clock a
// little and gives the network a moment, never running too far ahead of the
// real time the web service answers in. Bounded in frames and in real time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "core/main_loop.h"
#include "online_support/loop_pacer.h"

namespace fernhop {

class LoopPump {
 public:
  LoopPump(MainLoop& loop, ManualClock& clock) : loop_(loop), clock_(clock) {}

  // One frame `ms` of loop time later.
  void frame(std::int64_t ms = 20) {
    clock_.advance_ms(ms);
    loop_.run_frame();
  }
  // Frames until `done` holds; false after `max_real_ms` of real time.
  bool until(const std::function<bool()>& done, int max_real_ms = 10000,
             std::int64_t step_ms = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_real_ms);
    for (int i = 0; i < 1000000 && !done(); ++i) {
      if (std::chrono::steady_clock::now() > deadline) return done();
      // Waiting for an answer: loop time must not outrun the real time the
      // other processes answer in.
      pacer_.pace(step_ms * 1000);
      frame(step_ms);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return done();
  }
  // Lets `seconds` of loop time pass, frame by frame, giving the network
  // room as well.
  void pass_seconds(double seconds, std::int64_t step_ms = 50) {
    const std::int64_t frames = static_cast<std::int64_t>(seconds * 1000.0) / step_ms;
    for (std::int64_t i = 0; i < frames; ++i) {
      frame(step_ms);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

 private:
  MainLoop& loop_;
  ManualClock& clock_;
  LoopPacer pacer_;
};

}  // namespace fernhop
