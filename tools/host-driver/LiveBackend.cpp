/*
 * Runs each candidate decode through SearchHost and answers its policy requests in this process:
 * the constructor's lambda dumps each request to a line, hands it to a ranker RequestLoop, and
 * parses the single reply line that CapturedReplies caught. Decode events are built as ranker
 * DecodeRequests and encoded to JSON, and the decoded candidates are read back through the
 * ranker's SearchReply reader. lock_ serializes warm-ups, decodes and the transcript, while
 * failureLock_ guards only the first failure message, so it can be read while a decode holds
 * lock_.
 */
#include "LiveBackend.h"

#include <chrono>
#include <utility>

#include "JsonAdapter.h"
#include "RequestLoop.h"
#include "platform/OutputChannel.h"

namespace jorvalen::host {

namespace {

using json = nlohmann::json;
namespace Json = ranker::JsonAdapter;

// The typed text of a warm-up prompt: any text does, its fixed part is what stays decoded.
constexpr const char16_t* kWarmUpText = u"Hello";

// Round-trips the vocabulary through the ranker's own vocabulary-request reader, so the index
// holds the same pieces, special pieces, end-of-generation and control IDs the ranker would read.
CandidateVocabularyIndex indexOf(const Vocabulary& vocabulary) {
    const ranker::VocabularyRequest request = Json::readVocabularyRequest(vocabularyRequest(vocabulary));
    return CandidateVocabularyIndex(request.pieces, request.specialPieces, request.eogIDs, request.controlIDs);
}

}  // namespace

// The reply line of the policy request just handled.
class LiveModelBackend::CapturedReplies : public platform::LineOutput {
  public:
    // Assigns rather than appends, so only the last line written during one handleLine call
    // survives; the write is always reported as accepted.
    bool writeLine(std::string_view line) override {
        last.assign(line);
        return true;
    }
    std::string last;
};

LiveModelBackend::LiveModelBackend(ModelEngine& engine, const Vocabulary& vocabulary, std::string modelId,
                                   const std::string& transcriptPath)
    : vocabulary_(vocabulary),
      modelId_(std::move(modelId)),
      index_(indexOf(vocabulary)),
      transcript_(transcriptPath),
      replies_(std::make_unique<CapturedReplies>()),
      policies_(std::make_unique<ranker::RequestLoop>(*replies_)),
      host_(
          [this](const json& request) {
              // Cleared first so a request that produces no reply leaves an empty string:
              // json::parse then throws instead of reusing the previous reply, and the exception
              // leaves host_.decode into the catch of warmUp or candidates.
              replies_->last.clear();
              const std::string line = request.dump();
              record("> ", line);
              policies_->handleLine(line);
              record("< ", replies_->last);
              return json::parse(replies_->last);
          },
          engine, vocabulary) {
    // Two passes of a phrase decode with one prompt (a chat model's continuation passes) share
    // their branches: the second asks the engine only for the branch the first did not decode.
    host_.reuseEvaluationsOfEqualDecodes();
}

LiveModelBackend::~LiveModelBackend() = default;

void LiveModelBackend::record(const char* direction, const std::string& line) {
    transcript_.record(direction, line);
}

std::optional<std::string> LiveModelBackend::closeTranscript() {
    // Taking lock_ waits for a running decode to finish before the transcript is closed.
    std::lock_guard hold(lock_);
    return transcript_.close();
}

Text LiveModelBackend::modelIdentifier() { return text::fromUtf8(modelId_); }
Text LiveModelBackend::detectedChatTemplate() { return text::fromUtf8(vocabulary_.chatTemplate); }

int64_t LiveModelBackend::warmUp(const Text& prompt, const std::vector<Text>& stopTokens) {
    {
        std::lock_guard hold(lock_);
        policies_->warmUp();
    }
    // One branch of two tokens: every policy request of a decode, and the prompt in the engine.
    const ranker::DecodeRequest request{u"warm-up"_t,         prompt, 2, 4, Text(), {}, stopTokens, 1,
                                        index_.biases(prompt)};
    std::lock_guard hold(lock_);
    // This decode is neither counted in decodes_ nor added to timing_, so warm-up never shows in
    // decodes() or timing().
    SearchOutcome outcome;
    try {
        host_.decode(json::parse(Json::encodeDecodeRequest(request)), outcome);
    } catch (const std::exception& error) {
        throw BackendError(error.what());
    }
    return outcome.timing.tokensEvaluated;
}

int64_t LiveModelBackend::warmUpFor(const CompletionEngine& engine,
                                    const CompletionEngine::ConfiguredPrompts& prompts, int64_t maxWords,
                                    const std::optional<Text>& language) {
    const Text instructions = CompletionEngine::writingInstructions(prompts.userPrompt, prompts.defaultPrompt,
                                                                    language, std::nullopt);
    const CompletionEngine::ModelKind kind = engine.currentModelKind();
    // Built exactly as a keystroke's prompt, with empty context, so the engine state it leaves
    // matches the fixed start of the first real prompt.
    const Text prompt = CompletionEngine::buildPrompt(Text(kWarmUpText), Text(), maxWords, kind, language,
                                                      instructions, std::nullopt);
    return warmUp(prompt, CompletionEngine::stopTokens(kind));
}

int64_t LiveModelBackend::decodes() const {
    std::lock_guard hold(lock_);
    return decodes_;
}

SearchTiming LiveModelBackend::timing() const {
    std::lock_guard hold(lock_);
    return timing_;
}

void LiveModelBackend::resetTiming() {
    std::lock_guard hold(lock_);
    timing_ = {};
}

namespace {

// Field-by-field sum: a field added to SearchTiming but not here would be left out of the totals.
void addUp(SearchTiming& total, const SearchTiming& more) {
    total.totalMilliseconds += more.totalMilliseconds;
    total.rankerSearchMilliseconds += more.rankerSearchMilliseconds;
    total.rankerPolicyMilliseconds += more.rankerPolicyMilliseconds;
    total.engineMilliseconds += more.engineMilliseconds;
    total.engineEvaluateMilliseconds += more.engineEvaluateMilliseconds;
    total.promptEvaluateMilliseconds += more.promptEvaluateMilliseconds;
    total.policyRequests += more.policyRequests;
    total.engineRequests += more.engineRequests;
    total.decodes += more.decodes;
    total.tokensEvaluated += more.tokensEvaluated;
    total.evaluationsReused += more.evaluationsReused;
    total.tokensGenerated += more.tokensGenerated;
}

}  // namespace

std::vector<InferenceCandidate> LiveModelBackend::candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                                             const Text& partial,
                                                             const std::vector<Text>& preferredWordSuffixes,
                                                             const std::vector<Text>& stopTokens, int64_t limit,
                                                             std::stop_token stop) {
    // An empty CandidateProgress, so the overload below installs no progress hook.
    return candidates(prompt, maxTokens, maxWords, partial, preferredWordSuffixes, stopTokens, limit, {}, stop);
}

std::vector<InferenceCandidate> LiveModelBackend::candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                                             const Text& partial,
                                                             const std::vector<Text>& preferredWordSuffixes,
                                                             const std::vector<Text>& stopTokens, int64_t limit,
                                                             const CandidateProgress& onProgress,
                                                             std::stop_token stop) {
    // The very event the ranker's candidate bridge would write for this decode.
    ranker::DecodeRequest request{u"live"_t, prompt, maxTokens, maxWords, partial, preferredWordSuffixes,
                                  stopTokens, limit, index_.biases(prompt)};
    const json event = json::parse(Json::encodeDecodeRequest(request));
    // Wraps the bare candidate array in a searchReply object so readSearchReply parses it just as
    // it would a reply from the ranker process; the requestId and failed flag are fixed.
    auto converted = [](const json& decoded) {
        const ranker::SearchReply reply =
            Json::readSearchReply({{"requestId", "live"}, {"candidates", decoded}, {"failed", false}});
        std::vector<InferenceCandidate> list;
        for (const auto& input : reply.candidates) list.push_back(input.inferenceCandidate());
        return list;
    };
    DecodeHooks hooks;
    hooks.stop = stop;
    // Captures converted and onProgress by reference, which holds because hooks is used only
    // within this call.
    if (onProgress) hooks.progress = [&](const json& soFar) { onProgress(converted(soFar)); };

    std::lock_guard hold(lock_);
    // Checked before counting: a request cancelled while it waited for lock_ costs no decode and
    // is not counted.
    if (stop.stop_requested()) throw BackendCancelled();
    ++decodes_;
    record("< ", event.dump());
    SearchOutcome outcome;
    json decoded;
    const auto start = std::chrono::steady_clock::now();
    try {
        decoded = host_.decode(event, outcome, hooks);
    } catch (const std::exception& error) {
        // Only the first failure is kept and only it calls the listener, outside failureLock_ but
        // still under lock_; later failures just throw.
        bool first = false;
        {
            std::lock_guard failureHold(failureLock_);
            first = !failure_;
            if (first) failure_ = error.what();
        }
        if (first && failureListener_) failureListener_();
        throw BackendError(error.what());
    }
    // Measured around host_.decode alone, so time spent waiting for lock_ is left out; it
    // overwrites any total the outcome carried.
    outcome.timing.totalMilliseconds = millisecondsBetween(start, std::chrono::steady_clock::now());
    addUp(timing_, outcome.timing);
    // The replace handler turns invalid UTF-8 in a candidate into replacement characters instead
    // of letting dump throw.
    record(
        "> ",
        json{{"operation", "searchReply"}, {"requestId", "live"}, {"candidates", decoded}, {"failed", false}}
            .dump(-1, ' ', false, json::error_handler_t::replace));
    // A decode that finished after a stop request is still counted and timed, but its candidates
    // are dropped.
    if (stop.stop_requested()) throw BackendCancelled();
    return converted(decoded);
}

std::optional<std::string> LiveModelBackend::failure() const {
    std::lock_guard hold(failureLock_);
    return failure_;
}

void LiveModelBackend::setFailureListener(std::function<void()> listener) {
    // Not locked: set it before any decode runs, since a decode's failure path reads it.
    failureListener_ = std::move(listener);
}

TextStream LiveModelBackend::stream(const Text& prompt, int64_t maxTokens, const std::vector<Text>& stopTokens) {
    // Copies prompt, maxTokens and stopTokens into the task but holds this by pointer, so the
    // backend must outlive the stream.
    return TextStream::start([this, prompt, maxTokens, stopTokens](TextStream::Writer& writer) {
        try {
            // A single greedy candidate: maxWords 0, no partial, no preferred suffixes, limit 1,
            // and the writer's stop token cancels the decode.
            const auto decoded = candidates(prompt, maxTokens, 0, Text(), {}, stopTokens, 1, writer.stopToken());
            // An empty result still finishes the stream, with nothing yielded.
            if (!decoded.empty()) writer.yield(decoded.front().text);
            writer.finish();
        } catch (const std::exception& error) {
            // Any exception, including a BackendError from a failed decode, ends the stream as
            // failed with its message.
            writer.fail(error.what());
        }
    });
}

}  // namespace jorvalen::host
