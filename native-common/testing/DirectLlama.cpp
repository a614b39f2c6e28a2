/*
 * Drives llama.cpp in-process through entry points bound into Api. The constructor loads the
 * library, the model and, unless only the vocabulary is wanted, a 2048-token context and one
 * 512-token batch, stopping at the first step that fails, so ready() stays false. decodeFrom fills
 * the kept batch in passes of 512 and asks for logits at the prompt's last token only, which
 * lastLogits copies out; the destructor frees only what was made.
 */
#include "DirectLlama.h"

#include <algorithm>

#include "LlamaEntryPoints.h"
#include "LlamaRuntime.h"

namespace jorvalen::native::testing {

// Adds nothing to LlamaFunctions; the header names it without including the entry-point
// declarations.
struct DirectLlama::Api : LlamaFunctions {};

DirectLlama::DirectLlama(const std::string& libraryPath, const std::string& modelPath, Load load,
                         int32_t threads)
    : library_(DynamicLibrary::open(libraryPath)),
      vocabularyOnly_(load == Load::vocabularyOnly),
      api_(std::make_unique<Api>()) {
    // A missing entry point leaves every handle null, so ready() is false and the destructor frees
    // nothing.
    if (!library_ || bindEntryPoints(*library_, *api_, allEntryPoints) != nullptr) return;
    silenceLibraryLogs(*library_);
    api_->backendLoadAll();
    // ggml is looked for among the libraries already loaded; without it no back ends are loaded
    // beside the llama.cpp library.
    std::unique_ptr<DynamicLibrary> ggml = DynamicLibrary::findLoaded("libggml.");
    if (ggml) loadCpuBackendsBeside(*library_, *ggml);
    api_->backendInit();
    llama_model_params modelParams = api_->modelDefaultParams();
    // No layer is offloaded: everything runs on the CPU.
    modelParams.n_gpu_layers = 0;
    modelParams.vocab_only = vocabularyOnly_;
    model_ = api_->modelLoadFromFile(modelPath.c_str(), modelParams);
    if (model_ == nullptr) return;
    vocabulary_ = api_->modelGetVocab(model_);
    if (vocabularyOnly_) return;
    llama_context_params contextParams = api_->contextDefaultParams();
    contextParams.n_ctx = 2048;
    contextParams.n_batch = 512;
    contextParams.n_ubatch = 512;
    contextParams.n_seq_max = 1;
    contextParams.n_threads = threads;
    contextParams.n_threads_batch = threads;
    context_ = api_->initFromModel(model_, contextParams);
    if (context_ == nullptr) return;
    // Room for 512 token ids (not embeddings) with one sequence id each, reused by every
    // decodeFrom.
    batch_ = api_->batchInit(512, 0, 1);
    hasBatch_ = true;
}

DirectLlama::~DirectLlama() {
    if (hasBatch_) api_->batchFree(batch_);
    if (context_ != nullptr) api_->free(context_);
    if (model_ != nullptr) api_->modelFree(model_);
}

int32_t DirectLlama::vocabularySize() const {
    return api_->vocabNTokens(vocabulary_);
}

std::vector<int32_t> DirectLlama::tokenize(const std::string& text, bool addSpecial) const {
    // Room for one token per byte plus 16; a larger need gives a negative count, which comes back
    // as no tokens.
    std::vector<int32_t> tokens(text.size() + 16);
    int32_t count = api_->tokenize(vocabulary_, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                                   static_cast<int32_t>(tokens.size()), addSpecial, true);
    tokens.resize(static_cast<std::size_t>(std::max(count, 0)));
    return tokens;
}

std::string DirectLlama::piece(int32_t id, bool special) const {
    std::string text(1024, '\0');
    int32_t n = api_->tokenToPiece(vocabulary_, id, text.data(), static_cast<int32_t>(text.size()), 0, special);
    // A piece longer than 1024 bytes, or an error, leaves a negative n and so an empty string.
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return text;
}

bool DirectLlama::isEndOfGeneration(int32_t id) const {
    return api_->vocabIsEog(vocabulary_, id);
}

bool DirectLlama::isControl(int32_t id) const {
    return api_->vocabIsControl(vocabulary_, id);
}

std::string DirectLlama::chatTemplate() const {
    const char* text = api_->modelChatTemplate(model_, nullptr);
    return text == nullptr ? std::string() : std::string(text);
}

void DirectLlama::clear() {
    api_->memoryClear(api_->getMemory(context_), true);
}

bool DirectLlama::decodeFrom(const std::vector<int32_t>& prompt, int32_t from) {
    const int32_t count = static_cast<int32_t>(prompt.size());
    // Sequence 0 loses positions from `from` on, so they are decoded fresh; 1100 tokens from 0 go
    // in passes of 512, 512 and 76.
    api_->memorySeqRm(api_->getMemory(context_), 0, from, -1);
    llama_batch& batch = batch_;
    bool decoded = true;
    for (int32_t at = from; at < count && decoded;) {
        int32_t chunk = std::min(count - at, 512);
        batch.n_tokens = chunk;
        for (int32_t i = 0; i < chunk; ++i) {
            batch.token[i] = prompt[static_cast<std::size_t>(at + i)];
            batch.pos[i] = at + i;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            // Only the prompt's final token asks for logits, the row getLogitsIth(-1) reads.
            batch.logits[i] = at + i == count - 1;
        }
        decoded = api_->decode(context_, batch) == 0;
        at += chunk;
    }
    return decoded;
}

std::vector<float> DirectLlama::logitsAfter(const std::vector<int32_t>& prompt) {
    clear();
    if (!decodeFrom(prompt, 0)) return {};
    return lastLogits();
}

std::vector<float> DirectLlama::lastLogits() {
    std::vector<float> logits;
    lastLogits(logits);
    return logits;
}

bool DirectLlama::lastLogits(std::vector<float>& logits) {
    const float* last = api_->getLogitsIth(context_, -1);
    if (last == nullptr) {
        logits.clear();
        return false;
    }
    // Copies one row of vocabularySize floats out of the library's buffer.
    logits.assign(last, last + vocabularySize());
    return true;
}

}  // namespace jorvalen::native::testing
