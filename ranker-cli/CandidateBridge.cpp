#include "CandidateBridge.h"

#include <exception>
#include <string>
#include <utility>

#include "JsonAdapter.h"
#include "PortableCandidateSearch.h"
#include "platform/RandomId.h"

namespace jorvalen::ranker {
namespace {

const char* message(CandidateBridge::BridgeError error) {
    switch (error) {
        case CandidateBridge::BridgeError::unsupportedStream:
            return "unsupported stream";
        case CandidateBridge::BridgeError::overlappingRequest:
            return "overlapping request";
        case CandidateBridge::BridgeError::decodeFailed:
            return "decode failed";
    }
    return "bridge error";
}

}  // namespace

CandidateBridge::Failure::Failure(BridgeError error) : BackendError(message(error)), error_(error) {}

CandidateBridge::CandidateBridge(std::shared_ptr<const CandidateVocabularyIndex> vocabulary,
                                 platform::LineOutput& output)
    : vocabulary_(std::move(vocabulary)), output_(output) {}

TextStream CandidateBridge::stream(const Text&, int64_t, const std::vector<Text>&) {
    return TextStream::of({}, message(BridgeError::unsupportedStream));
}

std::vector<InferenceCandidate> CandidateBridge::candidates(const Text& prompt, int64_t maxTokens,
                                                            int64_t maxWords, const Text& partial,
                                                            const std::vector<Text>& preferredWordSuffixes,
                                                            const std::vector<Text>& stopTokens,
                                                            int64_t limit, std::stop_token stop) {
    // A program that is ending asks the host nothing more.
    if (stop.stop_requested()) throw BackendCancelled();
    std::unique_lock lock(lock_);
    // A replaced search asks nothing more of the host: the reply could only reach the newer
    // search and fail its decode.
    if (superseded_) throw Superseded();
    if (pendingId_) throw Failure(BridgeError::overlappingRequest);

    // Pending, biases and event in one step under the lock, so a reply always finds its decode.
    DecodeRequest event;
    event.requestId = text::fromUtf8(platform::randomUuid());
    event.prompt = prompt;
    event.maxTokens = maxTokens;
    event.maxWords = maxWords;
    event.partial = partial;
    event.preferredWordSuffixes = preferredWordSuffixes;
    event.stopTokens = stopTokens;
    event.limit = limit;
    if (vocabulary_) event.logitBias = vocabulary_->biases(prompt);
    pendingId_ = event.requestId;
    outcome_.reset();
    try {
        if (!output_.writeLine(JsonAdapter::encodeDecodeRequest(event))) throw BackendError("output closed");
    } catch (...) {
        pendingId_.reset();
        throw;
    }

    if (!resumed_.wait(lock, stop, [this] { return outcome_.has_value(); })) {
        // The program is ending; the reply, if any, is dropped.
        pendingId_.reset();
        throw BackendCancelled();
    }
    Outcome outcome = std::move(*outcome_);
    outcome_.reset();
    if (outcome.superseded) throw Superseded();
    if (outcome.error) throw Failure(*outcome.error);
    return std::move(outcome.candidates);
}

void CandidateBridge::receive(const Text& id, std::vector<InferenceCandidate> candidates, bool failed) {
    std::lock_guard guard(lock_);
    if (!pendingId_) return;
    const Text pending = std::move(*pendingId_);
    pendingId_.reset();
    Outcome outcome;
    if (failed || id != pending) {
        outcome.error = BridgeError::decodeFailed;
    } else {
        outcome.candidates = std::move(candidates);
    }
    outcome_ = std::move(outcome);
    resumed_.notify_all();
}

void CandidateBridge::supersede() {
    std::lock_guard guard(lock_);
    superseded_ = true;
    if (!pendingId_) return;
    // No reply can reach this bridge any more: release the waiting search instead of keeping
    // its worker for the rest of the run.
    pendingId_.reset();
    outcome_ = Outcome{{}, std::nullopt, true};
    resumed_.notify_all();
}

bool CandidateBridge::isWaiting() const {
    std::lock_guard guard(lock_);
    return pendingId_.has_value();
}

void CandidateBridge::run(const SearchRequest& request, const std::vector<Text>& preferredWordSuffixes,
                          const Text& defaultInstructions, const Text& defaultInstructionText,
                          std::stop_token stop) {
    {
        // Replaced before it began: its events could only confuse the newer search.
        std::lock_guard guard(lock_);
        if (superseded_) return;
    }
    const bool ownInstructions = !request.writingInstructions.isEmpty();
    const Text& instructions = ownInstructions ? request.writingInstructions : defaultInstructions;
    const Text& instructionText = request.instructionText.isEmpty() && !ownInstructions
                                      ? defaultInstructionText
                                      : request.instructionText;

    SearchResponse response;
    try {
        PortableRankResult result = PortableCandidateSearch::run(
            *this, request.prefix, request.context, request.maxWords, request.language,
            request.modelIdentifier, request.chatTemplate.value_or(Text()), instructions, instructionText,
            preferredWordSuffixes, request.appName, request.textAfterCaret.value_or(Text()),
            request.contextIsConversation.value_or(false), stop);
        response.ranked = std::move(result.ranked);
        response.dropped = std::move(result.dropped);
    } catch (const Superseded&) {
        return;
    } catch (const BackendCancelled&) {
        return;  // the program is ending and writes nothing more
    } catch (...) {
        response.failed = true;
    }
    if (stop.stop_requested()) return;
    writeResult(response);
}

void CandidateBridge::writeResult(const SearchResponse& response) {
    std::string line;
    try {
        line = JsonAdapter::encode(JsonAdapter::toJson(response));
    } catch (const std::exception&) {
        // The failed form has nothing that could fail to encode.
        line = JsonAdapter::encode(JsonAdapter::toJson(SearchResponse{{}, {}, true}));
    }
    output_.writeLine(line);  // a host that has gone away gets nothing more either way
}

}  // namespace jorvalen::ranker
