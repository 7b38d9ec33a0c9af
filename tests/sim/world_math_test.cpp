// The race's own sine and exponential: close to the true functions, exact at
// the values the rules lean on, and the same bits on every machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "sim/fernhop_world_math.h"

namespace fernhop {
namespace {

// How many representable doubles lie between a and b.
std::int64_t ulps_apart(double a, double b) {
  auto ordered = [](double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

TEST(SimMath, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(sim_math::sin(0.0), 0.0);
  EXPECT_TRUE(std::signbit(sim_math::sin(-0.0)));
  EXPECT_EQ(sim_math::sin(std::numbers::pi / 2), 1.0);
  EXPECT_EQ(sim_math::sin(-std::numbers::pi / 2), -1.0);
  EXPECT_NEAR(sim_math::sin(std::numbers::pi), 0.0, 1e-15);
  EXPECT_TRUE(std::isnan(sim_math::sin(inf)));
  EXPECT_TRUE(std::isnan(sim_math::sin(nan)));
  EXPECT_EQ(sim_math::exp(0.0), 1.0);
  EXPECT_LE(ulps_apart(sim_math::exp(1.0), std::numbers::e), 1);
  EXPECT_EQ(sim_math::exp(-inf), 0.0);
  EXPECT_EQ(sim_math::exp(-800.0), 0.0);
  EXPECT_EQ(sim_math::exp(710.0), inf);
  EXPECT_TRUE(std::isnan(sim_math::exp(nan)));
}

// Over the ranges a race uses (phases in the thousands of radians, the pace
// curve's exponents far below zero), never more than one unit in the last
// place from the library's value.
TEST(SimMath, WithinOneUnitInTheLastPlaceOfTheLibrary) {
  std::int64_t worst_sin = 0;
  std::int64_t worst_exp = 0;
  for (int i = 0; i <= 400000; ++i) {
    const double x = -6000.0 + 12000.0 * (i / 400000.0) + 1e-7 * (i % 13);
    worst_sin = std::max(worst_sin, ulps_apart(sim_math::sin(x), std::sin(x)));
    const double y = -740.0 + 1449.0 * (i / 400000.0);
    worst_exp = std::max(worst_exp, ulps_apart(sim_math::exp(y), std::exp(y)));
  }
  // Next to multiples of pi/2 the reduced angle loses most of its bits.
  for (int k = 1; k < 20000; ++k) {
    double x = k * (std::numbers::pi / 2);
    for (int step = 0; step < 3; ++step, x = std::nextafter(x, 1e300))
      worst_sin = std::max(worst_sin, ulps_apart(sim_math::sin(x), std::sin(x)));
  }
  for (int i = 1; i <= 20000; ++i) {
    const double x = i * 1e-5;  // small angles and exponents
    worst_sin = std::max(worst_sin, ulps_apart(sim_math::sin(x), std::sin(x)));
    worst_exp = std::max(worst_exp, ulps_apart(sim_math::exp(-x), std::exp(-x)));
  }
  EXPECT_LE(worst_sin, 1);
  EXPECT_LE(worst_exp, 1);
}

// The bits themselves, folded into one number: a machine or compiler that
// computes any of them differently fails here before any race differs.
TEST(SimMath, SameBitsOnEveryMachine) {
  std::uint64_t digest = 1469598103934665603ull;
  auto fold = [&digest](double v) {
    digest ^= std::bit_cast<std::uint64_t>(v);
    digest *= 1099511628211ull;
  };
  for (int i = 0; i < 100000; ++i) {
    fold(sim_math::sin(-3000.0 + 0.0617 * i));
    fold(sim_math::exp(-700.0 + 0.00711 * i));
  }
  EXPECT_EQ(digest, 15537983464633538387ull);
}

}  // namespace
}  // namespace fernhop
