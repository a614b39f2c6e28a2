#include "dictionary/PortableDictionary.h"

#include <functional>
#include <mutex>
#include <string>

#include "platform/Environment.h"
#include "platform/SystemLog.h"

namespace jorvalen::PortableDictionary {
namespace {

struct State {
    std::mutex lock;
    bool made = false;
    // Whether `provider` came from `maker` (and is made again once it has ended) or was installed.
    bool fromMaker = false;
    std::shared_ptr<PortableDictionaryProvider> provider;
    std::function<std::unique_ptr<PortableDictionaryProvider>()> maker;
    std::chrono::milliseconds pause = restartPause;
    std::chrono::steady_clock::time_point madeAt;
    // The cause last told for a made provider that answers nothing; "" while it answers (or
    // nothing was told yet).
    std::string toldCause;
    std::function<void(const std::string&)> noticeSink;
};

State& state() {
    static State s;
    return s;
}

// Called with the lock held. A failed start is final: no provider, never retried. A helper that
// ended (its watchdog, a stall under load) is started again: a dictionary given up for good would
// answer "misspelled" for every word for the rest of the process.
PortableDictionaryProvider* providerLocked(State& s) {
    if (s.made && s.fromMaker && s.provider && s.provider->ended() && s.provider->startsAgain() &&
        std::chrono::steady_clock::now() - s.madeAt >= s.pause)
        s.made = false;
    if (!s.made) {
        s.made = true;
        s.fromMaker = true;
        s.provider = s.maker ? s.maker() : makeSystemDictionaryProvider();
        s.madeAt = std::chrono::steady_clock::now();
    }
    return s.provider.get();
}

// The notice owed for a change of the made provider's state since the last one told, "" for none
// (lock held). Only a change is told: a helper that fails the same way at every start is named
// once, and once more only after it has answered in between.
std::string changeToTell(State& s) {
    if (!s.fromMaker) return {};
    PortableDictionaryProvider* provider = s.provider.get();
    if (provider && !provider->ended()) {
        if (s.toldCause.empty()) return {};
        s.toldCause.clear();
        return availableAgainNotice;
    }
    std::string cause = provider ? provider->trouble() : std::string();
    if (cause.empty()) cause = "no dictionary could be made";
    if (cause == s.toldCause) return {};
    s.toldCause = cause;
    return unavailableNotice + cause;
}

// Tells the change owed, if any, after letting go of the lock: a sink that blocks (a standard error
// nobody reads) must not hold up lookups.
void tellChange(State& s, std::unique_lock<std::mutex>& guard) {
    const std::string notice = changeToTell(s);
    if (notice.empty()) return;
    const auto sink = s.noticeSink;
    guard.unlock();
    if (sink) {
        sink(notice);
    } else {
        platform::writeSystemLog(notice);
    }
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

void install(std::shared_ptr<PortableDictionaryProvider> provider) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.made = true;
    s.fromMaker = false;
    s.provider = std::move(provider);
    s.toldCause.clear();
}

void installMaker(std::function<std::unique_ptr<PortableDictionaryProvider>()> maker,
                  std::chrono::milliseconds pause) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.made = false;
    s.provider.reset();
    s.maker = std::move(maker);
    s.pause = pause;
    s.toldCause.clear();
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
    if (PortableDictionaryProvider* provider = providerLocked(s)) {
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
    if (PortableDictionaryProvider* provider = providerLocked(s)) {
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
