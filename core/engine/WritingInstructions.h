// The default writing instructions and the context text built for a prompt.
#pragma once

#include <optional>

#include "engine/CompletionEngine.h"
#include "platform/Text.h"

namespace jorvalen {

/// The default writing instructions.
struct CandidateWritingPolicy {
    /// "My texts are everyday replies to colleagues, friends and family. " (trailing blank included).
    static const Text& everydayLine();
    /// The name sentence (left out for a blank name), the language sentence and line feed, the everyday
    /// line and the voice sentences.
    static Text defaultPrompt(const Text& userName, const Text& languageName);
    /// The English default prompt adapted to `language`; for evaluation runs.
    static Text benchmarkInstructions(const std::optional<Text>& language);
};

/// The context block of a prompt: the conversation on screen and the text after the caret.
struct CandidatePromptContext {
    /// "" when the conversation is not relevant to the prefix; an already labelled block unchanged;
    /// otherwise the conversation in the context layout.
    static Text conversation(const Text& context, const Text& prefix, const std::optional<Text>& language);
    /// `context` with the text after the caret appended under the lead the model kind expects;
    /// unchanged when that text is blank.
    static Text compose(const Text& context, const Text& textAfterCaret, CompletionEngine::ModelKind kind);
};

}  // namespace jorvalen
