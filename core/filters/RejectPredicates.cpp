/*
 * Yes/no tests on one suggestion and the text typed before it, built from walks over
 * user-perceived characters (grapheme clusters). Characters are compared by their canonically
 * composed single scalar, and `composedScalar` gives -1 when a cluster has no single composed
 * scalar, so such a cluster never matches a mark set. The word sets and regexes are function-local
 * statics, built on first call and shared by every later call. `prosePrefix` computes the
 * typed-text side of the question, code and numeric-noise tests in one walk, so the `ProsePrefix`
 * overloads can reuse it for each candidate instead of recounting the prefix.
 * `rejectPatternsCompile` reports whether the three regexes compiled.
 */
#include "filters/RejectPredicates.h"

#include <unicode/regex.h>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "filters/AnswerWords.h"
#include "platform/Regex.h"

namespace jorvalen::SuggestionFilters {
namespace {

using text::Graphemes;

// Characters compare by canonical equivalence; below U+0300 every single code unit is its own
// canonical form, which covers nearly every character these tests see.
constexpr UChar32 kFirstComposingScalar = 0x300;

// Above this code point a scalar with the Emoji property counts as an emoji even without
// emoji presentation; at or below it sit digits, "#", "*", "©", "®", "™" and the like.
constexpr UChar32 kLastTextStyleEmoji = 0x238C;

// Three equal tokens in a row are a loop; two may be emphasis.
constexpr int kRepeatRun = 3;

// Shares above which one character, symbols or emoji dominate a candidate.
constexpr double kTopCharacterShare = 0.7;
constexpr double kSymbolShare = 0.7;
// Lower than the other shares, but `looksLikeJunk` skips this test when every character is an
// emoji.
constexpr double kEmojiShare = 0.4;

// Code punctuation share that marks code in the candidate, and the share of the prefix below
// which the user is writing prose.
constexpr double kCodeShare = 0.15;
// With a 100-character prefix, 4 code marks give 0.04 and the prefix reads as prose, while 5 give
// 0.05 and it does not.
constexpr double kProseCodeShare = 0.05;

// Digits: how many, what share of letters and digits in the candidate, and the prefix's share
// below which digits are out of place.
constexpr int64_t kMinNoiseDigits = 5;
// Example for "call 12345": 5 digits and 4 letters give 5/9 ≈ 0.56, which is above 0.3, so
// `hasNumericNoise` is true; "call 1234" stops at the 5-digit minimum.
constexpr double kDigitShare = 0.3;
constexpr double kProseDigitShare = 0.1;

// Tag characters per letter above which a candidate is markup.
constexpr double kTagShare = 0.2;

// Code marks and tag marks share the brackets and angle brackets; only code counts ";" and "=",
// and only tags count "/" and "`".
constexpr std::array<char16_t, 8> kCodeChars = {u'{', u'}', u';', u'=', u'<', u'>', u'[', u']'};
constexpr std::array<char16_t, 8> kTagChars = {u'<', u'>', u'/', u'`', u'[', u']', u'{', u'}'};
// The same six marks as `attachablePunct`, kept as code units so that `isOneOf` can match them
// without building a Text.
constexpr std::array<char16_t, 6> kUsefulMarks = {u'.', u'!', u'?', u',', u';', u':'};

// Linear scan over the code units; a -1 from `composedScalar` never equals an entry, so it is
// never a member.
template <size_t N>
bool isOneOf(const std::array<char16_t, N>& set, UChar32 c) {
    for (char16_t s : set) {
        if (s == c) return true;
    }
    return false;
}

// The marks above, and the same marks as other scripts write them (。 ， 、 ！ ？ ، ؛ ؟ ۔ । ...):
// a sentence or clause ends with them right after a word in every script.
bool isUsefulMark(UChar32 c) {
    // Below U+0080 only the six listed marks count; `isTerminalPunctuation` is consulted only for
    // non-ASCII scalars.
    return isOneOf(kUsefulMarks, c) || (c >= 0x80 && text::isTerminalPunctuation(c));
}

// The one scalar canonically equivalent to `character`, or -1.
UChar32 canonicalScalar(const Text& character) {
    return text::composedScalar(character, 0, character.length());
}

// One qualifying scalar anywhere in [start, end) makes the whole cluster an emoji; `U16_LENGTH`
// steps over both halves of a surrogate pair.
bool isEmojiAt(const Text& text, int32_t start, int32_t end) {
    for (int32_t i = start; i < end;) {
        const UChar32 c = text.char32At(i);
        if (text::isEmojiPresentation(c) || (c > kLastTextStyleEmoji && text::isEmoji(c))) return true;
        i += U16_LENGTH(c);
    }
    return false;
}

template <size_t N>
int64_t countOf(const Text& text, const std::array<char16_t, N>& set) {
    int64_t count = 0;
    text::forEachCluster(text, [&](int32_t start, int32_t end) {
        // A cluster counts only if it composes to one scalar that is in the set.
        if (isOneOf(set, text::composedScalar(text, start, end))) ++count;
    });
    return count;
}

// Start of the last character of `text` that is not whitespace, or -1.
int32_t lastNonWhitespaceStart(const Text& text, int32_t& endOut) {
    Graphemes g(text);
    int32_t end = text.length();
    while (end > 0) {
        const int32_t start = g.previousBoundary(end);
        if (!text::isWhitespace(text.char32At(start))) {
            endOut = end;
            return start;
        }
        end = start;
    }
    return -1;
}

const TextSet& answerOpeners() {
    // Built once from the answer word list; C++ makes the first initialisation of a local static
    // thread-safe.
    static const TextSet set(answer_words::kAnswerOpeners.begin(), answer_words::kAnswerOpeners.end());
    return set;
}

const TextSet& answerPairs() {
    static const TextSet set(answer_words::kAnswerPairs.begin(), answer_words::kAnswerPairs.end());
    return set;
}

const Regex& tagOpener() {
    // "<", optional spaces, an optional "/", a letter, then letters, digits or "-", then
    // whitespace, ">" or "/": "<div>" and "</b>" match, while "< 3" and "<3" do not.
    static const Regex re(u"^<\\s*/?[a-zA-Z][a-zA-Z0-9\\-]*(\\s|>|/)"_t);
    return re;
}

const Regex& footnoteMarker() {
    // A bracketed number at the very start, such as "[12]".
    static const Regex re(u"^\\[\\d+\\]"_t);
    return re;
}

const Regex& whitespaceRun() {
    static const Regex re(u"\\s+"_t);
    return re;
}

}  // namespace

const TextSet& attachablePunct() {
    static const TextSet set{u"."_t, u","_t, u"!"_t, u"?"_t, u";"_t, u":"_t};
    return set;
}

bool isClosingPunctuation(const Text& character) {
    // The character is composed before lookup, so it matches only if it composes to exactly one of
    // the six marks.
    return attachablePunct().count(text::composed(character)) > 0;
}

bool isEmojiCharacter(const Text& character) {
    return isEmojiAt(character, 0, character.length());
}

bool looksLikeJunk(const Text& suggestion) {
    // The tokens are read in place: views, not copies.
    const std::vector<TextRange> tokens =
        text::runRanges(suggestion, [](UChar32 c) { return !text::isWhitespace(c); });
    // With fewer than three tokens there can be no run of three.
    if (tokens.size() >= kRepeatRun) {
        int run = 1;
        for (size_t i = 1; i < tokens.size(); ++i) {
            if (!text::canonicallyEqual(text::viewOf(suggestion, tokens[i]),
                                        text::viewOf(suggestion, tokens[i - 1]))) {
                run = 1;
            } else if (++run == kRepeatRun) {
                return true;
            }
        }
    }

    // The characters that are not whitespace, in order: the tokens joined.
    Text nonSpace;
    for (const TextRange& token : tokens) nonSpace.append(suggestion, token.start, token.length);

    int64_t count = 0;
    int64_t alnum = 0;
    int64_t emoji = 0;
    bool anyWordlike = false;
    int64_t topCount = 0;
    // Characters below U+0300 are counted in a flat table indexed by scalar; every other character
    // is keyed by its composed text. `topCount` tracks the highest count any single character
    // reaches.
    std::array<int64_t, kFirstComposingScalar> simpleCounts{};
    std::unordered_map<Text, int64_t, TextHash> otherCounts;
    text::forEachCluster(nonSpace, [&](int32_t start, int32_t end) {
        ++count;
        const UChar32 first = nonSpace.char32At(start);
        // Only the cluster's first scalar decides whether it is a letter or number.
        const bool isAlnum = text::isLetter(first) || text::isNumber(first);
        const bool isEmoji = isEmojiAt(nonSpace, start, end);
        alnum += isAlnum;
        emoji += isEmoji;
        anyWordlike = anyWordlike || isAlnum || isEmoji;
        const UChar32 canonical = text::composedScalar(nonSpace, start, end);
        int64_t seen;
        if (canonical >= 0 && canonical < kFirstComposingScalar) {
            seen = ++simpleCounts[static_cast<size_t>(canonical)];
        } else {
            seen = ++otherCounts[text::composed(Text(nonSpace, start, end - start))];
        }
        if (seen > topCount) topCount = seen;
    });

    // A non-empty text made only of symbols, such as "...!!!", is junk at any length; "" has a
    // count of 0 and falls through to false on the next line.
    if (count > 0 && !anyWordlike) return true;
    // Fewer than four characters are too few for the shares to mean anything.
    if (count < 4) return false;
    const double total = static_cast<double>(count);
    // "aaaaab": 5/6 ≈ 0.83 > 0.7 gives true; "a++--": 4 of 5 characters are not letters or
    // numbers, 0.8 > 0.7, which gives true; "hi 😀😀": 2 emoji out of 4 is 0.5 > 0.4, which gives
    // true.
    if (static_cast<double>(topCount) / total > kTopCharacterShare) return true;
    if (static_cast<double>(count - alnum) / total > kSymbolShare) return true;
    if (emoji != count && static_cast<double>(emoji) / total > kEmojiShare) return true;
    return false;
}

bool looksLikeFalseStart(const Text& suggestion, const Text& prefix, bool rawBeganWithSeparator) {
    if (prefix.isEmpty() || suggestion.isEmpty() || rawBeganWithSeparator) return false;
    // Only a prefix whose last character is whitespace has just finished a word.
    if (!text::isWhitespace(text::lastCharacterScalar(prefix))) return false;

    const auto isAlnum = [](UChar32 c) { return text::isLetter(c) || text::isNumber(c); };

    // The word the user just finished.
    int32_t wordEnd = prefix.length();
    int32_t wordStart = wordEnd;
    int64_t lastCount = 0;
    {
        Graphemes g(prefix);
        bool inWord = false;
        // Walks back over trailing whitespace, with `wordEnd` following it to the word's end, then
        // over letters and numbers; any other character stops the walk, so "hello, " gives a
        // `lastCount` of 0.
        for (int32_t end = prefix.length(); end > 0;) {
            const int32_t start = g.previousBoundary(end);
            const UChar32 c = prefix.char32At(start);
            if (!inWord && text::isWhitespace(c)) {
                end = start;
                wordEnd = start;
                wordStart = start;
                continue;
            }
            if (!isAlnum(c)) break;
            inWord = true;
            wordStart = start;
            ++lastCount;
            end = start;
        }
    }
    // A one-character word such as "a " is never treated as a false start.
    if (lastCount < 2) return false;

    // The suggestion's first word.
    int32_t firstStart = -1;
    int32_t firstEnd = -1;
    int64_t firstCount = 0;
    {
        Graphemes g(suggestion);
        for (int32_t at = 0; at < suggestion.length();) {
            const int32_t next = g.nextBoundary(at);
            const UChar32 c = suggestion.char32At(at);
            if (firstStart < 0 && text::isWhitespace(c)) {
                at = next;
                continue;
            }
            // The first word stops at the first character that is not whitespace, a letter or a
            // number; a suggestion opening with punctuation leaves `firstCount` at 0.
            if (!isAlnum(c)) break;
            if (firstStart < 0) firstStart = at;
            firstEnd = next;
            ++firstCount;
            at = next;
        }
    }
    // Example: prefix "the stor " gives "stor" (4), and suggestion "store it" gives "store" (5); 5
    // > 4 and "store" begins with "stor", so the result is true. An equal length can only be the
    // same word or a different one.
    if (firstCount <= lastCount) return false;

    const Text lastWord(prefix, wordStart, wordEnd - wordStart);
    const Text firstWord(suggestion, firstStart, firstEnd - firstStart);
    return text::hasPrefix(text::lowercased(firstWord), text::lowercased(lastWord));
}

namespace {

bool endsInQuestion(const Text& prefixTail) {
    // Trailing whitespace and newlines are dropped first, so "why? \n" counts.
    return text::hasSuffix(text::trimTrailingWhitespaceAndNewlines(prefixTail), u"?"_t);
}

// Whether the suggestion opens with an answer; only its first three words matter.
bool opensWithAnswer(const Text& suggestion) {
    const Text lower = text::lowercased(suggestion);
    std::vector<Text> words;
    {
        Graphemes g(lower);
        int32_t runStart = -1;
        // Stops once three words are taken; the rest of the suggestion is never scanned.
        for (int32_t at = 0; at < lower.length() && words.size() < 3;) {
            const int32_t next = g.nextBoundary(at);
            const UChar32 c = lower.char32At(at);
            if (text::isLetter(c) || c == u'\'') {
                if (runStart < 0) runStart = at;
            } else if (runStart >= 0) {
                words.emplace_back(lower, runStart, at - runStart);
                runStart = -1;
            }
            at = next;
        }
        // Takes a run still open at the end of the text.
        if (runStart >= 0 && words.size() < 3) words.emplace_back(lower, runStart, lower.length() - runStart);
    }
    if (words.empty()) return false;
    if (answerOpeners().count(text::composed(words[0]))) return true;
    Text phrase = words[0];
    // Tries the growing phrases "i don't" and then "i don't know" against the pair set; the first
    // word alone was already tried against the openers.
    for (size_t i = 1; i < words.size(); ++i) {
        phrase.append(u' ').append(words[i]);
        if (answerPairs().count(text::composed(phrase))) return true;
    }
    return false;
}

double codeShare(const Text& t) {
    // Code marks per character; the floor of 1 makes "" give 0 instead of dividing by zero.
    return static_cast<double>(countOf(t, kCodeChars)) /
           static_cast<double>(std::max<int64_t>(1, text::graphemeCount(t)));
}

// A non-empty prefix with little code punctuation.
bool readsAsProse(const Text& prefix) {
    return !prefix.isEmpty() && codeShare(prefix) < kProseCodeShare;
}

void countDigitsAndLetters(const Text& t, int64_t& digits, int64_t& letters) {
    // A cluster is classed by its first scalar, so each cluster adds at most one digit and one
    // letter.
    text::forEachCluster(t, [&](int32_t start, int32_t) {
        const UChar32 c = t.char32At(start);
        if (text::isNumber(c)) ++digits;
        if (text::isLetter(c)) ++letters;
    });
}

// Number characters among letters and numbers (0 with neither).
double digitShare(const Text& t) {
    int64_t digits = 0;
    int64_t letters = 0;
    countDigitsAndLetters(t, digits, letters);
    // "abc 1" gives 1/(1+3) = 0.25; a text with neither letters nor numbers gives 0, which counts
    // as few digits.
    return digits + letters >= 1 ? static_cast<double>(digits) / static_cast<double>(digits + letters) : 0.0;
}

bool hasNumericNoise(const Text& suggestion) {
    int64_t digits = 0;
    int64_t letters = 0;
    countDigitsAndLetters(suggestion, digits, letters);
    // Below 5 digits a text is never noise, however small its share of letters.
    if (digits < kMinNoiseDigits || digits + letters < 1) return false;
    return static_cast<double>(digits) / static_cast<double>(digits + letters) > kDigitShare;
}

}  // namespace

bool looksLikeAnswerToOwnQuestion(const Text& suggestion, const Text& prefixTail) {
    return endsInQuestion(prefixTail) && opensWithAnswer(suggestion);
}

bool looksLikeCodeInProse(const Text& suggestion, const Text& prefix) {
    return readsAsProse(prefix) && codeShare(suggestion) > kCodeShare;
}

bool looksLikeNumericNoise(const Text& suggestion, const Text& prefix) {
    // These overloads recount the prefix on every call; the `ProsePrefix` overloads below give the
    // same answers from facts counted once.
    return hasNumericNoise(suggestion) && digitShare(prefix) < kProseDigitShare;
}

ProsePrefix prosePrefix(const Text& prefix) {
    // The shares of `readsAsProse` and `digitShare`, counted in one walk. The prefix is long and
    // mostly lone ASCII characters, each its own composed form: those are classed by a table.
    enum : uint8_t { kCode = 1, kDigit = 2, kLetter = 4 };
    // A bit mask per ASCII code unit, built once by the same tests used for non-ASCII characters,
    // so both paths class a character alike.
    static const std::array<uint8_t, 0x80> asciiClass = [] {
        std::array<uint8_t, 0x80> table{};
        for (char16_t c = 0; c < 0x80; ++c) {
            table[c] =
                static_cast<uint8_t>((isOneOf(kCodeChars, c) ? kCode : 0) | (text::isNumber(c) ? kDigit : 0) |
                                     (text::isLetter(c) ? kLetter : 0));
        }
        return table;
    }();
    int64_t characters = 0;
    int64_t code = 0;
    int64_t digits = 0;
    int64_t letters = 0;
    text::forEachCluster(prefix, [&](int32_t start, int32_t end) {
        ++characters;
        const char16_t unit = prefix.charAt(start);
        // A one-unit ASCII cluster is its own composed form, so the table replaces composition
        // here.
        if (end - start == 1 && unit < 0x80) {
            const uint8_t kind = asciiClass[unit];
            code += (kind & kCode) != 0;
            digits += (kind & kDigit) != 0;
            letters += (kind & kLetter) != 0;
            return;
        }
        // The same counts as `codeShare` (code marks per cluster) and `countDigitsAndLetters`
        // (first scalar), so the shares equal those of the Text overloads.
        if (isOneOf(kCodeChars, text::composedScalar(prefix, start, end))) ++code;
        const UChar32 c = text::scalarAt(prefix, start);
        if (text::isNumber(c)) ++digits;
        if (text::isLetter(c)) ++letters;
    });
    const double codeShareOfPrefix =
        static_cast<double>(code) / static_cast<double>(std::max<int64_t>(1, characters));
    const double digitShareOfPrefix =
        digits + letters >= 1 ? static_cast<double>(digits) / static_cast<double>(digits + letters) : 0.0;
    // The question flag trims the prefix itself in `endsInQuestion`; the empty-prefix check
    // mirrors `readsAsProse`.
    return {endsInQuestion(prefix), !prefix.isEmpty() && codeShareOfPrefix < kProseCodeShare,
            digitShareOfPrefix < kProseDigitShare};
}

bool looksLikeAnswerToOwnQuestion(const Text& suggestion, const ProsePrefix& prefix) {
    return prefix.endsInQuestion && opensWithAnswer(suggestion);
}

bool looksLikeCodeInProse(const Text& suggestion, const ProsePrefix& prefix) {
    return prefix.readsAsProse && codeShare(suggestion) > kCodeShare;
}

bool looksLikeNumericNoise(const Text& suggestion, const ProsePrefix& prefix) {
    return prefix.fewDigits && hasNumericNoise(suggestion);
}

bool looksLikeMarkupTags(const Text& suggestion) {
    const Text trimmed = text::trimWhitespaceAndNewlines(suggestion);
    if (trimmed.isEmpty()) return false;
    // The cheap first-character check runs before the regex.
    if (trimmed.charAt(0) == u'<' && tagOpener().find(trimmed)) return true;  // the opener is anchored at "<"
    if (text::hasPrefix(trimmed, u"["_t) || text::hasPrefix(trimmed, u"!["_t)) {
        // Catches "[text](url)", "![alt](url)" and "[ref]: url"; "[12]" alone is caught as a
        // footnote.
        if (trimmed.indexOf(u"]("_t) >= 0 || trimmed.indexOf(u"]:"_t) >= 0) return true;
        if (footnoteMarker().find(trimmed)) return true;
    }
    // A leading backtick or a code fence anywhere counts.
    if (text::hasPrefix(trimmed, u"`"_t) || trimmed.indexOf(u"```"_t) >= 0) return true;

    int64_t tags = 0;
    int64_t letters = 0;
    // Counts over the untrimmed text, which is the same, since trimming removes only whitespace.
    // "see [x] now" has 2 tag characters for 7 letters, 0.29 > 0.2, so it is true.
    text::forEachCluster(suggestion, [&](int32_t start, int32_t end) {
        if (isOneOf(kTagChars, text::composedScalar(suggestion, start, end))) ++tags;
        if (text::isLetter(suggestion.char32At(start))) ++letters;
    });
    return letters >= 1 && static_cast<double>(tags) / static_cast<double>(letters) > kTagShare;
}

bool looksLikeComposerChrome(const Text& suggestion) {
    // Every help text holds "shift" in some case; most suggestions do not, and need no regex.
    if (!text::containsCaseless(suggestion, u"shift"_t)) return false;
    const Text normalized =
        text::trimWhitespaceAndNewlines(whitespaceRun().replaceAll(text::lowercased(suggestion), u" "_t));
    return text::hasPrefix(normalized, u"shift + return"_t) ||
           text::hasPrefix(normalized, u"shift+return"_t) || text::hasPrefix(normalized, u"shift return"_t) ||
           normalized.indexOf(u"shift + return to add a new line"_t) >= 0;
}

bool isUsefulPunctuationOnly(const Text& suggestion, const Text& prefixTail) {
    int32_t markStart = -1;
    int32_t markEnd = -1;
    int characters = 0;
    {
        Graphemes g(suggestion);
        // Stops as soon as a second non-whitespace character is seen, since the answer is then
        // false.
        for (int32_t at = 0; at < suggestion.length() && characters <= 1;) {
            const int32_t next = g.nextBoundary(at);
            if (!text::isWhitespace(suggestion.char32At(at))) {
                ++characters;
                markStart = at;
                markEnd = next;
            }
            at = next;
        }
    }
    if (characters != 1) return false;
    const UChar32 mark = text::composedScalar(suggestion, markStart, markEnd);
    // Clusters that compose to no single scalar give -1 and fail here.
    if (!isUsefulMark(mark)) return false;

    int32_t lastEnd = 0;
    // With an empty or all-whitespace prefix tail, `lastStart` is -1 and any useful mark is
    // accepted.
    const int32_t lastStart = lastNonWhitespaceStart(prefixTail, lastEnd);
    if (lastStart >= 0) {
        const Text last(prefixTail, lastStart, lastEnd - lastStart);
        // Example: " ." after "Hi." gives false, but after "Hi" it gives true; a multi-scalar last
        // character gives -1 and never equals the mark.
        if (canonicalScalar(last) == mark) return false;
    }
    return true;
}

bool rejectPatternsCompile() {
    // Calling each accessor builds its regex if it was not built yet.
    return tagOpener().valid() && footnoteMarker().valid() && whitespaceRun().valid();
}

}  // namespace jorvalen::SuggestionFilters
