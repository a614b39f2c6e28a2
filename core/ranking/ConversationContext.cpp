#include "ranking/ConversationContext.h"

#include <algorithm>
#include <vector>

#include "platform/BoundedCache.h"
#include "platform/UserAccount.h"
#include "ranking/BaseContext.h"
#include "ranking/RankerWords.h"
#include "ranking/ReplyCommitment.h"

namespace jorvalen::CompletionCandidateRanker {
namespace {

// Only the latest lines of a conversation bear on the reply being typed.
constexpr std::size_t kRecentLines = 6;
// An author header is a name, perhaps with a time: longer lines are text.
constexpr std::size_t kMaxHeaderParts = 5;
// A fresh conversation counts as context only while the reply is still short.
constexpr std::size_t kFreshPrefixMaxWords = 12;
// One shared word could be chance; a line with two topical words has a subject.
constexpr std::size_t kFreshLineMinTopicalWords = 2;
// One-letter words carry no topic.
constexpr int64_t kMinTopicalWordLength = 2;

std::vector<Text> recentLines(const Text& context) {
    std::vector<Text> lines = text::splitAtLineFeeds(context);
    if (lines.size() > kRecentLines) lines.erase(lines.begin(), lines.end() - kRecentLines);
    return lines;
}

std::optional<Text> bodyAfter(const Text& line, const Text& prefix) {
    if (!text::hasPrefix(line, prefix)) return std::nullopt;
    return text::trimWhitespaceAndNewlines(Text(line, prefix.length()));
}

bool isOwnSpeakerLine(const Text& line) {
    return text::hasPrefix(line, u"Me:"_t);
}

// What the other party says on a line: its speaker body, or the whole line when unmarked.
Text otherPartyText(const Text& line) {
    return otherSpeakerBody(line).value_or(line);
}

bool isLetterOrNumber(UChar32 c) {
    return text::isLetter(c) || text::isNumber(c);
}

// Every run of 3 consecutive folded words, joined by one blank. The words are read in place, the
// last two kept, never collected: a long text has many.
void addTrigrams(const Text& text, TextSet& into) {
    const Text folded = RankerWords::folded(text);
    const auto singleBlankBetween = [&](const TextRange& a, const TextRange& b) {
        return b.start == a.end() + 1 && folded.charAt(a.end()) == u' ';
    };
    Text trigram;  // one buffer for every key: the set copies only what it keeps
    TextRange first;
    TextRange second;
    int wordsBefore = 0;  // up to 2
    text::forEachRunRange(folded, isLetterOrNumber, [&](TextRange third) {
        if (wordsBefore < 2) {
            if (wordsBefore++ == 0) {
                first = third;
            } else {
                second = third;
            }
            return true;
        }
        if (singleBlankBetween(first, second) && singleBlankBetween(second, third)) {
            // Plain prose already reads "w1 w2 w3": take it in one piece.
            trigram.setTo(folded, first.start, third.end() - first.start);
        } else {
            trigram.remove();
            trigram.append(folded, first.start, first.length).append(u' ');
            trigram.append(folded, second.start, second.length).append(u' ');
            trigram.append(folded, third.start, third.length);
        }
        into.insert(trigram);
        first = second;
        second = third;
        return true;
    });
}

bool sharesAny(const TextSet& a, const TextSet& b) {
    const TextSet& small = a.size() <= b.size() ? a : b;
    const TextSet& large = a.size() <= b.size() ? b : a;
    return std::any_of(small.begin(), small.end(), [&](const Text& t) { return large.count(t) > 0; });
}

bool isHeaderEnd(const Text& grapheme) {
    if (grapheme.length() != 1) return false;
    const char16_t c = grapheme.charAt(0);
    return c == u'.' || c == u'?' || c == u'!' || c == u',' || c == u':' || c == u';';
}

bool containsNumber(const Text& part) {
    return !text::allGraphemes(part, [](UChar32 c) { return !text::isNumber(c); });
}

bool hasNegativeSignalFor(const Text& prefix, const std::optional<Text>& language) {
    const std::vector<Text> words = commitmentWordsAtEnds(prefix);
    const Text code = language ? text::primaryLanguageSubtag(*language) : Text();
    if (language && (code == u"sq"_t || code == u"en"_t)) return hasNegativeCommitmentSignal(words, code);
    return hasNegativeCommitmentSignal(words, u"en"_t) || hasNegativeCommitmentSignal(words, u"sq"_t);
}

}  // namespace

// ---- Echo ----

ConversationEcho::ConversationEcho(const Text& context) : ConversationEcho(context, nullptr) {}

ConversationEcho::ConversationEcho(const Text& context, const Text& fullName)
    : ConversationEcho(context, &fullName) {}

ConversationEcho::ConversationEcho(const Text& context, const Text* fullName) {
    // Reading the account database costs more than the rest; most conversations have no author header.
    std::optional<Text> systemName;
    const auto name = [&]() -> const Text& {
        readsFullName_ = true;
        if (fullName != nullptr) return *fullName;
        if (!systemName) systemName = platform::userFullName();
        return *systemName;
    };
    bool inCopiedSection = false;
    bool inOwnBlock = false;
    for (const TextRange& range : text::runRanges(context, [](UChar32 c) { return c != u'\n'; })) {
        const Text line = text::trimWhitespaceAndNewlines(Text(context, range.start, range.length));
        if (line == BaseContext::copiedLabel()) {
            inCopiedSection = true;
        } else if (line == BaseContext::conversationLabel()) {
            inCopiedSection = false;
        } else if (inCopiedSection) {
            continue;
        } else if (const auto own = ownSpeakerBody(line)) {
            addTrigrams(*own, own_);
        } else if (const auto other = otherSpeakerBody(line)) {
            addTrigrams(*other, other_);
        } else if (isAuthorHeader(line)) {
            inOwnBlock = isOwnAuthorHeader(line, name());
        } else {
            addTrigrams(line, inOwnBlock ? own_ : unknown_);
        }
    }
}

ContextEchoKind ConversationEcho::kind(const Text& suggestion) const {
    TextSet trigrams;
    addTrigrams(suggestion, trigrams);
    if (trigrams.empty()) return ContextEchoKind::none;
    if (sharesAny(trigrams, own_)) return ContextEchoKind::own;
    if (sharesAny(trigrams, other_)) return ContextEchoKind::other;
    if (sharesAny(trigrams, unknown_)) return ContextEchoKind::unknown;
    return ContextEchoKind::none;
}

std::shared_ptr<const ConversationEcho> sharedConversationEcho(const Text& context) {
    static BoundedCache<std::shared_ptr<const ConversationEcho>> cache(RankerWords::kKeptRequestTexts);
    if (auto kept = cache.get(context)) return *kept;
    auto echo = std::make_shared<const ConversationEcho>(context);
    if (!echo->readsFullName()) cache.put(context, echo);
    return echo;
}

ContextEchoKind contextEchoKind(const Text& suggestion, const Text& context) {
    if (context.isEmpty()) return ContextEchoKind::none;
    return ConversationEcho(context).kind(suggestion);
}

// ---- Topical words and requests ----

const TextSet& topicStopWords() {
    static const TextSet words{
        // English
        u"a"_t,
        u"an"_t,
        u"the"_t,
        u"and"_t,
        u"or"_t,
        u"but"_t,
        u"to"_t,
        u"of"_t,
        u"in"_t,
        u"on"_t,
        u"at"_t,
        u"for"_t,
        u"with"_t,
        u"from"_t,
        u"by"_t,
        u"as"_t,
        u"is"_t,
        u"are"_t,
        u"was"_t,
        u"were"_t,
        u"be"_t,
        u"been"_t,
        u"being"_t,
        u"i"_t,
        u"me"_t,
        u"my"_t,
        u"you"_t,
        u"your"_t,
        u"we"_t,
        u"our"_t,
        u"they"_t,
        u"them"_t,
        u"their"_t,
        u"it"_t,
        u"this"_t,
        u"that"_t,
        u"these"_t,
        u"those"_t,
        u"can"_t,
        u"could"_t,
        u"would"_t,
        u"should"_t,
        u"will"_t,
        u"shall"_t,
        u"do"_t,
        u"does"_t,
        u"did"_t,
        u"have"_t,
        u"has"_t,
        u"had"_t,
        u"please"_t,
        u"thanks"_t,
        u"thank"_t,
        u"just"_t,
        u"really"_t,
        u"very"_t,
        u"not"_t,
        u"no"_t,
        u"yes"_t,
        u"sure"_t,
        u"okay"_t,
        u"ok"_t,
        // Albanian, without diacritics
        u"e"_t,
        u"te"_t,
        u"per"_t,
        u"ne"_t,
        u"nga"_t,
        u"prej"_t,
        u"po"_t,
        u"jo"_t,
        u"ta"_t,
        u"ma"_t,
        u"ti"_t,
        u"une"_t,
        u"ai"_t,
        u"ajo"_t,
        u"ata"_t,
        u"ju"_t,
        u"kjo"_t,
        u"kete"_t,
        u"qka"_t,
        u"cka"_t,
        u"qysh"_t,
        u"ka"_t,
        u"ki"_t,
        u"kom"_t,
        u"kam"_t,
        u"muj"_t,
        u"mun"_t,
        u"munesh"_t,
        u"osht"_t,
        u"asht"_t,
    };
    return words;
}

TextSet topicalWords(const Text& text) {
    TextSet words;
    const TextSet& stopWords = topicStopWords();
    // The folded words are read in place: a long text repeats its words, and only the new topical
    // ones are copied. A character is at least one code unit, so shorter runs are never looked at.
    const Text folded = RankerWords::folded(text);
    text::forEachRunRange(folded, isLetterOrNumber, [&](TextRange r) {
        if (r.length < kMinTopicalWordLength) return true;
        const Text word = text::viewOf(folded, r);
        if (words.count(word) > 0 || text::graphemeCount(word) < kMinTopicalWordLength ||
            stopWords.count(word) > 0) {
            return true;
        }
        words.emplace(folded, r.start, r.length);
        return true;
    });
    return words;
}

bool isRequestLike(const Text& text) {
    const Text folded = text::trimWhitespaceAndNewlines(RankerWords::folded(text));
    if (text::hasSuffix(folded, u"?"_t)) return true;
    for (const char16_t* marker :
         {u"please", u"could you", u"can you", u"would you", u"a munesh", u"a mundesh", u"te lutem"}) {
        if (folded.indexOf(Text(marker)) >= 0) return true;
    }
    return false;
}

// ---- Speakers and authors ----

std::optional<Text> ownSpeakerBody(const Text& line) {
    return bodyAfter(line, u"Me:"_t);
}

std::optional<Text> otherSpeakerBody(const Text& line) {
    if (auto body = bodyAfter(line, u"Them:"_t)) return body;
    return bodyAfter(line, u"Ata:"_t);
}

bool isAuthorHeader(const Text& line) {
    // The cheap end test first: most conversation lines end in punctuation.
    if (line.isEmpty() || isHeaderEnd(text::lastGrapheme(line))) return false;
    // One part more than a header may have is enough to refuse it.
    const std::vector<TextRange> parts = text::runRanges(
        line, [](UChar32 c) { return c != u' '; }, kMaxHeaderParts + 1);
    if (parts.empty() || parts.size() > kMaxHeaderParts) return false;
    bool anyWord = false;
    for (const TextRange& range : parts) {
        const Text part(line, range.start, range.length);
        const Text first = text::firstGrapheme(part);
        if (text::startsWithLetter(first)) {
            if (!text::isUppercaseCharacter(first)) return false;
            anyWord = true;
        } else if (!containsNumber(part)) {
            return false;
        }
    }
    return anyWord;
}

bool isOwnAuthorHeader(const Text& line, const Text& fullName) {
    const Text name = text::trimWhitespaceAndNewlines(fullName);
    if (name.isEmpty()) return false;
    if (text::equalsCaseless(line, name)) return true;
    return text::hasPrefix(text::lowercased(line), text::lowercased(name) + u" "_t);
}

bool isOwnAuthorHeader(const Text& line) {
    return isOwnAuthorHeader(line, platform::userFullName());
}

// ---- Relevance ----

bool conversationContextIsRelevant(const Text& context, const Text& prefix,
                                   const std::optional<Text>& language, bool freshConversation) {
    if (text::trimWhitespaceAndNewlines(context).isEmpty()) return false;
    const std::vector<Text> lines = recentLines(context);

    // After a refusal only a request on screen makes the conversation matter.
    if (hasNegativeSignalFor(prefix, language)) {
        return std::any_of(lines.begin(), lines.end(), [](const Text& line) {
            return !isOwnSpeakerLine(line) && isRequestLike(otherPartyText(line));
        });
    }

    if (isContextualReplyPrefix(prefix, language)) return true;
    if (!language && isContextualReplyPrefix(prefix, u"sq"_t)) return true;

    if (freshConversation && text::splitAtWhitespace(prefix).size() <= kFreshPrefixMaxWords) {
        const bool topicalLine = std::any_of(lines.begin(), lines.end(), [](const Text& line) {
            return !isOwnSpeakerLine(line) &&
                   topicalWords(otherPartyText(line)).size() >= kFreshLineMinTopicalWords;
        });
        if (topicalLine) return true;
    }

    const TextSet prefixTopics = topicalWords(prefix);
    if (prefixTopics.empty()) return false;
    return sharesAny(prefixTopics, topicalWords(text::join(lines, u"\n"_t)));
}

}  // namespace jorvalen::CompletionCandidateRanker
