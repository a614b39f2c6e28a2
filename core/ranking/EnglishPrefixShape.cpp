#include "ranking/EnglishPrefixShape.h"

#include <algorithm>

#include "filters/WordHelpers.h"
#include "platform/BoundedCache.h"
#include "ranking/RankerWords.h"

namespace jorvalen::EnglishPrefixShape {
namespace {

// An apology this close to the end still colours the sentence being typed.
constexpr std::size_t kApologyWindow = 5;

// Keeps the cache from growing however long the user types.
constexpr std::size_t kCacheCapacity = 256;

BoundedCache<bool>& answerCache() {
    static BoundedCache<bool> cache(kCacheCapacity);
    return cache;
}

bool computeEndsWithVerbParticle(const Text& prefix) {
    // Only letters make words here: "follow-up" is two, "pickup" one. Only the last two are read.
    const Text lowered = text::lowercased(prefix);
    const std::vector<TextRange> words = text::lastRunRanges(lowered, text::isLetter, 2);
    if (words.size() < 2) return false;
    const Text verb = text::viewOf(lowered, words[0]);
    const Text particle = text::viewOf(lowered, words[1]);
    return RankerWords::isOneOf(verb, {u"follow", u"catch", u"check", u"set", u"pick", u"look", u"bring",
                                       u"turn", u"take", u"send"}) &&
           RankerWords::isOneOf(particle,
                                {u"up", u"out", u"off", u"in", u"on", u"over", u"down", u"through", u"back"});
}

}  // namespace

bool hasApologeticDecline(const std::vector<Text>& words) {
    const std::size_t start = words.size() > kApologyWindow ? words.size() - kApologyWindow : 0;
    for (std::size_t i = start; i + 1 < words.size(); ++i) {
        if (RankerWords::isOneOf(words[i], {u"sorry", u"apologize", u"apologise"}) &&
            words[i + 1] == u"but"_t) {
            return true;
        }
    }
    return false;
}

bool endsWithVerbParticle(const Text& prefix) {
    if (text::lowercased(WordHelpers::trailingPartialWord(prefix)) == u"to"_t) return false;
    if (const auto cached = answerCache().get(prefix)) return *cached;
    const bool answer = computeEndsWithVerbParticle(prefix);
    answerCache().put(prefix, answer);
    return answer;
}

}  // namespace jorvalen::EnglishPrefixShape
