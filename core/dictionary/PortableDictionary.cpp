#include "dictionary/PortableDictionary.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Environment.h"
#include "platform/SystemLog.h"

namespace jorvalen::PortableDictionary {
namespace {

struct State {
    std::mutex lock;
    // Signalled when a start ends (for lookups that wait for it: tests only).
    std::condition_variable startEnded;
    bool made = false;
    // Whether `provider` came from `maker` (and is made again once it has ended) or was installed.
    bool fromMaker = false;
    // A start runs on `runStart`; `generation` tells a start that finishes after install or
    // installMaker to drop what it made.
    bool starting = false;
    std::uint64_t generation = 0;
    std::shared_ptr<PortableDictionaryProvider> provider;
    std::function<std::unique_ptr<PortableDictionaryProvider>()> maker;
    StartRunner runStart;
    StartClock clock;
    std::chrono::milliseconds pause = restartPause;
    // Starts in a row whose provider had ended by the time it was made.
    unsigned failedStarts = 0;
    std::chrono::steady_clock::time_point madeAt;
    // The cause last told for a made provider that answers nothing; "" while it answers (or
    // nothing was told yet).
    std::string toldCause;
    std::function<void(const std::string&)> noticeSink;
};

// Never destroyed: a start still running on its own thread at the process's end may take the lock.
State& state() {
    static State* s = new State;
    return *s;
}

std::chrono::steady_clock::time_point now(const State& s) {
    return s.clock ? s.clock() : std::chrono::steady_clock::now();
}

// The cause a made provider answers nothing for; "" while it answers.
std::string causeOf(PortableDictionaryProvider* provider) {
    if (!provider) return "no dictionary could be made";
    std::string cause = provider->trouble();
    if (cause.empty() && provider->ended()) cause = "no dictionary could be made";
    return cause;
}

// The notice owed for a change of the made provider's state since the last one told, "" for none
// (lock held). Only a change is told: a helper that fails the same way at every start is named
// once, and once more only after it has answered in between. A start under way tells nothing; a
// start's end tells only a trouble: that it is back is told by the lookup that finds it answering.
std::string changeToTell(State& s, bool startEnded = false) {
    if (!s.fromMaker || !s.made) return {};
    const std::string cause = causeOf(s.provider.get());
    if (cause.empty()) {
        if (s.toldCause.empty() || startEnded) return {};
        s.toldCause.clear();
        return availableAgainNotice;
    }
    if (cause == s.toldCause) return {};
    s.toldCause = cause;
    return unavailableNotice + cause;
}

// Tells `notice` (when there is one) through `sink`, or the system log.
void tell(const std::string& notice, const std::function<void(const std::string&)>& sink) {
    if (notice.empty()) return;
    if (sink) {
        sink(notice);
    } else {
        platform::writeSystemLog(notice);
    }
}

// Tells the change owed, if any, and lets go of the lock first: a sink that blocks (a standard
// error nobody reads) must not hold up lookups.
void tellChange(State& s, std::unique_lock<std::mutex>& guard, bool startEnded = false) {
    const std::string notice = changeToTell(s, startEnded);
    const auto sink = notice.empty() ? nullptr : s.noticeSink;
    guard.unlock();
    tell(notice, sink);
}

// Runs on `runStart`, without the lock: making a provider waits for the helper's language list
// (up to its start deadline), and no lookup may wait for that. The start counts as under way
// until its change is told, so a lookup that waits for it finds the notice told.
void finishStart(std::uint64_t generation,
                 std::function<std::unique_ptr<PortableDictionaryProvider>()> maker) {
    std::shared_ptr<PortableDictionaryProvider> made = maker ? maker() : makeSystemDictionaryProvider();
    State& s = state();
    std::unique_lock guard(s.lock);
    if (generation != s.generation) {
        guard.unlock();
        return;  // `made` ends its helper here, outside the lock
    }
    s.made = true;
    s.fromMaker = true;
    made = std::exchange(s.provider, std::move(made));
    s.madeAt = now(s);
    s.failedStarts = s.provider && s.provider->ended() ? s.failedStarts + 1 : 0;
    tellChange(s, guard, true);
    guard.lock();
    if (generation == s.generation) s.starting = false;
    s.startEnded.notify_all();
    guard.unlock();  // the replaced provider ends its helper outside the lock
}

// Called with the lock held: starts making a provider on `runStart`.
void beginStart(State& s) {
    s.starting = true;
    auto start = [generation = s.generation, maker = s.maker] { finishStart(generation, maker); };
    try {
        if (s.runStart) {
            s.runStart(std::move(start));
        } else {
            std::thread(std::move(start)).detach();
        }
    } catch (const std::system_error&) {
        s.starting = false;  // no thread to be had now: a later lookup tries again
    }
}

// Called with the lock held. A provider that ended (its watchdog, a stall under load, a start that
// failed) is made again, pauseAfter the failed starts in a row since the last was made: a
// dictionary given up for good would answer "misspelled" for every word for the rest of the
// process. A start that cannot succeed (a missing program) is final. The provider in place (none
// at first, or the ended one) is the answer while a start is under way.
PortableDictionaryProvider* providerLocked(State& s, std::unique_lock<std::mutex>& guard) {
    const bool due =
        !s.made || (s.fromMaker && s.provider && s.provider->ended() && s.provider->startsAgain() &&
                    now(s) - s.madeAt >= pauseAfter(s.failedStarts, s.pause));
    if (due && !s.starting) beginStart(s);
    if (s.starting && !s.runStart &&
        platform::environment(awaitStartVariable) == std::optional<std::string>("1"))
        s.startEnded.wait(guard, [&s] { return !s.starting; });
    return s.provider.get();
}

// Tags are compared on every lookup; ASCII tags (all real ones) skip the full case mapping.
Text normalizedTag(const Text& tag) {
    Text out(tag);
    bool ascii = true;
    for (int32_t i = 0; i < out.length(); ++i) {
        const char16_t c = out.charAt(i);
        if (c >= 0x80) {
            ascii = false;
        } else if (c == u'_') {
            out.setCharAt(i, u'-');
        } else if (c >= u'A' && c <= u'Z') {
            out.setCharAt(i, static_cast<char16_t>(c + 32));
        }
    }
    return ascii ? out : text::lowercased(out);
}

// True when `tag` normalises to `normalized`; ASCII tags are compared in place, without a copy.
bool normalizesTo(const Text& tag, const Text& normalized) {
    const int32_t length = tag.length();
    if (length != normalized.length()) {
        // Only a case mapping beyond ASCII can change the length.
        for (int32_t i = 0; i < length; ++i) {
            if (tag.charAt(i) >= 0x80) return normalizedTag(tag) == normalized;
        }
        return false;
    }
    for (int32_t i = 0; i < length; ++i) {
        char16_t c = tag.charAt(i);
        if (c >= 0x80) return normalizedTag(tag) == normalized;
        if (c == u'_') {
            c = u'-';
        } else if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c + 32);
        }
        if (c != normalized.charAt(i)) return false;
    }
    return true;
}

// First non-empty piece between "-" separators ("_" already turned into "-").
Text primarySubtag(const Text& normalized) {
    int32_t start = 0;
    while (start < normalized.length()) {
        int32_t end = normalized.indexOf(u'-', start);
        if (end < 0) end = normalized.length();
        if (end > start) return Text(normalized, start, end - start);
        start = end + 1;
    }
    return Text();
}

}  // namespace

std::chrono::milliseconds pauseAfter(unsigned failedStarts, std::chrono::milliseconds pause) {
    std::chrono::milliseconds wait = pause;
    for (unsigned i = 1; i < failedStarts && wait < longestRestartPause; ++i) wait *= 2;
    return std::max(pause, std::min(wait, longestRestartPause));
}

void install(std::shared_ptr<PortableDictionaryProvider> provider) {
    State& s = state();
    std::unique_lock guard(s.lock);
    std::shared_ptr<PortableDictionaryProvider> replaced = std::exchange(s.provider, std::move(provider));
    s.made = true;
    s.fromMaker = false;
    s.starting = false;
    ++s.generation;
    s.toldCause.clear();
    s.startEnded.notify_all();
    guard.unlock();  // the replaced provider ends its helper outside the lock
}

void installMaker(std::function<std::unique_ptr<PortableDictionaryProvider>()> maker,
                  std::chrono::milliseconds pause, StartRunner runStart, StartClock clock) {
    State& s = state();
    std::unique_lock guard(s.lock);
    std::shared_ptr<PortableDictionaryProvider> replaced = std::exchange(s.provider, nullptr);
    s.made = false;
    s.starting = false;
    ++s.generation;
    s.maker = std::move(maker);
    s.runStart = std::move(runStart);
    s.clock = std::move(clock);
    s.pause = pause;
    s.failedStarts = 0;
    s.toldCause.clear();
    s.startEnded.notify_all();
    guard.unlock();
}

void setNoticeSink(std::function<void(const std::string&)> sink) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.noticeSink = std::move(sink);
}

std::optional<std::vector<Text>> availableLanguages() {
    State& s = state();
    std::unique_lock guard(s.lock);
    std::optional<std::vector<Text>> tags;
    if (PortableDictionaryProvider* provider = providerLocked(s, guard)) {
        tags = provider->languages();
        if (tags->empty() && provider->ended()) tags.reset();
    }
    tellChange(s, guard);
    return tags;
}

std::optional<bool> contains(const Text& word, const std::optional<Text>& language) {
    State& s = state();
    std::unique_lock guard(s.lock);
    std::optional<bool> answer;
    if (PortableDictionaryProvider* provider = providerLocked(s, guard)) {
        Text asked = language ? *language : text::fromUtf8(platform::currentLocaleIdentifier());
        auto tag = resolve(asked, provider->languages());
        if (tag) {
            answer = provider->contains(word, *tag);
        } else if (!provider->ended()) {
            answer = false;  // an ended provider lists no tag, and that is no answer, not a no
        }
    }
    tellChange(s, guard);
    return answer;
}

std::optional<Text> resolve(const std::optional<Text>& requested, const std::vector<Text>& available) {
    if (!requested) return std::nullopt;
    const Text normalized = normalizedTag(*requested);
    for (const Text& tag : available) {
        if (normalizesTo(tag, normalized)) return tag;
    }
    const Text primary = primarySubtag(normalized);
    for (const Text& tag : available) {
        if (primarySubtag(normalizedTag(tag)) == primary) return tag;
    }
    return std::nullopt;
}

}  // namespace jorvalen::PortableDictionary
