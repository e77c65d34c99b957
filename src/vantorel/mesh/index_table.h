#pragma once
// Internal to the mesh module: an open-addressing table that finds the first
// item with a given key among items inserted so far. It stores only 32-bit item
// numbers (with a hash tag) and asks `key_of` for an item's key when comparing,
// so it costs at most 32 bytes per distinct key however large the keys are
// (at most 16 bytes for a dense table).
// The slot a key starts at comes from the tag, so growing never recomputes a
// key.

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace vantorel::mesh::detail {

using Key3 = std::array<std::int64_t, 3>;

inline std::uint64_t hash_key(const Key3& k) {
  // Multiply-xor of the three words, then a final avalanche.
  std::uint64_t h = static_cast<std::uint64_t>(k[0]) * 0x9E3779B97F4A7C15ULL;
  h ^= static_cast<std::uint64_t>(k[1]) * 0xC2B2AE3D27D4EB4FULL;
  h ^= static_cast<std::uint64_t>(k[2]) * 0x165667B19E3779F9ULL;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 32;
  return h;
}

template <class KeyOf>
class FirstIndexTable {
 public:
  // `expected` is a guess at the number of distinct keys; the table grows
  // past it. A small table stays in cache, which is what makes it fast. A
  // `dense` table fills to three quarters of its slots before it grows, not
  // to half: a few more probes a look-up, for a table that may be half the
  // size, where the table sits beside a file's whole mesh.
  FirstIndexTable(std::size_t expected, KeyOf key_of, bool dense = false)
      : slots_(std::bit_ceil(std::max<std::size_t>(16, dense ? expected * 4 / 3 + 1 : expected * 2)), kEmpty),
        mask_(slots_.size() - 1),
        key_of_(key_of),
        dense_(dense) {}

  // Asks the processor to fetch the slot a later look-up of `hash` starts at.
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(slots_.data() + ((hash >> 32) & mask_)); }

  // The first item inserted with `key`, or `item` itself after inserting it.
  std::uint32_t find_or_insert(std::uint32_t item, const Key3& key) { return find_or_insert(item, key, hash_key(key)); }
  // The same with the key's hash_key() already at hand.
  std::uint32_t find_or_insert(std::uint32_t item, const Key3& key, std::uint64_t hash) {
    // Each slot keeps the high half of its key's hash beside the item, so a
    // different key is told apart without fetching it.
    const std::uint64_t tag = hash >> 32;
    std::size_t pos = tag & mask_;
    while (true) {
      const std::uint64_t slot = slots_[pos];
      if (slot == kEmpty) {
        slots_[pos] = (tag << 32) | item;
        ++count_;
        if (dense_ ? 4 * count_ > 3 * slots_.size() : 2 * count_ > slots_.size()) grow();
        return item;
      }
      const auto stored = static_cast<std::uint32_t>(slot);
      if ((slot >> 32) == tag && key_of_(stored) == key) return stored;
      pos = (pos + 1) & mask_;
    }
  }

 private:
  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (std::uint64_t slot : old) {
      if (slot == kEmpty) continue;
      std::size_t pos = (slot >> 32) & mask_;
      while (slots_[pos] != kEmpty) pos = (pos + 1) & mask_;
      slots_[pos] = slot;
    }
  }

  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::vector<std::uint64_t> slots_;
  std::size_t mask_;
  std::size_t count_ = 0;
  KeyOf key_of_;
  bool dense_;
};

}  // namespace vantorel::mesh::detail
