// The per-user key-value store behind the settings: typed values, its interface and an in-memory
// store for tests and for a process that keeps nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Text.h"

namespace jorvalen {

/// A byte-string value (a key binding's JSON, for one); any bytes, not necessarily text.
struct SettingsBytes {
    std::string bytes;
    bool operator==(const SettingsBytes&) const = default;
};

/// A date value: a point in time, kept to the nanosecond.
using SettingsDate = std::chrono::system_clock::time_point;

/// One stored value. It reads back with the type it was written with.
using SettingsValue = std::variant<bool, std::int64_t, double, Text, SettingsBytes, SettingsDate>;

/// A number stored under an integer key: an integer, or a double with no fraction within the 64-bit
/// range (JSON does not tell 30 from 30.0); none for anything else.
std::optional<std::int64_t> wholeNumberOf(const SettingsValue& value);
/// A number stored under a real key: a double, or an integer (JSON does not tell 1.0 from 1); none
/// for anything else.
std::optional<double> realNumberOf(const SettingsValue& value);

/// A value looked up together with whether the store could read what it holds.
struct SettingsLookup {
    /// False while the store's permanent storage could not be read as settings (cut short, still
    /// being written, unreadable): `value` is then what the store keeps meanwhile, not the user's.
    bool read = true;
    std::optional<SettingsValue> value;
};

/// Text keys and typed values. Every operation is safe from any thread and never throws; a failure
/// of permanent storage leaves the value in the store and is logged.
class SettingsStore {
  public:
    virtual ~SettingsStore() = default;

    /// The value stored under `key` whatever its type, or none.
    virtual std::optional<SettingsValue> value(std::string_view key) = 0;
    /// `value`, and in the same look whether the store could read its permanent storage. A store
    /// kept in memory always could.
    virtual SettingsLookup lookup(std::string_view key) { return {true, value(key)}; }
    /// Stores `value` under `key`; none removes the key.
    virtual void set(std::string_view key, std::optional<SettingsValue> value) = 0;
    /// Writes pending changes to permanent storage now.
    virtual void flush() = 0;

    /// Removes `key`.
    void remove(std::string_view key) { set(key, std::nullopt); }
    /// The boolean under `key`; false when there is none or the value is of another type.
    bool boolValue(std::string_view key);
    /// The integer under `key`, or none (also for a value of another type).
    std::optional<std::int64_t> integer(std::string_view key);
    /// `wholeNumberOf` the value under `key`, or none.
    std::optional<std::int64_t> wholeNumber(std::string_view key);
    /// `realNumberOf` the value under `key`, or none.
    std::optional<double> realNumber(std::string_view key);
    /// The text under `key`, or none (also for a value of another type).
    std::optional<Text> text(std::string_view key);
    /// The byte string under `key`, or none (also for a value of another type).
    std::optional<std::string> bytes(std::string_view key);
    /// The date under `key`, or none (also for a value of another type).
    std::optional<SettingsDate> date(std::string_view key);
};

/// A store that keeps its values in memory only. Counts its flushes, for tests.
class MemorySettingsStore final : public SettingsStore {
  public:
    std::optional<SettingsValue> value(std::string_view key) override;
    void set(std::string_view key, std::optional<SettingsValue> value) override;
    void flush() override;

    /// How many times `flush` was called.
    int flushCount() const;
    /// How many keys hold a value.
    size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, SettingsValue, std::less<>> values_;
    int flushes_ = 0;
};

}  // namespace jorvalen
