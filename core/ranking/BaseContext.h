// The block of context a base model's prompt carries ahead of the user's own writing.
#pragma once

#include <optional>

#include "platform/Text.h"

namespace jorvalen::BaseContext {

/// True (the labeled layout) unless JV_CONTEXT_LAYOUT is exactly "current"; read once per process.
bool labeled();

/// "Conversation on screen:"
const Text& conversationLabel();

/// "Text I copied:"
const Text& copiedLabel();

/// Joins with "\n\n" the non-empty sections, in order: the conversation (under its label when
/// labeled), the copied text (labeled layout only, under its label), the priming text, and
/// "After the cursor: " with `afterCursor` when that is not blank. "" when no section remains.
Text compose(const std::optional<Text>& conversation, const std::optional<Text>& copied,
             const std::optional<Text>& priming, const Text& afterCursor, bool labeled);

/// `compose` in the process's layout (`labeled()`).
Text compose(const std::optional<Text>& conversation, const std::optional<Text>& copied,
             const std::optional<Text>& priming, const Text& afterCursor);

}  // namespace jorvalen::BaseContext
