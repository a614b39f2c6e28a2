// Whether a suggestion is written in the language and the script the user is writing in.
#pragma once

#include <optional>

#include "platform/Text.h"

namespace jorvalen::SuggestionFilters {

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

/// The language to expect after `prefix`: `pinned` lowercased when present, else "sq" or "en" as
/// detected from the prefix, else none.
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

}  // namespace jorvalen::SuggestionFilters
