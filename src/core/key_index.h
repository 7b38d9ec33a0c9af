// Building a dictionary from a reader: a repeated key keeps its first place and
// takes the last value. Small dictionaries are searched; past INDEX_FROM keys
// they are indexed, so hostile input (a million distinct keys, say) cannot make
// reading quadratic. Shared by the JSON and the progress-notation readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/value.h"

namespace fernhop {

class KeyIndex {
 public:
  static constexpr std::size_t INDEX_FROM = 64;

  // Stores `value` under `key` in `d` (one index per dictionary).
  void set(Dict& d, std::string_view key, Value&& value) {
    if (index_.empty()) {
      if (d.size() < INDEX_FROM) {
        d.set(key, std::move(value));
        return;
      }
      build(d);
    }
    auto [it, inserted] = index_.emplace(std::string(key), d.size());
    if (inserted)
      d.append(key, std::move(value));
    else
      (d.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
  }

  // Where `key` sits in `d`, appended with a null value when it is missing.
  std::size_t position(Dict& d, std::string_view key) {
    if (index_.empty()) {
      const auto& entries = d.entries();
      if (entries.size() < INDEX_FROM) {
        for (std::size_t i = 0; i < entries.size(); ++i)
          if (entries[i].first == key) return i;
        d.append(key, Value());
        return d.size() - 1;
      }
      build(d);
    }
    auto [it, inserted] = index_.emplace(std::string(key), d.size());
    if (inserted) d.append(key, Value());
    return it->second;
  }

 private:
  void build(const Dict& d) {
    const auto& entries = d.entries();
    index_.reserve(entries.size() * 2);
    for (std::size_t i = 0; i < entries.size(); ++i) index_.emplace(entries[i].first, i);
  }

  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace fernhop
