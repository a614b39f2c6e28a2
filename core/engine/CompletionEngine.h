// The completion engine's type: model kinds and prompts, writing instructions, and the shared word
// helpers (static, living with the filters in filters/WordHelpers.h).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <stop_token>

#include "filters/WordHelpers.h"
#include "generation/InferenceBackend.h"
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

    /// Candidates asked for without context or preferred suffixes: `JV_PHRASE_BRANCHES`, else 3.
    static int64_t primaryPhraseCandidateLimit();
    /// Candidates asked for without context, with preferred suffixes: `JV_WORD_BRANCHES`, else 2.
    static int64_t primaryWordCandidateLimit();
    /// Candidates asked for with context, and by every recovery pass: 4.
    static int64_t primaryContextCandidateLimit();
    /// The most tokens any candidate of a search may take: 32.
    static int64_t primaryCandidateMaxTokens();

    /// The candidate limit of a search's first decode.
    static int64_t primaryCandidateLimit(const Text& prefix, const Text& context, const std::optional<Text>& language,
                                         const std::vector<Text>& preferredWordSuffixes);
    /// Whether a base model may be retried with the single-section layout when nothing survived.
    static bool usesDirectGroundedPrefix(const Text& prefix, const Text& context, const std::optional<Text>& language);
    /// The candidates whose text (leading white space dropped) begins with `fragment`, ignoring case,
    /// cut to what follows it; candidates with nothing after it are dropped.
    static std::vector<InferenceCandidate> suffixCandidates(const std::vector<InferenceCandidate>& candidates,
                                                            const Text& fragment);

    /// Decodes candidates for the text before the caret through `backend`, unranked, in the backend's
    /// order. Base models get a recovery pass when nothing survives ranking and a word-boundary pass
    /// when the typed word is better taken as finished. Throws the backend's error, and
    /// `BackendCancelled` when `stop` was requested by the time a decode returns.
    static std::vector<InferenceCandidate> completionCandidates(
        CandidateInferenceBackend& backend, const Text& prefix, const Text& context, int64_t maxTokens,
        int64_t maxWords, ModelKind kind, const std::optional<Text>& language, const Text& partial,
        const std::vector<Text>& preferredWordSuffixes, const Text& writingInstructions, const Text& instructionText,
        const CandidateProgress& onProgress = {}, std::stop_token stop = {});

    /// "[JV][Engine] " and the message, to the system log when `JV_DEBUG` is present.
    static void debugLog(const Text& message);
    /// "[JV][Candidates] ", the label, a blank and the candidates' descriptions joined by " | ", to the
    /// system log when `JV_DEBUG` is present.
    static void logCandidates(const std::vector<InferenceCandidate>& candidates, const Text& label);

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
