// Reader figures for input built to hurt: object keys chosen to collide in an
// unseeded standard hash, against ordinary keys of the same size, and
// MessagePack container headers nested as deep as allowed, each claiming as
// many elements as the rest of the input could hold.
//
// The flood keys collide in std::hash modulo the bucket count a standard
// unordered map would reach for them, the way an attacker would pick them
// offline. Peak memory is measured in a child process (its address space and
// resident set over what it had before decoding), so a reader that reserves
// from claimed counts shows what it asked for.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/value.h"

namespace fernhop {
namespace {

std::string hex_key(std::uint64_t i) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "k%llx", static_cast<unsigned long long>(i));
  return std::string(buf, static_cast<std::size_t>(n));
}

// Keys whose standard hash lands in one bucket of a map with `buckets` buckets.
std::vector<std::string> colliding_keys(std::size_t count, std::size_t buckets) {
  std::vector<std::string> keys;
  const std::hash<std::string_view> hash;
  for (std::uint64_t i = 0; keys.size() < count; ++i) {
    std::string key = hex_key(i);
    if (hash(key) % buckets == 0) keys.push_back(std::move(key));
  }
  return keys;
}

std::vector<std::string> ordinary_keys(std::size_t count) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) keys.push_back(hex_key(i * 7919 + 1000000000ULL));
  return keys;
}

// Bucket count a standard map reaches holding `count` keys when it is
// reserved the way an object reader would (`reserve_first`, then grown).
std::size_t bucket_count_for(std::size_t count, std::size_t reserve_first) {
  std::unordered_map<std::string, std::size_t> map;
  map.reserve(reserve_first);
  for (std::size_t i = 0; i < count; ++i) map.emplace(hex_key(i), i);
  return map.bucket_count();
}

std::string json_object(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (const std::string& key : keys) {
    if (text.size() > 1) text += ',';
    text += '"' + key + "\":0";
  }
  return text + "}";
}

std::string msgpack_map(const std::vector<std::string>& keys) {
  std::string data;
  data += static_cast<char>(0xdf);
  for (int shift = 24; shift >= 0; shift -= 8)
    data += static_cast<char>((keys.size() >> shift) & 0xff);
  for (const std::string& key : keys) {
    data += static_cast<char>(0xa0 | key.size());
    data += key;
    data += '\0';
  }
  return data;
}

constexpr std::size_t JSON_FLOOD_BYTES = 300 * 1024;
constexpr std::size_t MSGPACK_FLOOD_BYTES = 240 * 1024;
constexpr std::size_t NESTED_HEADER_BYTES = 200 * 1024;

// How many keys of `key_bytes` each fill `bytes` of input with `overhead` per key.
std::size_t keys_for(std::size_t bytes, std::size_t overhead) { return bytes / (10 + overhead); }

const std::string& json_input(bool flood) {
  static const std::string ordinary = json_object(ordinary_keys(keys_for(JSON_FLOOD_BYTES, 5)));
  if (!flood) return ordinary;
  static const std::string hostile = [] {
    const std::size_t count = keys_for(JSON_FLOOD_BYTES, 5);
    return json_object(colliding_keys(count, bucket_count_for(count, 128)));
  }();
  return hostile;
}

const std::string& msgpack_input(bool flood) {
  static const std::string ordinary = msgpack_map(ordinary_keys(keys_for(MSGPACK_FLOOD_BYTES, 2)));
  if (!flood) return ordinary;
  static const std::string hostile = [] {
    const std::size_t count = keys_for(MSGPACK_FLOOD_BYTES, 2);
    return msgpack_map(colliding_keys(count, bucket_count_for(count, count)));
  }();
  return hostile;
}

// Array headers (32-bit count) one inside the other, each claiming as many
// elements as the bytes after it.
std::string nested_headers(std::size_t bytes) {
  std::string data;
  while (data.size() + 5 <= bytes) {
    const std::size_t claimed = bytes - data.size() - 5;
    data += static_cast<char>(0xdd);
    for (int shift = 24; shift >= 0; shift -= 8)
      data += static_cast<char>((claimed >> shift) & 0xff);
  }
  return data;
}

void BM_JsonObjectKeys(benchmark::State& state) {
  const std::string& text = json_input(state.range(0) != 0);
  for (auto _ : state) {
    JsonParseResult parsed = parse_json(text);
    if (!parsed.ok) state.SkipWithError("the object did not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["input_kb"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_JsonObjectKeys)->ArgName("flood")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MsgpackMapKeys(benchmark::State& state) {
  const std::string& data = msgpack_input(state.range(0) != 0);
  for (auto _ : state) {
    BinaryDecodeResult decoded = from_msgpack(data);
    if (!decoded.ok) state.SkipWithError("the map did not decode");
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["input_kb"] = static_cast<double>(data.size()) / 1024.0;
}
BENCHMARK(BM_MsgpackMapKeys)->ArgName("flood")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One field of /proc/self/status in kB.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  return -1;
}

struct PeakMemory {
  long address_space_kb = -1;
  long resident_kb = -1;
};

// Decodes `data` in a child and reports what its peaks grew by.
PeakMemory child_decode_peaks(const std::string& data) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long vm_before = status_kb("VmPeak:"), rss_before = status_kb("VmHWM:");
    BinaryDecodeResult decoded = from_msgpack(data);
    benchmark::DoNotOptimize(decoded);
    PeakMemory grown{status_kb("VmPeak:") - vm_before, status_kb("VmHWM:") - rss_before};
    const ssize_t written = write(fds[1], &grown, sizeof grown);
    _exit(written == static_cast<ssize_t>(sizeof grown) ? 0 : 1);
  }
  close(fds[1]);
  PeakMemory grown;
  if (pid > 0) {
    if (read(fds[0], &grown, sizeof grown) != static_cast<ssize_t>(sizeof grown)) grown = {};
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  return grown;
}

void BM_MsgpackNestedHeaders(benchmark::State& state) {
  const std::string data = nested_headers(NESTED_HEADER_BYTES);
  for (auto _ : state) {
    BinaryDecodeResult decoded = from_msgpack(data);
    benchmark::DoNotOptimize(decoded);
  }
  const PeakMemory peaks = child_decode_peaks(data);
  state.counters["input_kb"] = static_cast<double>(data.size()) / 1024.0;
  state.counters["peak_vm_mb"] = static_cast<double>(peaks.address_space_kb) / 1024.0;
  state.counters["peak_rss_mb"] = static_cast<double>(peaks.resident_kb) / 1024.0;
}
BENCHMARK(BM_MsgpackNestedHeaders)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fernhop
