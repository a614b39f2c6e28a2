// What other subsystems call of the filters: the filter chain, a raw model continuation in and
// the text to show after the caret out, and the single rules the ranker, the decoding policies,
// the completion engine and the ranker program use on their own. Everything else of the filters
// is internal to them (their own headers, reachable by the tests).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

// ---- The filter chain ----

/// Runs every filter in its fixed order over `raw` and returns the text to insert after the caret,
/// or "" when the continuation is rejected. `partial` is the word fragment at the caret ("" when the
/// caret is not inside a word), `prefixTail` the text before the caret (or its tail), `language` the
/// pinned language, and `maxWords` the word limit (0 or less: none). A candidate holding more than
/// 30 combining marks in a row is rejected. Does the caret's work for this one call: callers with
/// several candidates of one caret make a `CaretContext` once instead.
Text clean(const Text& raw, const Text& partial, const Text& prefixTail, const std::optional<Text>& language,
           int64_t maxWords);

class StreamingVerdict;  // filters/StreamingVerdict.h

/// What the chain needs of one caret, made once per request and shared by every candidate of it:
/// the constructor does all the work that depends only on the caret (the language resolved, the
/// last words and characters typed, the sensitive-fact test ...), on the typed texts brought into
/// the stream-safe form (the accessors give them as passed). Cheap to copy; read-only, so any
/// number of threads may clean candidates against one context.
class CaretContext {
  public:
    CaretContext(Text partial, Text prefixTail, std::optional<Text> language, int64_t maxWords);

    const Text& partial() const { return partial_; }
    const Text& prefixTail() const { return prefixTail_; }
    const std::optional<Text>& language() const { return language_; }
    int64_t maxWords() const { return maxWords_; }

    /// The same caret with another word limit, sharing this one's work (none of it depends on the limit).
    CaretContext withMaxWords(int64_t maxWords) const;

  private:
    friend Text clean(const Text& raw, const CaretContext& caret);
    friend StreamingVerdict cleanForStreamingVerdict(const Text& raw, const CaretContext& caret);
    struct Facts;

    Text partial_;
    Text prefixTail_;
    std::optional<Text> language_;
    int64_t maxWords_;
    std::shared_ptr<const Facts> facts_;
};

/// `clean` for one candidate of the request `caret` was made for; same result as the long form.
Text clean(const Text& raw, const CaretContext& caret);

/// `text` as it may be handed to a host after the typed `prefixTail`: without its leading
/// whitespace when the typed text ends in whitespace. None when it may not be shown at all: it
/// holds a control character or bidi control (`text::isSafeToShow`), or it opens with closing
/// punctuation right after typed whitespace. The chains end in this shape; the roads that hand
/// other texts to a host use it.
std::optional<Text> shownAfterTypedText(const Text& text, const Text& prefixTail);

// ---- Control tokens and prompt leaks ----

/// `raw` without the invisible characters U+FFFD, U+FFFC, U+FEFF, U+200B, U+200C and U+200D where
/// one forms a character of its own (a joiner inside an emoji sequence stays), cut before the
/// earliest bracketed control token or literal marker, found in any case and also inside words.
/// Not trimmed: 'done end_of_text' gives 'done '. "" when nothing precedes the first marker. A
/// literal marker found by its name takes the "<", "<|" or "</" right before it along
/// (' tomorrow<|START_OF_TURN_TOKEN|>' gives ' tomorrow').
/// Returns `raw` unchanged, without copying or searching further, when it holds none of "<", "_",
/// "|", the six invisible characters, and no "endoftext" in any case. Scrubbing twice changes nothing.
Text scrubControlTokens(const Text& raw);

/// The length of `kept`, what is left of a text cut before a marker, without the "<", "<|" or "</"
/// it may end in (spaces allowed around the "|" or "/"), which opened that marker. Only one opener
/// goes: 'a <<|' gives 3.
int32_t lengthBeforeMarkerOpener(const Text& kept);

/// The 17 marker texts the scrubber cuts at, in their fixed order. Decoding also stops at them.
const std::vector<Text>& literalControlMarkers();

/// True when the whole of `raw`, trimmed, looks like the unfinished start of a literal marker
/// ('<|im', '<st', 'start_', 'endoft'). Judges the entire text: 'Hello <|im' is false, and so are
/// '<', '<|' and short ordinary words such as 'end' or 'eos'.
bool isDanglingControlTokenPrefix(const Text& raw);

/// True when `text`, lowercased, folded and reduced to its letter-and-number runs joined by single
/// spaces, contains one of the prompt's leak phrases, or ends in three or more words that begin one
/// (the last word may be cut short: 'keep your sentences', 'the part of my wri'). False for "".
bool looksLikePromptLeak(const Text& text);

// ---- Echo of existing text ----

/// Whether the suggestion, trimmed, has three or more words and occurs caselessly in `fullText`.
bool repeatsExistingText(const Text& suggestion, const Text& fullText);

/// The suggestion cut before its first word from which it repeats the field's text (trailing
/// whitespace removed, "" when it echoes from its start), or unchanged.
Text trimEchoOfExistingText(const Text& suggestion, const Text& fullText);

/// The field's text prepared once for many suggestions; the two answers equal those of
/// `repeatsExistingText` and `trimEchoOfExistingText` with the same field.
class ExistingText {
  public:
    explicit ExistingText(const Text& fullText);
    bool isRepeatedBy(const Text& suggestion) const;
    Text trimEcho(const Text& suggestion) const;

  private:
    bool empty_;
    Text lowered_;
    std::vector<Text> words_;
    Text normalized_;
    // Most suggestions repeat nothing of the field: these tell so without a search.
    text::SubstringFilter loweredGrams_;
    text::SubstringFilter normalizedGrams_;
};

/// The suggestion cut before the first caseless occurrence of the first 8 characters of
/// `textAfterCaret` (trailing whitespace removed); unchanged when those are fewer than 4.
Text trimEchoOfFollowingText(const Text& suggestion, const Text& textAfterCaret);

// ---- Spelling at the caret ----

/// True when `suggestion`, completing `partial`, makes a non-word or glues the start of the next
/// word onto a preferred completion. False without a partial word, without preferred suffixes, when
/// the suggestion does not start with a letter, without a dictionary for `language`, and for a
/// capitalised partial word unless the language is "de".
bool hasInvalidJoinedWord(const Text& suggestion, const Text& partial, const std::optional<Text>& language,
                          const std::vector<Text>& preferredSuffixes);

/// The suggestion with a space put after the first preferred suffix it starts with, when what follows
/// is a lowercase dictionary word of at least 2 letters; none when no suffix qualifies.
std::optional<Text> repairingMissingSpace(const Text& suggestion, const Text& partial,
                                          const std::optional<Text>& language,
                                          const std::vector<Text>& preferredSuffixes);

/// With text after the caret on the same line: none when the rule does not apply, "" to reject, else
/// the suggestion's leading letters (the word ending to show).
std::optional<Text> midLineWordEnding(const Text& suggestion, const Text& partial, const Text& textAfterCaret,
                                      const std::optional<Text>& language);

// ---- Word completion and the dictionary ----

/// True only when the dictionary says `word` is spelled correctly. False for an empty word, a
/// word with any non-letter character (without a lookup), and when there is no answer.
bool isDictionaryWord(const Text& word, const std::optional<Text>& language);

/// Whether `partial` (which ends `prefix`) should be completed rather than taken as a finished word.
bool shouldPreferWordCompletion(const Text& partial, const Text& prefix, const std::optional<Text>& language);

/// The certain completion of `partial` from the fixed English and Albanian phrase table, or none.
std::optional<Text> deterministicHighConfidenceCompletion(const Text& prefix, const Text& partial,
                                                          const std::optional<Text>& language);

// ---- Generated links ----

/// True when `text` holds a web address, a scheme ("ftp://"), the word "http"/"https"/"www",
/// "www." anywhere, a dotted name whose last label has two or more letters ('end.Then' counts)
/// or an e-mail address. False for "".
bool containsGeneratedLink(const Text& text);

/// The text before the first generated link, trailing whitespace and punctuation removed, when
/// its last word is a pointer word ('here', 'below', 'këtu' ...) and it holds no link itself.
/// Absent otherwise, also when `text` holds no link.
std::optional<Text> safePrefixBeforeGeneratedLink(const Text& text);

// ---- Punctuation stutter ----

/// The text before its first punctuation stutter (",,", ". .", ";:", ", ?" ...), without trailing
/// whitespace; "" for a stutter at the start; none when there is no stutter (also for "").
std::optional<Text> cutAtPunctuationStutter(const Text& text);

// ---- Language ----

/// The answer of the language verdict.
enum class LanguageVerdict {
    allow,        ///< show the suggestion
    waitForMore,  ///< too little text to judge yet; not shown now
    reject,
};

/// Judges `suggestion` against the text before the caret. `expectedLanguage` is the pinned language
/// (any case; none when nothing is pinned, then it is detected from `prefix`). `isFinal` false lets a
/// suggestion still being produced wait instead of being rejected when it is too short to judge.
/// A suggestion without letters is always allowed; a script the prefix does not use, or one the
/// expected language does not allow, is always rejected.
LanguageVerdict languageVerdict(const Text& suggestion, const Text& prefix,
                                const std::optional<Text>& expectedLanguage, bool isFinal);

/// English name of the language a tag names, whatever its case and region ("sq", "SQ", "sq-XK"
/// and "sq_AL" are "Albanian"), or none for an unknown language, "" or a tag with blanks.
std::optional<Text> languageName(const std::optional<Text>& code);

}  // namespace jorvalen::SuggestionFilters

namespace jorvalen::KosovoAlbanianLexicon {

/// The 33 Kosovo (Gheg) marker forms, lowercase without diacritics.
const TextSet& words();
/// Whether `word`, lowercased and folded under "sq", is a marker form (no trimming).
bool contains(const Text& word);

}  // namespace jorvalen::KosovoAlbanianLexicon
