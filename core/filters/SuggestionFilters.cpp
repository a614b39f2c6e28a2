#include "filters/SuggestionFilters.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "filters/ControlTokens.h"
#include "filters/Echo.h"
#include "filters/LanguageVerdict.h"
#include "filters/Links.h"
#include "filters/Normalisation.h"
#include "filters/RejectPredicates.h"
#include "filters/SensitiveFacts.h"
#include "filters/ShownText.h"
#include "filters/SpellingChecks.h"
#include "filters/StreamingVerdict.h"
#include "filters/Truncation.h"
#include "filters/WordCompletion.h"
#include "filters/WordLoops.h"
#include "filters/WordSets.h"

namespace jorvalen::SuggestionFilters {
namespace {

// Characters of the typed text read with a continuation to tell its language.
constexpr int64_t kLanguageLookBack = 160;

// The Albanian words that must not end a suggestion: the incomplete particles plus eight more,
// in the folded form languageTokens gives.
const TextSet& danglingAlbanianWords() {
    static const TextSet words = [] {
        TextSet set = albanianIncompleteParticles();
        for (const char16_t* w : {u"cka", u"per", u"qka", u"qysh", u"dhe", u"e", u"ne", u"nje"})
            set.insert(Text(w));
        return set;
    }();
    return words;
}

// Characters read before a lone "i" to find the word it follows.
constexpr int32_t kPronounLookBack = 48;

// With nothing pinned, whether the lone "i" at `at` of `text` may be the English pronoun: one
// hyphenated to a word is an Albanian ending ("WordPress-i"), and one after a word the English
// dictionary lacks and the Albanian one knows is the Albanian article ("Emri i skedarit"; after a
// misspelling, "becuase i", it is the pronoun still). After a mark, at the start, or without both
// dictionaries, it may be. The last word asked is remembered: "i" after "i" asks once.
class PronounTest {
  public:
    PronounTest(const Text& prefixTail, const Text& text)
        : prefixTail_(prefixTail),
          text_(text),
          english_(spellingLanguage(Text(u"en"))),
          albanian_(spellingLanguage(Text(u"sq"))) {}

    bool operator()(int32_t at) {
        int32_t from = std::max(0, at - kPronounLookBack);
        U16_SET_CP_START(text_.getBuffer(), 0, from);
        Text before = from == 0 ? text::suffixGraphemes(prefixTail_, kPronounLookBack) : Text();
        before.append(text_, from, at - from);
        if (before.isEmpty()) return true;
        if (text::isJoiningHyphen(before.charAt(before.length() - 1))) return false;
        if (!english_ || !albanian_) return true;
        const std::vector<TextRange> words = text::wordRanges(before);
        if (words.empty()) return true;
        const TextRange last = words.back();
        for (int32_t i = last.end(); i < before.length(); ++i) {
            if (!text::isWhitespace(before.charAt(i))) return true;  // a mark starts a new phrase
        }
        const Text word = text::viewOf(before, last);
        if (!text::anyGrapheme(word, text::isLetter)) return true;
        if (word != lastWord_) {
            lastWord_ = word;
            lastAnswer_ = isDictionaryWord(word, english_) || !isDictionaryWord(word, albanian_);
        }
        return lastAnswer_;
    }

  private:
    const Text& prefixTail_;
    const Text& text_;
    std::optional<Text> english_;
    std::optional<Text> albanian_;
    Text lastWord_;
    bool lastAnswer_ = true;
};

bool isAlbanian(const std::optional<Text>& language) {
    return text::isLanguage(language, u"sq");
}

// The continuation with the rest of the typed word in front when it continues that word, so a
// repeat that starts inside the word is seen whole.
Text withTypedWord(const Text& text, const Text& partial, bool beganWithSeparator) {
    return (partial.isEmpty() || beganWithSeparator) ? text : partial + text;
}

// The text up to its first whitespace character.
Text firstWhitespaceFreePiece(const Text& text) {
    const std::vector<TextRange> pieces = text::runRanges(
        text, [](UChar32 c) { return !text::isWhitespace(c); }, 1);
    return pieces.empty() || pieces[0].start != 0 ? Text() : Text(text, 0, pieces[0].length);
}

bool firstCharacterIsWhitespace(const Text& text) {
    return !text.isEmpty() && text::isWhitespace(text.char32At(0));
}

// Whether any character (judged on its first scalar) passes `test`.
template <typename Test>
bool anyCharacter(const Text& text, Test test) {
    return !text::allGraphemes(text, [&](UChar32 c) { return !test(c); });
}

bool isLetterOrNumber(UChar32 c) {
    return text::isLetter(c) || text::isNumber(c);
}

// Whether the overlap cut took letters back across a space and stopped inside a word: the head
// left ('hjeshtë' of 'ë thjeshtë' after 'më t') is one the model never wrote. `after` is a suffix
// of `before`.
bool overlapCutSplitsAWord(const Text& before, const Text& after) {
    if (after.isEmpty() || after.length() >= before.length()) return false;
    const Text cut(before, 0, before.length() - after.length());
    return anyCharacter(cut, text::isWhitespace) && text::isLetter(text::lastCharacterScalar(cut)) &&
           text::isLetter(after.char32At(0));
}

// Whether what the chains may show of `raw` is safe to show. The whitespace at its end is trimmed
// away, so a carriage return there never shows (in a stream it may be the first half of a line
// break still to come); any other control there is refused all the same.
bool showsSafely(const Text& raw) {
    if (text::isSafeToShow(raw)) return true;
    int32_t end = raw.length();
    while (end > 0 && text::isWhitespace(raw.charAt(end - 1))) {
        const char16_t c = raw.charAt(end - 1);
        if (text::isControl(c) && c != u'\r' && c != u'\n' && c != u'\t') return false;
        --end;
    }
    return end < raw.length() && text::isSafeToShow(Text(raw, 0, end));
}

// The labels a model writes before the text it was asked for; what follows one is not a continuation.
constexpr const char16_t* kOutputLabels[] = {u"TEXT:", u"CONTINUATION:"};

// The text before the first caseless occurrence of `label` that begins a word, untrimmed; the
// whole text without one. A label right after a letter or number ends a word ('subtext:'), unless
// it is written in capitals and glued to a letter that is not one ('goodTEXT:', '好的TEXT:'):
// a word in capitals ('CONTEXT:') stays a word.
Text textBeforeLabel(const Text& text, const Text& label) {
    text::Graphemes g(text);
    std::optional<int32_t> labelStart;
    text::Searcher(label, /*caseless=*/true).anyOccurrence(text, [&](TextRange found) {
        if (found.start > 0) {
            const int32_t previous = g.previousBoundary(found.start);
            if (isLetterOrNumber(text.char32At(previous))) {
                const bool inCapitals = text.compare(found.start, found.length, label) == 0;
                if (!inCapitals || text::isUppercaseCharacter(Text(text, previous, found.start - previous)))
                    return false;
            }
        }
        labelStart = found.start;
        return true;
    });
    return labelStart ? Text(text, 0, *labelStart) : text;
}

// Cuts before the first caseless occurrence of a label and trims the end: what the model wrote
// before the label keeps its leading space, which tells a new word from the rest of the typed
// one. None when nothing but white space is left before the label.
std::optional<Text> cutBeforeLabel(const Text& text, const Text& label) {
    Text before = textBeforeLabel(text, label);
    if (before.length() == text.length()) return text;
    before = text::trimTrailingWhitespaceAndNewlines(before);
    if (before.isEmpty()) return std::nullopt;
    return before;
}

// The text without an invented link: cut before it when the words before point at it; none when
// the link cannot be cut away.
std::optional<Text> withoutGeneratedLink(const Text& text) {
    if (!containsGeneratedLink(text)) return text;
    return safePrefixBeforeGeneratedLink(text);
}

}  // namespace

// Everything the chain reads of the caret alone. The typed texts are in the stream-safe form:
// normalising a long run of combining marks costs quadratic time, and every rule normalises.
struct CaretContext::Facts {
    Text partial;
    Text prefixTail;
    std::optional<Text> language;
    bool albanian = false;

    bool abstains = false;            // the typed line asks for a private value
    bool echoes = false;              // there is typed text for the echo tests
    EchoPrefix echo;                  // of `prefixTail`, or of `partial` when nothing else was typed
    Text lowercasedPartial;           // for the re-typed fragment test
    Text scaffoldLead;                // the last two typed words, for the prompt-heading test
    bool particleBeforeMark = false;  // Albanian, and the fragment is an incomplete particle
    bool prefixHasNumber = false;     // for the Albanian digits-only test (Albanian only)
    bool typedSwitchesCase = false;   // for the glued-words test
    ProsePrefix prose;                // for the question, code and numeric-noise tests
    LanguagePrefix languagePrefix;    // for the language verdict
    PartialAttachment attachment;     // for the leading-space repair

    Facts(Text partialText, Text prefix, std::optional<Text> pinned)
        : partial(text::streamSafe(partialText)),
          prefixTail(text::streamSafe(prefix)),
          language(std::move(pinned)),
          albanian(isAlbanian(language)) {
        abstains = shouldAbstainFromSensitiveFact(prefixTail);
        attachment = partialAttachment(partial, prefixTail, language);
        const Text& overlapSource = prefixTail.isEmpty() ? partial : prefixTail;
        echoes = !overlapSource.isEmpty();
        // The typed word is read in the language that judges it at the caret, pinned or the typed
        // text's own; with none, no dictionary: the user's locale says nothing of the text's.
        if (echoes) echo = echoPrefix(overlapSource, wordLanguage());
        lowercasedPartial = text::lowercased(partial);
        scaffoldLead = SuggestionFilters::scaffoldLead(prefixTail);
        particleBeforeMark = albanian && albanianIncompleteParticles().count(foldedAlbanian(partial)) > 0;
        prefixHasNumber = albanian && anyCharacter(prefixTail, text::isNumber);
        typedSwitchesCase = typedTextSwitchesCase(prefixTail);
        prose = prosePrefix(prefixTail);
        languagePrefix = SuggestionFilters::languagePrefix(prefixTail, language);
    }

    // The language the word being typed is judged in: the pinned one, else the typed text's own.
    // Only where the caret stands inside a word; elsewhere the pinned one.
    const std::optional<Text>& wordLanguage() const {
        return partial.isEmpty() ? language : attachment.language;
    }

    // Whether the continuation only re-types the start of the word being typed (caseless).
    bool retypesStartOfPartial(const Text& text) const {
        return !partial.isEmpty() && text::hasPrefix(lowercasedPartial, text::lowercased(text));
    }

    // Whether a lone "i" in the continuation is the Albanian article rather than the English pronoun:
    // the pinned language says, else the typed text's own, else the typed text read together with
    // the continuation (a short Albanian line says too little alone), where an "ë" or "ç" is
    // Albanian enough: English has neither.
    bool writesAlbanian(const Text& text) const {
        if (albanian || text::isLanguage(languagePrefix.expected, u"sq")) return true;
        if (language || languagePrefix.expected || text.indexOf(u'i') < 0) return false;
        Text sample = text::suffixGraphemes(prefixTail, kLanguageLookBack);
        sample.append(text);
        if (text::isLanguage(effectiveLanguage(sample, std::nullopt), u"sq")) return true;
        const Text folded = text::composed(text::lowercased(sample));
        return folded.indexOf(static_cast<char16_t>(0x00EB)) >= 0 ||
               folded.indexOf(static_cast<char16_t>(0x00E7)) >= 0;
    }

    // Whether the continuation continues the word being typed: it goes on from the typed letters
    // without a blank.
    bool continuesTypedWord(const Text& text) const {
        return !partial.isEmpty() && !text.isEmpty() && isLetterOrNumber(text.char32At(0));
    }

    // The repairs that end both chains; none rejects.
    Text repaired(Text text) const {
        text = normalizeDashes(text);
        text = normalizeLeadingWhitespace(text, prefixTail,
                                          continuationAttachesToPartial(text, partial, attachment));
        if (!writesAlbanian(text)) {
            if (language) {
                text = capitalizeStandaloneI(text, continuesTypedWord(text));
            } else {
                PronounTest isPronoun(prefixTail, text);
                text = capitalizeStandaloneI(text, continuesTypedWord(text), std::ref(isPronoun));
            }
        }
        text = fixCommonOCRMisreads(text);
        return capitalizeSentenceStart(text, prefixTail);
    }
};

CaretContext::CaretContext(Text partial, Text prefixTail, std::optional<Text> language, int64_t maxWords)
    : partial_(std::move(partial)),
      prefixTail_(std::move(prefixTail)),
      language_(std::move(language)),
      maxWords_(maxWords),
      facts_(std::make_shared<const Facts>(partial_, prefixTail_, language_)) {}

CaretContext CaretContext::withMaxWords(int64_t maxWords) const {
    CaretContext other(*this);
    other.maxWords_ = maxWords;
    return other;
}

Text clean(const Text& raw, const Text& partial, const Text& prefixTail, const std::optional<Text>& language,
           int64_t maxWords) {
    return clean(raw, CaretContext(partial, prefixTail, language, maxWords));
}

Text clean(const Text& raw, const CaretContext& caret) {
    const CaretContext::Facts& at = *caret.facts_;
    const Text& partial = at.partial;
    const Text& prefixTail = at.prefixTail;
    const std::optional<Text>& language = at.language;
    const Text rejected;
    // Normalising a long run of combining marks reorders it in quadratic time, and every rule
    // below normalises; no real continuation holds such a run.
    if (!text::isStreamSafe(raw)) return rejected;
    // A control character or bidi control would act on the host's screen instead of showing.
    if (!showsSafely(raw)) return rejected;

    // Scrubbing and first cuts.
    Text text = trimPreservingLeadingSeparator(withoutLeadingInvisibles(scrubControlTokens(raw)));
    if (auto cut = cutAtPunctuationStutter(text)) text = *cut;
    text = droppingPunctuationAfterTypedMark(text, prefixTail);
    if (text.isEmpty()) return rejected;
    if (at.abstains) return rejected;
    if (auto kept = withoutGeneratedLink(text)) {
        text = *kept;
    } else {
        return rejected;
    }
    const bool rawBeganWithSeparator = firstCharacterIsWhitespace(text);
    for (const char16_t* label : kOutputLabels) {
        auto cut = cutBeforeLabel(text, Text(label));
        if (!cut) return rejected;
        text = *cut;
    }

    // Echo of the typed text (of `prefixTail`, or of `partial` when nothing else was typed). In
    // Albanian a "të" after a typed "të" is the language, not an echo ("do të të dërgoj").
    if (at.echoes && !(at.albanian && doublesAlbanianTe(text, at.echo))) {
        text = stripWordEchoStreaming(text, at.echo);
        const Text beforeOverlap = text;
        text = stripPrefixOverlap(text, at.echo);
        if (at.albanian && overlapCutSplitsAWord(beforeOverlap, text)) return rejected;
    }
    if (at.echoes) {
        text = trimPreservingLeadingSeparator(scrubControlTokens(text));
        if (text.isEmpty() || isDanglingControlTokenPrefix(text)) return rejected;
        if (looksLikeRepetitionLoop(text, at.echo)) return rejected;
    }
    // A continuation that only re-types the start of the partial word survives only when the two
    // together still make a word of the language the typed word is judged in; with none known, the
    // model's word stands ("tha" + "t").
    if (at.retypesStartOfPartial(text) && at.wordLanguage() &&
        !isDictionaryWord(partial + text, at.wordLanguage()))
        return rejected;

    // Cuts to shape.
    text = truncateBeforeListMarker(text, prefixTail);
    text = truncateBeforePlaceholder(text);
    text = truncateAfterFirstSentence(text);
    if (text.isEmpty()) return rejected;
    if (looksLikeComposerChrome(text)) return rejected;
    if (looksLikeWordLoop(withTypedWord(text, partial, rawBeganWithSeparator))) return rejected;
    if (caret.maxWords() >= 1) text = capWords(text, caret.maxWords());
    text = droppingUnfinishedTail(text);
    if (text::trimSpacesAndTabs(text).isEmpty()) return rejected;
    text = stripSimpleInlineMarkup(text);
    if (looksLikePromptLeak(text) || continuesPromptScaffoldAfter(text, at.scaffoldLead)) return rejected;
    if (!partial.isEmpty() && text::equalsCaseless(text::trimWhitespaceAndNewlines(text), partial))
        return rejected;

    // Language-specific rules and reject tests.
    const bool punctuationOnly = isUsefulPunctuationOnly(text, prefixTail);
    if (punctuationOnly && at.particleBeforeMark) return rejected;
    if (at.albanian) {
        const std::vector<Text> albanianTokens = languageTokens(text);
        if (anyCharacter(text, text::isNumber) && !anyCharacter(text, text::isLetter) &&
            !at.prefixHasNumber) {
            return rejected;
        }
        const TextSet& dangling = danglingAlbanianWords();
        if (!albanianTokens.empty() && dangling.count(albanianTokens.back()) > 0 &&
            text::isLetter(text::lastCharacterScalar(text))) {
            // The end of the typed word is the user's: "ë" after "mir" is "mirë", no article. Only
            // the words the continuation adds after it are trimmed.
            const Text trimmed = trimTrailingWords(text, dangling);
            text =
                trimmed.isEmpty() && at.continuesTypedWord(text) ? firstWhitespaceFreePiece(text) : trimmed;
            if (text::trimSpacesAndTabs(text).isEmpty()) return rejected;
        }
    }
    if (!punctuationOnly && looksLikeJunk(text)) return rejected;
    if (looksLikeFalseStart(text, prefixTail, rawBeganWithSeparator)) return rejected;
    if (looksLikeDetachedNonWordHead(text, partial, language)) return rejected;
    if (looksLikeGluedWordsAfter(text, partial, at.typedSwitchesCase)) return rejected;
    if (!punctuationOnly && hasMisspelledNewWord(text, !partial.isEmpty(), language)) return rejected;
    if (looksLikeAnswerToOwnQuestion(text, at.prose)) return rejected;
    if (looksLikeCodeInProse(text, at.prose)) return rejected;
    if (looksLikeNumericNoise(text, at.prose)) return rejected;
    if (looksLikeMarkupTags(text)) return rejected;
    // A mark alone after the typed word ('你好' + '。') adds no letter to judge: the typed word's
    // own language is no verdict on it.
    const Text languageSample = punctuationOnly ? text : withTypedWord(text, partial, rawBeganWithSeparator);
    if (languageVerdict(languageSample, at.languagePrefix, true) != LanguageVerdict::allow) return rejected;

    return shownAfterTypedText(at.repaired(text), prefixTail).value_or(rejected);
}

StreamingVerdict cleanForStreamingVerdict(const Text& raw, const CaretContext& caret) {
    // The stream is judged without a language; a context made with one knows the wrong facts.
    if (caret.language())
        return cleanForStreamingVerdict(raw, caret.partial(), caret.prefixTail(), caret.maxWords());
    const CaretContext::Facts& at = *caret.facts_;
    const Text& prefixTail = at.prefixTail;
    // Appending never shortens a run of combining marks, so such a stream can only be dropped.
    if (!text::isStreamSafe(raw)) return StreamingVerdict::drop();
    // Nothing the model adds takes a control character or bidi control back out.
    if (!showsSafely(raw)) return StreamingVerdict::drop();
    // A stream cut inside a character: its first half waits for the second, never shown alone.
    const int32_t received = text::lengthBeforeUnfinishedPair(raw);

    // Scrubbing and first cuts. Leading whitespace stays: it tells a new word from a continued one.
    Text text = withoutTrailingWhitespace(withoutLeadingInvisibles(
        received == raw.length() ? scrubControlTokens(raw) : scrubControlTokens(Text(raw, 0, received))));
    if (auto cut = cutAtPunctuationStutter(text)) {
        text = *cut;
        if (!anyCharacter(text, isLetterOrNumber)) return StreamingVerdict::drop();
    }
    text = droppingPunctuationAfterTypedMark(text, prefixTail);
    if (text.isEmpty()) return StreamingVerdict::waitForMore();
    if (at.abstains) return StreamingVerdict::drop();
    if (auto kept = withoutGeneratedLink(text)) {
        text = *kept;
    } else {
        return StreamingVerdict::drop();
    }
    const bool rawBeganWithSeparator = firstCharacterIsWhitespace(text);
    // An empty text before a label is left to the steps below: a re-typed fragment still waits.
    for (const char16_t* label : kOutputLabels)
        text = withoutTrailingWhitespace(textBeforeLabel(text, Text(label)));

    // Echo of the typed text, only of `prefixTail`. The overlap cut keeps letters that complete the
    // typed word ('lo' after 'hel'), as the finished chain does.
    if (!prefixTail.isEmpty()) {
        const bool hadText = !text.isEmpty();
        text = stripWordEchoStreaming(text, at.echo);
        text = stripPrefixOverlap(text, at.echo);
        // Only the typed text repeated so far: what the model writes after it may still be shown.
        if (hadText && text.isEmpty()) return StreamingVerdict::waitForMore();
        if (looksLikeRepetitionLoop(text, at.echo)) return StreamingVerdict::drop();
    }
    if (at.retypesStartOfPartial(text)) return StreamingVerdict::waitForMore();

    // Cuts to shape.
    text = truncateBeforeListMarker(text, prefixTail);
    text = truncateBeforePlaceholder(text);
    text = truncateAfterFirstSentence(text);
    if (text.isEmpty()) return StreamingVerdict::drop();
    if (looksLikeComposerChrome(text)) return StreamingVerdict::drop();
    if (looksLikeWordLoop(withTypedWord(text, at.partial, rawBeganWithSeparator), /*lastWordMayGrow=*/true))
        return StreamingVerdict::drop();
    if (caret.maxWords() >= 1) text = capWords(text, caret.maxWords());
    text = stripSimpleInlineMarkup(text);

    // Shape tests: a text that fails one may still be the start of a good one until two words are done.
    const StreamingVerdict holdOrDrop =
        completedStreamWordCount(text) >= 2 ? StreamingVerdict::drop() : StreamingVerdict::waitForMore();
    const bool punctuationOnly = isUsefulPunctuationOnly(text, prefixTail);
    if (!punctuationOnly && looksLikeJunk(text)) return holdOrDrop;
    if (looksLikeFalseStart(text, prefixTail, rawBeganWithSeparator)) return holdOrDrop;
    if (looksLikeCodeInProse(text, at.prose)) return holdOrDrop;
    if (looksLikeNumericNoise(text, at.prose)) return holdOrDrop;
    if (looksLikeMarkupTags(text)) return StreamingVerdict::drop();

    const std::optional<Text> shown = shownAfterTypedText(at.repaired(text), prefixTail);
    return shown ? StreamingVerdict::show(*shown) : StreamingVerdict::drop();
}

}  // namespace jorvalen::SuggestionFilters
