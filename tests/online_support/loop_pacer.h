// Keeps a test's manual clock from running too far ahead of real time.
//
// Loop time may race ahead while the loop's own work is all there is, which
// is what keeps a 45-second race a few seconds long. But the web service is
// another process, answering in real time: at fifty times real speed (what these loops reach), a
// quarter-second answer on a loaded machine is over twelve seconds of loop
// time, and the 15-second admission and verification limits of the client
// and the server run out on an answer that is merely slow. The pacer lets
// loop time pass at most `ratio` times as fast as real time, with a little
// credit so frames do not each wait.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace fernhop {

class LoopPacer {
 public:
  static constexpr double DEFAULT_RATIO = 12.0;
  static constexpr std::int64_t DEFAULT_CREDIT_US = 500'000;

  explicit LoopPacer(double ratio = DEFAULT_RATIO, std::int64_t credit_us = DEFAULT_CREDIT_US)
      : _ratio(ratio), _credit_cap_us(credit_us), _credit_us(credit_us), _last(Clock::now()) {}

  // Returns once `advance_us` more of loop time may pass, sleeping if the
  // loop is ahead of what real time allows.
  void pace(std::int64_t advance_us) {
    _refill();
    if (_credit_us < advance_us) {
      const double wait_us = static_cast<double>(advance_us - _credit_us) / _ratio;
      std::this_thread::sleep_for(
          std::chrono::microseconds(static_cast<std::int64_t>(wait_us) + 1));
      _refill();
    }
    _credit_us = std::max<std::int64_t>(_credit_us - advance_us, -_credit_cap_us);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void _refill() {
    const Clock::time_point now = Clock::now();
    const auto real_us = std::chrono::duration_cast<std::chrono::microseconds>(now - _last).count();
    _last = now;
    _credit_us = std::min<std::int64_t>(
        _credit_us + static_cast<std::int64_t>(static_cast<double>(real_us) * _ratio),
        _credit_cap_us);
  }

  double _ratio;
  std::int64_t _credit_cap_us;
  std::int64_t _credit_us;
  Clock::time_point _last;
};

}  // namespace fernhop
