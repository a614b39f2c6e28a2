// jorvalen-vocabulary over a real pipe with the generated model: the dump read back and checked
// against the library's own pieces, flags and chat template.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>

#include "VocabularyFormat.h"
#include "support/NativeFixture.h"
#include "support/ThreadChecker.h"
#include "testing/DirectLlama.h"

namespace jorvalen {
namespace {

using native::testing::DirectLlama;
using namespace jorvalen::testing;

// One token's entry in the dump, found by its id as the index into Dump::records.
struct TokenRecord {
    std::string piece;
    // The token rendered with special tokens shown, kept empty when that rendering equals `piece`;
    // dumpAndCompare expects exactly this.
    std::string specialPiece;
    // A bitwise OR of VocabularyFormat::flagEndOfGeneration and flagControl, or 0.
    unsigned char flags = 0;
};

// The decoded dump: the model's chat template, empty when it has none, and one record per token id
// in order.
struct Dump {
    std::string chatTemplate;
    std::vector<TokenRecord> records;
};

// Reads a whole dump; fails the test on any malformed or trailing byte.
class DumpReader {
  public:
    // Keeps only a reference to `bytes`, so the string must outlive the reader; the one-expression
    // use DumpReader(bytes).read() satisfies this.
    explicit DumpReader(const std::string& bytes) : bytes_(bytes) {}

    // Walks the layout in order: the 8-byte magic, a little-endian uint32 token count, the
    // length-prefixed chat template, then per token the plain piece, the special piece and one
    // flag byte. Any short field, or any byte left after the last record, yields nullopt rather
    // than a partial dump.
    std::optional<Dump> read() {
        // An input shorter than 8 bytes gives a shorter substring, which never equals the magic.
        if (bytes_.substr(0, 8) != VocabularyFormat::magic) return std::nullopt;
        at_ = 8;
        uint32_t count = 0;
        Dump dump;
        if (!number(count) || !string(dump.chatTemplate)) return std::nullopt;
        for (uint32_t id = 0; id < count; ++id) {
            TokenRecord record;
            // The size check makes sure the flag byte exists before it is read.
            if (!string(record.piece) || !string(record.specialPiece) || at_ >= bytes_.size())
                return std::nullopt;
            record.flags = static_cast<unsigned char>(bytes_[at_++]);
            dump.records.push_back(record);
        }
        if (at_ != bytes_.size()) return std::nullopt;
        return dump;
    }

  private:
    // Decodes a little-endian uint32; for example, bytes 01 02 00 00 give 1 + 2*256 = 513. The top
    // byte is widened to uint32 first, so a value of 0x80 or more is not shifted into an int's
    // sign bit.
    bool number(uint32_t& value) {
        if (bytes_.size() - at_ < 4) return false;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
        value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        at_ += 4;
        return true;
    }
    // Reads a uint32 length, then that many bytes; the remaining-size test comes before substr, so
    // a length larger than what is left fails instead of being clipped.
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

// The helper's dump, read back whole, beside the library's own view of the same file.
struct CheckedDump {
    Dump dump;
    // The library's own loaded model, kept alive so a test can tokenize with the same vocabulary
    // the dump was checked against.
    std::unique_ptr<DirectLlama> direct;
};

// Runs the helper on `model` and compares every record with the library loading the same file the
// same way (`load`); fails the test on any difference.
std::optional<CheckedDump> dumpAndCompare(const std::string& model, DirectLlama::Load load) {
    HelperProcess helper(vocabularyPath, {llamaLibrary, model});
    // All output is drained before waiting, so the helper is never blocked writing to a full pipe
    // while the test waits for it to exit.
    const std::string bytes = helper.receiveAll();
    EXPECT_EQ(helper.wait(), 0) << helper.errorText();
    EXPECT_EQ(helper.errorText(), "");
    std::optional<Dump> dump = DumpReader(bytes).read();
    EXPECT_TRUE(dump) << "the dump is not whole";
    auto direct = std::make_unique<DirectLlama>(llamaLibrary, model, load);
    EXPECT_TRUE(direct->ready());
    // The failures are already recorded above; nullopt lets the caller stop with ASSERT_TRUE.
    if (!dump || !direct->ready()) return std::nullopt;
    EXPECT_EQ(dump->records.size(), static_cast<std::size_t>(direct->vocabularySize()));
    EXPECT_EQ(dump->chatTemplate, direct->chatTemplate());
    // Records are indexed by the library's token ids below, so a size mismatch must stop here.
    if (dump->records.size() != static_cast<std::size_t>(direct->vocabularySize())) return std::nullopt;
    int differences = 0;
    // At most five differing tokens are reported, so a systematic mismatch over a large vocabulary
    // does not flood the output.
    for (int32_t id = 0; id < direct->vocabularySize() && differences < 5; ++id) {
        const TokenRecord& record = dump->records[static_cast<std::size_t>(id)];
        const std::string piece = direct->piece(id, false);
        const std::string special = direct->piece(id, true);
        const unsigned char flags =
            (direct->isEndOfGeneration(id) ? VocabularyFormat::flagEndOfGeneration : 0) |
            (direct->isControl(id) ? VocabularyFormat::flagControl : 0);
        // The helper writes the special piece only when it differs from the plain one, and the
        // same rule is applied here to the library's two renderings.
        if (record.piece != piece || record.specialPiece != (special == piece ? "" : special) ||
            record.flags != flags) {
            ADD_FAILURE() << "token " << id << " differs: " << record.piece << " / " << record.specialPiece;
            ++differences;
        }
    }
    return CheckedDump{std::move(*dump), std::move(direct)};
}

TEST(VocabularyTest, DumpMatchesTheModel) {
    std::optional<CheckedDump> checked = dumpAndCompare(testModel, DirectLlama::Load::wholeModel);
    ASSERT_TRUE(checked);
    const Dump& dump = checked->dump;
    EXPECT_NE(dump.chatTemplate.find("<|im_start|>"), std::string::npos);

    // A piece beyond the first 256-byte buffer arrives whole.
    std::size_t longest = 0;
    for (const TokenRecord& record : dump.records) longest = std::max(longest, record.piece.size());
    EXPECT_GT(longest, 256u);

    // The kinds of record a host relies on, by their rendered text.
    auto recordOf = [&](const std::string& rendered) {
        // Matches on specialPiece, so only tokens whose special rendering differs from their plain
        // piece can be found; a miss fails the test and yields a record with flags 0.
        for (const TokenRecord& record : dump.records) {
            if (record.specialPiece == rendered) return record;
        }
        ADD_FAILURE() << "no token renders as " << rendered;
        return TokenRecord{};
    };
    EXPECT_EQ(recordOf("</s>").flags, VocabularyFormat::flagEndOfGeneration | VocabularyFormat::flagControl);
    // End-of-sequence renders as nothing when special tokens are hidden.
    EXPECT_EQ(recordOf("</s>").piece, "");
    EXPECT_EQ(recordOf("<|im_end|>").flags,
              VocabularyFormat::flagEndOfGeneration | VocabularyFormat::flagControl);
    EXPECT_EQ(recordOf("<|im_start|>").flags, VocabularyFormat::flagControl);
    // Tokenized without special tokens; the last id is taken as the word's own token, which must
    // be a plain piece with no flags.
    int32_t word = checked->direct->tokenize(" tomorrow", false).back();
    EXPECT_EQ(dump.records[static_cast<std::size_t>(word)].piece, " tomorrow");
    EXPECT_EQ(dump.records[static_cast<std::size_t>(word)].specialPiece, "");
    EXPECT_EQ(dump.records[static_cast<std::size_t>(word)].flags, 0);
}

// Most base models carry no chat template: the dump says so with an empty one.
TEST(VocabularyTest, AModelWithoutChatTemplateDumpsAnEmptyOne) {
    std::optional<CheckedDump> checked = dumpAndCompare(untemplatedModel, DirectLlama::Load::wholeModel);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->dump.chatTemplate, "");
    EXPECT_GT(checked->dump.records.size(), 256u);
}

// The vocabulary-only files of real model families: every one dumps whole, and the tokens of their
// chat templates carry the flags the host relies on. A token the library does not flag (command-r's
// turn opener) arrives as a plain piece.
struct RealFamily {
    // A token to look up by its rendering, with the exact flag byte it must carry.
    struct Expected {
        std::string rendered;
        unsigned char flags;
    };
    std::string name;
    std::size_t tokens;
    // Whether the dump's chat template is expected to be non-empty.
    bool chatTemplate;
    std::vector<Expected> expected;
};

void PrintTo(const RealFamily& family, std::ostream* out) {
    *out << family.name;
}

// Short names so the table's flag columns read as eog | control.
constexpr unsigned char eog = VocabularyFormat::flagEndOfGeneration;
constexpr unsigned char control = VocabularyFormat::flagControl;

// Each family's file must dump exactly `tokens` records; an entry with flags 0 is one the library
// leaves unflagged, and it must appear as a plain piece.
const std::vector<RealFamily> kRealFamilies = {
    {"aquila", 100008, false, {}},
    {"baichuan", 64000, false, {}},
    {"bert-bge", 30522, false, {}},
    {"command-r",
     256000,
     true,
     {{"<|START_OF_TURN_TOKEN|>", 0}, {"<|END_OF_TURN_TOKEN|>", eog | control}, {"<BOS_TOKEN>", control}}},
    {"deepseek-coder", 32256, false, {}},
    {"deepseek-llm", 102400, false, {}},
    {"falcon", 65024, false, {{"<|endoftext|>", eog | control}}},
    {"gemma-4",
     262144,
     true,
     {{"<|turn>", control}, {"<turn|>", eog | control}, {"<bos>", control}, {"<eos>", eog | control}}},
    {"gpt-2", 50257, false, {{"<|endoftext|>", eog | control}}},
    {"gpt-neox", 50432, false, {}},
    {"llama-bpe",
     128256,
     false,
     {{"<|begin_of_text|>", control},
      {"<|start_header_id|>", control},
      {"<|end_header_id|>", control},
      {"<|eot_id|>", eog | control},
      {"<|end_of_text|>", eog | control}}},
    {"llama-spm", 32000, false, {{"<s>", control}, {"</s>", eog | control}}},
    {"mpt", 50432, false, {}},
    {"nomic-bert-moe", 250048, false, {}},
    {"phi-3", 32064, true, {{"<|user|>", control}, {"<|assistant|>", control}, {"<|end|>", eog | control}}},
    {"qwen2",
     151936,
     true,
     {{"<|im_start|>", control}, {"<|im_end|>", eog | control}, {"<|endoftext|>", eog | control}}},
    {"qwen35", 151936, true, {{"<|im_start|>", control}, {"<|im_end|>", eog | control}}},
    {"refact", 49216, false, {{"<fim_prefix>", control}}},
    {"starcoder", 49152, false, {{"<fim_prefix>", control}, {"<|endoftext|>", eog | control}}},
};

class RealVocabularyTest : public ::testing::TestWithParam<RealFamily> {};

TEST_P(RealVocabularyTest, DumpsWholeWithTheTemplateTokensFlagged) {
    const RealFamily& family = GetParam();
    // Some large vocabularies are skipped under the thread checker, as
    // largeVocabularyUnderThreadChecker decides.
    if (testing::largeVocabularyUnderThreadChecker(family.name))
        GTEST_SKIP() << testing::kLargeVocabularySkip;
    std::optional<CheckedDump> checked =
        dumpAndCompare(realVocabulary(family.name), DirectLlama::Load::vocabularyOnly);
    ASSERT_TRUE(checked);
    const Dump& dump = checked->dump;
    EXPECT_EQ(dump.records.size(), family.tokens);
    EXPECT_EQ(!dump.chatTemplate.empty(), family.chatTemplate);
    for (const RealFamily::Expected& expected : family.expected) {
        SCOPED_TRACE(expected.rendered);
        const auto found = std::find_if(dump.records.begin(), dump.records.end(), [&](const TokenRecord& r) {
            // A token is matched on its rendering with special tokens shown: specialPiece when the
            // dump kept one, otherwise piece.
            return (r.specialPiece.empty() ? r.piece : r.specialPiece) == expected.rendered;
        });
        ASSERT_NE(found, dump.records.end());
        EXPECT_EQ(found->flags, expected.flags);
        // A flagged token renders only with special tokens shown; an unflagged one is its piece.
        EXPECT_EQ(found->piece.empty(), expected.flags != 0);
    }
}

// Test names cannot hold "-".
std::string familyName(const ::testing::TestParamInfo<RealFamily>& family) {
    std::string name = family.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Families, RealVocabularyTest, ::testing::ValuesIn(kRealFamilies), familyName);

TEST(VocabularyTest, AClosedOutputIsAFailure) {
    // The read end of the output pipe is closed before the helper starts, so its first write
    // fails; exit code 1 and the one line below are expected.
    HelperProcess helper(vocabularyPath, {llamaLibrary, testModel}, {}, HelperProcess::OutputState::closedBeforeStart);
    EXPECT_EQ(helper.wait(), 1);
    EXPECT_EQ(helper.errorText(), "Jorvalen vocabulary: output closed\n");
}

}  // namespace
}  // namespace jorvalen
