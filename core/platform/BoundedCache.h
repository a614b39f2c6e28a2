// A small thread-safe in-memory cache keyed by text, holding a bounded number of entries.
// It may drop any entry at any time; callers simply compute a dropped value again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/Text.h"

namespace jorvalen {

/// Least-recently-used cache of `Value`s keyed by text, at most `capacity` entries.
template <typename Value>
class BoundedCache {
  public:
    explicit BoundedCache(size_t capacity = 256) : capacity_(capacity == 0 ? 1 : capacity) {}
    BoundedCache(const BoundedCache&) = delete;
    BoundedCache& operator=(const BoundedCache&) = delete;

    /// The value stored under `key`, or none.
    std::optional<Value> get(const Text& key) {
        std::lock_guard guard(lock_);
        auto it = index_.find(key);
        if (it == index_.end()) {
            misses_.fetch_add(1, std::memory_order_relaxed);
            return std::nullopt;
        }
        order_.splice(order_.begin(), order_, it->second);
        hits_.fetch_add(1, std::memory_order_relaxed);
        return it->second->second;
    }

    /// Stores `value` under `key`, replacing what was there; drops the least recently used entry when full.
    void put(const Text& key, Value value) {
        std::lock_guard guard(lock_);
        auto it = index_.find(key);
        if (it != index_.end()) {
            it->second->second = std::move(value);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        if (index_.size() >= capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        // A key of its own: the caller's text may be another thread's when the entry is dropped. The
        // index shares it, and both are only touched under the lock.
        order_.emplace_front(text::unsharedCopy(key), std::move(value));
        index_.emplace(order_.front().first, order_.begin());
    }

    /// The value stored under `key`, or `make()` stored there when there is none. It is made outside
    /// the lock: two threads may both make it, and the later one is kept.
    template <typename Make>
    Value getOrMake(const Text& key, Make make) {
        if (auto kept = get(key)) return std::move(*kept);
        Value made = make();
        put(key, made);
        return made;
    }

    /// Number of entries held now.
    size_t size() const {
        std::lock_guard guard(lock_);
        return index_.size();
    }

    /// Lookups answered from the cache, and lookups that found nothing, since creation.
    int64_t hits() const { return hits_.load(std::memory_order_relaxed); }
    int64_t misses() const { return misses_.load(std::memory_order_relaxed); }

  private:
    using Entry = std::pair<Text, Value>;

    const size_t capacity_;
    mutable std::mutex lock_;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<Text, typename std::list<Entry>::iterator, TextHash> index_;
    std::atomic<int64_t> hits_{0};
    std::atomic<int64_t> misses_{0};
};

}  // namespace jorvalen
