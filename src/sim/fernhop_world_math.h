// Sine and exponential for the race rules, computed with nothing but IEEE
// additions, multiplications and divisions in a fixed order.
//
// The C library's versions pick a code path by processor (with or without
// fused multiply-add) and differ between libraries (a browser build brings
// its own), so the last bit of a platform's bounce or the pace curve could
// differ between a client's prediction, the server and a replay. These give
// the same bits everywhere the build keeps floating-point contraction off,
// and stay within one unit in the last place of the true value.
#pragma once

namespace fernhop::sim_math {

// sin(x) for any finite x; NaN for NaN or infinities.
double sin(double x);
// e^x; 0 far below zero and infinity far above.
double exp(double x);

}  // namespace fernhop::sim_math
