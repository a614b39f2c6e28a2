// The two headings base-model prompts put around the user's own writing. The prompt builders write
// them and the logit policy reads prompts back by them, so both sides take them from here.
#pragma once

#include <string_view>

#include "platform/Text.h"

namespace jorvalen::PromptMarkers {

/// The line above the sentence being typed: JV_TYPING_HEADER when it is set (any value, "" too,
/// untrimmed), else "The part of my writing I am currently typing:". Read once per process.
Text typingHeader();

/// The heading of the user's earlier writing.
inline constexpr std::u16string_view writingSection = u"My writing:";

}  // namespace jorvalen::PromptMarkers
