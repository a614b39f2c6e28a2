#include "RequestLoop.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "CandidateBridge.h"
#include "JsonAdapter.h"
#include "PortableCandidateSearch.h"
#include "PortableRanker.h"
#include "autocorrect/CorrectionPolicy.h"
#include "dictionary/PortableDictionary.h"
#include "emoji/EmojiCompletionPolicy.h"
#include "generation/CandidateBranchPolicy.h"
#include "generation/CandidateDecodePolicy.h"
#include "generation/CandidateLogitPolicy.h"
#include "generation/CandidateTokenHealing.h"
#include "platform/Environment.h"
#include "platform/SystemLog.h"
#include "platform/TaskPool.h"

namespace jorvalen::ranker {
namespace {

using nlohmann::json;
namespace Json = JsonAdapter;

// The emoji a host shows for one shortcode.
constexpr int64_t kEmojiLimit = 8;

// Workers for searches and reply deliveries: one may wait on the current search's reply while the
// others deliver replies and let replaced searches end; more would only pile up behind a host.
constexpr std::size_t kSearchWorkers = 4;

}  // namespace

struct RequestLoop::State {
    explicit State(platform::LineOutput& out) : output(out) {}
    platform::LineOutput& output;
    /// The vocabulary of the last "registerVocabulary" that read; replaced whole by the next one.
    /// Never changed in place, so every bridge made with it keeps the index of its own start.
    std::shared_ptr<const CandidateVocabularyIndex> vocabulary;
    /// The bridge of the latest "beginSearch"; replaced by the next one, never cleared.
    std::shared_ptr<CandidateBridge> searchBridge;
    /// Lines handled so far, the current one included, for the diagnostics.
    uint64_t lineNumber = 0;
    /// Runs the searches and the reply deliveries. Last, so it ends first: its workers stop and
    /// are joined while the bridges and the output they use still exist.
    platform::TaskPool tasks{kSearchWorkers};
};

namespace {

using State = RequestLoop::State;

// What a handler answers: a line to write, or a ranking for the common tail.
struct Reply {
    std::optional<std::string> line;
    std::optional<PortableRankResult> result;
    static Reply text(std::string body) { return {std::move(body), std::nullopt}; }
    static Reply ranking(PortableRankResult value) { return {std::nullopt, std::move(value)}; }
    static Reply none() { return {}; }
};

// {"key": value} around bytes that the encoder wrote for the value alone.
std::string wrapped(const char* key, const json& value) {
    return std::string("{\"") + key + "\":" + Json::encode(value) + "}";
}

// ---- Rows, in table order ----

Reply emoji(State&, const json& line) {
    const EmojiRequest request = Json::readEmojiRequest(line);
    const std::optional<Text> trigger = EmojiCompletionPolicy::extractTrigger(request.before);
    std::vector<Text> candidates;
    if (trigger) {
        const auto name = [](const std::optional<Text>& value) -> std::optional<std::string> {
            if (!value) return std::nullopt;
            return text::toUtf8(*value);
        };
        const std::optional<std::string> tone = name(request.skinTone);
        const std::optional<std::string> gender = name(request.gender);
        candidates = EmojiCompletionPolicy::candidates(*trigger, kEmojiLimit, emojiSkinToneOrNeutral(tone),
                                                       emojiGenderOrNeutral(gender));
    }
    return Reply::text(
        Json::encode({{"trigger", Json::toJson(trigger)}, {"candidates", Json::toJson(candidates)}}));
}

Reply dictionary(State&, const json& line) {
    const DictionaryRequest request = Json::readDictionaryRequest(line);
    const std::vector<Text> available =
        PortableDictionary::availableLanguages().value_or(std::vector<Text>{});
    // No language in the request means none: the user's locale is not a default here.
    const std::optional<Text> language =
        request.language ? PortableDictionary::resolve(request.language, available) : std::nullopt;
    std::optional<bool> verdict;
    if (language) {
        // An empty word is never sent: the helper would take it as a reason to end.
        verdict = request.word.isEmpty() ? std::optional<bool>(false)
                                         : PortableDictionary::contains(request.word, language);
    }
    return Reply::text(Json::encode({{"available", Json::toJson(available)},
                                     {"language", Json::toJson(language)},
                                     {"valid", verdict ? json(*verdict) : json(nullptr)}}));
}

Reply healingPlan(State&, const json& line) {
    const HealingPlanRequest request = Json::readHealingPlanRequest(line);
    const std::optional<Text> piece = CandidateTokenHealing::enabled() ? CandidateTokenHealing::healablePiece(
                                                                             request.piece, request.partial)
                                                                       : std::nullopt;
    return Reply::text(Json::encode({{"piece", Json::toJson(piece)},
                                     {"keepWordShare", Json::toJson(CandidateTokenHealing::keepWordShare)}}));
}

Reply selectHealBranches(State&, const json& line) {
    const HealSelectionRequest request = Json::readHealSelectionRequest(line);
    return Reply::text(Json::encode(
        Json::toJson(CandidateTokenHealing::select(request.tokens, request.typed, request.limit))));
}

// Reads nothing of the line beyond its operation.
Reply biasMarkers(State&, const json&) {
    return Reply::text(wrapped("markers", Json::toJson(CandidateLogitPolicy::controlMarkers())));
}

Reply registerVocabulary(State& state, const json& line) {
    const VocabularyRequest request = Json::readVocabularyRequest(line);
    // Built whole before it replaces the previous index, so a failure leaves that one in place.
    state.vocabulary = std::make_shared<const CandidateVocabularyIndex>(request.pieces, request.specialPieces,
                                                                        request.eogIDs, request.controlIDs);
    return Reply::text(R"({"registered":true})");
}

Reply selectBranches(State&, const json& line) {
    const SelectBranchesRequest request = Json::readSelectBranchesRequest(line);
    const std::vector<CandidateFirstToken> tokens =
        CandidateBranchPolicy::select(request.tokens, request.partial, request.preferredWordSuffixes,
                                      request.limit, request.poolTopProbability, request.poolTopIsStop);
    return Reply::text(wrapped("tokens", Json::toJson(tokens)));
}

Reply decodePiece(State&, const json& line) {
    const DecodePieceRequest request = Json::readDecodePieceRequest(line);
    return Reply::text(Json::encode(Json::toJson(
        CandidateDecodePolicy::append(request.text, request.piece, request.stops, request.maxWords))));
}

// Starts the search on a new bridge and answers nothing: the bridge writes the search's events.
Reply beginSearch(State& state, const json& line) {
    SearchRequest request = Json::readSearchRequest(line);
    auto bridge = std::make_shared<CandidateBridge>(state.vocabulary, state.output);
    if (const std::shared_ptr<CandidateBridge> previous = std::exchange(state.searchBridge, bridge)) {
        // No reply can reach the previous search any more: it ends quietly instead of waiting.
        previous->supersede();
    }
    std::vector<Text> suffixes = PortableCandidateSearch::preferredSuffixes(request.prefix, request.language);
    Text defaults;
    Text defaultText;
    if (request.writingInstructions.isEmpty()) {
        defaults = PortableCandidateSearch::defaultWritingInstructions(request.language);
        defaultText = PortableCandidateSearch::defaultWritingInstructions(std::nullopt);
    }
    state.tasks.post([bridge = std::move(bridge), request = std::move(request), suffixes = std::move(suffixes),
                      defaults = std::move(defaults),
                      defaultText = std::move(defaultText)](std::stop_token stop) {
        bridge->run(request, suffixes, defaults, defaultText, std::move(stop));
    });
    return Reply::none();
}

// Replies go to a search bridge only once one exists; before that the line goes on down the table.
bool hasSearchBridge(const State& state) {
    return state.searchBridge != nullptr;
}

// Hands the reply to the latest bridge, also when it answers an event of an earlier search.
Reply searchReply(State& state, const json& line) {
    SearchReply reply = Json::readSearchReply(line);
    std::vector<InferenceCandidate> candidates;
    candidates.reserve(reply.candidates.size());
    // Moved, not copied: the search thread must not share a text buffer with this one.
    for (CandidateInput& input : reply.candidates)
        candidates.push_back(std::move(input).inferenceCandidate());
    state.tasks.post([bridge = state.searchBridge, id = std::move(reply.requestId),
                      candidates = std::move(candidates), failed = reply.failed](std::stop_token) mutable {
        bridge->receive(id, std::move(candidates), failed);
    });
    return Reply::none();
}

Reply correctionWords(State&, const json& line) {
    const CorrectionWordsRequest request = Json::readCorrectionWordsRequest(line);
    json words = json::array();
    for (const CorrectionPolicy::Word& word : CorrectionPolicy::words(request.before, request.after)) {
        words.push_back(Json::toJson(word));
    }
    return Reply::text(wrapped("words", words));
}

Reply correction(State&, const json& line) {
    const CorrectionRequest request = Json::readCorrectionRequest(line);
    const std::optional<Text> language =
        CorrectionPolicy::checkerLanguage(request.language, request.available);
    const bool permitted = language && CorrectionPolicy::permitsGuess(request.word, request.candidate) &&
                           CorrectionPolicy::plausibleCurrentWordFix(request.word, request.candidate);
    return Reply::text(
        Json::encode({{"permitted", permitted}, {"language", Json::toJson(language.value_or(Text()))}}));
}

Reply replacement(State&, const json& line) {
    const ReplacementRequest request = Json::readReplacementRequest(line);
    const std::optional<CorrectionPolicy::Replacement> edit =
        CorrectionPolicy::replacement(request.before, request.after, request.original, request.corrected);
    return Reply::text(Json::encode({{"replacement", edit ? Json::toJson(*edit) : json(nullptr)}}));
}

Reply alternatives(State&, const json& line) {
    const AlternativesRequest request = Json::readAlternativesRequest(line);
    return Reply::ranking({PortableRanker::alternatives(request.primary, request.candidates), {}});
}

Reply midLine(State&, const json& line) {
    const MidLineRequest request = Json::readMidLineRequest(line);
    const Text suffix = PortableRanker::midLineSuffix(request.suggestion, request.partial,
                                                      request.textAfterCaret, request.language);
    PortableRankResult result;
    if (!suffix.isEmpty()) result.ranked.push_back(suffix);
    return Reply::ranking(std::move(result));
}

Reply rank(State&, const json& line) {
    const RankRequest request = Json::readRankRequest(line);
    std::vector<InferenceCandidate> candidates;
    candidates.reserve(request.candidates.size());
    for (const CandidateInput& input : request.candidates) candidates.push_back(input.inferenceCandidate());
    return Reply::ranking(PortableRanker::rankWithDiagnostics(
        candidates, request.partial, request.prefix, request.context, request.language, request.maxWords,
        request.preferredWordSuffixes.value_or(std::vector<Text>{}), request.instructionText.value_or(Text()),
        request.appName));
}

// One row per operation, in the order the protocol tests them; the first match wins and a line
// that matches none is a rank request.
struct Operation {
    std::string_view name;
    Reply (*handle)(State&, const json&);
    // When set, the row matches only while this holds; otherwise the line goes on down the table.
    bool (*applies)(const State&) = nullptr;
};

constexpr std::array kOperations = {
    Operation{"emoji", emoji},
    Operation{"dictionary", dictionary},
    Operation{"healingPlan", healingPlan},
    Operation{"selectHealBranches", selectHealBranches},
    Operation{"biasMarkers", biasMarkers},
    Operation{"registerVocabulary", registerVocabulary},
    Operation{"selectBranches", selectBranches},
    Operation{"beginSearch", beginSearch},
    Operation{"searchReply", searchReply, hasSearchBridge},
    Operation{"decodePiece", decodePiece},
    Operation{"correctionWords", correctionWords},
    Operation{"correction", correction},
    Operation{"replacement", replacement},
    Operation{"alternatives", alternatives},
    Operation{"midLine", midLine},
};

// `handling` names the row once it is known: the operation in quotes, or rank.
Reply dispatch(State& state, const std::string& bytes, std::string& handling) {
    const std::optional<json> line = Json::parse(bytes);
    if (!line) throw Json::ReadError("not JSON");
    const std::optional<std::string> name = Json::operation(*line);
    if (name) {
        for (const Operation& operation : kOperations) {
            if (operation.name != *name) continue;
            if (operation.applies != nullptr && !operation.applies(state)) continue;
            handling = "\"" + *name + "\"";
            return operation.handle(state, *line);
        }
    }
    handling = "rank";
    return rank(state, *line);
}

// Standard error, shared by every diagnostic line so that lines never mix.
platform::OutputChannel& diagnosticChannel() {
    // Never destroyed: the program leaves without static destructors.
    static auto* const channel = new platform::OutputChannel(STDERR_FILENO);
    return *channel;
}

// With JV_DEBUG present, one line on standard error for a line that failed: its number, the row
// that handled it and the cause. The host's reply is the same either way.
void reportFailure(const State& state, const std::string& handling, std::string_view cause) {
    if (!platform::environment("JV_DEBUG")) return;
    platform::OutputChannel* const diagnostics = &diagnosticChannel();
    std::string line = "JorvalenRankerCLI: line " + std::to_string(state.lineNumber);
    if (!handling.empty()) line += ", " + handling;
    line += ": ";
    // One line whatever the cause holds.
    for (const char c : cause) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    diagnostics->writeLine(line);
}

// A small batch that goes through every rule of the filter chain and the ranker.
PortableRankResult rankWarmUpBatch(const std::optional<Text>& language, const std::optional<Text>& appName) {
    const std::vector<InferenceCandidate> batch = {
        {u" see you at the station tomorrow."_t, -2.0, 5, 0.5,
         InferenceCandidate::FinishReason::stopSequence},
        {u"lo there, I will send the budget numbers"_t, -3.0, 6, 0.3,
         InferenceCandidate::FinishReason::wordLimit},
        {u" <|im_end|>"_t, -0.5, 1, 0.2, InferenceCandidate::FinishReason::endOfGeneration},
        {u" in English on WhatsApp at 10:30 [Name]?"_t, -4.0, 8, 0.1,
         InferenceCandidate::FinishReason::tokenLimit},
        {u" po, ta dërgoj nesër"_t, -2.5, 5, 0.4, InferenceCandidate::FinishReason::phraseBoundary},
    };
    const Text prefix = u"Thanks for the update. Sure, I will send it hel"_t;
    const Text context = u"Them: can you send the budget numbers?\nMe: see you at the station"_t;
    const Text instructions = u"Keep it short and friendly. I am writing in Mail."_t;
    return PortableRanker::rankWithDiagnostics(batch, u"hel"_t, prefix, context, language, 4,
                                               {u"lo"_t, u"p"_t}, instructions, appName);
}

// The text services under the rules, built before any other thread exists: the text library's lazily
// built caches are then never first built by two threads at once. The language names no dictionary
// and no application is named, so nothing here waits for the dictionary helper.
void warmUpTextServices() {
    try {
        rankWarmUpBatch(u"zz"_t, std::nullopt);
    } catch (const std::exception&) {
        // Nothing is lost: the first request builds what is missing.
    }
}

// The same batch in English and in the user's own language (no language pinned): this starts the
// dictionary helper, has it load those dictionaries and builds the rules those languages have of
// their own. Other dictionaries load at their first use, as before: Albanian takes longer to load
// than English, and a request that came meanwhile would wait for it.
void warmUpLanguages(std::stop_token stop) {
    for (const std::optional<Text>& language : {std::optional<Text>(u"en"_t), std::optional<Text>()}) {
        if (stop.stop_requested()) return;
        try {
            rankWarmUpBatch(language, u"Mail"_t);
        } catch (const std::exception&) {
            // As above.
        }
    }
}

// Writes the reply line, or the ranking through the common tail. False once the output has failed.
bool writeReply(State& state, const Reply& reply, const std::string& handling) {
    if (reply.result) {
        std::string encoded;
        try {
            encoded = Json::encode(Json::toJson(*reply.result));
        } catch (const std::exception& error) {
            reportFailure(state, handling, error.what());
            return true;  // a ranking that cannot be written leaves the line without a reply
        }
        return state.output.writeLine(encoded);
    }
    if (reply.line) return state.output.writeLine(*reply.line);
    return true;
}

// Lines of standard input, each held only while it is within the limit. Reads what the stream has
// at hand (never waiting for more than one read's worth), so a host that writes one line and waits
// for its reply gets it.
class LineReader {
  public:
    enum class Result { line, tooLong, end };

    LineReader(std::istream& input, std::size_t maxLineBytes) : input_(*input.rdbuf()), max_(maxLineBytes) {}

    // The next line without its line feed; the last line may end without one.
    Result next(std::string& line) {
        line.clear();
        bool tooLong = false;
        bool any = false;
        for (;;) {
            if (at_ == end_ && !refill()) {
                if (!any) return Result::end;
                break;
            }
            any = true;
            const char* start = chunk_.data() + at_;
            const char* stop = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
            const std::size_t length = stop ? static_cast<std::size_t>(stop - start) : end_ - at_;
            if (!tooLong && line.size() + length > max_) {
                // Read through the rest of it without keeping any.
                tooLong = true;
                std::string().swap(line);
            }
            if (!tooLong) {
                // Grown by doubling, but never past the limit: a line just over it holds no more.
                if (line.size() + length > line.capacity())
                    line.reserve(std::min(max_, std::max(line.size() + length, 2 * line.capacity())));
                line.append(start, length);
            }
            at_ += length;
            if (stop) {
                ++at_;
                break;
            }
        }
        return tooLong ? Result::tooLong : Result::line;
    }

  private:
    // Takes what the stream holds after at most one read of its own; false at the end.
    bool refill() {
        if (input_.sgetc() == std::char_traits<char>::eof()) return false;
        const std::streamsize ready = std::max<std::streamsize>(input_.in_avail(), 1);
        const std::streamsize got = input_.sgetn(
            chunk_.data(), std::min<std::streamsize>(ready, static_cast<std::streamsize>(kChunk)));
        at_ = 0;
        end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        return end_ > 0;
    }

    // Bytes taken from the stream at a time.
    static constexpr std::size_t kChunk = std::size_t{1} << 16;

    std::streambuf& input_;
    const std::size_t max_;
    std::array<char, kChunk> chunk_{};
    std::size_t at_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

RequestLoop::RequestLoop(platform::LineOutput& output) : state_(std::make_unique<State>(output)) {}
RequestLoop::~RequestLoop() = default;

bool RequestLoop::handleLine(std::string_view line) {
    ++state_->lineNumber;
    Reply reply;
    std::string handling;
    try {
        reply = dispatch(*state_, Json::repairedUtf8(std::string(line)), handling);
    } catch (const std::exception& error) {
        // Whatever failed, the host gets the empty ranking and nothing of the row's own reply.
        reportFailure(*state_, handling, error.what());
        reply = Reply::ranking(PortableRankResult{});
    }
    return writeReply(*state_, reply, handling);
}

bool RequestLoop::refuseLine() {
    ++state_->lineNumber;
    reportFailure(*state_, {}, "too long to read");
    return writeReply(*state_, Reply::ranking(PortableRankResult{}), {});
}

void RequestLoop::warmUp() {
    warmUpTextServices();
    state_->tasks.post(warmUpLanguages);
}

void tellDictionaryChanges() {
    PortableDictionary::setNoticeSink([](const std::string& notice) {
        platform::writeSystemLog("[JV][Dictionary] " + notice);
        diagnosticChannel().writeLine("JorvalenRankerCLI: " + notice);
    });
}

int runRequestLoop(std::istream& input, RequestLoop& loop, std::size_t maxLineBytes) {
    LineReader reader(input, maxLineBytes);
    std::string line;
    for (;;) {
        const LineReader::Result read = reader.next(line);
        if (read == LineReader::Result::end) return 0;
        if (read == LineReader::Result::tooLong) {
            if (!loop.refuseLine()) return 1;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!loop.handleLine(line)) return 1;
    }
}

}  // namespace jorvalen::ranker
