/*
 * Reads environment variables through an in-process override table for tests, derives locale and
 * language preferences from the usual locale variables, and parses numbers strictly. Pins live in
 * one mutex-guarded map. A pin count lets lookups skip the lock while no pin exists, and a
 * generation counter, bumped on every pin and unpin, tells read-once holders to compute again. The
 * number parsers accept only text that is wholly the number, using std::from_chars with extra
 * checks on sign and notation.
 */
#include "platform/Environment.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

namespace jorvalen::platform {
namespace {

// A none value pins the variable as unset, which differs from having no entry at all.
struct Pins {
    std::mutex mutex;
    std::map<std::string, std::optional<std::string>> values;
};

// A function-local static, so the map exists on first use whatever the order of static
// initialisation.
Pins& pins() {
    static Pins instance;
    return instance;
}

// Without a pin, lookups skip the lock entirely.
std::atomic<int> pinCount{0};
// Bumped on every pin and unpin; ReadOnce compares it with the generation its value was computed
// under.
std::atomic<std::uint64_t> generation{0};

// Decimal notation only: [+-] digits [. digits] [(e|E) [+-] digits], at least one digit in the mantissa.
bool isPlainDecimal(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    // Digits before and after the point both count, so ".5" and "5." pass but "." and "+" fail.
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++exponentDigits;
        // An exponent marker needs digits after it: "1e" and "1e+" fail.
        if (exponentDigits == 0) return false;
    }
    // Anything left over, such as a blank or "inf", fails the whole text.
    return i == n;
}

}  // namespace

std::optional<std::string> environment(const char* name) {
    // With no pin in force the lock is skipped.
    if (pinCount.load(std::memory_order_acquire) > 0) {
        std::lock_guard lock(pins().mutex);
        auto found = pins().values.find(name);
        // A pin as unset returns none here without consulting the real variable.
        if (found != pins().values.end()) return found->second;
    }
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string currentLocaleIdentifier() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = environment(name);
        if (!value || value->empty()) continue;
        // The first set, non-empty variable decides: "sq_AL.UTF-8@euro" gives "sq_AL", and
        // LC_ALL="C.UTF-8" gives "C", hence "en_US_POSIX", even if LANG is set.
        std::string id = value->substr(0, value->find_first_of(".@"));
        if (id.empty() || id == "C" || id == "POSIX") return "en_US_POSIX";
        return id;
    }
    return "en_US_POSIX";
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> tags;
    auto add = [&tags](std::string_view entry) {
        // "en_US.UTF-8" becomes "en-US"; a repeated tag keeps its first position.
        std::string tag(entry.substr(0, entry.find_first_of(".@")));
        if (tag.empty() || tag == "C" || tag == "POSIX") return;
        std::replace(tag.begin(), tag.end(), '_', '-');
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
    };
    // LANGUAGE wins only when it yields a usable tag; "C:POSIX" falls through to the locale
    // variables.
    if (auto list = environment("LANGUAGE"); list && !list->empty()) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            add(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        if (!tags.empty()) return tags;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = environment(name);
        if (!value || value->empty()) continue;
        add(*value);
        // Only the first set variable is used, even when it names C and adds no tag.
        break;
    }
    return tags;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::string_view digits = text;
    // from_chars does not accept a leading plus, so it is stripped here; "+-5" is then rejected
    // explicitly, because from_chars would read "-5" as -5.
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    if (digits.empty() || (plus && digits.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow reports an error and trailing characters leave end short; both give none.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    // Requiring a leading digit rejects any sign and any leading blank.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parseFiniteDouble(std::string_view text) {
    if (!isPlainDecimal(text)) return std::nullopt;
    std::string_view number = text;
    // isPlainDecimal has already ensured the text is non-empty; the plus goes because from_chars
    // does not accept it.
    if (number.front() == '+') number.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<float> parseFiniteFloat(std::string_view text) {
    auto value = parseFiniteDouble(text);
    // For example, 1e39 is finite as a double but above float's maximum of about 3.4e38, so it
    // gives none.
    if (!value || std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(*value);
}

// Saves any earlier pin of the name, a pin as unset included, so the destructor can restore it;
// pins of one name must end in reverse order for each to restore the one beneath.
PinnedEnvironment::PinnedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    {
        std::lock_guard lock(pins().mutex);
        auto found = pins().values.find(name_);
        if (found != pins().values.end()) previous_ = found->second;
        pins().values[name_] = std::move(value);
    }
    // Counted only after the map holds the value, so a lookup that sees the count finds the pin
    // under the lock.
    pinCount.fetch_add(1, std::memory_order_acq_rel);
    generation.fetch_add(1, std::memory_order_acq_rel);
}

PinnedEnvironment::~PinnedEnvironment() {
    {
        std::lock_guard lock(pins().mutex);
        // An earlier pin is restored; with none, the entry is erased and the real environment
        // shows again.
        if (previous_) {
            pins().values[name_] = *previous_;
        } else {
            pins().values.erase(name_);
        }
    }
    pinCount.fetch_sub(1, std::memory_order_acq_rel);
    generation.fetch_add(1, std::memory_order_acq_rel);
}

// The acquire pairs with the pins' acq_rel increments, so a reader that sees a new generation also
// sees the map change behind it.
std::uint64_t environmentGeneration() { return generation.load(std::memory_order_acquire); }

}  // namespace jorvalen::platform
