// Process environment: strict readers for the tuning variables, a read-once holder and a test pin.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jorvalen::platform {

/// The variable's value, or none when unset. A value pinned by `PinnedEnvironment` wins.
std::optional<std::string> environment(const char* name);

/// The user's current locale identifier ("en_US", "sq_AL"), from LC_ALL, LC_MESSAGES or LANG with
/// the codeset and modifier dropped; "en_US_POSIX" for the C/POSIX locale or when none is set.
std::string currentLocaleIdentifier();

/// The user's preferred languages as language tags in preference order ("sq-AL", "en-US"): the
/// colon-separated LANGUAGE list, else the first of LC_ALL, LC_MESSAGES, LANG; codeset and modifier
/// dropped, the C/POSIX locale and duplicates left out. Empty when none is set.
std::vector<std::string> preferredLanguages();

// Strict parsers: the whole text must be the number, without blanks around it.

/// A base-10 integer with an optional sign that fits 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text);
/// A base-10 integer without sign that fits 64 bits unsigned.
std::optional<std::uint64_t> parseUnsigned(std::string_view text);
/// A plain decimal number (optional sign, digits, fraction, exponent) that is finite as a double;
/// "inf", "nan", hexadecimal forms and values beyond the double range give none.
std::optional<double> parseFiniteDouble(std::string_view text);
/// As `parseFiniteDouble`, but the value must also be finite as a float ("1e39" gives none).
std::optional<float> parseFiniteFloat(std::string_view text);

/// Pins environment values for the lifetime of the object, in this process only (children still see
/// the real environment). Pins nest; the newest pin of a name wins. Read-once values computed before
/// the pin are computed anew while it is in force and after it ends. For tests.
class PinnedEnvironment {
  public:
    /// Pins `name` to `value`; none pins the variable as unset.
    PinnedEnvironment(std::string name, std::optional<std::string> value);
    ~PinnedEnvironment();
    PinnedEnvironment(const PinnedEnvironment&) = delete;
    PinnedEnvironment& operator=(const PinnedEnvironment&) = delete;

  private:
    std::string name_;
    std::optional<std::optional<std::string>> previous_;
};

/// Counts pin changes, so read-once values know when to compute again.
std::uint64_t environmentGeneration();

/// A value computed from the environment once per process on first use (thread-safe), and again
/// only when a test pin changes the environment. Each computation is kept whole, so a reader never
/// sees a value while another thread replaces it.
template <class T>
class ReadOnce {
  public:
    using Compute = T (*)();
    constexpr explicit ReadOnce(Compute compute) : compute_(compute) {}
    ReadOnce(const ReadOnce&) = delete;
    ReadOnce& operator=(const ReadOnce&) = delete;

    T get() {
        const std::uint64_t generation = environmentGeneration();
        const Entry* entry = current_.load(std::memory_order_acquire);
        if (entry && entry->generation == generation) return entry->value;
        std::lock_guard lock(mutex_);
        entry = current_.load(std::memory_order_relaxed);
        if (!entry || entry->generation != generation) {
            // Earlier entries stay alive: a reader may still hold one.
            entries_.push_back(std::make_unique<Entry>(Entry{generation, compute_()}));
            entry = entries_.back().get();
            current_.store(entry, std::memory_order_release);
        }
        return entry->value;
    }

  private:
    struct Entry {
        std::uint64_t generation;
        T value;
    };

    Compute compute_;
    std::mutex mutex_;
    std::atomic<const Entry*> current_{nullptr};
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace jorvalen::platform
