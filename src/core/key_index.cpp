/*
 * Hashes dictionary keys under a per-process secret and keeps an open-addressed table that leads
 * from a key's hash to its place in the dictionary. The table stores no key text: a slot holds the
 * full hash and the position plus one, and the key itself is compared in the Dict, so slots and
 * entries must stay in step. A table is first filled from an existing dictionary, then each lookup
 * either finds a position or reserves the next one for the caller to append. Slots looked at are
 * added to a per-thread counter.
 */
#include "core/key_index.h"

#include <chrono>
#include <cstring>
#include <random>

namespace fernhop {

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

struct HashSecret {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

HashSecret draw_secret() {
  HashSecret secret;
  try {
    std::random_device device;
    secret.k0 = (std::uint64_t{device()} << 32) ^ device();
    secret.k1 = (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
    // No entropy source: a weaker secret from where and when we run still
    // keeps keys from being chosen offline.
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    int local = 0;
    secret.k0 = now * 0x9E3779B97F4A7C15ULL;
    secret.k1 = reinterpret_cast<std::uintptr_t>(&local) ^ rotl(now, 29);
  }
  return secret;
}

// The local static draws the secret once, even when several threads ask first at the same time. It
// must not change afterwards, since live tables hold hashes made with it.
const HashSecret& process_secret() {
  static const HashSecret secret = draw_secret();
  return secret;
}

thread_local std::uint64_t t_probes = 0;

}  // namespace

std::uint64_t keyed_key_hash(std::string_view key, std::uint64_t k0, std::uint64_t k1) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  const char* p = key.data();
  const std::size_t n = key.size();
  // Rounds the length down to a multiple of 8: a 13-byte key has one whole word and leaves 5 bytes
  // for the tail.
  const char* whole_end = p + (n & ~std::size_t{7});
  for (; p != whole_end; p += 8) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);  // little-endian words, as the hash defines them
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The top byte carries the length modulo 256 and the lower seven take the leftover bytes, so
  // keys that differ only in trailing zero bytes still give different last words.
  std::uint64_t last = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t i = 0; i < (n & 7); ++i)
    last |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t keyed_key_hash(std::string_view key) {
  const HashSecret& secret = process_secret();
  return keyed_key_hash(key, secret.k0, secret.k1);
}

std::uint64_t KeyIndex::probes_on_this_thread() { return t_probes; }

void KeyIndex::build(const Dict& d) {
  const auto& entries = d.entries();
  // The size stays a power of two so that `hash & mask` can pick a slot. 64 entries get 256 slots,
  // a quarter full.
  std::size_t size = 16;
  while (size < entries.size() * 4) size *= 2;
  _slots.assign(size, Slot{});
  _used = 0;
  std::uint64_t probes = 0;
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t hash = keyed_key_hash(entries[i].first);
    std::size_t at = hash & mask;
    ++probes;
    while (_slots[at].position_plus_one != 0) {
      at = (at + 1) & mask;
      ++probes;
    }
    _slots[at] = Slot{hash, i + 1};
    ++_used;
  }
  t_probes += probes;
}

void KeyIndex::grow() {
  // Slots are moved by their stored hash, so no key is read or hashed again and the positions stay
  // valid.
  std::vector<Slot> old = std::move(_slots);
  _slots.assign(old.size() * 2, Slot{});
  const std::size_t mask = _slots.size() - 1;
  std::uint64_t probes = 0;
  for (const Slot& slot : old) {
    if (slot.position_plus_one == 0) continue;
    std::size_t at = slot.hash & mask;
    ++probes;
    while (_slots[at].position_plus_one != 0) {
      at = (at + 1) & mask;
      ++probes;
    }
    _slots[at] = slot;
  }
  t_probes += probes;
}

std::size_t KeyIndex::find_or_add(const Dict& d, std::string_view key, bool& inserted) {
  // Growing before the search keeps half the slots empty, which is what ends the loop below; with
  // 256 slots the call after 128 used ones doubles them. The table must have been built already,
  // as doubling an empty one leaves it empty.
  if ((_used + 1) * 2 > _slots.size()) grow();
  const std::uint64_t hash = keyed_key_hash(key);
  const std::size_t mask = _slots.size() - 1;
  const auto& entries = d.entries();
  std::size_t at = hash & mask;
  std::uint64_t probes = 1;
  while (true) {
    Slot& slot = _slots[at];
    if (slot.position_plus_one == 0) {
      // Records the place the key will have once the caller appends it. The append must follow
      // before the next lookup, which may read that entry.
      slot = Slot{hash, entries.size() + 1};
      ++_used;
      inserted = true;
      t_probes += probes;
      return entries.size();
    }
    if (slot.hash == hash && entries[slot.position_plus_one - 1].first == key) {
      inserted = false;
      t_probes += probes;
      return slot.position_plus_one - 1;
    }
    at = (at + 1) & mask;
    ++probes;
  }
}

}  // namespace fernhop
