// The typed shapes of the host's request lines. Plain values, filled once by their reader
// (JsonAdapter) and never written back; an optional field the line leaves out stays absent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "generation/CandidateFirstToken.h"
#include "generation/CandidateLogitPolicy.h"
#include "generation/InferenceCandidate.h"
#include "platform/Text.h"

namespace jorvalen::ranker {

/// One continuation the host decoded, as it sends it.
struct CandidateInput {
    Text text;
    double totalLogProbability = 0;
    int64_t tokenCount = 0;
    double branchProbability = 0;
    /// Compared exactly; any text that names no other reason means the end of generation.
    Text finishReason;
    std::optional<double> poolTopProbability;

    /// The candidate for the ranking core: the values unchanged, the finish reason by its exact
    /// name, a missing pool probability as 0. Cannot fail.
    InferenceCandidate inferenceCandidate() const&;
    /// The same, taking this text's buffer instead of sharing it: a candidate bound for another
    /// thread must own its text, since ICU counts a shared buffer's owners where the thread
    /// checker cannot see it.
    InferenceCandidate inferenceCandidate() &&;
};

struct EmojiRequest {
    Text before;
    std::optional<Text> skinTone;
    std::optional<Text> gender;
};

struct DictionaryRequest {
    Text word;
    std::optional<Text> language;
};

struct DecodePieceRequest {
    Text text;
    Text piece;
    std::vector<Text> stops;
    int64_t maxWords = 0;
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

struct HealingPlanRequest {
    Text piece;
    Text partial;
};

struct HealSelectionRequest {
    std::vector<CandidateFirstToken> tokens;
    int32_t typed = 0;
    int64_t limit = 0;
};

struct VocabularyRequest {
    std::vector<Text> pieces;
    CandidateVocabularyIndex::SpecialPieces specialPieces;
    std::vector<int32_t> eogIDs;
    std::vector<int32_t> controlIDs;
};

struct SelectBranchesRequest {
    std::vector<CandidateFirstToken> tokens;
    Text partial;
    std::vector<Text> preferredWordSuffixes;
    int64_t limit = 0;
    double poolTopProbability = 0;
    bool poolTopIsStop = false;
};

struct SearchReply {
    Text requestId;
    std::vector<CandidateInput> candidates;
    bool failed = false;
};

struct AlternativesRequest {
    Text primary;
    std::vector<Text> candidates;
};

struct MidLineRequest {
    Text suggestion;
    Text partial;
    Text textAfterCaret;
    std::optional<Text> language;
};

/// Every line that names no other operation.
struct RankRequest {
    Text prefix;
    Text context;
    std::optional<Text> language;
    Text partial;
    int64_t maxWords = 0;
    std::optional<std::vector<Text>> preferredWordSuffixes;
    std::optional<Text> instructionText;
    std::optional<Text> appName;
    std::vector<CandidateInput> candidates;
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
