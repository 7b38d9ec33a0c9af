// Light state packets larger than the path MTU, on real ENet over loopback.
//
// A UDP relay between client and server counts every datagram and drops a
// chosen share of those going to the client. Each case sends 200 light state
// packets of a lobby of N runners and reports what one packet costs on the
// wire (datagrams, bytes) and how many arrive:
//   rule 0  the dedicated server's rule: unreliable fragments, a packet whose
//           fragment is lost is lost whole
//   rule 1  ENet's default for the same packet: above the MTU it silently
//           goes out as reliable fragments (resent until they arrive)
//
//   build/bench/fernhop_server_bench --benchmark_filter=LightPacket
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "protocol/wire_encoding.h"
#include "protocol/wire_samples.h"
#include "server/enet_test_client.h"
#include "server/test_web_service.h"
#include "server/velto_dedicated_server.h"

namespace fernhop {
namespace {

using testing::EnetTestClient;
using wire::RemoteCall;

// Measures what 200 oversized state packets cost on the wire and how many arrive, under two ways
// of fragmenting them. One thread drives sender, relay and client: a step function services the
// sender, pumps the relay, services the client and pumps the relay again. Each run connects
// without loss, reads the sender's totals, switches the relay's loss on, sends the packets, waits
// for stragglers and divides the growth by 200. The figures travel back in an Outcome, which the
// benchmark turns into counters.
constexpr int PACKETS = 200;

// Forwards datagrams between one client and the server, dropping a share of
// those bound for the client.
class LossyRelay {
 public:
  // Binds to loopback with port 0, so the system picks a free port. The client must connect to
  // port(), not to the server's own port, or its traffic bypasses the loss. The fixed seed makes
  // the random draws repeat from run to run.
  LossyRelay(int server_port, double loss) : loss_(loss), rng_(12345) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server_.sin_port = htons(static_cast<uint16_t>(server_port));
  }
  ~LossyRelay() { ::close(fd_); }
  int port() const { return port_; }

  // Moves at most 512 waiting datagrams, so a steady stream cannot hold up the round. The socket
  // is non-blocking because the same thread drives both ends: a blocking read would stop the very
  // peer it waits for.
  void pump() {
    char buffer[65536];
    for (int i = 0; i < 512; ++i) {
      sockaddr_in from{};
      socklen_t n = sizeof from;
      ssize_t got =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
      // An empty queue gives a negative result; an empty datagram gives 0 and is still forwarded.
      if (got < 0) return;
      // Both ends share the loopback address, so the source port alone tells them apart.
      bool from_server = from.sin_port == server_.sin_port;
      if (from_server) {
        if (!have_client_) continue;
        ++to_client_datagrams;
        to_client_bytes += static_cast<std::uint64_t>(got);
        // Draws lie in [0, 1), so a loss of 0 never drops and 0.05 drops about 5 in 100. The
        // datagram was counted above, so a lost one is still in the totals.
        if (counting && dist_(rng_) < loss_) continue;
        ::sendto(fd_, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&client_),
                 sizeof client_);
      } else {
        client_ = from;
        have_client_ = true;
        ::sendto(fd_, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&server_),
                 sizeof server_);
      }
    }
  }

  bool counting = false;  // loss applies once the connection is up
  std::uint64_t to_client_datagrams = 0;
  std::uint64_t to_client_bytes = 0;

 private:
  int fd_ = -1;
  int port_ = 0;
  double loss_;
  std::mt19937 rng_;
  std::uniform_real_distribution<double> dist_{0.0, 1.0};
  sockaddr_in server_{};
  sockaddr_in client_{};
  bool have_client_ = false;
};

// Result of one case. ok stays false until a run reaches its end, so an early return reads as
// failure. frame_bytes is the encoded call before ENet adds its headers.
struct Outcome {
  std::size_t frame_bytes = 0;
  double datagrams_per_packet = 0;
  double wire_bytes_per_packet = 0;
  double delivered_share = 0;
  bool arrived_reliable = false;
  bool ok = false;
};

// Sleeps at least 200 microseconds after each step, so 20000 rounds allow at least 4 seconds. done
// is checked once more at the end, so success in the last round still counts. A done that is
// always false makes this a plain wait.
template <typename Step>
bool pump_until(Step step, const std::function<bool()>& done, int max_rounds) {
  for (int i = 0; i < max_rounds && !done(); ++i) {
    step();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return done();
}

// Our rule, through the dedicated server itself.
Outcome through_server(int runners, double loss) {
  Outcome out;
  testing::TestWebService service;
  MainLoop loop;
  VeltoDedicatedServer server(loop);
  server.configure(Dict{{"server_id", testing::TEST_SERVER_ID},
                        {"game_key", "fernhop"},
                        {"protocol_version", "fernhop-v3"},
                        {"registry_api_base_url", service.base_url()},
                        {"server_auth_secret", testing::TEST_SECRET},
                        {"heartbeat_enabled", false},
                        {"max_packet_bytes", 262144}});
  // The relay has to be built after start, because port 0 is passed in and server.port() is needed
  // to reach the server.
  if (server.start(0, "127.0.0.1") != Error::ok) return out;
  LossyRelay relay(server.port(), loss);
  EnetTestClient client;
  client.connect(relay.port());
  // The second pump carries the client's answers back, so the server finds them at its next frame.
  auto step = [&] {
    loop.run_frame();
    relay.pump();
    client.service();
    relay.pump();
  };
  if (!pump_until(
          step, [&] { return client.connected; }, 20000))
    return out;
  client.send(RemoteCall::server_admission,
              Dict{{"ticket", "good-1"}, {"allocation_id", "a1"}, {"allocation_token", "t1"}});
  if (!pump_until(
          step, [&] { return server.admitted_count() == 1; }, 20000))
    return out;
  // Fifty idle rounds, at least 10 ms, let traffic that follows the admission pass before the
  // totals are read.
  pump_until(
      step, [] { return false; }, 50);
  std::int64_t peer = 0;
  // The admission count gives no id, so ids 2 to 99 are probed and the first admitted one is
  // taken.
  for (std::int64_t id = 2; id < 100 && !peer; ++id)
    if (server.is_admitted(id)) peer = id;

  Dict packet = wire::sample_state_packet(runners, false, 36);
  out.frame_bytes = wire::encode_call(RemoteCall::client_delta, packet).size();
  VeltoDedicatedServer::TransportTotals before = server.transport_totals();
  std::uint64_t relay_before = relay.to_client_datagrams,
                relay_bytes_before = relay.to_client_bytes;
  relay.counting = true;
  for (int i = 0; i < PACKETS; ++i) {
    server.send_delta(peer, packet);
    for (int k = 0; k < 3; ++k) step();
  }
  // A packet that lost a fragment is never completed, so waiting for all 200 might not end. A
  // fixed 400 rounds, at least 80 ms, gives those still under way time to arrive.
  pump_until(
      step, [] { return false; }, 400);
  VeltoDedicatedServer::TransportTotals after = server.transport_totals();
  (void)relay_bytes_before;
  // Taken on the sending side, so datagrams the relay drops are included. A growth of 600
  // datagrams gives 600 / 200 = 3 per packet.
  out.datagrams_per_packet =
      static_cast<double>(after.sent_datagrams - before.sent_datagrams) / PACKETS;
  out.wire_bytes_per_packet = static_cast<double>(after.sent_bytes - before.sent_bytes) / PACKETS;
  (void)relay_before;
  out.delivered_share = static_cast<double>(client.count(RemoteCall::client_delta)) / PACKETS;
  // last is null when nothing arrived, which leaves arrived_reliable false.
  if (const auto* last = client.last(RemoteCall::client_delta))
    out.arrived_reliable = last->reliable;
  out.ok = true;
  return out;
}

// ENet's default for the same packet, on a bare ENet host.
Outcome enet_default(int runners, double loss) {
  Outcome out;
  enet_initialize();
  ENetAddress address{};
  enet_address_set_host_ip(&address, "127.0.0.1");
  address.port = 0;
  ENetHost* host = enet_host_create(&address, 4, wire::CHANNEL_COUNT, 0, 0);
  if (!host) return out;
  ENetAddress bound{};
  enet_socket_get_address(host->socket, &bound);
  LossyRelay relay(bound.port, loss);
  EnetTestClient client;
  client.connect(relay.port());
  ENetPeer* peer = nullptr;
  // The same round as in through_server, with the host serviced by hand. The zero timeout keeps it
  // from waiting, the connect event yields the peer needed for sending, and received packets must
  // be destroyed here because ENet hands them over to the caller.
  auto step = [&] {
    ENetEvent event;
    while (enet_host_service(host, &event, 0) > 0) {
      if (event.type == ENET_EVENT_TYPE_CONNECT) peer = event.peer;
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    }
    relay.pump();
    client.service();
    relay.pump();
  };
  if (!pump_until(
          step, [&] { return client.connected && peer; }, 20000)) {
    enet_host_destroy(host);
    return out;
  }
  // Same sample arguments as in through_server, so both rules carry an equal frame.
  std::string frame =
      wire::encode_call(RemoteCall::client_delta, wire::sample_state_packet(runners, false, 36));
  out.frame_bytes = frame.size();
  // ENet's totalSentPackets counts UDP datagrams. The totals are unsigned 32-bit values, so the
  // later difference stays right even if one wraps once.
  std::uint32_t datagrams_before = host->totalSentPackets, bytes_before = host->totalSentData;
  relay.counting = true;
  for (int i = 0; i < PACKETS; ++i) {
    // ENet copies the bytes, so frame can be reused for the next packet, and it owns the packet
    // once it is queued.
    enet_peer_send(peer, wire::CHANNEL_STATE, enet_packet_create(frame.data(), frame.size(), 0));
    enet_host_flush(host);
    for (int k = 0; k < 3; ++k) step();
  }
  // Resent fragments keep coming for a while; give them two seconds.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The deadline decides here, since 100000 rounds would sleep for at least 20 seconds; the wait
  // ends early once all 200 have arrived.
  pump_until(
      step,
      [&] {
        return client.count(RemoteCall::client_delta) == PACKETS ||
               std::chrono::steady_clock::now() > until;
      },
      100000);
  out.datagrams_per_packet =
      static_cast<double>(host->totalSentPackets - datagrams_before) / PACKETS;
  out.wire_bytes_per_packet = static_cast<double>(host->totalSentData - bytes_before) / PACKETS;
  out.delivered_share = static_cast<double>(client.count(RemoteCall::client_delta)) / PACKETS;
  if (const auto* last = client.last(RemoteCall::client_delta))
    out.arrived_reliable = last->reliable;
  out.ok = true;
  enet_host_destroy(host);
  return out;
}

// Loss comes in percent, so 5 becomes 0.05.
void BM_LightPacketOverMtu(benchmark::State& state) {
  int rule = static_cast<int>(state.range(0));
  int runners = static_cast<int>(state.range(1));
  double loss = static_cast<double>(state.range(2)) / 100.0;
  Outcome out;
  for (auto _ : state)
    out = rule == 0 ? through_server(runners, loss) : enet_default(runners, loss);
  if (!out.ok) {
    state.SkipWithError("the loopback connection did not come up");
    return;
  }
  state.counters["frame_bytes"] = static_cast<double>(out.frame_bytes);
  state.counters["datagrams_per_packet"] = out.datagrams_per_packet;
  state.counters["wire_bytes_per_packet"] = out.wire_bytes_per_packet;
  state.counters["delivered_pct"] = out.delivered_share * 100.0;
  state.counters["arrived_reliable"] = out.arrived_reliable ? 1 : 0;
}
// Two rules, three lobby sizes and three loss rates give 18 cases. One iteration is enough, as a
// run already averages over 200 packets.
BENCHMARK(BM_LightPacketOverMtu)
    ->ArgNames({"rule", "runners", "loss_pct"})
    ->ArgsProduct({{0, 1}, {2, 8, 32}, {0, 5, 20}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fernhop
