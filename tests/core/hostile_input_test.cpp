// The readers against input built to hurt them: keys chosen to collide in an
// unseeded standard hash, container headers that claim the whole input at
// every nesting level, input over the caller's byte budget. Work is measured
// by the key index's probe count and memory by the bytes this process holds
// (every allocation of this test binary is counted while a measurement runs),
// never by time.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/config_text.h"
#include "core/key_index.h"
#include "core/value.h"

// ---- Counting every allocation -----------------------------------------------

namespace {

thread_local bool t_counting = false;
thread_local std::size_t t_held = 0;
thread_local std::size_t t_peak = 0;

void* counted_allocation(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  if (t_counting) {
    t_held += malloc_usable_size(p);
    if (t_held > t_peak) t_peak = t_held;
  }
  return p;
}

void counted_release(void* p) {
  if (!p) return;
  if (t_counting) {
    const std::size_t size = malloc_usable_size(p);
    t_held = size > t_held ? 0 : t_held - size;
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { counted_release(p); }
void operator delete[](void* p) noexcept { counted_release(p); }
void operator delete(void* p, std::size_t) noexcept { counted_release(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_release(p); }

namespace fernhop {
namespace {

// The most bytes held at once while `work` runs.
std::size_t peak_bytes_during(const std::function<void()>& work) {
  t_held = 0;
  t_peak = 0;
  t_counting = true;
  work();
  t_counting = false;
  return t_peak;
}

// ---- Hostile inputs ----------------------------------------------------------

std::string hex_key(std::uint64_t i) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "k%llx", static_cast<unsigned long long>(i));
  return std::string(buf, static_cast<std::size_t>(n));
}

// Steps a key made of "k" and lowercase hex digits to the next one in place.
void next_hex_key(std::string& key) {
  for (std::size_t i = key.size() - 1; i > 0; --i) {
    char& c = key[i];
    if (c == '9') {
      c = 'a';
      return;
    }
    if (c != 'f') {
      ++c;
      return;
    }
    c = '0';
  }
  key.insert(key.begin() + 1, '1');
}

// Bucket count a standard map reaches holding `count` keys, reserved first for
// `reserve_first` the way a reader with an unseeded index would.
std::size_t bucket_count_for(std::size_t count, std::size_t reserve_first) {
  std::unordered_map<std::string, std::size_t> map;
  map.reserve(reserve_first);
  for (std::size_t i = 0; i < count; ++i) map.emplace(hex_key(i), i);
  return map.bucket_count();
}

// Keys whose standard hash lands in one bucket of such a map: what an attacker
// computes offline against an unseeded hash.
std::vector<std::string> colliding_keys(std::size_t count, std::size_t reserve_first) {
  const std::size_t buckets = bucket_count_for(count, reserve_first);
  const std::hash<std::string_view> hash;
  std::vector<std::string> keys;
  for (std::string key = "k0"; keys.size() < count; next_hex_key(key))
    if (hash(key) % buckets == 0) keys.push_back(key);
  return keys;
}

// The longest chain these keys make in a standard map reserved and grown the
// same way: shows that the input really floods an unseeded hash.
std::size_t longest_standard_chain(const std::vector<std::string>& keys,
                                   std::size_t reserve_first) {
  std::unordered_map<std::string, std::size_t> map;
  map.reserve(reserve_first);
  for (std::size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], i);
  std::size_t longest = 0;
  for (std::size_t b = 0; b < map.bucket_count(); ++b)
    longest = std::max(longest, map.bucket_size(b));
  return longest;
}

std::string big_endian32(std::size_t n) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  return out;
}

std::string json_object(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys.size(); ++i)
    text += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
  return text + "}";
}

std::string msgpack_map(const std::vector<std::string>& keys) {
  std::string data = "\xdf" + big_endian32(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    data += static_cast<char>(0xa0 | keys[i].size()) + keys[i] + to_msgpack(Value(i));
  return data;
}

std::string config_section(const std::vector<std::string>& keys) {
  std::string text = "[flood]\n";
  for (std::size_t i = 0; i < keys.size(); ++i) text += keys[i] + "=" + std::to_string(i) + "\n";
  return text;
}

// Headers (32-bit counts) nested one in the other, each claiming as many
// elements as the bytes after it could hold.
// A map's value sits after an empty key.
std::string nested_headers(std::uint8_t op, std::size_t bytes) {
  const bool map = op == 0xdf;
  const std::size_t level = map ? 6 : 5;
  const std::size_t total = bytes / level * level;
  std::string data;
  while (data.size() < total) {
    std::size_t claimed = total - data.size() - 5;
    if (map) claimed /= 2;  // a map entry takes at least two bytes
    data += static_cast<char>(op) + big_endian32(claimed);
    if (map) data += '\xa0';
  }
  return data;
}

// ---- Key floods ----------------------------------------------------------------

// Reads the flood keys with one reader and returns the dictionary it built.
struct FloodCase {
  const char* reader;
  std::size_t reserve_first;  // how the unseeded index it replaces was sized
  std::function<std::string(const std::vector<std::string>&)> encode;
  std::function<Dict(const std::string&)> read;
};

TEST(KeyFlood, KeysCollidingInTheStandardHashAreReadInLinearWork) {
  constexpr std::size_t KEYS = 2000;
  const FloodCase cases[] = {
      {"JSON object", 128, json_object,
       [](const std::string& text) {
         JsonParseResult r = parse_json(text);
         EXPECT_TRUE(r.ok) << r.error;
         return r.value.as_dict();
       }},
      {"MessagePack map", KEYS * 3 / 2, msgpack_map,  // reserved for the claimed count
       [](const std::string& data) {
         BinaryDecodeResult r = from_msgpack(data);
         EXPECT_TRUE(r.ok) << r.error;
         return r.value.as_dict();
       }},
      {"progress-notation section", 128, config_section,
       [](const std::string& text) {
         ConfigTextParseResult r = parse_config_text(text);
         EXPECT_TRUE(r.ok) << r.error;
         return r.config.section("flood");
       }},
  };
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.reader);
    const std::vector<std::string> keys = colliding_keys(KEYS, c.reserve_first);
    ASSERT_EQ(longest_standard_chain(keys, c.reserve_first), KEYS);
    std::vector<std::string> repeated = keys;
    repeated.insert(repeated.end(), keys.begin(), keys.begin() + KEYS / 2);
    const std::string input = c.encode(repeated);

    const std::uint64_t before = KeyIndex::probes_on_this_thread();
    const Dict read = c.read(input);
    const std::uint64_t probes = KeyIndex::probes_on_this_thread() - before;

    // Every key once, in first-seen order; a repeated key took the last value.
    ASSERT_EQ(read.size(), KEYS);
    EXPECT_EQ(read.begin()->first, keys.front());
    EXPECT_EQ((read.end() - 1)->first, keys.back());
    EXPECT_EQ(read.get_int(keys[7]), static_cast<std::int64_t>(KEYS + 7));
    EXPECT_EQ(read.get_int(keys[KEYS - 1]), static_cast<std::int64_t>(KEYS - 1));
    // A chain of every key would look at millions of slots; a fair index
    // looks at a handful per key, growth included.
    EXPECT_LE(probes, 8 * repeated.size()) << probes << " probes";
    EXPECT_GE(probes, repeated.size() - KeyIndex::INDEX_FROM);
  }
}

TEST(KeyFlood, TheIndexHashDependsOnItsKey) {
  // The same text under two keys hashes apart, and the process key is not a
  // fixed one an attacker could compute with.
  const std::string_view text = "carrot";
  EXPECT_NE(keyed_key_hash(text, 1, 2), keyed_key_hash(text, 1, 3));
  EXPECT_NE(keyed_key_hash(text, 1, 2), keyed_key_hash(text, 2, 2));
  EXPECT_EQ(keyed_key_hash(text, 1, 2), keyed_key_hash(std::string(text), 1, 2));
  EXPECT_NE(keyed_key_hash(text), keyed_key_hash(text, 0, 0));
  EXPECT_EQ(keyed_key_hash(text), keyed_key_hash(text));
  // Lengths that differ only in the zero bytes of the last word hash apart.
  EXPECT_NE(keyed_key_hash(std::string_view("ab\0", 3), 5, 6),
            keyed_key_hash(std::string_view("ab", 2), 5, 6));
}

// ---- Claimed counts ----------------------------------------------------------

TEST(ClaimedCounts, NestedHeadersHoldMemoryInProportionToTheInput) {
  constexpr std::size_t BYTES = 200 * 1024;
  for (const std::uint8_t op : {std::uint8_t{0xdd}, std::uint8_t{0xdf}}) {
    SCOPED_TRACE(op == 0xdd ? "arrays" : "maps");
    const std::string data = nested_headers(op, BYTES);
    BinaryDecodeResult decoded;
    const std::size_t peak = peak_bytes_during([&] { decoded = from_msgpack(data); });
    EXPECT_FALSE(decoded.ok);
    EXPECT_NE(decoded.error.find("nesting"), std::string::npos) << decoded.error;
    // Reserving each claim would ask for hundreds of times the input at every
    // level; the headers hold a few slots each.
    EXPECT_LE(peak, 4 * data.size()) << peak << " bytes held for " << data.size();
  }
}

TEST(ClaimedCounts, HonestContainersStillDecodeWhole) {
  // Growing as elements arrive must not lose any: big arrays and maps, and
  // containers nested to the cap, come back equal.
  Array numbers;
  for (int i = 0; i < 5000; ++i) numbers.push_back(Value(i * 3));
  Dict wide;
  for (int i = 0; i < 3000; ++i) wide.append("key" + std::to_string(i), Value(i));
  Value deep(Array{Value(1)});
  for (int i = 0; i < 120; ++i) {
    Dict wrapper;
    wrapper.append("in", std::move(deep));
    Array level;
    level.push_back(Value(std::move(wrapper)));
    level.push_back(Value(i));
    deep = Value(std::move(level));
  }
  const Value values[] = {Value(numbers), Value(wide), Value(Dict{{"deep", deep}})};
  for (const Value& v : values) {
    BinaryDecodeResult r = from_msgpack(to_msgpack(v));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, v);
  }
}

// Current address-space size of this process in bytes, or 0 when unknown.
std::size_t address_space_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0;
  in >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
#define FERNHOP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FERNHOP_ADDRESS_SANITIZER 1
#endif
#endif

TEST(ClaimedCounts, NestedHeadersDecodeUnderATightAddressSpaceLimit) {
#ifdef FERNHOP_ADDRESS_SANITIZER
  // AddressSanitizer reserves terabytes of shadow address space up front, so
  // no address-space limit leaves it room to run; the peak-bytes test above
  // covers the same fault in that build.
  GTEST_SKIP() << "address-space limits cannot apply under AddressSanitizer";
#else
  const std::string arrays = nested_headers(0xdd, 200 * 1024);
  const std::string maps = nested_headers(0xdf, 200 * 1024);
  const std::size_t limit = address_space_bytes() + (std::size_t{128} << 20);
  ASSERT_GT(limit, std::size_t{128} << 20);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // never outlive a stuck parent
    rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(4);
    // Outside a test an allocation failure would end the process; here it
    // is reported as its own exit code.
    try {
      const bool refused = !from_msgpack(arrays).ok && !from_msgpack(maps).ok;
      _exit(refused ? 0 : 3);
    } catch (const std::bad_alloc&) {
      _exit(5);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: decoded, 4: no limit set, 5: allocation failed";
#endif
}

// ---- Byte budgets --------------------------------------------------------------

TEST(ByteBudget, EveryDecoderRefusesInputOverItsBudgetUnread) {
  struct Case {
    const char* decoder;
    std::string input;
    std::function<std::pair<bool, std::string>(const std::string&, std::size_t)> decode;
  };
  const Case cases[] = {
      {"JSON", R"({"tick":12,"names":["a","b"]})",
       [](const std::string& in, std::size_t budget) {
         JsonParseResult r = parse_json(in, budget);
         return std::pair(r.ok, r.error);
       }},
      {"MessagePack", to_msgpack(Value(Dict{{"tick", 12}, {"names", Array{"a", "b"}}})),
       [](const std::string& in, std::size_t budget) {
         BinaryDecodeResult r = from_msgpack(in, budget);
         return std::pair(r.ok, r.error);
       }},
      {"progress file", "[run]\ntick=12\nnames=[\"a\", \"b\"]\n",
       [](const std::string& in, std::size_t budget) {
         ConfigTextParseResult r = parse_config_text(in, budget);
         if (!r.ok) {
           EXPECT_EQ(r.line, 1);
         }
         return std::pair(r.ok, r.error);
       }},
      {"progress value", "[1, 2, {\"k\": true}]",
       [](const std::string& in, std::size_t budget) {
         ConfigValueParseResult r = parse_config_value(in, budget);
         return std::pair(r.ok, r.error);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoder);
    const std::size_t size = c.input.size();
    EXPECT_TRUE(c.decode(c.input, DEFAULT_DECODE_BYTE_BUDGET).first);
    EXPECT_TRUE(c.decode(c.input, size).first);
    const auto [ok, error] = c.decode(c.input, size - 1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "input of " + std::to_string(size) + " bytes is over the budget of " +
                         std::to_string(size - 1) + " bytes");
    // Refused before reading: even text that would not parse gets that reason.
    EXPECT_NE(c.decode(c.input + "\xff\xff", size).second.find("budget"), std::string::npos);
  }
}

}  // namespace
}  // namespace fernhop
