// The user's settings: so far only the default writing prompt, which needs no settings object.
#pragma once

#include "platform/Text.h"

namespace jorvalen {

struct AppSettings {
    /// The default writing instructions for the current user and locale, built anew at every call
    /// from `defaultPromptUserName` and `defaultPromptLanguageName`. Safe from any thread.
    /// Defined beside the writing policy that words it (engine/), which may call down to here.
    static Text defaultPrompt();
    /// The everyday-replies sentence of the default prompt, the writing policy's own text, copied
    /// once at the first call.
    static const Text& everydayLine();

    /// The current user's full name without whitespace and newlines at either end; "" when none.
    static Text defaultPromptUserName();
    /// The current locale's own name of its language (English when it has no language), each word
    /// capitalised; "English" when the locale has no name for it.
    static Text defaultPromptLanguageName();
};

}  // namespace jorvalen
