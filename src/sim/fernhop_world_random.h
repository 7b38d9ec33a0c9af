// The race world's only source of randomness: PCG32 (XSH-RR output on a 64-bit
// linear congruential state). Same seed, same sequence, on every compiler and
// build type: everything is plain unsigned integer arithmetic, and the real
// draws are built from whole 32-bit outputs without any library distribution.
#pragma once

#include <cstdint>

namespace fernhop {

class FernhopRandom {
 public:
  FernhopRandom() { seed(1); }
  explicit FernhopRandom(std::uint64_t seed_value) { seed(seed_value); }

  void seed(std::uint64_t seed_value) {
    _state = 0u;
    _inc = (STREAM << 1u) | 1u;
    next_u32();
    _state += seed_value;
    next_u32();
  }

  std::uint32_t next_u32() {
    std::uint64_t old = _state;
    _state = old * 6364136223846793005ULL + _inc;
    auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
    auto rot = static_cast<std::uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((0u - rot) & 31u));
  }

  // Uniform real in [0, 1): 53 bits from two outputs, exact in a double.
  double randf() {
    std::uint64_t hi = next_u32() >> 5u;  // 27 bits
    std::uint64_t lo = next_u32() >> 6u;  // 26 bits
    return static_cast<double>((hi << 26u) | lo) * (1.0 / 9007199254740992.0);
  }

  // Uniform real in [from, to).
  double randf_range(double from, double to) { return from + (to - from) * randf(); }

  // Uniform integer in [from, to], inclusive; from > to gives from. Unbiased
  // (Lemire's multiply-and-reject), so the spread is the same for every span.
  std::int64_t randi_range(std::int64_t from, std::int64_t to) {
    if (to <= from) return from;
    std::uint64_t span = static_cast<std::uint64_t>(to - from) + 1u;
    if (span > 0xFFFFFFFFull) {
      std::uint64_t wide = (static_cast<std::uint64_t>(next_u32()) << 32u) | next_u32();
      return from + static_cast<std::int64_t>(wide % span);
    }
    auto range = static_cast<std::uint32_t>(span);
    std::uint64_t m = static_cast<std::uint64_t>(next_u32()) * range;
    auto low = static_cast<std::uint32_t>(m);
    if (low < range) {
      std::uint32_t threshold = (0u - range) % range;
      while (low < threshold) {
        m = static_cast<std::uint64_t>(next_u32()) * range;
        low = static_cast<std::uint32_t>(m);
      }
    }
    return from + static_cast<std::int64_t>(m >> 32u);
  }

  std::uint64_t state() const { return _state; }

 private:
  static constexpr std::uint64_t STREAM = 0x5F3759DFu;  // fixed stream for every race
  std::uint64_t _state = 0;
  std::uint64_t _inc = 1;
};

}  // namespace fernhop
