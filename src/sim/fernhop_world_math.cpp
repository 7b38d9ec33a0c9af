#include "sim/fernhop_world_math.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace fernhop::sim_math {
namespace {

// pi/2 in pieces of 33 bits (times a whole number of up to 2^20 they are
// exact), each with the rest of pi/2 after it, for reducing an angle to
// [-pi/4, pi/4] as a head and a tail without losing its low bits.
constexpr double TWO_OVER_PI = 6.36619772367581382433e-01;
constexpr double PI_OVER_2_PART_1 = 1.57079632673412561417e+00;
constexpr double PI_OVER_2_REST_1 = 6.07710050650619224932e-11;
constexpr double PI_OVER_2_PART_2 = 6.07710050630396597660e-11;
constexpr double PI_OVER_2_REST_2 = 2.02226624879595063154e-21;
constexpr double PI_OVER_2_PART_3 = 2.02226624871116645580e-21;
constexpr double PI_OVER_2_REST_3 = 8.47842766036889956997e-32;

struct Reduced {
  double head = 0.0;
  double tail = 0.0;
};

// x - n pi/2 as head + tail. Near a multiple of pi/2 the first difference
// cancels most of its bits, so the next pieces of pi/2 are taken in turn.
Reduced reduce(double x, double n) {
  double r = x - n * PI_OVER_2_PART_1;
  double w = n * PI_OVER_2_REST_1;
  double head = r - w;
  const int exponent = std::ilogb(x);
  if (exponent - std::ilogb(head) > 16) {
    const double t = r;
    w = n * PI_OVER_2_PART_2;
    r = t - w;
    w = n * PI_OVER_2_REST_2 - ((t - r) - w);
    head = r - w;
    if (exponent - std::ilogb(head) > 49) {
      const double t2 = r;
      w = n * PI_OVER_2_PART_3;
      r = t2 - w;
      w = n * PI_OVER_2_REST_3 - ((t2 - r) - w);
      head = r - w;
    }
  }
  return {head, (r - head) - w};
}

// Polynomials for sin and cos of x + y on [-pi/4, pi/4], y the tail.
double sin_kernel(double x, double y) {
  constexpr double s1 = -1.66666666666666324348e-01;
  constexpr double s2 = 8.33333333332248946124e-03;
  constexpr double s3 = -1.98412698298579493134e-04;
  constexpr double s4 = 2.75573137070700676789e-06;
  constexpr double s5 = -2.50507602534068634195e-08;
  constexpr double s6 = 1.58969099521155010221e-10;
  const double z = x * x;
  const double v = z * x;
  const double r = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
  return x - ((z * (0.5 * y - v * r) - y) - v * s1);
}

double cos_kernel(double x, double y) {
  constexpr double c1 = 4.16666666666666019037e-02;
  constexpr double c2 = -1.38888888888741095749e-03;
  constexpr double c3 = 2.48015872894767294178e-05;
  constexpr double c4 = -2.75573143513906633035e-07;
  constexpr double c5 = 2.08757232129817482790e-09;
  constexpr double c6 = -1.13596475577881948265e-11;
  const double z = x * x;
  const double r = z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6)))));
  const double half_z = 0.5 * z;
  const double w = 1.0 - half_z;
  return w + (((1.0 - w) - half_z) + (z * r - x * y));
}

}  // namespace

double sin(double x) {
  if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
  const double a = std::fabs(x);
  if (a < 0.7853981633974483) return a < 1e-9 ? x : sin_kernel(x, 0.0);
  // Far out (never reached by a race, whose phases stay in the thousands),
  // fold by whole turns first: fmod is exact, so the result is still the
  // same everywhere, if no longer the true sine of x.
  if (a > 1e6) x = std::fmod(x, 6.28318530717958647692);
  const double n = std::nearbyint(x * TWO_OVER_PI);
  const Reduced r = reduce(x, n);
  switch (static_cast<std::int64_t>(n) & 3) {
    case 0: return sin_kernel(r.head, r.tail);
    case 1: return cos_kernel(r.head, r.tail);
    case 2: return -sin_kernel(r.head, r.tail);
    default: return -cos_kernel(r.head, r.tail);
  }
}

double exp(double x) {
  if (std::isnan(x)) return x;
  if (x > 709.782712893383973096) return std::numeric_limits<double>::infinity();
  if (x < -745.13321910194110842) return 0.0;
  constexpr double ln2_high = 6.93147180369123816490e-01;
  constexpr double ln2_low = 1.90821492927058770002e-10;
  constexpr double inv_ln2 = 1.44269504088896338700e+00;
  constexpr double p1 = 1.66666666666666019037e-01;
  constexpr double p2 = -2.77777777770155933842e-03;
  constexpr double p3 = 6.61375632143793436117e-05;
  constexpr double p4 = -1.65339022054652515390e-06;
  constexpr double p5 = 4.13813679705723846039e-08;
  if (std::fabs(x) < 0x1p-28) return 1.0 + x;
  // x = k ln2 + r with |r| <= ln2 / 2; e^x = 2^k e^r.
  const double k = std::nearbyint(x * inv_ln2);
  const double high = x - k * ln2_high;
  const double low = k * ln2_low;
  const double r = high - low;
  const double rr = r * r;
  const double c = r - rr * (p1 + rr * (p2 + rr * (p3 + rr * (p4 + rr * p5))));
  const double y = 1.0 - ((low - (r * c) / (2.0 - c)) - high);
  return std::ldexp(y, static_cast<int>(k));
}

}  // namespace fernhop::sim_math
