#include "VocabularyDump.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "LlamaEntryPoints.h"
#include "LlamaRuntime.h"
#include "LlamaTypes.h"
#include "NativeStreams.h"
#include "VocabularyFormat.h"

namespace jorvalen::VocabularyDump {
namespace {

using native::NativeFailure;
namespace format = VocabularyFormat;

// The start of the one failure line on standard error.
constexpr const char* programName = "Jorvalen vocabulary";
// Room for a piece before the library asks for more; most pieces are far shorter.
constexpr std::size_t initialPieceBytes = 256;

using LlamaApi = native::LlamaFunctions;

void bindApi(const native::DynamicLibrary& llama, LlamaApi& api) {
    if (const char* missing = native::bindEntryPoints(llama, api, native::vocabularyDump))
        throw NativeFailure(std::string("required llama API is missing: ") + missing);
}

class DumpWriter {
  public:
    DumpWriter(const LlamaApi& api, const llama_vocab* vocabulary, native::OutputStream& output)
        : api_(api), vocabulary_(vocabulary), output_(output), pieceBuffer_(initialPieceBytes, '\0') {}

    void writeBytes(std::string_view bytes) {
        if (!output_.write(bytes)) throw NativeFailure("output closed");
    }

    void writeUInt32(uint32_t value) {
        if (!output_.writeValue(value)) throw NativeFailure("output closed");
    }

    void writeString(std::string_view bytes) {
        writeUInt32(static_cast<uint32_t>(bytes.size()));
        writeBytes(bytes);
    }

    // The token's text; the one buffer grows to exactly the size the library asks for.
    std::string_view readTokenPiece(llama_token id, bool special) {
        int32_t n = api_.tokenToPiece(vocabulary_, id, pieceBuffer_.data(),
                                      static_cast<int32_t>(pieceBuffer_.size()), 0, special);
        if (n < 0) {
            pieceBuffer_.resize(static_cast<std::size_t>(-static_cast<int64_t>(n)), '\0');
            n = api_.tokenToPiece(vocabulary_, id, pieceBuffer_.data(),
                                  static_cast<int32_t>(pieceBuffer_.size()), 0, special);
            if (n < 0) throw NativeFailure("token piece could not be read");
        }
        return std::string_view(pieceBuffer_.data(), static_cast<std::size_t>(n));
    }

    void writeRecord(llama_token id) {
        const std::string piece(readTokenPiece(id, false));
        const std::string_view specialPiece = readTokenPiece(id, true);
        writeString(piece);
        writeString(specialPiece == piece ? std::string_view() : specialPiece);
        unsigned char flags = 0;
        if (api_.vocabIsEog(vocabulary_, id)) flags |= format::flagEndOfGeneration;
        if (api_.vocabIsControl(vocabulary_, id)) flags |= format::flagControl;
        if (!output_.writeValue(flags)) throw NativeFailure("output closed");
    }

  private:
    const LlamaApi& api_;
    const llama_vocab* vocabulary_;
    native::OutputStream& output_;
    std::string pieceBuffer_;
};

}  // namespace

int run(const std::string& libraryPath, const std::string& modelPath) {
    // Before the library is loaded: nothing it prints, at load or later, may reach the dump.
    const int dumpOutput = native::takeProtocolOutput();
    native::disableLibraryBacktrace();
    std::unique_ptr<native::DynamicLibrary> llama = native::openLlama(libraryPath, programName);
    if (!llama) return static_cast<int>(native::ExitCode::unavailable);

    LlamaApi api;
    llama_model* model = nullptr;
    native::OutputStream output(dumpOutput);
    try {
        if (dumpOutput < 0) throw NativeFailure("output closed");
        bindApi(*llama, api);
        api.backendInit();

        llama_model_params params = api.modelDefaultParams();
        params.n_gpu_layers = 0;
        params.vocab_only = true;
        // Paths are bytes on this platform: the model path goes to llama.cpp unchanged.
        {
            // A model file the library refuses with an assertion ends the dump like one it cannot load.
            native::LibraryAbortMessage onAbort("vocabulary could not be loaded");
            model = api.modelLoadFromFile(modelPath.c_str(), params);
            if (model == nullptr) throw onAbort.failure();
        }
        const llama_vocab* vocabulary = api.modelGetVocab(model);
        const int32_t tokenCount = api.vocabNTokens(vocabulary);
        if (tokenCount < 1 || tokenCount > format::maxTokenCount)
            throw NativeFailure("unsupported vocabulary size");

        DumpWriter writer(api, vocabulary, output);
        writer.writeBytes(format::magic);
        writer.writeUInt32(static_cast<uint32_t>(tokenCount));
        const char* chatTemplate = api.modelChatTemplate(model, nullptr);
        writer.writeString(chatTemplate == nullptr ? std::string_view() : std::string_view(chatTemplate));
        for (llama_token id = 0; id < tokenCount; ++id) writer.writeRecord(id);
        // Exit 0 promises a complete dump, so the last bytes must have left too.
        if (!output.flush()) throw NativeFailure("output closed");

        api.modelFree(model);
        llama->close();
        return static_cast<int>(native::ExitCode::normal);
    } catch (const std::exception& failure) {
        // What was written stays written; the host reads the exit code.
        output.flush();
        if (model != nullptr) api.modelFree(model);
        llama->close();
        std::fprintf(stderr, "%s: %s\n", programName, failure.what());
        std::fflush(stderr);
        return static_cast<int>(native::ExitCode::error);
    }
}

}  // namespace jorvalen::VocabularyDump
