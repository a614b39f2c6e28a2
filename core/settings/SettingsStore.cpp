/*
 * Reads stored settings values by type on top of a store's `value(key)`, and provides an in-memory
 * store. The typed readers on SettingsStore return none when the key is absent or holds another
 * type, and `boolValue` returns false in that case. `wholeNumber` and `realNumber` also convert
 * between integers and doubles through `wholeNumberOf` and `realNumberOf`. MemorySettingsStore
 * keeps a map guarded by one mutex that each of its calls holds for its whole body, and its
 * `flush` only counts calls.
 */
#include "settings/SettingsStore.h"

#include <cmath>

namespace jorvalen {
namespace {

// The optional is taken by value so that a matching alternative can be moved out rather than
// copied.
template <class T>
std::optional<T> valueOf(std::optional<SettingsValue> value) {
    if (!value) return std::nullopt;
    if (T* typed = std::get_if<T>(&*value)) return std::move(*typed);
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> wholeNumberOf(const SettingsValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
    const auto* real = std::get_if<double>(&value);
    // 2^63 is the first double past the range; -2^63 itself fits. NaN fails every comparison.
    constexpr double kLimit = 9223372036854775808.0;
    // For example, 3.0 gives 3, while -0.5 fails because trunc changes it. Values that pass lie in
    // range, so the cast below is well defined.
    if (real == nullptr || !(*real >= -kLimit && *real < kLimit) || std::trunc(*real) != *real)
        return std::nullopt;
    return static_cast<std::int64_t>(*real);
}

std::optional<double> realNumberOf(const SettingsValue& value) {
    if (const auto* real = std::get_if<double>(&value)) return *real;
    // An int64 beyond 2^53 can round when converted, so the double may differ from the stored
    // integer.
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
    return std::nullopt;
}

bool SettingsStore::boolValue(std::string_view key) {
    // An absent key or a non-boolean value reads as false.
    return valueOf<bool>(value(key)).value_or(false);
}

std::optional<std::int64_t> SettingsStore::integer(std::string_view key) {
    return valueOf<std::int64_t>(value(key));
}

std::optional<std::int64_t> SettingsStore::wholeNumber(std::string_view key) {
    const std::optional<SettingsValue> stored = value(key);
    return stored ? wholeNumberOf(*stored) : std::nullopt;
}

std::optional<double> SettingsStore::realNumber(std::string_view key) {
    const std::optional<SettingsValue> stored = value(key);
    return stored ? realNumberOf(*stored) : std::nullopt;
}

std::optional<Text> SettingsStore::text(std::string_view key) {
    return valueOf<Text>(value(key));
}

std::optional<std::string> SettingsStore::bytes(std::string_view key) {
    std::optional<SettingsBytes> stored = valueOf<SettingsBytes>(value(key));
    if (!stored) return std::nullopt;
    return std::move(stored->bytes);
}

std::optional<SettingsDate> SettingsStore::date(std::string_view key) {
    return valueOf<SettingsDate>(value(key));
}

std::optional<SettingsValue> MemorySettingsStore::value(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void MemorySettingsStore::set(std::string_view key, std::optional<SettingsValue> value) {
    std::lock_guard lock(mutex_);
    // Setting none erases the key; erasing an absent key does nothing.
    if (!value) {
        const auto found = values_.find(key);
        if (found != values_.end()) values_.erase(found);
        return;
    }
    // insert_or_assign replaces any value already stored under the key.
    values_.insert_or_assign(std::string(key), std::move(*value));
}

void MemorySettingsStore::flush() {
    std::lock_guard lock(mutex_);
    ++flushes_;
}

int MemorySettingsStore::flushCount() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

size_t MemorySettingsStore::size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
}

}  // namespace jorvalen
