// How the two model helpers fail before they serve anything: one table run over both, the
// entry points a library lacks named, and llama.cpp's reasons said once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "LlamaEntryPoints.h"
#include "LlamaRuntime.h"
#include "support/NativeFixture.h"

namespace jorvalen {
namespace {

using namespace jorvalen::testing;
namespace fs = std::filesystem;

// What differs between the helpers' failures.
struct Helper {
    const char* name;
    std::string path;
    std::string prefix;      // the start of its failure line
    std::string loadFailed;  // its message when llama.cpp refuses the model
    std::string apiMissing;  // its message when the library lacks an entry point
};

const Helper kEngine{"engine", enginePath, "Jorvalen native engine: ", "model load failed",
                     "required native API is missing"};
const Helper kVocabulary{"vocabulary", vocabularyPath, "Jorvalen vocabulary: ", "vocabulary could not be loaded",
                         "required llama API is missing"};

void PrintTo(const Helper& helper, std::ostream* out) {
    *out << helper.name;
}

class HelperFailures : public ::testing::TestWithParam<Helper> {};

std::string helperName(const ::testing::TestParamInfo<Helper>& helper) {
    return helper.param.name;
}

TEST_P(HelperFailures, StartUpFailuresEndWithTheirCodeAndLine) {
    const Helper& helper = GetParam();
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::string error;
        // Words of the library's own reason that must follow `error` on its line; the whole line
        // is `error` when it ends with a line feed.
        std::string reason = {};
    };
    const std::string program = fs::path(helper.path).filename().string();
    // A command line the helper cannot take is answered with its usage, and nothing else is done.
    const std::string usage =
        "usage: " + program + " LLAMA_LIBRARY MODEL\n(" + program + " --help tells more)\n";
    const std::string unloaded = helper.prefix + "the llama.cpp library cannot be loaded: ";
    const std::string refused = helper.prefix + helper.loadFailed + ": ";
    const std::vector<Case> cases = {
        {"no arguments", {}, 2, usage},
        {"one argument", {llamaLibrary}, 2, usage},
        {"three arguments", {llamaLibrary, testModel, testModel}, 2, usage},
        {"library missing",
         {"/nonexistent/libllama.so", testModel},
         3,
         unloaded,
         "/nonexistent/libllama.so: cannot open shared object file"},
        {"library path empty", {"", testModel}, 3, unloaded + "no library path given\n"},
        {"model missing", {llamaLibrary, "/nonexistent/model.gguf"}, 1, refused, "/nonexistent/model.gguf"},
        // llama.cpp's reasons reach the line: a family newer than the library, a partial download.
        {"model of an unknown architecture",
         {llamaLibrary, unknownArchitectureModel},
         1,
         refused +
             "llama.cpp does not know the model family 'xlama'; a newer llama.cpp may (llama.cpp: unknown "
             "model architecture: 'xlama')\n"},
        {"model with its weights cut short",
         {llamaLibrary, modelWithCutWeights()},
         1,
         refused,
         "data is not within the file bounds"},
        // The library aborts on it; its report and backtrace must stay off the protocol stream.
        {"model the library asserts on", {llamaLibrary, modelWithDuplicatedPiece()}, 1, refused.substr(0, refused.size() - 2)},
    };
    ASSERT_NE(modelWithDuplicatedPiece(), "");
    ASSERT_NE(modelWithCutWeights(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun ended = runToEnd(helper.path, c.arguments);
        EXPECT_EQ(ended.out, "") << "nothing reaches standard output before the handshake or the dump";
        EXPECT_EQ(ended.exitCode, c.exitCode);
        expectFailureLine(ended.err, c.error, c.reason);
    }
}

// A copy of the llama.cpp library folder in which `file` no longer exports `names`: each name's
// last letter is changed in the file's symbol names, so the loader still takes it. The other
// files of the folder are links to the real ones.
class LibraryLacking {
  public:
    LibraryLacking(const std::string& file, const std::vector<std::string>& names) {
        std::string pattern = (fs::temp_directory_path() / "jorvalen-lacking-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        const fs::path real = fs::path(llamaLibrary).parent_path();
        for (const auto& entry : fs::directory_iterator(real))
            if (entry.path().filename() != file) fs::create_symlink(entry.path(), folder_ / entry.path().filename());
        std::ifstream in(real / file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& name : names) {
            // The first place the name stands alone is the dynamic symbol names.
            const std::size_t at = bytes.find('\0' + name + '\0');
            if (at == std::string::npos) return;
            bytes[at + name.size()] = name.back() == 'x' ? 'y' : 'x';
        }
        std::ofstream(folder_ / file, std::ios::binary) << bytes;
        ready_ = true;
    }
    ~LibraryLacking() {
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    LibraryLacking(const LibraryLacking&) = delete;
    LibraryLacking& operator=(const LibraryLacking&) = delete;

    bool ready() const { return ready_; }
    std::string llama() const { return (folder_ / fs::path(llamaLibrary).filename()).string(); }

  private:
    fs::path folder_;
    bool ready_ = false;
};

const std::string kLlamaFile = fs::path(llamaLibrary).filename().string();

// The first entry point the helper binds that the library lacks is named after the message; one
// the helper does not call stops nothing.
TEST_P(HelperFailures, TheFirstMissingEntryPointIsNamed) {
    const Helper& helper = GetParam();
    const bool engine = helper.path == enginePath;
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> lacking;
        // The name in the engine's line and in the vocabulary helper's; "" when it runs.
        std::string engineNames;
        std::string vocabularyNames;
    };
    // Only names the library does not call itself can go: the loader would refuse it otherwise.
    const std::vector<Case> cases = {
        {"one only the engine calls", kLlamaFile, {"llama_decode"}, "llama_decode", ""},
        {"one only the dump calls", kLlamaFile, {"llama_token_to_piece"}, "", "llama_token_to_piece"},
        {"one both call", kLlamaFile, {"llama_backend_init"}, "llama_backend_init", "llama_backend_init"},
        // The engine binds its start-up call before all else; the dump binds it after all else.
        {"the start-up call and others",
         kLlamaFile,
         {"llama_backend_init", "llama_model_chat_template", "llama_decode"},
         "llama_backend_init",
         "llama_model_chat_template"},
        {"four: the first in the list's order is named",
         kLlamaFile,
         {"llama_decode", "llama_model_chat_template", "llama_context_default_params", "llama_token_to_piece"},
         "llama_context_default_params",
         "llama_token_to_piece"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryLacking library(c.file, c.lacking);
        ASSERT_TRUE(library.ready());
        const std::string& named = engine ? c.engineNames : c.vocabularyNames;
        HelperProcess process(helper.path, {library.llama(), testModel});
        if (named.empty()) {
            // The engine shakes hands; the dump is written whole.
            char magic[8] = {};
            EXPECT_TRUE(process.receive(magic, sizeof magic)) << process.errorText();
            process.closeInput();
            process.receiveAll();
            EXPECT_EQ(process.wait(), 0) << process.errorText();
            continue;
        }
        process.closeInput();
        EXPECT_EQ(process.receiveAll(), "");
        EXPECT_EQ(process.wait(), 1);
        EXPECT_EQ(process.errorText(), helper.prefix + helper.apiMissing + ": " + named + "\n");
    }
    // A library that is not llama.cpp at all: the first entry point each binds.
    const ProgramRun ended = runToEnd(helper.path, {ggmlBaseLibrary, testModel});
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_EQ(ended.err, helper.prefix + helper.apiMissing + ": " +
                                (engine ? "llama_backend_init" : "llama_model_default_params") + "\n");
}

// A family named in the model file reaches the line as the file spells it, in any script, and on
// the one line even when its name holds a line break.
TEST_P(HelperFailures, AnUnknownFamilyIsNamedOnOneLine) {
    const Helper& helper = GetParam();
    struct Case {
        const char* what;
        std::string family;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"Albanian and an emoji", "xlamë😀", "xlamë😀"},
        {"Cyrillic and CJK", "лама模型", "лама模型"},
        {"decomposed", "xlame\xCC\x88", "xlame\xCC\x88"},
        {"a line break and a tab", "x\nla\tma", "x?la?ma"},
    };
    const fs::path folder = fs::path(testModel).parent_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made per process: the test processes run side by side.
        const std::string model = (folder / ("jorvalen-family-" + std::to_string(::getpid()) + ".gguf")).string();
        HelperProcess generator(std::string(JORVALEN_BIN_DIR) + "/jorvalen-test-model",
                                {"--architecture", c.family, ggmlBaseLibrary, model});
        generator.closeInput();
        ASSERT_EQ(generator.wait(), 0) << generator.errorText();
        const ProgramRun ended = runToEnd(helper.path, {llamaLibrary, model});
        fs::remove(model);
        EXPECT_EQ(ended.exitCode, 1);
        EXPECT_EQ(ended.err, helper.prefix + helper.loadFailed +
                                    ": llama.cpp does not know the model family '" + c.shown +
                                    "'; a newer llama.cpp may (llama.cpp: unknown model architecture: '" +
                                    c.shown + "')\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Helpers, HelperFailures, ::testing::Values(kEngine, kVocabulary), helperName);

TEST(LibraryReasons, FollowTheMessageOnce) {
    struct Case {
        const char* what;
        std::vector<std::string> reasons;
        std::string line;
    };
    const std::string family = "llama.cpp does not know the model family ";
    const std::vector<Case> cases = {
        {"no reason", {}, "model load failed"},
        {"one reason", {"data is not within the file bounds"}, "model load failed: data is not within the file bounds"},
        {"reasons in the order logged", {"a", "b", "c"}, "model load failed: a; b; c"},
        {"an unknown family among the loader's lines",
         {"error loading model: unknown model architecture: 'xlama'", "failed to load model"},
         "model load failed: " + family + "'xlama'; a newer llama.cpp may (llama.cpp: unknown model architecture: 'xlama')"},
        {"a family whose name holds quotes",
         {"unknown model architecture: 'it's'"},
         "model load failed: " + family + "'it's'; a newer llama.cpp may (llama.cpp: unknown model architecture: 'it's')"},
        {"an empty family", {"unknown model architecture: ''"},
         "model load failed: " + family + "''; a newer llama.cpp may (llama.cpp: unknown model architecture: '')"},
        {"the wording without its closing quote", {"unknown model architecture: 'xla"},
         "model load failed: unknown model architecture: 'xla"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(native::failureWithReasons("model load failed", c.reasons), c.line);
    }
}

}  // namespace
}  // namespace jorvalen
