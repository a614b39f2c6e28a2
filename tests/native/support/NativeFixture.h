// Paths of the helpers, the library and the generated model, and the engine driven as a host does.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HelperProcess.h"

namespace jorvalen::testing {

inline const std::string enginePath = std::string(JORVALEN_BIN_DIR) + "/jorvalen-engine";
inline const std::string vocabularyPath = std::string(JORVALEN_BIN_DIR) + "/jorvalen-vocabulary";
inline const std::string llamaLibrary = JORVALEN_LLAMA_LIBRARY;
inline const std::string ggmlBaseLibrary = JORVALEN_GGML_BASE_LIBRARY;
inline const std::string testModel = JORVALEN_TEST_MODEL;
/// The test model without a chat template.
inline const std::string untemplatedModel = JORVALEN_UNTEMPLATED_MODEL;
/// The vocabulary-only file of a real model family ("qwen2", "gemma-4", ...).
inline std::string realVocabulary(const std::string& family) {
    return std::string(JORVALEN_VOCABULARY_MODELS_DIR) + "/ggml-vocab-" + family + ".gguf";
}
/// 150,000 pieces, random weights: its attention makes every answer depend on the whole prompt.
inline const std::string timingModel = JORVALEN_TIMING_MODEL;

/// A copy of the test model changed by `change`, made beside it as `name` on first use of each
/// name ("" when it cannot be made).
template <class Change>
std::string changedTestModel(const char* name, Change change) {
    std::ifstream in(testModel, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!change(bytes)) return std::string();
    const std::filesystem::path target = std::filesystem::path(testModel).replace_filename(name);
    // Test processes run side by side: each writes its own file and renames it into place.
    const std::string scratch = target.string() + "." + std::to_string(::getpid());
    {
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return std::string();
    }
    if (std::rename(scratch.c_str(), target.c_str()) != 0) return std::string();
    return target.string();
}

/// A copy of the test model in which one changed byte makes the piece "<0x01>" a second "<0x00>":
/// the library refuses the duplicated piece with an assertion instead of returning no model.
inline std::string modelWithDuplicatedPiece() {
    static const std::string path =
        changedTestModel("jorvalen-test-duplicated-piece.gguf", [](std::string& bytes) {
            const std::size_t at = bytes.find("<0x01>");
            if (at == std::string::npos) return false;
            bytes[at + 4] = '0';
            return true;
        });
    return path;
}

/// The test model with "xlama" as its architecture: a family the library does not know.
inline const std::string unknownArchitectureModel =
    std::filesystem::path(testModel).replace_filename("jorvalen-test-xlama.gguf").string();

/// A copy of the test model whose last tensor's data is cut short by 1000 bytes, as a download that
/// stopped early.
inline std::string modelWithCutWeights() {
    static const std::string path =
        changedTestModel("jorvalen-test-cut-weights.gguf", [](std::string& bytes) {
            if (bytes.size() < 100000) return false;
            bytes.resize(bytes.size() - 1000);
            return true;
        });
    return path;
}

/// A helper's standard error after a failure: `error` exactly when it ends with a line feed;
/// otherwise one line that begins with `error` and holds `reason`.
inline void expectFailureLine(const std::string& text, const std::string& error, const std::string& reason) {
    if (!error.empty() && error.back() == '\n') {
        EXPECT_EQ(text, error);
        return;
    }
    EXPECT_EQ(text.rfind(error, 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_NE(text.find(reason, error.size()), std::string::npos) << text;
}

/// One evaluate request.
struct EvaluateRequest {
    std::vector<int32_t> prompt;
    std::vector<std::pair<int32_t, float>> biases;
    std::vector<int32_t> repeated;
    float penalty = 1.0f;
    uint32_t topCount = 10;
    std::vector<int32_t> required;
};

struct ScoredToken {
    int32_t id;
    double logProbability;
};

struct EvaluateReply {
    int32_t evaluatedCount = 0;
    double elapsedMilliseconds = 0;
    std::vector<ScoredToken> entries;
};

/// The bytes of an evaluate request, command byte included.
inline std::string encodeEvaluate(const EvaluateRequest& request) {
    std::string bytes("\x02", 1);
    appendUInt32(bytes, static_cast<uint32_t>(request.prompt.size()));
    for (int32_t id : request.prompt) appendInt32(bytes, id);
    appendUInt32(bytes, static_cast<uint32_t>(request.biases.size()));
    for (auto [id, bias] : request.biases) {
        appendInt32(bytes, id);
        appendFloat(bytes, bias);
    }
    appendUInt32(bytes, static_cast<uint32_t>(request.repeated.size()));
    appendFloat(bytes, request.penalty);
    for (int32_t id : request.repeated) appendInt32(bytes, id);
    appendUInt32(bytes, request.topCount);
    appendUInt32(bytes, static_cast<uint32_t>(request.required.size()));
    for (int32_t id : request.required) appendInt32(bytes, id);
    return bytes;
}

/// jorvalen-engine with the generated model, handshake read.
class EngineClient {
  public:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    explicit EngineClient(const Environment& environment = {}, const std::string& model = testModel)
        : process_(enginePath, {llamaLibrary, model}, environment) {
        char magic[8] = {};
        if (!process_.receive(magic, sizeof magic) || !process_.receive(&vocabularySize_, 4)) {
            ADD_FAILURE() << "no handshake; standard error: " << process_.errorText();
            return;
        }
        EXPECT_EQ(std::string(magic, 8), "JVENG003");
    }

    int32_t vocabularySize() const { return vocabularySize_; }
    HelperProcess& process() { return process_; }

    std::vector<int32_t> tokenize(const std::string& text, unsigned char addSpecial) {
        std::string bytes("\x01", 1);
        bytes.push_back(static_cast<char>(addSpecial));
        appendUInt32(bytes, static_cast<uint32_t>(text.size()));
        bytes += text;
        EXPECT_TRUE(process_.send(bytes));
        int32_t count = -1;
        if (!process_.receive(&count, 4)) return {};
        std::vector<int32_t> ids(static_cast<std::size_t>(std::max(count, 0)));
        if (!ids.empty()) {
            EXPECT_TRUE(process_.receive(ids.data(), ids.size() * 4));
        }
        return ids;
    }

    std::optional<EvaluateReply> evaluate(const EvaluateRequest& request) {
        if (!process_.send(encodeEvaluate(request))) return std::nullopt;
        EvaluateReply reply;
        int32_t count = 0;
        if (!process_.receive(&reply.evaluatedCount, 4) || !process_.receive(&reply.elapsedMilliseconds, 8) ||
            !process_.receive(&count, 4)) {
            return std::nullopt;
        }
        for (int32_t i = 0; i < count; ++i) {
            ScoredToken entry{};
            if (!process_.receive(&entry.id, 4) || !process_.receive(&entry.logProbability, 8))
                return std::nullopt;
            reply.entries.push_back(entry);
        }
        return reply;
    }

    std::optional<int32_t> reset() {
        if (!process_.send(std::string("\x03", 1))) return std::nullopt;
        int32_t value = 0;
        if (!process_.receive(&value, 4)) return std::nullopt;
        return value;
    }

  private:
    HelperProcess process_;
    int32_t vocabularySize_ = 0;
};

}  // namespace jorvalen::testing
