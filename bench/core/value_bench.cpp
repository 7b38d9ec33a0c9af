// Encoding figures for the record types every packet and file goes through.
#include <benchmark/benchmark.h>

#include "core/value.h"

namespace fernhop {
namespace {

// Times JSON encoding, MessagePack encoding and MessagePack decoding on a small packet of
// nine-field runner rows. Each benchmark prepares its input before the loop, so building the
// packet is not counted. The rows mix integers, fractions, strings and booleans, which makes the
// encoders handle several value kinds in each row.
Value sample_runner_row(int i) {
  Dict row;
  row.set("peer_id", i + 2);
  row.set("name", "Runner " + std::to_string(i));
  row.set("x", 190.0);
  row.set("y", 566.25 - i);
  row.set("vy", -412.5);
  row.set("distance", 12345.6 + i);
  row.set("score", 4200 + i);
  row.set("alive", true);
  row.set("grounded", i % 2 == 0);
  return Value(std::move(row));
}

// The array is filled first and then moved into the packet, which avoids copying the rows; rows
// must not be used after that.
Value sample_packet(int runners) {
  Dict packet;
  packet.set("tick", 123456);
  packet.set("mode", "classic_race");
  Array rows;
  for (int i = 0; i < runners; ++i) rows.push_back(sample_runner_row(i));
  packet.set("players", Value(std::move(rows)));
  return Value(std::move(packet));
}

void BM_ValueToJson(benchmark::State& state) {
  Value packet = sample_packet(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = to_json(packet);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The packet never changes, so the size from the last pass holds for every pass.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ValueToJson)->Arg(8)->Arg(40);

void BM_ValueToMsgpack(benchmark::State& state) {
  Value packet = sample_packet(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string data = to_msgpack(packet);
    bytes = data.size();
    benchmark::DoNotOptimize(data);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ValueToMsgpack)->Arg(8)->Arg(40);

void BM_ValueFromMsgpack(benchmark::State& state) {
  // Decoding starts from bytes made by to_msgpack, so the two MessagePack benchmarks cover the
  // same data in opposite directions.
  std::string data = to_msgpack(sample_packet(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    BinaryDecodeResult decoded = from_msgpack(data);
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_ValueFromMsgpack)->Arg(8)->Arg(40);

}  // namespace
}  // namespace fernhop
