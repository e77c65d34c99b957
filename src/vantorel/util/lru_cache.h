#pragma once
// A small process-wide cache of loaded data files, shared between conversion
// threads: at most `capacity` values, the least recently used dropped first.
// Only successful loads are kept, so a file that is missing now is tried
// again on the next call.

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace vantorel::util {

template <typename Key, typename Value>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

  // The value under `key`, made the most recently used; nullopt on a miss.
  std::optional<Value> get(const Key& key) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
  }

  // Stores `value` under `key` as the most recently used, evicting the least
  // recently used key beyond the capacity.
  void put(const Key& key, Value value) {
    std::lock_guard lock(mutex_);
    if (const auto found = index_.find(key); found != index_.end()) {
      found->second->second = std::move(value);
      order_.splice(order_.begin(), order_, found->second);
      return;
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    while (order_.size() > capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  // The cached value, or `load()` stored and returned. `load` runs outside
  // the lock (two threads missing at once may both load; either result is
  // kept); when it throws, nothing is stored and the exception propagates.
  template <typename Load>
  Value get_or_load(const Key& key, Load&& load) {
    if (std::optional<Value> hit = get(key)) return *std::move(hit);
    Value value = std::forward<Load>(load)();
    put(key, value);
    return value;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
  }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::list<std::pair<Key, Value>> order_;  // most recently used first
  std::map<Key, typename std::list<std::pair<Key, Value>>::iterator> index_;
};

}  // namespace vantorel::util
