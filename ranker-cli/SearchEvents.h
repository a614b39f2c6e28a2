// The two event lines a candidate search writes to the host. Written, never read.
#pragma once

#include <cstdint>
#include <vector>

#include "PortableRanker.h"
#include "generation/CandidateLogitPolicy.h"
#include "platform/Text.h"

namespace jorvalen::ranker {

/// "decodeCandidates": one decode the host is asked to run and answer with "searchReply".
struct DecodeRequest {
    Text requestId;
    Text prompt;
    int64_t maxTokens = 0;
    int64_t maxWords = 0;
    Text partial;
    std::vector<Text> preferredWordSuffixes;
    std::vector<Text> stopTokens;
    int64_t limit = 0;
    /// In the vocabulary index's order; empty without a registered vocabulary.
    std::vector<CandidateTokenBias> logitBias;
};

/// "searchResult": the end of a search. A failed search has both lists empty.
struct SearchResponse {
    std::vector<Text> ranked;
    std::vector<PortableRankDrop> dropped;
    bool failed = false;
};

}  // namespace jorvalen::ranker
