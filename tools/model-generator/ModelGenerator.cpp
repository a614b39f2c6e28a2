// jorvalen-test-model: writes a tiny llama-architecture model for tests and benchmarks with the
// gguf writer of ggml's base library (opened at run time, like the rest of llama.cpp).
//
// Usage: jorvalen-test-model [--no-chat-template] [--architecture NAME] <libggml-base> <output.gguf>
//                            [<random vocabulary size>]
//
// Without a size the model learns the bigrams of TrainingText.h: one layer whose attention and
// feed-forward outputs are zero, so the last token's embedding reaches the output unchanged;
// one-hot embeddings by "context class" (each piece of the text has its own); and output weights
// that are the log-probabilities of each piece following that class. Its greedy continuations are
// therefore words of the text. With a size it writes a vocabulary of that many pieces with random
// weights, for timing only. --no-chat-template leaves the chat template out, as most base models
// do. --architecture names another architecture than "llama" in the file (the rest stays llama's),
// so tests meet a model of a family the library does not know.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "LlamaTypes.h"
#include "TrainingText.h"

namespace {

using jorvalen::native::DynamicLibrary;
namespace model = jorvalen::TestModel;

// Token types of the llama.cpp vocabulary (llama_token_type).
constexpr int32_t typeNormal = 1;
constexpr int32_t typeUnknown = 2;
constexpr int32_t typeControl = 3;
constexpr int32_t typeByte = 6;

// Counts added to every bigram of the text, so unseen followers keep a small chance.
constexpr float seenSmoothing = 0.05f;
// Weight of a piece that never follows in the text (byte pieces, word prefixes, controls).
constexpr float unseenWeight = 0.001f;
// Width of one attention head; the embedding is a whole number of heads.
constexpr uint32_t headWidth = 64;
// Feed-forward width: its output is zero, so any small size serves.
constexpr uint32_t feedForwardWidth = 64;
// Training context of the model: the engine's context size.
constexpr uint32_t contextLength = 2048;
// A piece longer than the vocabulary helper's first buffer, so a dump must grow it.
constexpr std::size_t longPieceBytes = 300;

constexpr const char* chatTemplate =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% "
    "endif %}";

struct GgufApi {
    decltype(&::gguf_init_empty) initEmpty = nullptr;
    decltype(&::gguf_free) free = nullptr;
    decltype(&::gguf_set_val_str) setString = nullptr;
    decltype(&::gguf_set_val_u32) setUInt32 = nullptr;
    decltype(&::gguf_set_val_f32) setFloat = nullptr;
    decltype(&::gguf_set_val_bool) setBool = nullptr;
    decltype(&::gguf_set_arr_str) setStrings = nullptr;
    decltype(&::gguf_set_arr_data) setArray = nullptr;
    decltype(&::gguf_add_tensor) addTensor = nullptr;
    decltype(&::gguf_write_to_file) writeToFile = nullptr;
    decltype(&::ggml_init) ggmlInit = nullptr;
    decltype(&::ggml_free) ggmlFree = nullptr;
    decltype(&::ggml_new_tensor_2d) newTensor2d = nullptr;
    decltype(&::ggml_set_name) setName = nullptr;
    decltype(&::ggml_tensor_overhead) tensorOverhead = nullptr;

    bool bind(const DynamicLibrary& library) {
        return library.bind(initEmpty, "gguf_init_empty") && library.bind(free, "gguf_free") &&
               library.bind(setString, "gguf_set_val_str") && library.bind(setUInt32, "gguf_set_val_u32") &&
               library.bind(setFloat, "gguf_set_val_f32") && library.bind(setBool, "gguf_set_val_bool") &&
               library.bind(setStrings, "gguf_set_arr_str") && library.bind(setArray, "gguf_set_arr_data") &&
               library.bind(addTensor, "gguf_add_tensor") &&
               library.bind(writeToFile, "gguf_write_to_file") && library.bind(ggmlInit, "ggml_init") &&
               library.bind(ggmlFree, "ggml_free") && library.bind(newTensor2d, "ggml_new_tensor_2d") &&
               library.bind(setName, "ggml_set_name") && library.bind(tensorOverhead, "ggml_tensor_overhead");
    }
};

// The vocabulary and weights of one model, before they are written.
struct ModelContent {
    std::vector<std::string> pieces;
    std::vector<float> scores;
    std::vector<int32_t> types;
    uint32_t width = 0;             // embedding length
    std::vector<float> embeddings;  // pieces × width
    std::vector<float> output;      // pieces × width
    std::vector<float> outputNorm;  // width
    bool randomAttention = false;   // timing model: attention and feed-forward weights random
    bool chatTemplate = true;       // whether the file carries the chat template
    std::string architecture = "llama";  // "general.architecture"
};

void addPiece(ModelContent& content, std::string piece, int32_t type) {
    content.scores.push_back(-static_cast<float>(content.pieces.size()));
    content.pieces.push_back(std::move(piece));
    content.types.push_back(type);
}

// Control pieces, then every byte: ids 0 to 4 are <unk>, <s>, </s>, <|im_start|>, <|im_end|>.
void addFixedPieces(ModelContent& content) {
    addPiece(content, "<unk>", typeUnknown);
    addPiece(content, "<s>", typeControl);
    addPiece(content, "</s>", typeControl);
    addPiece(content, "<|im_start|>", typeControl);
    addPiece(content, "<|im_end|>", typeControl);
    for (int byte = 0; byte < 256; ++byte) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        addPiece(content, name, typeByte);
    }
    addPiece(content, std::string(model::wordMarker), typeNormal);
}

uint32_t roundUpToHeads(std::size_t size) {
    return static_cast<uint32_t>((size + headWidth - 1) / headWidth * headWidth);
}

constexpr int32_t beginId = 1;
constexpr int32_t endId = 2;

ModelContent bigramModel() {
    ModelContent content;
    addFixedPieces(content);
    std::map<std::string, int32_t> idOf;
    for (std::size_t id = 0; id < content.pieces.size(); ++id)
        idOf[content.pieces[id]] = static_cast<int32_t>(id);

    // Every word comes with the chain of its prefixes: the tokenizer reaches a word only by
    // merging one character at a time into pieces that exist.
    std::vector<std::string> text = model::textPieces();
    for (const std::string& piece : text) {
        std::size_t start = piece.starts_with(model::wordMarker) ? model::wordMarker.size() : 0;
        for (std::size_t end = start + 1; end <= piece.size(); ++end) {
            std::string prefix = piece.substr(0, end);
            if (idOf.count(prefix) != 0) continue;
            idOf[prefix] = static_cast<int32_t>(content.pieces.size());
            addPiece(content, prefix, typeNormal);
        }
    }
    addPiece(content, std::string(model::wordMarker) + std::string(longPieceBytes, 'z'), typeNormal);

    // Context classes: 0 for every piece the text does not use, 1 for the start, then one per
    // distinct piece of the text.
    std::map<int32_t, uint32_t> classOf{{beginId, 1}};
    std::vector<int32_t> sequence{beginId};
    for (const std::string& piece : text) sequence.push_back(idOf.at(piece));
    sequence.push_back(endId);
    for (int32_t id : sequence) classOf.emplace(id, static_cast<uint32_t>(classOf.size() + 1));
    const std::size_t classes = classOf.size() + 1;
    const std::size_t vocabulary = content.pieces.size();

    std::vector<float> counts(classes * vocabulary, 0.0f);
    std::vector<float> unigram(vocabulary, 0.0f);
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        counts[classOf.at(sequence[i - 1]) * vocabulary + static_cast<std::size_t>(sequence[i])] += 1;
        unigram[static_cast<std::size_t>(sequence[i])] += 1;
    }
    // Pieces of no class continue like the text as a whole.
    std::copy(unigram.begin(), unigram.end(), counts.begin());

    content.width = roundUpToHeads(classes);
    const std::size_t width = content.width;
    content.embeddings.assign(vocabulary * width, 0.0f);
    content.output.assign(vocabulary * width, 0.0f);
    for (std::size_t id = 0; id < vocabulary; ++id) {
        auto found = classOf.find(static_cast<int32_t>(id));
        content.embeddings[id * width + (found == classOf.end() ? 0 : found->second)] = 1.0f;
    }
    std::vector<bool> inText(vocabulary, false);
    for (int32_t id : sequence) inText[static_cast<std::size_t>(id)] = true;
    for (std::size_t c = 0; c < classes; ++c) {
        for (std::size_t id = 0; id < vocabulary; ++id) {
            float weight = inText[id] ? counts[c * vocabulary + id] + seenSmoothing : unseenWeight;
            content.output[id * width + c] = std::log(weight);
        }
    }
    // RMS normalisation scales a one-hot row by sqrt(width); this undoes it.
    content.outputNorm.assign(width, 1.0f / std::sqrt(static_cast<float>(width)));
    return content;
}

ModelContent randomModel(std::size_t vocabulary) {
    ModelContent content;
    addFixedPieces(content);
    for (std::size_t n = content.pieces.size(); n < vocabulary; ++n) {
        addPiece(content, std::string(model::wordMarker) + "w" + std::to_string(n), typeNormal);
    }
    content.width = headWidth;
    std::mt19937 random(20261214);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    content.embeddings.resize(content.pieces.size() * content.width);
    content.output.resize(content.pieces.size() * content.width);
    for (float& value : content.embeddings) value = normal(random);
    for (float& value : content.output) value = 0.2f * normal(random);
    content.outputNorm.assign(content.width, 1.0f);
    content.randomAttention = true;
    return content;
}

bool writeModel(const GgufApi& api, const ModelContent& content, const char* path) {
    const uint32_t width = content.width;
    const uint32_t vocabulary = static_cast<uint32_t>(content.pieces.size());

    gguf_context* gguf = api.initEmpty();
    api.setString(gguf, "general.architecture", content.architecture.c_str());
    api.setString(gguf, "general.name", "jorvalen-test-model");
    api.setUInt32(gguf, "llama.context_length", contextLength);
    api.setUInt32(gguf, "llama.embedding_length", width);
    api.setUInt32(gguf, "llama.block_count", 1);
    api.setUInt32(gguf, "llama.feed_forward_length", feedForwardWidth);
    api.setUInt32(gguf, "llama.attention.head_count", width / headWidth);
    api.setUInt32(gguf, "llama.attention.head_count_kv", width / headWidth);
    api.setUInt32(gguf, "llama.rope.dimension_count", headWidth);
    api.setFloat(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-6f);
    api.setUInt32(gguf, "llama.vocab_size", vocabulary);
    api.setString(gguf, "tokenizer.ggml.model", "llama");
    std::vector<const char*> pieces;
    for (const std::string& piece : content.pieces) pieces.push_back(piece.c_str());
    api.setStrings(gguf, "tokenizer.ggml.tokens", pieces.data(), pieces.size());
    api.setArray(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, content.scores.data(),
                 content.scores.size());
    api.setArray(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, content.types.data(),
                 content.types.size());
    api.setUInt32(gguf, "tokenizer.ggml.unknown_token_id", 0);
    api.setUInt32(gguf, "tokenizer.ggml.bos_token_id", beginId);
    api.setUInt32(gguf, "tokenizer.ggml.eos_token_id", endId);
    api.setBool(gguf, "tokenizer.ggml.add_bos_token", true);
    api.setBool(gguf, "tokenizer.ggml.add_eos_token", false);
    if (content.chatTemplate) api.setString(gguf, "tokenizer.chat_template", chatTemplate);

    // Tensor records only: their data stays in the buffers below until the file is written.
    ggml_init_params params{api.tensorOverhead() * 16, nullptr, true};
    ggml_context* tensors = api.ggmlInit(params);
    std::vector<std::vector<float>> owned;
    auto add = [&](const char* name, uint32_t columns, uint32_t rows, const std::vector<float>* data) {
        ggml_tensor* tensor = api.newTensor2d(tensors, GGML_TYPE_F32, columns, rows);
        api.setName(tensor, name);
        if (data == nullptr) {
            owned.emplace_back(static_cast<std::size_t>(columns) * rows, 0.0f);
            if (content.randomAttention) {
                std::mt19937 random(static_cast<uint32_t>(owned.size()));
                std::normal_distribution<float> normal(0.0f, 0.05f);
                for (float& value : owned.back()) value = normal(random);
            }
            data = &owned.back();
        }
        tensor->data = const_cast<float*>(data->data());
        api.addTensor(gguf, tensor);
    };
    owned.reserve(16);
    const std::vector<float> ones(width, 1.0f);
    add("token_embd.weight", width, vocabulary, &content.embeddings);
    add("blk.0.attn_norm.weight", width, 1, &ones);
    add("blk.0.attn_q.weight", width, width, nullptr);
    add("blk.0.attn_k.weight", width, width, nullptr);
    add("blk.0.attn_v.weight", width, width, nullptr);
    add("blk.0.attn_output.weight", width, width, nullptr);
    add("blk.0.ffn_norm.weight", width, 1, &ones);
    add("blk.0.ffn_gate.weight", width, feedForwardWidth, nullptr);
    add("blk.0.ffn_up.weight", width, feedForwardWidth, nullptr);
    add("blk.0.ffn_down.weight", feedForwardWidth, width, nullptr);
    add("output_norm.weight", width, 1, &content.outputNorm);
    add("output.weight", width, vocabulary, &content.output);

    bool written = api.writeToFile(gguf, path, false);
    api.ggmlFree(tensors);
    api.free(gguf);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool withoutTemplate = false;
    std::string architecture = "llama";
    while (!arguments.empty() && arguments.front().starts_with("--")) {
        if (arguments.front() == "--no-chat-template") {
            withoutTemplate = true;
        } else if (arguments.front() == "--architecture" && arguments.size() > 1) {
            architecture = arguments[1];
            arguments.erase(arguments.begin());
        } else {
            break;
        }
        arguments.erase(arguments.begin());
    }
    if (arguments.size() != 2 && arguments.size() != 3) {
        std::fprintf(stderr,
                     "usage: jorvalen-test-model [--no-chat-template] [--architecture NAME] <libggml-base>\n"
                     "                          <output.gguf> [<random vocabulary size>]\n");
        return 2;
    }
    std::unique_ptr<DynamicLibrary> library = DynamicLibrary::open(arguments[0]);
    GgufApi api;
    if (!library || !api.bind(*library)) {
        std::fprintf(stderr, "jorvalen-test-model: cannot load the gguf writer from %s\n",
                     arguments[0].c_str());
        return 3;
    }
    ModelContent content;
    if (arguments.size() == 3) {
        long size = std::strtol(arguments[2].c_str(), nullptr, 10);
        if (size < 300 || size > 2'000'000) {
            std::fprintf(stderr, "jorvalen-test-model: the random vocabulary needs 300 to 2000000 pieces\n");
            return 2;
        }
        content = randomModel(static_cast<std::size_t>(size));
    } else {
        content = bigramModel();
    }
    content.chatTemplate = !withoutTemplate;
    content.architecture = architecture;
    if (!writeModel(api, content, arguments[1].c_str())) {
        std::fprintf(stderr, "jorvalen-test-model: cannot write %s\n", arguments[1].c_str());
        return 1;
    }
    return 0;
}
