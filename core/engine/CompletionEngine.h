// The completion engine's type: model kinds and prompts, writing instructions, and the shared word
// helpers (static, living with the filters in filters/WordHelpers.h).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "filters/WordHelpers.h"
#include "platform/Text.h"

namespace jorvalen {

class CompletionEngine {
  public:
    /// The prompt family of a model.
    enum class ModelKind { base, gemmaInstruct, qwenInstruct, llamaInstruct };

    /// The kind for a model identifier and the chat template its host reports; `JV_FORCE_KIND`
    /// ("base", "gemma", "qwen", "llama", any case) overrides, read at every call.
    static ModelKind modelKind(const Text& id, const Text& chatTemplate = Text());
    /// The stop strings passed to the backend with every prompt of `kind`.
    static const std::vector<Text>& stopTokens(ModelKind kind);
    /// The prompt for `kind`: a chat turn with the prefix pre-filled for instruct kinds, a plain-text
    /// layout for base models (`basePromptVariant`, else `JV_BASE_PROMPT_VARIANT` or
    /// `JV_BASE_PROMPT_TEMPLATE`, else the default split layout).
    static Text buildPrompt(const Text& prefix, const Text& context, int64_t maxWords, ModelKind kind,
                            const std::optional<Text>& language, const Text& writingInstructions,
                            const std::optional<Text>& basePromptVariant);
    /// The instruction of the instruct templates, with the language clause and the length rule.
    static Text systemInstruction(int64_t maxWords, const std::optional<Text>& language);
    /// (finished, current): the text up to the last sentence break that white space follows, trimmed,
    /// and the rest without its leading white space; ("", text) without such a break.
    static std::pair<Text, Text> splitAtSentenceStart(const Text& text);
    /// `JV_TYPING_HEADER` when set (even empty), else "The part of my writing I am currently typing:";
    /// fixed at the first read.
    static Text typingHeader();

    /// Untouched default instructions with their language sentence rewritten for `language` (and the
    /// Kosovo style sentence for "sq"); anything else unchanged.
    static Text adaptedWritingInstructions(const Text& raw, const Text& defaultInstructions,
                                           const std::optional<Text>& language);
    /// The instructions followed by "I am writing in <app>." after an empty line; unchanged without a
    /// name or when `JV_APP_LINE` is "0".
    static Text withAppLine(const Text& instructions, const std::optional<Text>& appName);
    /// `withAppLine` of `adaptedWritingInstructions`.
    static Text writingInstructions(const Text& userPrompt, const Text& defaultPrompt,
                                    const std::optional<Text>& language, const std::optional<Text>& appName);
    /// The application name of the last application line, up to its first "."; none without one.
    static std::optional<Text> appName(const Text& instructions);

    using BreakLevel = WordHelpers::BreakLevel;

    /// See `WordHelpers::breakOffset`.
    static std::optional<int64_t> breakOffset(BreakLevel level, const Text& text) {
        return WordHelpers::breakOffset(level, text);
    }

    /// See `WordHelpers::trailingPartialWord`.
    static Text trailingPartialWord(const Text& prefix) { return WordHelpers::trailingPartialWord(prefix); }

    /// See `WordHelpers::wordCount`.
    static int64_t wordCount(const Text& text) { return WordHelpers::wordCount(text); }

    /// See `WordHelpers::completedWordCount`.
    static int64_t completedWordCount(const Text& text) { return WordHelpers::completedWordCount(text); }

    /// See `WordHelpers::trimmedToLastWholeWord`.
    static Text trimmedToLastWholeWord(const Text& text, const std::optional<Text>& language) {
        return WordHelpers::trimmedToLastWholeWord(text, language);
    }

    /// See `WordHelpers::preferredWordSuffixes`.
    static std::vector<Text> preferredWordSuffixes(const Text& prefix, const Text& partial,
                                                   const std::optional<Text>& language) {
        return WordHelpers::preferredWordSuffixes(prefix, partial, language);
    }
};

}  // namespace jorvalen
