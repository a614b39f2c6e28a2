/*
 * Judges suggestions by dictionary and by the shape of their letters: whether the letters glued to
 * the typed fragment make a word, and whether that word is a ranked completion with one or two
 * stray characters after it. It also checks whether new words are known, lowercase and voweled,
 * whether a long letter run switches from lowercase to uppercase, and which word ending may show
 * before text already on the line. The helpers walk text by grapheme, judging each character on
 * its first scalar, with ASCII answered inline. The dictionary checks answer false when
 * `spellingLanguage` finds no dictionary, and `midLineWordEnding` then keeps the ending unjudged.
 */
#include "filters/SpellingChecks.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "filters/SuggestionFilters.h"
#include "filters/WordCompletion.h"
#include "filters/WordHelpers.h"

namespace jorvalen::SuggestionFilters {
namespace {

// Endings that make a completion longer without gluing a new word onto it.
constexpr const char16_t* kInflectionEndings[] = {u"s", u"es", u"ed", u"d", u"er", u"ly"};
// English words without a vowel letter that are still words.
constexpr const char16_t* kVowelLessEnglishWords[] = {u"hmm", u"shh", u"nth"};
// A camel-case run this long is words run together, not a name such as McKay.
constexpr int64_t kGluedRunLength = 15;

// Exact code-unit comparison with no case folding: callers pass words that are already lowercased.
template <size_t N>
bool isOneOf(const Text& t, const char16_t* const (&words)[N]) {
    for (const char16_t* w : words) {
        if (t == Text(w)) return true;
    }
    return false;
}

bool isEnglishPrefixed(const std::optional<Text>& language) {
    return text::isLanguage(language, u"en");
}

// An empty language is false, and the whole lowercased tag must equal `code`, so "DE" matches "de"
// but "de-AT" does not.
bool isExactly(const std::optional<Text>& language, const Text& code) {
    return language && text::lowercased(*language) == code;
}

// The character classes, with the ASCII answers inline: these loops run over whole candidates.
bool isLetterScalar(UChar32 c) {
    // In ASCII only A–Z and a–z are letters; digits, underscores and marks are not.
    if (c < 0x80) return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    return text::isLetter(c);
}

// Whether any scalar of t[start, end) changes under some case mapping; when none does, the
// character is neither uppercase nor lowercase and the costly whole-character test is skipped.
bool mayBeCased(const Text& t, int32_t start, int32_t end) {
    for (int32_t i = start; i < end;) {
        const UChar32 c = t.char32At(i);
        if (u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEMAPPED)) return true;
        i += U16_LENGTH(c);
    }
    return false;
}

bool isLowercaseAt(const Text& t, int32_t start, int32_t end) {
    // A one-unit ASCII character is answered inline; a character of several scalars ('e' plus a
    // combining accent) goes to the whole-character test.
    if (end - start == 1 && t.charAt(start) < 0x80) return t.charAt(start) >= u'a' && t.charAt(start) <= u'z';
    return mayBeCased(t, start, end) && text::isLowercaseCharacter(Text(t, start, end - start));
}

bool isUppercaseAt(const Text& t, int32_t start, int32_t end) {
    if (end - start == 1 && t.charAt(start) < 0x80) return t.charAt(start) >= u'A' && t.charAt(start) <= u'Z';
    return mayBeCased(t, start, end) && text::isUppercaseCharacter(Text(t, start, end - start));
}

int32_t firstCharacterEnd(const Text& t) {
    text::Graphemes g(t);
    return g.nextBoundary(0);
}

bool startsWithUppercase(const Text& t) {
    return !t.isEmpty() && isUppercaseAt(t, 0, firstCharacterEnd(t));
}
bool startsWithLowercase(const Text& t) {
    return !t.isEmpty() && isLowercaseAt(t, 0, firstCharacterEnd(t));
}
bool startsWithWhitespace(const Text& t) {
    return !t.isEmpty() && text::isWhitespace(t.char32At(0));
}

// The longest prefix of characters that are letters; returns where it ends and how many it holds.
struct LetterPrefix {
    int32_t end = 0;
    int64_t characters = 0;
};

// Starts at `from` and stops at the first character whose first scalar is not a letter: "don't"
// from 0 gives end 3 and characters 3.
LetterPrefix leadingLetters(const Text& t, int32_t from = 0) {
    text::Graphemes g(t);
    LetterPrefix p{from, 0};
    while (p.end < t.length() && isLetterScalar(t.char32At(p.end))) {
        p.end = g.nextBoundary(p.end);
        ++p.characters;
    }
    return p;
}

// Offset just after the first `count` characters (the text length when it has fewer).
int32_t offsetAfterCharacters(const Text& t, int64_t count) {
    // For "ab" and a count of 5 the answer is 2.
    text::Graphemes g(t);
    int32_t at = 0;
    for (int64_t i = 0; i < count && at < t.length(); ++i) {
        at = g.nextBoundary(at);
    }
    return at;
}

// True for "", so callers check first that there is something to judge.
bool allLowercaseLetters(const Text& t) {
    text::Graphemes g(t);
    for (int32_t at = 0; at < t.length();) {
        const int32_t next = g.nextBoundary(at);
        if (!isLetterScalar(t.char32At(at)) || !isLowercaseAt(t, at, next)) return false;
        at = next;
    }
    return true;
}

// Only the six plain letters count; "é" is another character.
bool holdsVowelLetter(const Text& t) {
    // Uppercase vowels do not count, since callers pass words that are already all lowercase:
    // "nth" holds none, "myth" holds 'y'.
    text::Graphemes g(t);
    for (int32_t at = 0; at < t.length();) {
        const int32_t next = g.nextBoundary(at);
        if (next - at == 1) {
            switch (t.charAt(at)) {
                case u'a':
                case u'e':
                case u'i':
                case u'o':
                case u'u':
                case u'y':
                    return true;
                default:
                    break;
            }
        }
        at = next;
    }
    return false;
}

// Whether some letter run of `t` is at least `minLength` characters long and has a lowercase letter
// directly followed by an uppercase one.
bool hasCaseSwitchingRun(const Text& t, int64_t minLength) {
    // ASCII: every code unit is a character (a CR LF pair holds no letter either way), so the
    // whole text before the caret is checked without a grapheme walk.
    const char16_t* units = t.getBuffer();
    const int32_t length = t.length();
    if (units && std::all_of(units, units + length, [](char16_t c) { return c < 0x80; })) {
        // Any non-letter resets the run, and the switch must fall inside it; the length counts
        // every letter read so far, including those after the switch. With 15,
        // "thisIsAVeryLongName" switches at "sI" and answers true at its 15th letter, while
        // "helloWorld" has only 10. "McKay" switches at "cK", but an uppercase letter before a
        // lowercase one is no switch.
        int64_t runLength = 0;
        bool switched = false;
        bool previousLower = false;
        for (int32_t i = 0; i < length; ++i) {
            const char16_t c = units[i];
            const bool lower = c >= u'a' && c <= u'z';
            const bool upper = c >= u'A' && c <= u'Z';
            if (!lower && !upper) {
                runLength = 0;
                switched = false;
                previousLower = false;
                continue;
            }
            ++runLength;
            if (previousLower && upper) switched = true;
            previousLower = lower;
            if (switched && runLength >= minLength) return true;
        }
        return false;
    }
    // The whole-character case tests map case twice per character; a long text repeats a few
    // characters, so the answers for one-scalar characters are kept for the walk.
    struct CaseAnswers {
        int8_t lower = -1;
        int8_t upper = -1;
    };
    // -1 means not yet asked, 0 no, 1 yes. Only one-scalar characters are kept, because the key is
    // the first scalar alone and a character with marks may answer differently.
    std::unordered_map<UChar32, CaseAnswers> answers;
    const auto caseTest = [&](int32_t at, int32_t next, bool upper) {
        const UChar32 c = t.char32At(at);
        // The character holds more than one scalar, so it is asked anew each time.
        if (next - at != U16_LENGTH(c))
            return upper ? isUppercaseAt(t, at, next) : isLowercaseAt(t, at, next);
        int8_t& known = upper ? answers[c].upper : answers[c].lower;
        if (known < 0) known = (upper ? isUppercaseAt(t, at, next) : isLowercaseAt(t, at, next)) ? 1 : 0;
        return known == 1;
    };
    text::Graphemes g(t);
    int64_t runLength = 0;
    bool switched = false;
    bool previousLower = false;
    for (int32_t at = 0; at < t.length();) {
        const int32_t next = g.nextBoundary(at);
        if (isLetterScalar(t.char32At(at))) {
            ++runLength;
            // The uppercase test runs only after a lowercase letter, so most letters ask one case
            // question.
            if (previousLower && caseTest(at, next, true)) switched = true;
            previousLower = caseTest(at, next, false);
            if (switched && runLength >= minLength) return true;
        } else {
            runLength = 0;
            switched = false;
            previousLower = false;
        }
        at = next;
    }
    return false;
}

// The text up to its first lone line feed; a line feed after a carriage return belongs to one
// CRLF character and does not end the line.
Text lineRest(const Text& t) {
    // "ab\r\ncd\nx" gives "ab\r\ncd".
    for (int32_t i = 0; i < t.length(); ++i) {
        if (t.charAt(i) == u'\n' && (i == 0 || t.charAt(i - 1) != u'\r')) return Text(t, 0, i);
    }
    return t;
}

bool holdsLetterOrNumber(const Text& t) {
    text::Graphemes g(t);
    // Each character is judged on its first scalar; the `at >= 0` bound ends the walk if
    // `following` gives a negative offset.
    for (int32_t at = 0; at >= 0 && at < t.length(); at = g.following(at)) {
        const UChar32 c = t.char32At(at);
        if (isLetterScalar(c) || text::isNumber(c)) return true;
    }
    return false;
}

}  // namespace

// Joins the partial with the suggestion's leading letters. An unknown joined word is invalid, and
// a known one is still invalid when it is a ranked completion with one or two stray characters. No
// partial, no ranked suffixes, a suggestion starting with no letter, or no dictionary gives false.
bool hasInvalidJoinedWord(const Text& suggestion, const Text& partial, const std::optional<Text>& language,
                          const std::vector<Text>& preferredSuffixes) {
    if (partial.isEmpty() || preferredSuffixes.empty() || !text::startsWithLetter(suggestion)) return false;
    if (!spellingLanguage(language)) return false;
    // A capitalised fragment is left alone except when the tag is exactly "de", where nouns start
    // in capitals; "de-CH" is skipped like any other.
    if (!isExactly(language, u"de"_t) && startsWithUppercase(partial)) return false;
    Text joined(partial);
    joined.append(suggestion, 0, leadingLetters(suggestion).end);
    if (!isDictionaryWord(joined, language)) return true;
    return gluesNextWordOntoCommonWord(joined, partial, preferredSuffixes);
}

bool gluesNextWordOntoCommonWord(const Text& joined, const Text& partial,
                                 const std::vector<Text>& rankedSuffixes) {
    // A ranked completion canonically equal to the lowercased joined word clears it before any
    // prefix test, whatever its rank.
    const Text lowerJoined = text::lowercased(joined);
    std::vector<Text> completions;
    completions.reserve(rankedSuffixes.size());
    for (const Text& suffix : rankedSuffixes) {
        Text completion(partial);
        completion.append(suffix);
        completions.push_back(text::lowercased(completion));
        if (text::canonicallyEqual(lowerJoined, completions.back())) return false;
    }
    const int64_t joinedLength = text::graphemeCount(lowerJoined);
    for (const Text& completion : completions) {
        if (!text::hasPrefix(lowerJoined, completion)) continue;
        const int64_t length = text::graphemeCount(completion);
        const int64_t extra = joinedLength - length;
        // With partial "th" and suffix "e", the joined word "thea" leaves "a", one stray
        // character, so true. "thes" leaves "s", an inflection ending, so that completion passes.
        // Three or more extra characters also pass.
        if (extra < 1 || extra > 2) continue;
        const int32_t cut = offsetAfterCharacters(lowerJoined, length);
        if (!isOneOf(Text(lowerJoined, cut), kInflectionEndings)) return true;
    }
    return false;
}

// Splits glued words at the first ranked suffix that is a caseless prefix of the leading letters
// and leaves at least two characters that start lowercase and form a dictionary word. A space goes
// in at the cut, so "rowis here" with suffix "row" gives "row is here". The partial is not read.
std::optional<Text> repairingMissingSpace(const Text& suggestion, const Text& /*partial*/,
                                          const std::optional<Text>& language,
                                          const std::vector<Text>& preferredSuffixes) {
    const LetterPrefix lettersEnd = leadingLetters(suggestion);
    const Text letters(suggestion, 0, lettersEnd.end);
    const Text lowerLetters = text::lowercased(letters);
    for (const Text& suffix : preferredSuffixes) {
        if (suffix.isEmpty()) continue;
        const int64_t length = text::graphemeCount(suffix);
        // With fewer than three leading letters this bound is below 1, so every non-empty suffix
        // is skipped.
        if (length > lettersEnd.characters - 2) continue;
        if (!text::hasPrefix(lowerLetters, text::lowercased(suffix))) continue;
        const int32_t cut = offsetAfterCharacters(letters, length);
        const Text rest(letters, cut);
        if (!startsWithLowercase(rest) || !isDictionaryWord(rest, language)) continue;
        Text repaired(suggestion, 0, cut);
        repaired.append(u' ');
        repaired.append(suggestion, cut, suggestion.length() - cut);
        return repaired;
    }
    return std::nullopt;
}

bool hasMisspelledNewWord(const Text& suggestion, bool attachesToPartial,
                          const std::optional<Text>& language) {
    if (!spellingLanguage(language)) return false;
    std::vector<Text> words = text::splitAtWhitespace(suggestion);
    // The first word glued to the caret is the rest of the typed word.
    const bool skipFirst = attachesToPartial && !suggestion.isEmpty() && !startsWithWhitespace(suggestion);
    // Without the `!words.empty()` test, an empty list could set `first` to 1 and `wordCount`
    // would wrap below zero.
    const size_t first = skipFirst && !words.empty() ? 1 : 0;
    // Counts every word after the skipped one, including capitalised and punctuation-only words.
    const size_t wordCount = words.size() - first;
    const bool english = isEnglishPrefixed(language);
    int64_t single = 0;
    for (size_t i = first; i < words.size(); ++i) {
        const Text cleaned = text::trimPunctuation(words[i]);
        // Capitalised words, numbers and words mixing letters with other characters are not
        // judged.
        if (cleaned.isEmpty() || !allLowercaseLetters(cleaned)) continue;
        if (firstCharacterEnd(cleaned) == cleaned.length()) {
            // In English every one-letter word but "a" is a stray letter, lowercase "i" included;
            // other languages count none.
            if (english && cleaned != u"a"_t) ++single;
            continue;
        }
        // 'y' counts as a vowel, so "rhythm" passes this test while "brb" fails it.
        if (english && !holdsVowelLetter(cleaned) && !isOneOf(cleaned, kVowelLessEnglishWords)) return true;
        if (!isDictionaryWord(cleaned, language)) return true;
    }
    // Two stray letters fail anywhere, and one fails when fewer than four words are counted. With
    // `attachesToPartial` false, "i think so" holds one in three words, so true.
    return single >= 2 || (single >= 1 && wordCount < 4);
}

bool looksLikeGluedWords(const Text& suggestion, const Text& partial, const Text& prefixTail) {
    return looksLikeGluedWordsAfter(suggestion, partial, typedTextSwitchesCase(prefixTail));
}

// Any lowercase letter followed by an uppercase one inside a letter run counts ("iPhone",
// "camelCase"), and that turns the glued-words test off.
bool typedTextSwitchesCase(const Text& prefixTail) {
    return hasCaseSwitchingRun(prefixTail, 1);
}

bool looksLikeGluedWordsAfter(const Text& suggestion, const Text& partial, bool typedSwitchesCase) {
    if (typedSwitchesCase) return false;
    // A suggestion that goes on from the typed letters is judged with them: "someth" +
    // "ingVeryLongHere" makes a 21-letter run that switches at "gV".
    if (!partial.isEmpty() && text::startsWithLetter(suggestion)) {
        Text joined(partial);
        joined.append(suggestion);
        return hasCaseSwitchingRun(joined, kGluedRunLength);
    }
    return hasCaseSwitchingRun(suggestion, kGluedRunLength);
}

bool looksLikeDetachedNonWordHead(const Text& suggestion, const Text& partial,
                                  const std::optional<Text>& language) {
    if (!text::isLanguage(language, u"en") || partial.isEmpty() || !startsWithWhitespace(suggestion))
        return false;
    if (!spellingLanguage(language)) return false;
    // Whitespace is skipped by character: a mark on a space belongs to that space.
    text::Graphemes graphemes(suggestion);
    int32_t headStart = 0;
    while (headStart < suggestion.length() && text::isWhitespace(suggestion.char32At(headStart))) {
        headStart = graphemes.nextBoundary(headStart);
    }
    const LetterPrefix headEnd = leadingLetters(suggestion, headStart);
    const Text head(suggestion, headStart, headEnd.end - headStart);
    // A lowercase fragment of two or more characters that is no word, followed by any new word, is
    // rejected: "tomor" then " row" is true whatever the head.
    if (!head.isEmpty() && text::graphemeCount(partial) >= 2 && allLowercaseLetters(partial) &&
        !isDictionaryWord(partial, language)) {
        return true;
    }
    // From here on, the check passes when the head is shorter than two letters, is a known word,
    // or makes a known word with the fragment.
    if (headEnd.characters < 2) return false;
    if (isDictionaryWord(head, language)) return false;
    Text joined(partial);
    joined.append(head);
    return !isDictionaryWord(joined, language);
}

std::optional<Text> midLineWordEnding(const Text& suggestion, const Text& partial, const Text& textAfterCaret,
                                      const std::optional<Text>& language) {
    if (partial.isEmpty() || !text::startsWithLetter(suggestion)) return std::nullopt;
    // The rest of the line must start with whitespace and hold a letter or number: after "hel"
    // with " world" following, "lo there" gives "lo".
    const Text line = lineRest(textAfterCaret);
    if (!startsWithWhitespace(line) || !holdsLetterOrNumber(line)) return std::nullopt;
    const Text ending(suggestion, 0, leadingLetters(suggestion).end);
    if (spellingLanguage(language)) {
        Text joined(partial);
        joined.append(ending);
        // Empty, unlike nullopt, means the caret is at such a place but the ending makes no word
        // with the fragment.
        if (!isDictionaryWord(joined, language)) return Text();
    }
    return ending;
}

bool isShowableRemainder(const Text& remainder, const Text& liveTextUpToCaret,
                         const std::optional<Text>& language) {
    // The fragment is the live text's trailing partial word, and the live text itself is the typed
    // text the glued-words test reads.
    const Text partial = WordHelpers::trailingPartialWord(liveTextUpToCaret);
    if (looksLikeDetachedNonWordHead(remainder, partial, language)) return false;
    if (looksLikeGluedWords(remainder, partial, liveTextUpToCaret)) return false;
    const bool attaches = !partial.isEmpty() && text::startsWithLetter(remainder);
    // Unlike `hasInvalidJoinedWord`, this never judges a capitalised fragment, German included,
    // and no ranked-completion test follows.
    if (attaches && spellingLanguage(language) && !startsWithUppercase(partial)) {
        Text joined(partial);
        joined.append(remainder, 0, leadingLetters(remainder).end);
        if (!isDictionaryWord(joined, language)) return false;
    }
    // `attaches` keeps the word glued to the caret, judged with the fragment above or not at all,
    // out of the misspelling test.
    return !hasMisspelledNewWord(remainder, attaches, language);
}

}  // namespace jorvalen::SuggestionFilters
