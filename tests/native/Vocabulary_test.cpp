// jorvalen-vocabulary over a real pipe with the generated model: the dump read back and checked
// against the library's own pieces, flags and chat template.
#include <gtest/gtest.h>

#include <cstring>

#include "VocabularyFormat.h"
#include "support/NativeFixture.h"
#include "testing/DirectLlama.h"

namespace jorvalen {
namespace {

using native::testing::DirectLlama;
using namespace jorvalen::testing;

struct TokenRecord {
    std::string piece;
    std::string specialPiece;
    unsigned char flags = 0;
};

struct Dump {
    std::string chatTemplate;
    std::vector<TokenRecord> records;
};

// Reads a whole dump; fails the test on any malformed or trailing byte.
class DumpReader {
  public:
    explicit DumpReader(const std::string& bytes) : bytes_(bytes) {}

    std::optional<Dump> read() {
        if (bytes_.substr(0, 8) != VocabularyFormat::magic) return std::nullopt;
        at_ = 8;
        uint32_t count = 0;
        Dump dump;
        if (!number(count) || !string(dump.chatTemplate)) return std::nullopt;
        for (uint32_t id = 0; id < count; ++id) {
            TokenRecord record;
            if (!string(record.piece) || !string(record.specialPiece) || at_ >= bytes_.size())
                return std::nullopt;
            record.flags = static_cast<unsigned char>(bytes_[at_++]);
            dump.records.push_back(record);
        }
        if (at_ != bytes_.size()) return std::nullopt;
        return dump;
    }

  private:
    bool number(uint32_t& value) {
        if (bytes_.size() - at_ < 4) return false;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
        value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        at_ += 4;
        return true;
    }
    bool string(std::string& value) {
        uint32_t length = 0;
        if (!number(length) || bytes_.size() - at_ < length) return false;
        value = bytes_.substr(at_, length);
        at_ += length;
        return true;
    }

    const std::string& bytes_;
    std::size_t at_ = 0;
};

TEST(VocabularyTest, DumpMatchesTheModel) {
    HelperProcess helper(vocabularyPath, {llamaLibrary, testModel});
    const std::string bytes = helper.receiveAll();
    ASSERT_EQ(helper.wait(), 0) << helper.errorText();
    EXPECT_EQ(helper.errorText(), "");
    std::optional<Dump> dump = DumpReader(bytes).read();
    ASSERT_TRUE(dump);

    DirectLlama direct(llamaLibrary, testModel);
    ASSERT_TRUE(direct.ready());
    ASSERT_EQ(dump->records.size(), static_cast<std::size_t>(direct.vocabularySize()));
    EXPECT_EQ(dump->chatTemplate, direct.chatTemplate());
    EXPECT_NE(dump->chatTemplate.find("<|im_start|>"), std::string::npos);

    std::size_t longest = 0;
    for (int32_t id = 0; id < direct.vocabularySize(); ++id) {
        const TokenRecord& record = dump->records[static_cast<std::size_t>(id)];
        const std::string piece = direct.piece(id, false);
        const std::string special = direct.piece(id, true);
        EXPECT_EQ(record.piece, piece) << id;
        EXPECT_EQ(record.specialPiece, special == piece ? "" : special) << id;
        unsigned char flags = (direct.isEndOfGeneration(id) ? 1 : 0) | (direct.isControl(id) ? 2 : 0);
        EXPECT_EQ(record.flags, flags) << id;
        longest = std::max(longest, record.piece.size());
    }
    // A piece beyond the first 256-byte buffer arrives whole.
    EXPECT_GT(longest, 256u);

    // The kinds of record a host relies on, by their rendered text.
    auto recordOf = [&](const std::string& rendered) {
        for (const TokenRecord& record : dump->records) {
            if (record.specialPiece == rendered) return record;
        }
        ADD_FAILURE() << "no token renders as " << rendered;
        return TokenRecord{};
    };
    EXPECT_EQ(recordOf("</s>").flags, VocabularyFormat::flagEndOfGeneration | VocabularyFormat::flagControl);
    EXPECT_EQ(recordOf("</s>").piece, "");
    EXPECT_EQ(recordOf("<|im_end|>").flags,
              VocabularyFormat::flagEndOfGeneration | VocabularyFormat::flagControl);
    EXPECT_EQ(recordOf("<|im_start|>").flags, VocabularyFormat::flagControl);
    int32_t word = direct.tokenize(" tomorrow", false).back();
    EXPECT_EQ(dump->records[static_cast<std::size_t>(word)].piece, " tomorrow");
    EXPECT_EQ(dump->records[static_cast<std::size_t>(word)].specialPiece, "");
    EXPECT_EQ(dump->records[static_cast<std::size_t>(word)].flags, 0);
}

TEST(VocabularyTest, FailuresEndWithTheirCodeAndMessage) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no arguments", {}, 2, ""},
        {"three arguments", {llamaLibrary, testModel, testModel}, 2, ""},
        {"library missing", {"/nonexistent/libllama.so", testModel}, 3, ""},
        {"library without llama",
         {ggmlBaseLibrary, testModel},
         1,
         "Jorvalen vocabulary: required llama API is missing\n"},
        {"model missing",
         {llamaLibrary, "/nonexistent/model.gguf"},
         1,
         "Jorvalen vocabulary: vocabulary could not be loaded\n"},
        // The library aborts on it; its report and backtrace must stay off the dump's stream.
        {"model the library asserts on",
         {llamaLibrary, modelWithDuplicatedPiece()},
         1,
         "Jorvalen vocabulary: vocabulary could not be loaded\n"},
    };
    ASSERT_NE(modelWithDuplicatedPiece(), "");
    for (const Case& c : cases) {
        HelperProcess helper(vocabularyPath, c.arguments);
        EXPECT_EQ(helper.receiveAll(), "") << c.what;
        EXPECT_EQ(helper.wait(), c.exitCode) << c.what;
        EXPECT_EQ(helper.errorText(), c.error) << c.what;
    }
}

TEST(VocabularyTest, AClosedOutputIsAFailure) {
    HelperProcess helper(vocabularyPath, {llamaLibrary, testModel}, {}, HelperProcess::OutputState::closedBeforeStart);
    EXPECT_EQ(helper.wait(), 1);
    EXPECT_EQ(helper.errorText(), "Jorvalen vocabulary: output closed\n");
}

}  // namespace
}  // namespace jorvalen
