// The typed shapes of the host's request lines. Plain values, filled once by their reader
// (JsonAdapter) and never written back; an optional field the line leaves out stays absent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::ranker {

struct EmojiRequest {
    Text before;
    std::optional<Text> skinTone;
    std::optional<Text> gender;
};

struct DictionaryRequest {
    Text word;
    std::optional<Text> language;
};

struct CorrectionWordsRequest {
    Text before;
    Text after;
};

struct CorrectionRequest {
    Text word;
    Text candidate;
    std::optional<Text> language;
    std::vector<Text> available;
};

struct ReplacementRequest {
    Text before;
    Text after;
    Text original;
    Text corrected;
};

struct MidLineRequest {
    Text suggestion;
    Text partial;
    Text textAfterCaret;
    std::optional<Text> language;
};

/// The payload of "beginSearch".
struct SearchRequest {
    Text prefix;
    Text context;
    int64_t maxWords = 0;
    std::optional<Text> language;
    Text modelIdentifier;
    std::optional<Text> chatTemplate;
    std::optional<Text> appName;
    std::optional<Text> textAfterCaret;
    std::optional<bool> contextIsConversation;
    Text writingInstructions;
    Text instructionText;
};

}  // namespace jorvalen::ranker
