// The one place that turns JSON into the core's values and back: strict readers of the request
// records and writers of every reply value. Texts cross as UTF-8 JSON strings; invalid UTF-8 and
// unpaired surrogates become U+FFFD on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PortableRanker.h"
#include "RequestRecords.h"
#include "SearchEvents.h"
#include "autocorrect/CorrectionPolicy.h"
#include "generation/CandidateDecodePolicy.h"
#include "generation/CandidateTokenHealing.h"
#include "platform/Text.h"

namespace jorvalen::ranker::JsonAdapter {

/// A request record that does not read: a key missing, null or of the wrong type, an integer
/// that is not a whole number in range, a null element.
class ReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A reply value that JSON cannot hold (a number that is not finite).
class EncodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---- The edge ----

/// The line with every invalid UTF-8 sequence replaced by U+FFFD; unchanged when it is valid.
std::string repairedUtf8(std::string line);

/// Parses one repaired line; none when it is not JSON. Arrays and objects opening more than 256
/// levels deep are left out, as if their key or element were absent. An escaped surrogate without
/// its other half reads as U+FFFD, and a number beyond the double range as the largest finite double
/// of its sign (an integer field then refuses it as it refuses any number with an exponent). Never
/// throws.
std::optional<nlohmann::json> parse(const std::string& line);

/// The "operation" of a top-level object when it is a string; none otherwise.
std::optional<std::string> operation(const nlohmann::json& line);

/// Compact JSON of a value built by the writers below.
std::string encode(const nlohmann::json& value);

// ---- Readers: each takes the whole line's value; throw ReadError ----

EmojiRequest readEmojiRequest(const nlohmann::json& line);
DictionaryRequest readDictionaryRequest(const nlohmann::json& line);
HealingPlanRequest readHealingPlanRequest(const nlohmann::json& line);
HealSelectionRequest readHealSelectionRequest(const nlohmann::json& line);
VocabularyRequest readVocabularyRequest(const nlohmann::json& line);
SelectBranchesRequest readSelectBranchesRequest(const nlohmann::json& line);
DecodePieceRequest readDecodePieceRequest(const nlohmann::json& line);
CorrectionWordsRequest readCorrectionWordsRequest(const nlohmann::json& line);
CorrectionRequest readCorrectionRequest(const nlohmann::json& line);
ReplacementRequest readReplacementRequest(const nlohmann::json& line);
AlternativesRequest readAlternativesRequest(const nlohmann::json& line);
MidLineRequest readMidLineRequest(const nlohmann::json& line);
RankRequest readRankRequest(const nlohmann::json& line);
SearchRequest readSearchRequest(const nlohmann::json& line);
SearchReply readSearchReply(const nlohmann::json& line);

// ---- Writers ----

/// A JSON string holding the text (unpaired surrogates become U+FFFD).
nlohmann::json toJson(const Text& text);
/// A JSON string, or null when absent.
nlohmann::json toJson(const std::optional<Text>& text);
nlohmann::json toJson(const std::vector<Text>& texts);
/// A JSON number; throws EncodeError when it is not finite.
nlohmann::json toJson(double number);
/// {"id", "token", "logprob"}; throws EncodeError for a log-probability that is not finite.
nlohmann::json toJson(const CandidateFirstToken& token);
nlohmann::json toJson(const std::vector<CandidateFirstToken>& tokens);
/// {"branches", "keptWordShare"}.
nlohmann::json toJson(const CandidateHealSelection& selection);
/// {"text"}, with "finishReason" only when decoding should stop.
nlohmann::json toJson(const CandidateDecodeStep& step);
/// {"text", "start", "length"}.
nlohmann::json toJson(const CorrectionPolicy::Word& word);
/// {"backward", "forward", "text"}.
nlohmann::json toJson(const CorrectionPolicy::Replacement& replacement);
/// {"text", "reason"}.
nlohmann::json toJson(const PortableRankDrop& drop);
/// {"ranked", "dropped"}, both always present.
nlohmann::json toJson(const PortableRankResult& result);
/// {"event": "searchResult", "ranked", "dropped", "failed"}.
nlohmann::json toJson(const SearchResponse& response);

/// The "decodeCandidates" line, every key present; each bias is [id, value] in the shortest
/// form that reads back as the same float, or [id, false] for a ban. Throws EncodeError for a
/// bias that is not finite. Written directly: a large vocabulary yields tens of thousands of biases.
std::string encodeDecodeRequest(const DecodeRequest& request);

}  // namespace jorvalen::ranker::JsonAdapter
