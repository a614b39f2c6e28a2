// The wording of the default writing prompt: who writes, in which language, in what voice.
#pragma once

#include "platform/Text.h"

namespace jorvalen {

/// The sentences of the default writing prompt. The engine's writing policy words its prompts with
/// them, and the settings compare a stored prompt against them.
struct DefaultPromptWording {
    /// "My texts are everyday replies to colleagues, friends and family. " (trailing blank included).
    static const Text& everydayLine();
    /// "I usually write in ", the lead of the language sentence.
    static const Text& languageMarker();
    /// The name sentence (left out for a blank name), the language sentence and line feed, the
    /// everyday line and the voice sentences.
    static Text compose(const Text& userName, const Text& languageName);
};

}  // namespace jorvalen
