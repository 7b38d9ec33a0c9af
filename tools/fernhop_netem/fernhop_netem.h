// A seeded UDP proxy that makes a loopback link behave like a bad network:
// loss, delay, jitter, duplication and reordering per direction, and
// blackouts on command. The machine's kernel has no traffic shaper, so tests
// and operators put this between a client and a race server instead.
//
// `NetemShaper` makes the decisions: one seeded generator per direction and
// the same four draws for every packet whatever they decide, so a seed gives
// the same decisions packet by packet, run after run, on every machine.
// `FernhopNetem` moves the datagrams: one listening socket for the clients
// and, per client address, one socket towards the target, so the target sees
// every client as its own peer. It runs on the main loop from a polling hook,
// non-blocking throughout; a tool or a test drives it with the loop's clock.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/main_loop.h"

namespace fernhop::netem {

// How one direction misbehaves. Percentages are 0..100, times milliseconds.
struct LinkShape {
  double loss_percent = 0.0;
  double delay_ms = 0.0;
  // Each packet's delay is delay_ms plus a uniform draw in [-jitter, +jitter]
  // (never below 0). Jitter alone keeps the order: a packet never leaves
  // before one that came in before it.
  double jitter_ms = 0.0;
  double duplicate_percent = 0.0;
  // A reordered packet is held back REORDER_HOLD_MS (or twice the jitter when
  // that is longer) beyond its delay, and the packets after it may pass it.
  double reorder_percent = 0.0;

  static constexpr double REORDER_HOLD_MS = 10.0;
};

enum class Direction { up, down };  // up: client to target; down: back
std::string_view direction_name(Direction direction);

// What happens to one packet.
struct Decision {
  bool dropped = false;     // lost (or inside a blackout)
  bool blackout = false;    // dropped because of a blackout
  bool duplicated = false;  // a second copy leaves with it
  bool reordered = false;   // held back so that later packets may pass it
  std::int64_t delay_us = 0;
  bool operator==(const Decision&) const = default;
};

struct DirectionCounters {
  std::uint64_t received = 0;
  std::uint64_t forwarded = 0;  // datagrams sent on, copies included
  std::uint64_t lost = 0;
  std::uint64_t blacked_out = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t reordered = 0;
  std::uint64_t send_failed = 0;
};

class NetemShaper {
 public:
  NetemShaper(std::uint64_t seed, LinkShape up, LinkShape down);

  // The decision for the next packet in `direction` arriving at `now_us`.
  Decision decide(Direction direction, std::int64_t now_us);
  // Drops everything in both directions from `now_us` for `duration_ms`. A
  // blackout given during another ends at the later of the two ends.
  void blackout(std::int64_t now_us, std::int64_t duration_ms);
  bool blacked_out(std::int64_t now_us) const { return now_us < _blackout_until_us; }
  std::int64_t blackout_until_us() const { return _blackout_until_us; }

  const LinkShape& shape(Direction direction) const;
  void set_shape(Direction direction, const LinkShape& shape);

 private:
  struct Lane {
    LinkShape shape;
    std::uint64_t state = 0;  // splitmix64
    double next_unit();       // uniform in [0, 1)
  };
  Lane& _lane(Direction direction) { return direction == Direction::up ? _up : _down; }
  Lane _up;
  Lane _down;
  std::int64_t _blackout_until_us = 0;
};

struct NetemSettings {
  std::string listen_host = "127.0.0.1";
  int listen_port = 0;  // 0: the kernel picks a free one
  std::string target_host = "127.0.0.1";
  int target_port = 0;
  std::uint64_t seed = 1;
  LinkShape up;
  LinkShape down;
};

class FernhopNetem {
 public:
  // Registers a polling hook on `loop`; the loop must outlive the proxy.
  FernhopNetem(MainLoop& loop, NetemSettings settings);
  ~FernhopNetem();
  FernhopNetem(const FernhopNetem&) = delete;
  FernhopNetem& operator=(const FernhopNetem&) = delete;

  // Binds the listening socket. False (with `error()` saying why) when the
  // address is bad or taken.
  bool start();
  void stop();
  int port() const { return _port; }  // the listening port once started
  const std::string& error() const { return _error; }

  // Drops everything both ways for `duration_ms` from now.
  void blackout(std::int64_t duration_ms);
  bool blacked_out() const;
  // Changes the shape of a direction from the next packet on.
  void set_shape(Direction direction, const LinkShape& shape);

  // One pass: reads what waits on every socket and sends what is due. The
  // polling hook calls it every frame; tests may call it too.
  void pump();

  const DirectionCounters& counters(Direction direction) const;
  std::size_t clients() const { return _sessions.size(); }
  std::size_t in_flight() const { return _queue.size(); }
  // "up: received 120 forwarded 118 lost 2 ..." for both directions.
  std::string counters_text() const;

 private:
  struct Session {
    sockaddr_in client{};
    int upstream_fd = -1;
    std::int64_t last_active_us = 0;
  };
  struct Flight {
    std::int64_t due_us = 0;
    std::uint64_t order = 0;  // arrival order, for equal due times
    Direction direction = Direction::up;
    std::uint64_t session = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  };
  void _read_listener(std::int64_t now_us);
  void _read_upstream(std::uint64_t session_id, Session& session, std::int64_t now_us);
  void _admit(Direction direction, std::uint64_t session_id, std::vector<std::uint8_t> bytes,
              std::int64_t now_us);
  void _send_due(std::int64_t now_us);
  void _forget_idle(std::int64_t now_us);
  // The session of a client address, made on its first datagram; 0 when
  // none can be had.
  std::uint64_t _session_for(const sockaddr_in& client, std::int64_t now_us);

  MainLoop& _loop;
  NetemSettings _settings;
  NetemShaper _shaper;
  LoopHandle _hook = 0;
  int _listen_fd = -1;
  int _port = 0;
  sockaddr_in _target{};
  std::string _error;
  std::map<std::uint64_t, Session> _sessions;
  std::uint64_t _next_session = 1;
  std::deque<Flight> _queue;  // sorted by (due, order)
  std::uint64_t _next_order = 0;
  // The latest due time given in each direction: jitter keeps the order.
  std::int64_t _last_due_up_us = 0;
  std::int64_t _last_due_down_us = 0;
  DirectionCounters _up_counters;
  DirectionCounters _down_counters;
};

// "HOST:PORT" (IPv4 dotted or "localhost"); false when malformed.
bool parse_host_port(std::string_view text, std::string& host, int& port);

}  // namespace fernhop::netem
