// Building a dictionary from a reader: a repeated key keeps its first place and
// takes the last value. Small dictionaries are searched; past INDEX_FROM keys
// they are indexed, so hostile input (a million distinct keys, say) cannot make
// reading quadratic. Shared by the JSON, MessagePack and progress-notation
// readers.
//
// The index hashes keys with a keyed hash whose key is a secret drawn when the
// process first needs it, so nobody can choose, offline, keys that fall into
// one chain: an unseeded standard hash lets a 300 KB object of such keys take
// a second to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"

namespace fernhop {

// SipHash-1-3 of `key` under the process's secret key.
std::uint64_t keyed_key_hash(std::string_view key);
// The same hash under a key the caller gives (for tests that need a fixed one).
std::uint64_t keyed_key_hash(std::string_view key, std::uint64_t k0, std::uint64_t k1);

class KeyIndex {
 public:
  static constexpr std::size_t INDEX_FROM = 64;

  // Stores `value` under `key` in `d` (one index per dictionary).
  void set(Dict& d, std::string_view key, Value&& value) {
    if (_slots.empty()) {
      if (d.size() < INDEX_FROM) {
        d.set(key, std::move(value));
        return;
      }
      build(d);
    }
    bool inserted = false;
    const std::size_t at = find_or_add(d, key, inserted);
    if (inserted)
      d.append(key, std::move(value));
    else
      (d.begin() + static_cast<std::ptrdiff_t>(at))->second = std::move(value);
  }

  // Where `key` sits in `d`, appended with a null value when it is missing.
  std::size_t position(Dict& d, std::string_view key) {
    if (_slots.empty()) {
      const auto& entries = d.entries();
      if (entries.size() < INDEX_FROM) {
        for (std::size_t i = 0; i < entries.size(); ++i)
          if (entries[i].first == key) return i;
        d.append(key, Value());
        return d.size() - 1;
      }
      build(d);
    }
    bool inserted = false;
    const std::size_t at = find_or_add(d, key, inserted);
    if (inserted) d.append(key, Value());
    return at;
  }

  // Slots every index on this thread has looked at so far, placing keys and
  // looking them up: the measure of a reader's work that tests bound.
  static std::uint64_t probes_on_this_thread();

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t position_plus_one = 0;  // 0: empty
  };

  void build(const Dict& d);
  // The position of `key` in `d`, or d.size() (recorded, `inserted` set) when
  // it is new; the caller then appends it.
  std::size_t find_or_add(const Dict& d, std::string_view key, bool& inserted);
  void grow();

  std::vector<Slot> _slots;  // open addressing, linear probing, at most half full
  std::size_t _used = 0;
};

}  // namespace fernhop
