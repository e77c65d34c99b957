#pragma once
// Internal to the mesh module: an open-addressing table that finds the first
// item with a given key among items inserted so far. It stores only 32-bit item
// numbers and asks `key_of` for an item's key when comparing, so it costs 8
// bytes per item however large the keys are.

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace vantorel::mesh::detail {

using Key3 = std::array<std::int64_t, 3>;

inline std::uint64_t hash_key(const Key3& k) {
  // splitmix64 finaliser over a running mix of the three words.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (std::int64_t w : k) {
    h ^= static_cast<std::uint64_t>(w) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
    h ^= h >> 31;
  }
  return h;
}

template <class KeyOf>
class FirstIndexTable {
 public:
  FirstIndexTable(std::size_t expected, KeyOf key_of)
      : slots_(std::bit_ceil(std::max<std::size_t>(16, expected * 2)), kEmpty),
        mask_(slots_.size() - 1),
        key_of_(key_of) {}

  // The first item inserted with `key`, or `item` itself after inserting it.
  std::uint32_t find_or_insert(std::uint32_t item, const Key3& key) {
    std::size_t pos = hash_key(key) & mask_;
    while (true) {
      const std::uint32_t slot = slots_[pos];
      if (slot == kEmpty) {
        slots_[pos] = item;
        return item;
      }
      if (key_of_(slot) == key) return slot;
      pos = (pos + 1) & mask_;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_;
  KeyOf key_of_;
};

}  // namespace vantorel::mesh::detail
