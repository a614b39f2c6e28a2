#include "generation/MockBackend.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

namespace jorvalen {
namespace {

// The canned endings; each begins with a blank so it reads as a continuation.
const std::array<Text, 5>& endings() {
    static const std::array<Text, 5> kEndings{
        u" and that should be enough for now."_t,
        u" \u2014 let me know if that works for you."_t,
        u" before the end of the day."_t,
        u" so we can move forward together."_t,
        u" when you have a chance."_t,
    };
    return kEndings;
}

// Paces the words like a slow model, so the streaming path can be watched working.
constexpr std::chrono::milliseconds kWordDelay{35};

// The ending split at every blank (empty pieces kept), each piece with one blank in front.
std::vector<Text> wordsOf(const Text& ending) {
    std::vector<Text> words;
    int32_t start = 0;
    while (true) {
        const int32_t blank = ending.indexOf(u' ', start);
        const int32_t end = blank < 0 ? ending.length() : blank;
        words.push_back(u" "_t + Text(ending, start, end - start));
        if (blank < 0) break;
        start = blank + 1;
    }
    return words;
}

// Waits out the word delay; returns early, without error, when a stop is requested.
void waitForNextWord(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, kWordDelay, [] { return false; });
}

bool containsAny(const Text& piece, const std::vector<Text>& stopTokens) {
    for (const Text& stopToken : stopTokens) {
        // An empty stop string would end every stream after its first piece; it stops nothing.
        if (!stopToken.isEmpty() && piece.indexOf(stopToken) >= 0) return true;
    }
    return false;
}

}  // namespace

TextStream MockBackend::stream(const Text& /*prompt*/, int64_t maxTokens,
                               const std::vector<Text>& stopTokens) {
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, endings().size() - 1);
    return streamEnding(endings()[pick(source)], maxTokens, stopTokens);
}

TextStream MockBackend::streamEnding(const Text& ending, int64_t maxTokens,
                                     const std::vector<Text>& stopTokens) {
    return TextStream::start([words = wordsOf(ending), maxTokens, stopTokens](TextStream::Writer& writer) {
        const std::stop_token stop = writer.stopToken();
        for (std::size_t index = 0; index < words.size(); ++index) {
            if (static_cast<int64_t>(index) >= maxTokens) break;
            waitForNextWord(stop);
            if (stop.stop_requested()) break;
            Text piece = index == 0 ? text::trimLeadingWhitespaceAndNewlines(words[index]) : words[index];
            const bool reachedStop = containsAny(piece, stopTokens);
            writer.yield(std::move(piece));
            if (reachedStop) break;
        }
    });
}

}  // namespace jorvalen
