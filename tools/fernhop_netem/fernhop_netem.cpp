/*
 * Relays IPv4 UDP datagrams between many clients and one target while imitating a poor network.
 * Each client address gets a session with its own upstream socket, which is how a reply finds its
 * way back to the right client. A poll hook runs each pass: read the sockets, let the shaper drop,
 * delay, duplicate or reorder each datagram, put the survivors in one queue sorted by due time,
 * and send what is due. The shaper draws from a seeded random stream per direction, so its rolls
 * can be repeated. Nothing is relayed until start() has succeeded, and stop() discards whatever is
 * still queued.
 */
#include "fernhop_netem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace fernhop::netem {

namespace {

// A client silent this long is forgotten with its upstream socket.
constexpr std::int64_t SESSION_IDLE_US = 120LL * 1000 * 1000;
// At this limit datagrams from new addresses are ignored until an idle session is forgotten;
// existing clients carry on.
constexpr std::size_t MAX_SESSIONS = 1024;
// Datagrams held at once; beyond it new arrivals are dropped as lost, so a
// long delay under a flood cannot take all memory.
constexpr std::size_t MAX_IN_FLIGHT = 65536;
// Larger than the biggest UDP payload over IPv4 (65507 bytes), so a read never cuts a datagram
// short.
constexpr std::size_t MAX_DATAGRAM = 65536;
// Datagrams read from one socket per pass, so one busy peer cannot hold the
// loop.
constexpr int READS_PER_PASS = 256;

// Advances the caller's state by a fixed step and returns a mixed copy of it, so the state alone
// determines all later values. Unsigned overflow wraps and is part of the method.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Rounds to the nearest microsecond, so 1.5 ms becomes 1500.
std::int64_t ms_to_us(double ms) { return static_cast<std::int64_t>(std::llround(ms * 1000.0)); }

// The read loops run until a read fails, so on a blocking socket they would halt the whole main
// loop once no data is left. The existing flags are read first so that they are kept.
bool make_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Takes a dotted IPv4 address or "localhost" and does no name lookup, so it cannot wait on the
// network. Other host names fail.
bool resolve(const std::string& host, int port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<std::uint16_t>(port));
  const std::string name = host == "localhost" ? "127.0.0.1" : host;
  return ::inet_pton(AF_INET, name.c_str(), &out.sin_addr) == 1;
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

std::string_view direction_name(Direction direction) {
  return direction == Direction::up ? "up" : "down";
}

bool parse_host_port(std::string_view text, std::string& host, int& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return false;
  const std::string_view digits = text.substr(colon + 1);
  // Five digits at most keep std::stoi in range: the largest value it can see is 99999, which the
  // next check rejects.
  if (digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int value = std::stoi(std::string(digits));
  if (value > 65535) return false;
  sockaddr_in probe{};
  if (!resolve(std::string(text.substr(0, colon)), value, probe)) return false;
  host = std::string(text.substr(0, colon));
  port = value;
  return true;
}

// ---- Decisions ---------------------------------------------------------------

double NetemShaper::Lane::next_unit() {
  // Keeps the top 53 bits and divides by 2^53, giving a value from 0 up to but not including 1. A
  // setting of 0 percent therefore never triggers and 100 percent always does.
  return static_cast<double>(splitmix64(state) >> 11) * (1.0 / 9007199254740992.0);
}

NetemShaper::NetemShaper(std::uint64_t seed, LinkShape up, LinkShape down) {
  _up.shape = up;
  _down.shape = down;
  // The two directions draw from their own streams, so traffic one way never
  // changes the decisions the other way.
  _up.state = seed ^ 0x5555555555555555ULL;
  // The two masks are complements, so the starting states differ whatever the seed is. One value
  // of each stream is then thrown away.
  _down.state = seed ^ 0xAAAAAAAAAAAAAAAAULL;
  splitmix64(_up.state);
  splitmix64(_down.state);
}

const LinkShape& NetemShaper::shape(Direction direction) const {
  return direction == Direction::up ? _up.shape : _down.shape;
}

// Only the shape changes. The random stream continues where it was, and datagrams already queued
// keep their due time.
void NetemShaper::set_shape(Direction direction, const LinkShape& shape) {
  _lane(direction).shape = shape;
}

// Overlapping blackouts can extend the end but never shorten it: 5000 ms begun at 10 s lasts until
// 15 s, even if 1000 ms more is asked for at 11 s.
void NetemShaper::blackout(std::int64_t now_us, std::int64_t duration_ms) {
  if (duration_ms <= 0) return;
  _blackout_until_us = std::max(_blackout_until_us, now_us + duration_ms * 1000);
}

// The fixed number of draws means the nth datagram of a direction gets the same rolls even if a
// setting or a blackout changed the fate of earlier ones.
Decision NetemShaper::decide(Direction direction, std::int64_t now_us) {
  Lane& lane = _lane(direction);
  const LinkShape& s = lane.shape;
  // Always four draws, in this order, whatever they decide.
  const double loss_roll = lane.next_unit();
  const double jitter_roll = lane.next_unit();
  const double duplicate_roll = lane.next_unit();
  const double reorder_roll = lane.next_unit();
  Decision d;
  // Tested before the loss roll, so these drops are counted as blacked out and not as lost.
  if (blacked_out(now_us)) {
    d.dropped = true;
    d.blackout = true;
    return d;
  }
  if (loss_roll * 100.0 < s.loss_percent) {
    d.dropped = true;
    return d;
  }
  // Spreads the roll evenly around the base delay. With a delay of 50 ms, a jitter of 10 ms and a
  // roll of 0.25, the offset is -5 ms and the result 45000 us. A jitter larger than the delay
  // could go below zero, hence the clamp.
  const double jitter = s.jitter_ms * (2.0 * jitter_roll - 1.0);
  d.delay_us = std::max<std::int64_t>(0, ms_to_us(s.delay_ms + jitter));
  d.duplicated = duplicate_roll * 100.0 < s.duplicate_percent;
  d.reordered = reorder_roll * 100.0 < s.reorder_percent;
  // The extra hold is at least twice the jitter, the full width of the jitter range, to give later
  // datagrams time to overtake.
  if (d.reordered) d.delay_us += ms_to_us(std::max(LinkShape::REORDER_HOLD_MS, 2.0 * s.jitter_ms));
  return d;
}

// ---- The proxy ---------------------------------------------------------------

FernhopNetem::FernhopNetem(MainLoop& loop, NetemSettings settings)
    : _loop(loop),
      _settings(std::move(settings)),
      _shaper(_settings.seed, _settings.up, _settings.down) {}

// The poll hook captures this object, so it must be cancelled before the object goes away.
FernhopNetem::~FernhopNetem() { stop(); }

// Can be called again to restart, since it first drops the old sockets, sessions and queue. On
// failure it returns false with the reason in _error and leaves no socket open.
bool FernhopNetem::start() {
  stop();
  sockaddr_in listen_address{};
  if (!resolve(_settings.listen_host, _settings.listen_port, listen_address)) {
    _error = "cannot read the listen address " + _settings.listen_host;
    return false;
  }
  if (!resolve(_settings.target_host, _settings.target_port, _target) ||
      _settings.target_port <= 0) {
    _error = "cannot read the target address " + _settings.target_host + ":" +
             std::to_string(_settings.target_port);
    return false;
  }
  _listen_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (_listen_fd < 0 || !make_nonblocking(_listen_fd) ||
      ::bind(_listen_fd, reinterpret_cast<const sockaddr*>(&listen_address),
             sizeof(listen_address)) != 0) {
    // The error text is built before stop(), because closing the socket may overwrite errno.
    _error = std::string("cannot listen there: ") + std::strerror(errno);
    stop();
    return false;
  }
  // Asks the system for the port really bound, which matters when the settings ask for port 0 and
  // the system picks one.
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  ::getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&bound), &length);
  _port = ntohs(bound.sin_port);
  _hook = _loop.add_poll_hook([this] { pump(); });
  _error.clear();
  return true;
}

// Repeated calls do nothing more, as the hook is reset to 0 and the socket to -1. The counters are
// left alone and can still be read afterwards.
void FernhopNetem::stop() {
  if (_hook) _loop.cancel(_hook);
  _hook = 0;
  for (auto& [id, session] : _sessions)
    if (session.upstream_fd >= 0) ::close(session.upstream_fd);
  _sessions.clear();
  _queue.clear();
  if (_listen_fd >= 0) ::close(_listen_fd);
  _listen_fd = -1;
}

// Affects datagrams arriving from now on, in both directions; those already queued still go out
// when due.
void FernhopNetem::blackout(std::int64_t duration_ms) {
  _shaper.blackout(_loop.now_us(), duration_ms);
}

bool FernhopNetem::blacked_out() const { return _shaper.blacked_out(_loop.now_us()); }

void FernhopNetem::set_shape(Direction direction, const LinkShape& shape) {
  _shaper.set_shape(direction, shape);
}

const DirectionCounters& FernhopNetem::counters(Direction direction) const {
  return direction == Direction::up ? _up_counters : _down_counters;
}

// Duplicated counts datagrams that were doubled, so forwarded can exceed received: 10 received
// with 1 doubled and no losses gives 11 forwarded.
std::string FernhopNetem::counters_text() const {
  std::string text;
  for (Direction d : {Direction::up, Direction::down}) {
    const DirectionCounters& c = counters(d);
    text += std::string(direction_name(d)) + ": received " + std::to_string(c.received) +
            " forwarded " + std::to_string(c.forwarded) + " lost " + std::to_string(c.lost) +
            " blacked_out " + std::to_string(c.blacked_out) + " duplicated " +
            std::to_string(c.duplicated) + " reordered " + std::to_string(c.reordered) +
            " send_failed " + std::to_string(c.send_failed) + "\n";
  }
  return text;
}

// One clock reading serves the whole pass. Reading comes before sending, so a datagram with no
// delay can leave in the pass it arrived in.
void FernhopNetem::pump() {
  if (_listen_fd < 0) return;
  const std::int64_t now = _loop.now_us();
  _read_listener(now);
  for (auto& [id, session] : _sessions) _read_upstream(id, session, now);
  _send_due(now);
  _forget_idle(now);
}

// Finds the client's session by address and port or opens a new one, and marks it active. Returns
// 0 when there is no session to use, so 0 must never be a real id.
std::uint64_t FernhopNetem::_session_for(const sockaddr_in& client, std::int64_t now_us) {
  for (auto& [id, session] : _sessions)
    if (same_address(session.client, client)) {
      session.last_active_us = now_us;
      return id;
    }
  if (_sessions.size() >= MAX_SESSIONS) return 0;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  // Connecting a UDP socket sends nothing; it fixes the peer, so send() needs no address and only
  // datagrams from the target are received.
  if (!make_nonblocking(fd) ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&_target), sizeof(_target)) != 0) {
    ::close(fd);
    return 0;
  }
  // Ids are not reused, so a datagram queued for a forgotten session cannot end up with a newer
  // client.
  const std::uint64_t id = _next_session++;
  Session& session = _sessions[id];
  session.client = client;
  session.upstream_fd = fd;
  session.last_active_us = now_us;
  return id;
}

void FernhopNetem::_read_listener(std::int64_t now_us) {
  std::vector<std::uint8_t> buffer(MAX_DATAGRAM);
  for (int i = 0; i < READS_PER_PASS; ++i) {
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t n = ::recvfrom(_listen_fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    // Usually means no data is waiting. An empty datagram gives 0, not an error, and is relayed
    // like the others.
    if (n < 0) break;
    const std::uint64_t id = _session_for(from, now_us);
    if (id == 0) continue;
    _admit(Direction::up, id, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n),
           now_us);
  }
}

// Replies also count as activity, so a client that only listens keeps its session while the target
// keeps sending.
void FernhopNetem::_read_upstream(std::uint64_t session_id, Session& session, std::int64_t now_us) {
  std::vector<std::uint8_t> buffer(MAX_DATAGRAM);
  for (int i = 0; i < READS_PER_PASS; ++i) {
    const ssize_t n = ::recv(session.upstream_fd, buffer.data(), buffer.size(), 0);
    if (n < 0) break;
    session.last_active_us = now_us;
    _admit(Direction::down, session_id,
           std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n), now_us);
  }
}

void FernhopNetem::_admit(Direction direction, std::uint64_t session_id,
                          std::vector<std::uint8_t> bytes, std::int64_t now_us) {
  DirectionCounters& counters = direction == Direction::up ? _up_counters : _down_counters;
  counters.received += 1;
  const Decision d = _shaper.decide(direction, now_us);
  // The decision is made before the queue limit is checked, so a full queue does not shift the
  // random stream.
  if (d.dropped || _queue.size() >= MAX_IN_FLIGHT) {
    (d.blackout ? counters.blacked_out : counters.lost) += 1;
    return;
  }
  std::int64_t due = now_us + d.delay_us;
  std::int64_t& last_due = direction == Direction::up ? _last_due_up_us : _last_due_down_us;
  // Normal datagrams never overtake each other within a direction: if one is due at 60 ms and the
  // next works out at 45 ms, the second waits until 60. A reordered one skips this and leaves
  // last_due alone, so its hold does not delay those behind it.
  if (d.reordered) {
    counters.reordered += 1;
  } else {
    due = std::max(due, last_due);
    last_due = due;
  }
  // Both copies of a duplicate share these bytes, which are const and freed with the last flight
  // that uses them.
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  const int copies = d.duplicated ? 2 : 1;
  if (d.duplicated) counters.duplicated += 1;
  for (int c = 0; c < copies; ++c) {
    Flight flight{due, _next_order++, direction, session_id, shared};
    // Inserting in sorted position keeps the earliest datagram at the front, which _send_due()
    // relies on. For equal due times the order number keeps the order of admission.
    auto at = std::upper_bound(
        _queue.begin(), _queue.end(), flight, [](const Flight& a, const Flight& b) {
          return a.due_us != b.due_us ? a.due_us < b.due_us : a.order < b.order;
        });
    _queue.insert(at, std::move(flight));
  }
}

void FernhopNetem::_send_due(std::int64_t now_us) {
  while (!_queue.empty() && _queue.front().due_us <= now_us) {
    const Flight flight = std::move(_queue.front());
    _queue.pop_front();
    DirectionCounters& counters = flight.direction == Direction::up ? _up_counters : _down_counters;
    auto it = _sessions.find(flight.session);
    // The session may have been forgotten while its datagram was waiting; this is counted as a
    // failed send.
    if (it == _sessions.end()) {
      counters.send_failed += 1;
      continue;
    }
    const Session& session = it->second;
    ssize_t sent = -1;
    // Replies leave through the listening socket, so the client sees them come from the address it
    // sent to.
    if (flight.direction == Direction::up)
      sent = ::send(session.upstream_fd, flight.bytes->data(), flight.bytes->size(), 0);
    else
      sent = ::sendto(_listen_fd, flight.bytes->data(), flight.bytes->size(), 0,
                      reinterpret_cast<const sockaddr*>(&session.client), sizeof(session.client));
    // A failed send is counted and not retried, so to the receiver it looks like one more lost
    // datagram.
    if (sent < 0)
      counters.send_failed += 1;
    else
      counters.forwarded += 1;
  }
}

void FernhopNetem::_forget_idle(std::int64_t now_us) {
  for (auto it = _sessions.begin(); it != _sessions.end();) {
    // A session last active at 10 s goes in the first pass after 130 s. Since reading comes
    // earlier in the pass, a datagram just read saves it.
    if (now_us - it->second.last_active_us > SESSION_IDLE_US) {
      ::close(it->second.upstream_fd);
      // erase() returns the next entry; stepping on from the erased one would be invalid.
      it = _sessions.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace fernhop::netem
