/*
 * Turns request lines into the core's records and reply values back into JSON text. A raw line
 * goes through `repairedUtf8`, then `parse`, which caps nesting depth and retries once on a copy
 * mended by `JsonRepair`. `operation` then picks which reader to call. Readers are built from the
 * `find`/`required`/`as*` helpers, which throw `ReadError` naming the offending key. Writers build
 * nlohmann values that `encode` prints compactly, while `encodeDecodeRequest` writes its bias list
 * by hand into a pre-sized string buffer.
 */
#include "JsonAdapter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "JsonRepair.h"
#include "platform/JsonSyntax.h"

namespace jorvalen::ranker::JsonAdapter {
namespace {

using nlohmann::json;

// Far deeper than any request nests; the parser's cost grows faster than the line beyond it.
constexpr int kMaxNestingDepth = 256;

// Builds messages such as `"limit" is out of range`; being noreturn lets `asInteger` end without a
// return statement.
[[noreturn]] void fail(const char* key, const char* what) {
    throw ReadError(std::string("\"") + key + "\" " + what);
}

// The value under `key`, or null when the object lacks it.
const json* find(const json& object, const char* key) {
    // A non-object fails here, so a reader given an array or string line, or a list element that
    // is not an object, never reaches its key lookups. A null value counts as absent: an optional
    // key set to null reads as none, and a required one as missing.
    if (!object.is_object()) throw ReadError("a request must be an object");
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

const json& required(const json& object, const char* key) {
    const json* value = find(object, key);
    if (value == nullptr) fail(key, "is missing");
    return *value;
}

Text asText(const json& value, const char* key) {
    if (!value.is_string()) fail(key, "must be a string");
    // The reference avoids copying the string before `fromUtf8` converts it.
    return text::fromUtf8(value.get_ref<const std::string&>());
}

// Only whole numbers written as integers fit an integer field: nothing is rounded or wrapped,
// and a number written with a fraction or an exponent is refused even when it is whole.
template <typename Integer>
Integer asInteger(const json& value, const char* key) {
    // nlohmann keeps non-negative integers as unsigned, so they are compared as uint64 and never
    // pass through a signed cast that could wrap; for int32, 3000000000 exceeds 2147483647 and is
    // refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<Integer>::max())) fail(key, "is out of range");
        return static_cast<Integer>(number);
    }
    // Reached only by negative integers, since unsigned ones returned above; -5 fits int32, while
    // -3000000000 is below its minimum and fails.
    if (value.is_number_integer()) {
        const auto number = value.get<int64_t>();
        if (number < std::numeric_limits<Integer>::min() || number > std::numeric_limits<Integer>::max()) {
            fail(key, "is out of range");
        }
        return static_cast<Integer>(number);
    }
    // Floats land here, including whole ones such as 2.0 or 1e3, because nlohmann stores them as
    // floating-point rather than integer.
    fail(key, "must be an integer");
}

double asDouble(const json& value, const char* key) {
    // Integers are accepted too and converted to double.
    if (!value.is_number()) fail(key, "must be a number");
    return value.get<double>();
}

bool asBool(const json& value, const char* key) {
    if (!value.is_boolean()) fail(key, "must be true or false");
    return value.get<bool>();
}

// `read` receives the list's key rather than an index, so a bad element reports the list's name.
template <typename Element, typename Read>
std::vector<Element> asList(const json& value, const char* key, Read read) {
    if (!value.is_array()) fail(key, "must be an array");
    std::vector<Element> out;
    out.reserve(value.size());
    // A null element is of no element type, so it fails like any other mismatch.
    for (const json& element : value) out.push_back(read(element, key));
    return out;
}

Text text(const json& object, const char* key) {
    return asText(required(object, key), key);
}
std::optional<Text> optionalText(const json& object, const char* key) {
    const json* value = find(object, key);
    if (value == nullptr) return std::nullopt;
    return asText(*value, key);
}
int64_t int64(const json& object, const char* key) {
    return asInteger<int64_t>(required(object, key), key);
}
std::optional<bool> optionalBool(const json& object, const char* key) {
    const json* value = find(object, key);
    if (value == nullptr) return std::nullopt;
    return asBool(*value, key);
}
std::vector<Text> texts(const json& object, const char* key) {
    return asList<Text>(required(object, key), key, asText);
}
std::optional<std::vector<Text>> optionalTexts(const json& object, const char* key) {
    const json* value = find(object, key);
    if (value == nullptr) return std::nullopt;
    return asList<Text>(*value, key, asText);
}
double number(const json& object, const char* key) {
    return asDouble(required(object, key), key);
}
std::optional<double> optionalNumber(const json& object, const char* key) {
    const json* value = find(object, key);
    if (value == nullptr) return std::nullopt;
    return asDouble(*value, key);
}
bool boolean(const json& object, const char* key) {
    return asBool(required(object, key), key);
}

int32_t asInt32(const json& value, const char* key) {
    return asInteger<int32_t>(value, key);
}
int32_t int32(const json& object, const char* key) {
    return asInt32(required(object, key), key);
}
std::vector<int32_t> int32s(const json& object, const char* key) {
    return asList<int32_t>(required(object, key), key, asInt32);
}

// Each value must be a string; a non-string value fails naming the map's key, not the inner name.
CandidateVocabularyIndex::SpecialPieces textMap(const json& object, const char* key) {
    const json& value = required(object, key);
    if (!value.is_object()) fail(key, "must be an object");
    CandidateVocabularyIndex::SpecialPieces out;
    for (const auto& [name, piece] : value.items()) out.emplace(name, asText(piece, key));
    return out;
}

CandidateFirstToken asFirstToken(const json& value, const char* key) {
    if (!value.is_object()) fail(key, "must hold objects");
    // Inner keys are read with the object helpers, so a bad element reports "id", "token" or
    // "logprob" rather than the list's key; the braced order must follow the record's field order.
    return {int32(value, "id"), text(value, "token"), number(value, "logprob")};
}
std::vector<CandidateFirstToken> firstTokens(const json& object, const char* key) {
    return asList<CandidateFirstToken>(required(object, key), key, asFirstToken);
}

CandidateInput asCandidateInput(const json& value, const char* key) {
    if (!value.is_object()) fail(key, "must hold objects");
    return {text(value, "text"),         number(value, "totalLogProbability"),
            int64(value, "tokenCount"),  number(value, "branchProbability"),
            text(value, "finishReason"), optionalNumber(value, "poolTopProbability")};
}
std::vector<CandidateInput> candidateInputs(const json& object, const char* key) {
    return asList<CandidateInput>(required(object, key), key, asCandidateInput);
}

}  // namespace

// ---- The edge ----

std::string repairedUtf8(std::string line) {
    // A valid line is returned as it is; otherwise decoding to `Text` replaces each invalid
    // sequence with U+FFFD, and re-encoding yields well-formed UTF-8.
    if (text::isValidUtf8(line)) return line;
    return text::toUtf8(text::fromUtf8(line));
}

std::optional<json> parse(const std::string& line) {
    // Values nested too deep are left out as they are read, like keys no request knows, so their
    // cost stays linear.
    std::optional<json> value = platform::readJson(line, kMaxNestingDepth);
    // The parser refuses an unpaired surrogate escape and a number beyond the double range; they
    // are read as U+FFFD and the largest double instead, so one such value does not cost the line.
    if (!value) {
        // The repair runs only after a failed parse, and it returns none when it finds nothing to
        // mend, so an ordinary syntax error costs no second parse and `parse` still returns none.
        if (const std::optional<std::string> mended = JsonRepair::withReadableLexemes(line))
            value = platform::readJson(*mended, kMaxNestingDepth);
    }
    return value;
}

std::optional<std::string> operation(const json& line) {
    if (!line.is_object()) return std::nullopt;
    // A missing "operation", or one that is a number or null, gives none just like a non-object
    // line.
    const auto found = line.find("operation");
    if (found == line.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::string encode(const json& value) {
    // Every text was made well-formed on its way in, so replacing is only a last guard.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- Readers ----

EmojiRequest readEmojiRequest(const json& line) {
    // Each braced reader evaluates its keys in the record's field order, and the first bad key
    // throws; nothing partial is returned.
    return {text(line, "before"), optionalText(line, "skinTone"), optionalText(line, "gender")};
}

DictionaryRequest readDictionaryRequest(const json& line) {
    return {text(line, "word"), optionalText(line, "language")};
}

HealingPlanRequest readHealingPlanRequest(const json& line) {
    return {text(line, "piece"), text(line, "partial")};
}

HealSelectionRequest readHealSelectionRequest(const json& line) {
    return {firstTokens(line, "tokens"), int32(line, "typed"), int64(line, "limit")};
}

VocabularyRequest readVocabularyRequest(const json& line) {
    return {texts(line, "pieces"), textMap(line, "specialPieces"), int32s(line, "eogIDs"),
            int32s(line, "controlIDs")};
}

SelectBranchesRequest readSelectBranchesRequest(const json& line) {
    return {firstTokens(line, "tokens"),          text(line, "partial"),
            texts(line, "preferredWordSuffixes"), int64(line, "limit"),
            number(line, "poolTopProbability"),   boolean(line, "poolTopIsStop")};
}

DecodePieceRequest readDecodePieceRequest(const json& line) {
    return {text(line, "text"), text(line, "piece"), texts(line, "stops"), int64(line, "maxWords")};
}

CorrectionWordsRequest readCorrectionWordsRequest(const json& line) {
    return {text(line, "before"), text(line, "after")};
}

CorrectionRequest readCorrectionRequest(const json& line) {
    return {text(line, "word"), text(line, "candidate"), optionalText(line, "language"),
            texts(line, "available")};
}

ReplacementRequest readReplacementRequest(const json& line) {
    return {text(line, "before"), text(line, "after"), text(line, "original"), text(line, "corrected")};
}

AlternativesRequest readAlternativesRequest(const json& line) {
    return {text(line, "primary"), texts(line, "candidates")};
}

MidLineRequest readMidLineRequest(const json& line) {
    return {text(line, "suggestion"), text(line, "partial"), text(line, "textAfterCaret"),
            optionalText(line, "language")};
}

RankRequest readRankRequest(const json& line) {
    // Assigned one field at a time, so the order of the reads decides which error is reported:
    // with both "prefix" and "context" missing, the message names "prefix".
    RankRequest request;
    request.prefix = text(line, "prefix");
    request.context = text(line, "context");
    request.language = optionalText(line, "language");
    request.partial = text(line, "partial");
    request.maxWords = int64(line, "maxWords");
    request.preferredWordSuffixes = optionalTexts(line, "preferredWordSuffixes");
    request.instructionText = optionalText(line, "instructionText");
    request.appName = optionalText(line, "appName");
    request.candidates = candidateInputs(line, "candidates");
    return request;
}

SearchReply readSearchReply(const json& line) {
    return {text(line, "requestId"), candidateInputs(line, "candidates"), boolean(line, "failed")};
}

SearchRequest readSearchRequest(const json& line) {
    SearchRequest request;
    request.prefix = text(line, "prefix");
    request.context = text(line, "context");
    request.maxWords = int64(line, "maxWords");
    request.language = optionalText(line, "language");
    request.modelIdentifier = text(line, "modelIdentifier");
    request.chatTemplate = optionalText(line, "chatTemplate");
    request.appName = optionalText(line, "appName");
    request.textAfterCaret = optionalText(line, "textAfterCaret");
    request.contextIsConversation = optionalBool(line, "contextIsConversation");
    request.writingInstructions = text(line, "writingInstructions");
    request.instructionText = text(line, "instructionText");
    return request;
}

// ---- Writers ----

json toJson(const Text& value) {
    return text::toUtf8(value);
}

json toJson(const std::optional<Text>& value) {
    // An absent text is written as JSON null, not omitted.
    return value ? toJson(*value) : json(nullptr);
}

json toJson(const std::vector<Text>& values) {
    json out = json::array();
    for (const Text& value : values) out.push_back(toJson(value));
    return out;
}

json toJson(double number) {
    // The writer would print a non-finite number as null; the protocol calls that a failure.
    if (!std::isfinite(number)) throw EncodeError("a number that is not finite");
    return number;
}

json toJson(const CandidateFirstToken& token) {
    return {{"id", token.id}, {"token", toJson(token.text)}, {"logprob", toJson(token.logProbability)}};
}

json toJson(const std::vector<CandidateFirstToken>& tokens) {
    json out = json::array();
    for (const CandidateFirstToken& token : tokens) out.push_back(toJson(token));
    return out;
}

json toJson(const CandidateHealSelection& selection) {
    return {{"branches", toJson(selection.branches)}, {"keptWordShare", toJson(selection.keptWordShare)}};
}

json toJson(const CandidateDecodeStep& step) {
    json out = {{"text", toJson(step.text)}};
    // The key is left out entirely while decoding continues; its value is the reason's raw
    // spelling.
    if (step.finishReason) out["finishReason"] = std::string(rawValue(*step.finishReason));
    return out;
}

json toJson(const CorrectionPolicy::Word& word) {
    return {{"text", toJson(word.text)}, {"start", word.start.value}, {"length", word.length.value}};
}

json toJson(const CorrectionPolicy::Replacement& replacement) {
    return {{"backward", replacement.backward.value},
            {"forward", replacement.forward.value},
            {"text", toJson(replacement.text)}};
}

json toJson(const PortableRankDrop& drop) {
    return {{"text", toJson(drop.text)}, {"reason", toJson(drop.reason)}};
}

json toJson(const PortableRankResult& result) {
    json dropped = json::array();
    for (const PortableRankDrop& drop : result.dropped) dropped.push_back(toJson(drop));
    return {{"ranked", toJson(result.ranked)}, {"dropped", std::move(dropped)}};
}

json toJson(const SearchResponse& response) {
    json dropped = json::array();
    for (const PortableRankDrop& drop : response.dropped) dropped.push_back(toJson(drop));
    // "failed" is always written, even as false, beside the fixed event tag.
    return {{"event", "searchResult"},
            {"ranked", toJson(response.ranked)},
            {"dropped", std::move(dropped)},
            {"failed", response.failed}};
}

std::string encodeDecodeRequest(const DecodeRequest& request) {
    // Fixed keys go through the general encoder; only the bias list, which can be very long, is
    // formatted by hand below.
    const json head = {{"event", "decodeCandidates"},
                       {"requestId", toJson(request.requestId)},
                       {"prompt", toJson(request.prompt)},
                       {"maxTokens", request.maxTokens},
                       {"maxWords", request.maxWords},
                       {"partial", toJson(request.partial)},
                       {"preferredWordSuffixes", toJson(request.preferredWordSuffixes)},
                       {"stopTokens", toJson(request.stopTokens)},
                       {"limit", request.limit}};
    std::string out = encode(head);
    // A compact dump of an object always ends with '}', so dropping the last character leaves it
    // open for one more key.
    out.pop_back();  // the closing brace; the biases follow
    out += ",\"logitBias\":[";
    // Room for "[-2147483648,-3.4028235e+38]," per entry: written in place, then cut to size.
    constexpr std::size_t kLongestEntry = 30;
    const std::size_t start = out.size();
    out.resize(start + request.logitBias.size() * kLongestEntry);
    char* cursor = out.data() + start;
    char* const limit = out.data() + out.size();
    // Biases repeat a few values over and over: each is formatted once per run of equal values.
    std::optional<float> lastValue;
    char lastText[32];
    std::size_t lastLength = 0;
    for (const CandidateTokenBias& bias : request.logitBias) {
        // Thrown before any byte of the entry is written; the partly filled `out` is simply
        // discarded with the exception.
        if (bias.value && !std::isfinite(*bias.value)) throw EncodeError("a bias that is not finite");
        // The cursor is still at `start` only before the first entry, so every later entry gets a
        // leading comma.
        if (cursor != out.data() + start) *cursor++ = ',';
        *cursor++ = '[';
        // `to_chars` returns a pointer just past the written digits; the buffer end is passed as
        // its bound.
        cursor = std::to_chars(cursor, limit, bias.id).ptr;
        *cursor++ = ',';
        if (!bias.value) {
            // A ban has no number, and the protocol spells it as the literal `false`.
            std::memcpy(cursor, "false", 5);
            cursor += 5;
        } else {
            // Formatting happens only when the value differs from the previous one; float
            // `to_chars` with no format gives the shortest text that reads back as the same float.
            if (lastValue != bias.value) {
                lastValue = bias.value;
                lastLength = static_cast<std::size_t>(
                    std::to_chars(lastText, lastText + sizeof lastText, *bias.value).ptr - lastText);
            }
            std::memcpy(cursor, lastText, lastLength);
            cursor += lastLength;
        }
        *cursor++ = ']';
    }
    // Trims to the bytes actually written before closing the list and the object; with no biases
    // this leaves `"logitBias":[]}`.
    out.resize(static_cast<std::size_t>(cursor - out.data()));
    out += "]}";
    return out;
}

}  // namespace jorvalen::ranker::JsonAdapter
