// A loopback port nothing listens on right now: for a server a test starts,
// or the address of a service that cannot be reached.
//
// The port is picked below the kernel's ephemeral range (32768 and up on
// Linux) rather than by binding port 0. Every client socket in the run is
// given an ephemeral port, so a server stopped and started again on the port
// the kernel once handed out could find it taken by some other test's client
// in between; a port below that range is only ever taken by a test asking for
// it by number.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace fernhop {

inline bool loopback_port_bindable(int port, int socket_type) {
  const int fd = ::socket(AF_INET, socket_type, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

// `socket_type` is SOCK_STREAM (TCP) or SOCK_DGRAM (UDP). 0 when none is free.
inline int free_loopback_port(int socket_type = SOCK_STREAM) {
  constexpr int FIRST = 20000;
  constexpr int COUNT = 12000;  // up to 31999, clear of the ephemeral range
  // Tests run as many processes at once: each walks the range from its own
  // place (by process id), with a stride prime to the range's length.
  static std::atomic<unsigned> step{static_cast<unsigned>(::getpid()) * 2654435761u};
  for (int attempt = 0; attempt < COUNT; ++attempt) {
    const int port = FIRST + static_cast<int>((step.fetch_add(1) * 7919u) % COUNT);
    if (loopback_port_bindable(port, socket_type)) return port;
  }
  return 0;
}

inline int free_udp_loopback_port() { return free_loopback_port(SOCK_DGRAM); }

inline std::string closed_loopback_url() {
  return "http://127.0.0.1:" + std::to_string(free_loopback_port());
}

}  // namespace fernhop
