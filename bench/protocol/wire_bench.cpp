// The wire's cost per state packet: building the bytes (size rule included,
// as the server applies it before every send; the JSON is measured only when
// the bytes do not already show that it fits), reading them back as a client does,
// and what one packet costs on each transport.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"
#include "protocol/wire_samples.h"
#include "protocol/wire_state_writer.h"

namespace fernhop::wire {
namespace {

constexpr int RUNNERS = 8;

const Dict& state_packet(bool full) {
  static const Dict light = sample_state_packet(RUNNERS, false, 120);
  static const Dict heavy = sample_state_packet(RUNNERS, true, 120);
  return full ? heavy : light;
}

void BM_EncodeStateCall(benchmark::State& state) {
  bool full = state.range(0) != 0;
  const Dict& packet = state_packet(full);
  RemoteCall call = full ? RemoteCall::client_snapshot : RemoteCall::client_delta;
  std::size_t bytes = 0;
  std::string frame;
  for (auto _ : state) {
    bool allowed = encode_call_within(frame, call, packet, SERVER_PACKET_LIMIT);
    bytes = frame.size();
    benchmark::DoNotOptimize(allowed);
    benchmark::DoNotOptimize(frame);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeStateCall)->ArgName("full")->Arg(0)->Arg(1);

void BM_EncodeStateWebMessage(benchmark::State& state) {
  bool full = state.range(0) != 0;
  const Dict& packet = state_packet(full);
  WebPacketType type = full ? WebPacketType::snapshot : WebPacketType::delta;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string message = encode_web_packet(type, packet);
    bytes = message.size();
    benchmark::DoNotOptimize(message);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeStateWebMessage)->ArgName("full")->Arg(0)->Arg(1);

void BM_SizeRuleOnly(benchmark::State& state) {
  const Dict& packet = state_packet(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(packet_allowed(packet, SERVER_PACKET_LIMIT));
}
BENCHMARK(BM_SizeRuleOnly)->ArgName("full")->Arg(0)->Arg(1);

void BM_DecodeStateCall(benchmark::State& state) {
  bool full = state.range(0) != 0;
  RemoteCall call = full ? RemoteCall::client_snapshot : RemoteCall::client_delta;
  std::string frame = encode_call(call, state_packet(full));
  for (auto _ : state) {
    DecodedCall decoded =
        decode_call(frame, Direction::server_to_client, CHANNEL_STATE, SERVER_PACKET_LIMIT);
    StateHeader header = StateHeader::read(decoded.body);
    benchmark::DoNotOptimize(decoded);
    benchmark::DoNotOptimize(header);
  }
}
BENCHMARK(BM_DecodeStateCall)->ArgName("full")->Arg(0)->Arg(1);

void BM_DecodeStateWebMessage(benchmark::State& state) {
  bool full = state.range(0) != 0;
  WebPacketType type = full ? WebPacketType::snapshot : WebPacketType::delta;
  std::string message = encode_web_packet(type, state_packet(full));
  for (auto _ : state) {
    DecodedWebPacket decoded =
        decode_web_packet(message, Direction::server_to_client, SERVER_PACKET_LIMIT);
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_DecodeStateWebMessage)->ArgName("full")->Arg(0)->Arg(1);

// The server's whole cost per recipient: from the world to the bytes of one
// state packet, through the dictionary and straight from the typed state.
const FernhopWorld& bench_world() {
  static const FernhopWorld world = [] {
    FernhopWorld w;
    step_sample_race(w, RUNNERS, 120);
    return w;
  }();
  return world;
}

void BM_StateCallThroughDictionary(benchmark::State& state) {
  bool full = state.range(0) != 0;
  StateKeys keys = sample_state_keys(120);
  for (auto _ : state) {
    Dict packet = bench_world().snapshot_for(1, full);
    keys.append_to(packet);
    std::string frame;
    bool allowed =
        encode_call_within(frame, full ? RemoteCall::client_snapshot : RemoteCall::client_delta,
                           packet, SERVER_PACKET_LIMIT);
    benchmark::DoNotOptimize(allowed);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_StateCallThroughDictionary)->ArgName("full")->Arg(0)->Arg(1);

void BM_StateCallFromWorld(benchmark::State& state) {
  bool full = state.range(0) != 0;
  StateKeys keys = sample_state_keys(120);
  StatePacketWriter writer;
  std::string frame;
  for (auto _ : state) {
    bool ok = writer.write_call(frame, bench_world(), 1, full, keys);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_StateCallFromWorld)->ArgName("full")->Arg(0)->Arg(1);

void BM_StateWebMessageFromWorld(benchmark::State& state) {
  bool full = state.range(0) != 0;
  StateKeys keys = sample_state_keys(120);
  StatePacketWriter writer;
  std::string message;
  for (auto _ : state) {
    bool ok = writer.write_web_message(message, bench_world(), 1, full, keys);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_StateWebMessageFromWorld)->ArgName("full")->Arg(0)->Arg(1);

// ---- Bytes on the wire ------------------------------------------------------
//
// Peer transport (ENet 1.3.17, default MTU 1400): a packet that fits one
// datagram goes as one command (reliable 6 bytes of command, unreliable 8)
// behind a 4-byte protocol header; a larger one is cut into fragments of
// 1400 - 4 - 24 = 1372 bytes, each behind a 24-byte fragment command and its
// own protocol header. Every datagram adds 28 bytes of UDP and IPv4.
// WebSocket (server to client, unmasked): a 2, 4 or 10 byte frame header, then
// TCP segments of at most 1448 bytes with 52 bytes of TCP (with timestamps)
// and IPv4 each. Acknowledgements are not counted on either side.

constexpr std::size_t ENET_MTU = 1400;
constexpr std::size_t ENET_PROTOCOL_HEADER = 4;
constexpr std::size_t ENET_FRAGMENT_COMMAND = 24;
constexpr std::size_t ENET_FRAGMENT_DATA = ENET_MTU - ENET_PROTOCOL_HEADER - ENET_FRAGMENT_COMMAND;
constexpr std::size_t UDP_IPV4 = 28;
constexpr std::size_t TCP_MSS = 1448;
constexpr std::size_t TCP_IPV4 = 52;

std::size_t enet_wire_bytes(std::size_t frame, bool reliable, std::size_t& datagrams) {
  if (frame <= ENET_FRAGMENT_DATA) {
    datagrams = 1;
    return frame + ENET_PROTOCOL_HEADER + (reliable ? 6 : 8) + UDP_IPV4;
  }
  datagrams = (frame + ENET_FRAGMENT_DATA - 1) / ENET_FRAGMENT_DATA;
  return frame + datagrams * (ENET_PROTOCOL_HEADER + ENET_FRAGMENT_COMMAND + UDP_IPV4);
}

std::size_t web_wire_bytes(std::size_t message, std::size_t& segments) {
  std::size_t frame = message + (message <= 125 ? 2 : message <= 65535 ? 4 : 10);
  segments = (frame + TCP_MSS - 1) / TCP_MSS;
  return frame + segments * TCP_IPV4;
}

void BM_BytesOnTheWire(benchmark::State& state) {
  bool full = state.range(0) != 0;
  const Dict& packet = state_packet(full);
  std::string frame =
      encode_call(full ? RemoteCall::client_snapshot : RemoteCall::client_delta, packet);
  std::string message =
      encode_web_packet(full ? WebPacketType::snapshot : WebPacketType::delta, packet);
  std::size_t datagrams = 0, segments = 0, enet = 0, web = 0;
  for (auto _ : state) {
    enet = enet_wire_bytes(frame.size(), full, datagrams);
    web = web_wire_bytes(message.size(), segments);
    benchmark::DoNotOptimize(enet);
    benchmark::DoNotOptimize(web);
  }
  state.counters["json"] = static_cast<double>(json_byte_length(Value(packet)));
  state.counters["peer_frame"] = static_cast<double>(frame.size());
  state.counters["peer_wire"] = static_cast<double>(enet);
  state.counters["datagrams"] = static_cast<double>(datagrams);
  state.counters["web_message"] = static_cast<double>(message.size());
  state.counters["web_wire"] = static_cast<double>(web);
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_BytesOnTheWire)->ArgName("full")->Arg(0)->Arg(1)->Iterations(1);

}  // namespace
}  // namespace fernhop::wire
