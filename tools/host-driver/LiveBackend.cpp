#include "LiveBackend.h"

#include <utility>

#include "JsonAdapter.h"
#include "RequestLoop.h"
#include "platform/OutputChannel.h"

namespace jorvalen::host {

namespace {

using json = nlohmann::json;
namespace Json = ranker::JsonAdapter;

CandidateVocabularyIndex indexOf(const Vocabulary& vocabulary) {
    const ranker::VocabularyRequest request = Json::readVocabularyRequest(vocabularyRequest(vocabulary));
    return CandidateVocabularyIndex(request.pieces, request.specialPieces, request.eogIDs, request.controlIDs);
}

}  // namespace

// The reply line of the policy request just handled.
class LiveModelBackend::CapturedReplies : public platform::LineOutput {
  public:
    bool writeLine(std::string_view line) override {
        last.assign(line);
        return true;
    }
    std::string last;
};

LiveModelBackend::LiveModelBackend(ModelEngine& engine, const Vocabulary& vocabulary, std::string modelId)
    : vocabulary_(vocabulary),
      modelId_(std::move(modelId)),
      index_(indexOf(vocabulary)),
      replies_(std::make_unique<CapturedReplies>()),
      policies_(std::make_unique<ranker::RequestLoop>(*replies_)),
      host_(
          [this](const json& request) {
              replies_->last.clear();
              policies_->handleLine(request.dump());
              return json::parse(replies_->last);
          },
          engine, vocabulary) {}

LiveModelBackend::~LiveModelBackend() = default;

Text LiveModelBackend::modelIdentifier() { return text::fromUtf8(modelId_); }
Text LiveModelBackend::detectedChatTemplate() { return text::fromUtf8(vocabulary_.chatTemplate); }

int64_t LiveModelBackend::decodes() const {
    std::lock_guard hold(lock_);
    return decodes_;
}

std::vector<InferenceCandidate> LiveModelBackend::candidates(const Text& prompt, int64_t maxTokens, int64_t maxWords,
                                                             const Text& partial,
                                                             const std::vector<Text>& preferredWordSuffixes,
                                                             const std::vector<Text>& stopTokens, int64_t limit,
                                                             std::stop_token stop) {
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
    auto converted = [](const json& decoded) {
        const ranker::SearchReply reply =
            Json::readSearchReply({{"requestId", "live"}, {"candidates", decoded}, {"failed", false}});
        std::vector<InferenceCandidate> list;
        for (const auto& input : reply.candidates) list.push_back(input.inferenceCandidate());
        return list;
    };
    DecodeHooks hooks;
    hooks.stop = stop;
    if (onProgress) hooks.progress = [&](const json& soFar) { onProgress(converted(soFar)); };

    std::lock_guard hold(lock_);
    if (stop.stop_requested()) throw BackendCancelled();
    ++decodes_;
    SearchOutcome outcome;
    json decoded;
    try {
        decoded = host_.decode(event, outcome, hooks);
    } catch (const std::exception& error) {
        throw BackendError(error.what());
    }
    if (stop.stop_requested()) throw BackendCancelled();
    return converted(decoded);
}

TextStream LiveModelBackend::stream(const Text& prompt, int64_t maxTokens, const std::vector<Text>& stopTokens) {
    return TextStream::start([this, prompt, maxTokens, stopTokens](TextStream::Writer& writer) {
        try {
            const auto decoded = candidates(prompt, maxTokens, 0, Text(), {}, stopTokens, 1, writer.stopToken());
            if (!decoded.empty()) writer.yield(decoded.front().text);
            writer.finish();
        } catch (const std::exception& error) {
            writer.fail(error.what());
        }
    });
}

}  // namespace jorvalen::host
