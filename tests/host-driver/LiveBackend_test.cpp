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

// The scripted model with a second first token to branch on, counting what reaches the engine.
class CountingEngine : public ModelEngine {
  public:
    CountingEngine(ScriptedEngine& model, int32_t secondBranch) : model_(model), secondBranch_(secondBranch) {}
    int32_t vocabularySize() const override { return model_.vocabularySize(); }
    std::vector<int32_t> tokenize(const std::string& text, bool addSpecial) override {
        ++tokenizes;
        return model_.tokenize(text, addSpecial);
    }
    Evaluation evaluate(const std::vector<int32_t>& prompt, const std::vector<Bias>& biases, uint32_t topCount,
                        const std::vector<int32_t>& required) override {
        ++evaluations;
        Evaluation evaluation = model_.evaluate(prompt, biases, topCount, required);
        if (topCount > 1 && evaluation.entries.front().id != secondBranch_)
            evaluation.entries.insert(evaluation.entries.begin() + 1, ScoredToken{secondBranch_, -0.4});
        return evaluation;
    }
    int tokenizes = 0;
    int evaluations = 0;

  private:
    ScriptedEngine& model_;
    int32_t secondBranch_;
};

int32_t idOf(const Vocabulary& vocabulary, const std::string& piece) {
    for (std::size_t id = 0; id < vocabulary.tokens.size(); ++id)
        if (vocabulary.tokens[id].piece == piece) return static_cast<int32_t>(id);
    ADD_FAILURE() << "no piece " << piece;
    return 0;
}

TEST(LiveBackend, AnEqualDecodeAsksTheEngineOnlyForWhatTheOneBeforeDidNot) {
    // Two passes of a phrase decode over one prompt (a chat model's continuation passes), the
    // second with more branches; then the same again, another prompt, and the first prompt again.
    const Vocabulary vocabulary = byteFallbackVocabulary();
    ScriptedEngine model(vocabulary, {"<s>", " We", " say"}, {" Mir", "\xC3", "\xAB", "dita"});
    CountingEngine engine(model, idOf(vocabulary, " ok"));
    LiveModelBackend backend(engine, vocabulary, "jorvalen-test");
    const Text mirdita = text::fromUtf8(" Mir\xC3\xAB" "dita");
    struct Step {
        const char* what;
        Text prompt;
        int64_t limit;
        std::vector<Text> decoded;
        int tokenizes;    // reaching the engine
        int evaluations;  // reaching the engine
    };
    const std::vector<Step> steps = {
        // The branch pool, then four pieces and the end.
        {"first pass", u"We say"_t, 1, {mirdita}, 1, 5},
        // Only the second branch is new: its piece and its end.
        {"second pass, one branch more", u"We say"_t, 2, {mirdita, u" ok"_t}, 0, 1},
        {"the same once more", u"We say"_t, 2, {mirdita, u" ok"_t}, 0, 0},
        {"another prompt", u"We say,"_t, 1, {mirdita}, 1, 5},
        // Only the decode before is kept: a keystroke's passes, not every prompt ever decoded.
        {"the first prompt again", u"We say"_t, 1, {mirdita}, 1, 5},
    };
    int64_t reused = 0;
    for (const Step& step : steps) {
        engine.tokenizes = 0;
        engine.evaluations = 0;
        backend.resetTiming();
        std::vector<InferenceCandidate> decoded;
        ASSERT_NO_THROW(decoded = backend.candidates(step.prompt, 32, 0, Text(), {}, {u"\n\n"_t}, step.limit, {}))
            << step.what;
        std::vector<Text> texts;
        for (const InferenceCandidate& candidate : decoded) texts.push_back(candidate.text);
        EXPECT_EQ(texts, step.decoded) << step.what;
        EXPECT_EQ(engine.tokenizes, step.tokenizes) << step.what;
        EXPECT_EQ(engine.evaluations, step.evaluations) << step.what;
        reused += backend.timing().evaluationsReused;
    }
    EXPECT_EQ(reused, 5 + 6) << "answers taken from the decode before";
}

}  // namespace
}  // namespace jorvalen::host
