// Error codes returned by every operation that can fail. The numbers are
// stable: player-facing texts print them with "%d".
#pragma once

#include <string_view>

namespace fernhop {

enum class Error : int {
  ok = 0,
  busy = 1,
  not_configured = 2,
  unauthorised = 3,
  invalid_parameter = 4,
  invalid_data = 5,
  cannot_connect = 6,
  unavailable = 7,
};

constexpr int error_number(Error e) { return static_cast<int>(e); }

constexpr std::string_view error_name(Error e) {
  switch (e) {
    case Error::ok: return "success";
    case Error::busy: return "busy";
    case Error::not_configured: return "not configured";
    case Error::unauthorised: return "unauthorised";
    case Error::invalid_parameter: return "invalid parameter";
    case Error::invalid_data: return "invalid data";
    case Error::cannot_connect: return "cannot connect";
    case Error::unavailable: return "unavailable";
  }
  return "unknown";
}

}  // namespace fernhop
