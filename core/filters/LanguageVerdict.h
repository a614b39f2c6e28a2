// Whether a suggestion is written in the language and the script the user is writing in: the
// language to expect and the sample judged (the verdict itself is in SuggestionFilters.h).
#pragma once

#include <cstdint>
#include <optional>

#include "filters/SuggestionFilters.h"
#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

/// The language to expect after `prefix`: `pinned` lowercased when present, else "sq" or "en" as
/// detected from the prefix (the sentence being typed first; the earlier ones where it says nothing,
/// none where it leans from them), else none.
std::optional<Text> effectiveLanguage(const Text& prefix, const std::optional<Text>& pinned);

/// Like `effectiveLanguage`, falling back to the last 1200 characters of `context` when the prefix
/// says nothing.
std::optional<Text> completionLanguage(const Text& prefix, const Text& context,
                                       const std::optional<Text>& pinned);

/// The text on which a continuation's language is judged: the suggestion alone when it starts a new
/// word, the partial word plus the suggestion when it completes one, and the last 80 characters of
/// the prefix plus the suggestion when it is mostly numbers or there is no partial word.
Text languageSampleForContinuation(const Text& suggestion, const Text& prefix);

/// Whether `suggestion` passes the verdict as a final continuation of `prefix`.
bool allowsAcceptance(const Text& suggestion, const Text& prefix, const std::optional<Text>& language);

/// What the verdict needs of the typed text, worked out once for every candidate of a caret.
struct LanguagePrefix {
    uint16_t scripts = 0;          ///< the scripts of the prefix's letters, one bit each
    std::optional<Text> expected;  ///< the pinned language lowercased, else the one detected
    std::optional<Text> dominant;  ///< with none expected: the prefix's own language, when it has one
    bool nameMayFollow = false;    ///< its last whole word is one a name follows ("me", "tastin", "Google")
    bool nameTakingWord = false;   ///< that word is no name itself ("me", "tastin", "shtypni")
    bool typingName = false;       ///< the word being typed starts with a capital ("Mozil")
    bool mixed = false;            ///< none pinned; the sentence being typed leans both ways alike
    bool fromEarlierSentences = false;  ///< `expected` is the earlier sentences' language alone
};
LanguagePrefix languagePrefix(const Text& prefix, const std::optional<Text>& expectedLanguage);

/// `languageVerdict` against a prepared prefix; the same answer as with the prefix itself.
LanguageVerdict languageVerdict(const Text& suggestion, const LanguagePrefix& prefix, bool isFinal);

/// Whether two codes name one language: the same primary subtag, whatever the region or case
/// ("en", "en-US" and "EN_gb" match; "eng" and "en" do not).
bool languageCodesMatch(const Text& lhs, const Text& rhs);

}  // namespace jorvalen::SuggestionFilters
