// The live backend's decode over a scripted byte-fallback model, with the ranker's decoding policies
// answered in process: a letter the model spells in byte pieces reaches the policies, and the
// suggestion, as a whole character.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LiveBackend.h"
#include "platform/Text.h"
#include "support/TextPrinting.h"

namespace jorvalen::host {
namespace {

// A model that always continues a piece with the same next piece, and ends after the last one.
class ScriptedEngine : public ModelEngine {
  public:
    /// `also`: further pairs of a piece and the piece that follows it.
    ScriptedEngine(const Vocabulary& vocabulary, std::vector<std::string> prompt,
                   std::vector<std::string> continuation,
                   const std::vector<std::pair<std::string, std::string>>& also = {})
        : vocabulary_(vocabulary), prompt_(ids(prompt)) {
        const std::vector<int32_t> next = ids(continuation);
        int32_t after = prompt_.back();
        for (const int32_t id : next) {
            next_[after] = id;
            after = id;
        }
        next_[after] = kEnd;
        for (const auto& [from, to] : also) next_[ids({from}).front()] = ids({to}).front();
    }

    int32_t vocabularySize() const override { return static_cast<int32_t>(vocabulary_.tokens.size()); }
    std::vector<int32_t> tokenize(const std::string&, bool) override { return prompt_; }
    Evaluation evaluate(const std::vector<int32_t>& prompt, const std::vector<Bias>&, uint32_t,
                        const std::vector<int32_t>& required) override {
        Evaluation evaluation;
        const auto found = next_.find(prompt.back());
        evaluation.entries.push_back({found == next_.end() ? kEnd : found->second, -0.1});
        for (const int32_t id : required)
            if (id != evaluation.entries.front().id) evaluation.entries.push_back({id, -6.0});
        return evaluation;
    }

    // Token 2 ends generation.
    static constexpr int32_t kEnd = 2;

  private:
    std::vector<int32_t> ids(const std::vector<std::string>& pieces) const {
        std::vector<int32_t> found;
        for (const std::string& piece : pieces)
            for (std::size_t id = 0; id < vocabulary_.tokens.size(); ++id)
                if (vocabulary_.tokens[id].piece == piece) {
                    found.push_back(static_cast<int32_t>(id));
                    break;
                }
        EXPECT_EQ(found.size(), pieces.size()) << "a piece outside the vocabulary";
        return found;
    }

    const Vocabulary& vocabulary_;
    const std::vector<int32_t> prompt_;
    std::map<int32_t, int32_t> next_;
};

// Controls, every byte as a piece of its own, and a few words.
Vocabulary byteFallbackVocabulary() {
    Vocabulary vocabulary;
    vocabulary.tokens.push_back({"<unk>", "", false, true});
    vocabulary.tokens.push_back({"<s>", "", false, true});
    vocabulary.tokens.push_back({"</s>", "", true, true});
    for (int byte = 1; byte < 256; ++byte)
        vocabulary.tokens.push_back({std::string(1, static_cast<char>(byte)), "", false, false});
    for (const char* word :
         {" We", " say", " Mir", "dita", " a", " mund", " t", " ok",
          "\xC3\xAB"
          "dita",
          // Devanagari "करना" and the Japanese "𠮷野" (its first letter is four bytes)
          "\xE0\xA4\x95\xE0\xA4\xB0\xE0\xA4\xA8\xE0\xA4\xBE", "\xF0\xA0\xAE\xB7\xE9\x87\x8E"})
        vocabulary.tokens.push_back({word, "", false, false});
    return vocabulary;
}

TEST(LiveBackend, LettersInBytePiecesComeOutWhole) {
    struct Case {
        const char* name;
        std::vector<std::string> prompt;
        Text partial;
        std::vector<std::string> continuation;
        int64_t maxTokens;
        Text decoded;
        std::vector<std::pair<std::string, std::string>> also = {};
    };
    const Case cases[] = {
        {"e with diaeresis in two byte pieces",
         {"<s>", " We", " say"},
         u""_t,
         {" Mir", "\xC3", "\xAB", "dita"},
         32,
         text::fromUtf8(" Mir\xC3\xAB"
                        "dita")},
        // The first piece is half a letter: the policy sees it as U+FFFD, the candidate the letter.
        {"a Cyrillic word of byte pieces only",
         {"<s>", " We", " say"},
         u""_t,
         {"\xD0", "\x9C", "\xD1", "\x8B"},
         32,
         text::fromUtf8("\xD0\x9C\xD1\x8B")},
        {"a letter cut off by the token limit is left out",
         {"<s>", " We", " say"},
         u""_t,
         {" Mir", "\xC3", "\xAB"},
         2,
         u" Mir"_t},
        {"a byte that can never complete a letter",
         {"<s>", " We", " say"},
         u""_t,
         {" a", "\xAB", " ok"},
         32,
         u" a\uFFFD ok"_t},
        // The typed word ends in a letter of two byte pieces: the healing request names the letter.
        {"a typed letter in byte pieces",
         {"<s>", " a", " mund", " t", "\xC3", "\xAB"},
         text::fromUtf8("t\xC3\xAB"),
         {" ok"},
         32,
         u" ok"_t},
        // Healing takes back both byte pieces of the typed letter and branches on a piece that spells
        // it whole.
        {"a typed letter in byte pieces is healed whole",
         {"<s>", " a", " mund", " t", "\xC3", "\xAB"},
         text::fromUtf8("t\xC3\xAB"),
         {" ok"},
         32,
         u"dita"_t,
         {{" t",
           "\xC3\xAB"
           "dita"}}},
        // Letters of three and of four bytes: every byte piece of the typed letter is taken back.
        {"a typed letter of three byte pieces is healed whole",
         {"<s>", " We", " say", " ", "\xE0", "\xA4", "\x95"},
         text::fromUtf8("\xE0\xA4\x95"),
         {" ok"},
         32,
         text::fromUtf8("\xE0\xA4\xB0\xE0\xA4\xA8\xE0\xA4\xBE"),
         {{" ", "\xE0\xA4\x95\xE0\xA4\xB0\xE0\xA4\xA8\xE0\xA4\xBE"}}},
        {"a typed letter of four byte pieces is healed whole",
         {"<s>", " We", " say", " ", "\xF0", "\xA0", "\xAE", "\xB7"},
         text::fromUtf8("\xF0\xA0\xAE\xB7"),
         {" ok"},
         32,
         text::fromUtf8("\xE9\x87\x8E"),
         {{" ", "\xF0\xA0\xAE\xB7\xE9\x87\x8E"}}},
    };
    const Vocabulary vocabulary = byteFallbackVocabulary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEngine engine(vocabulary, c.prompt, c.continuation, c.also);
        LiveModelBackend backend(engine, vocabulary, "jorvalen-test");
        // The backend writes every policy request as strict JSON: a broken character would throw.
        std::vector<InferenceCandidate> decoded;
        ASSERT_NO_THROW(
            decoded = backend.candidates(u"prompt"_t, c.maxTokens, 0, c.partial, {}, {u"\n\n"_t}, 1, {}));
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0].text, c.decoded);
        EXPECT_TRUE(text::isWellFormed(decoded[0].text));
    }
}

}  // namespace
}  // namespace jorvalen::host
