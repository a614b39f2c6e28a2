/*
 * Exercises the rules that turn a vocabulary and a prompt into per-token logit biases.
 * CandidateLogitPolicy's static helpers classify single pieces (digits, header words, markup) and
 * cut the user's own text out of the prompt. CandidateVocabularyIndex sorts token ids into digit,
 * header, excluded and control classes when it is built, and biases() then picks, per prompt,
 * which classes apply. Bias sizes and the typing header are read from JV_DIGIT_BIAS,
 * JV_HEADER_BIAS and JV_TYPING_HEADER, so the tests pin those variables before relying on them.
 */
#include "generation/CandidateLogitPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "generation/PromptMarkers.h"
#include "platform/Environment.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen {

// Lets gtest print a bias entry as [id, value] in failure messages. It sits in jorvalen and not in
// the anonymous namespace because gtest finds PrintTo by argument-dependent lookup in the type's
// namespace.
void PrintTo(const CandidateTokenBias& bias, std::ostream* os) {
    *os << "[" << bias.id << ", ";
    // An entry without a value, the form used for excluded tokens, prints as false.
    if (bias.value) {
        *os << *bias.value;
    } else {
        *os << "false";
    }
    *os << "]";
}

namespace {

using platform::PinnedEnvironment;
using testing::u;
using Biases = std::vector<CandidateTokenBias>;
using Ids = std::vector<int32_t>;

// Ids follow the order of the literals, so the first piece is id 0.
std::vector<Text> texts(std::initializer_list<const char*> pieces) {
    std::vector<Text> out;
    for (const char* piece : pieces) out.push_back(u(piece));
    return out;
}

// The vocabulary of the worked example: two digits, a plain piece, a tag, a heading word, an end marker.
CandidateVocabularyIndex exampleIndex(const CandidateVocabularyIndex::SpecialPieces& specials = {}) {
    // Id 5 is listed as ending generation and also as a control. It is therefore dropped from the
    // controls, and its "<eos>" is not excluded. That leaves controls {2}, excluded {3}, digits
    // {0, 1} and header writing {4}.
    return CandidateVocabularyIndex(texts({"7", " 12", "a", "<b>", " Writing", "<eos>"}), specials, {5},
                                    {5, 2});
}

// Neither bias variable set, whatever the machine's environment holds.
struct DefaultBiases {
    PinnedEnvironment digit{"JV_DIGIT_BIAS", std::nullopt};
    PinnedEnvironment header{"JV_HEADER_BIAS", std::nullopt};
    PinnedEnvironment typing{"JV_TYPING_HEADER", std::nullopt};
};

// The user text after the section marker is "meet me at noon", which has no digit and no header
// word, so both the digit and the header penalties apply.
const char* const kNoonPrompt = "Write like me.\n\nMy writing:\n\nmeet me at noon";

TEST(CandidateLogitPolicy, DigitPieces) {
    struct Case {
        const char* piece;
        bool digit;
    };
    const Case cases[] = {
        {"7", true},
        {"  12", true},
        {"\xC2\xBD", true} /* ½ */,
        {"\xC2\xB2", true} /* ² */,
        {"\xE2\x85\xAB", true} /* Ⅻ */,
        {"\xD9\xA3", true} /* Arabic-Indic 3 */,
        {"a7", false},
        {"", false},
        {"   ", false},
        {"\t7", false},
        {"\n7", false},
        {" \xCC\x81"
         "7",
         false},
    };
    // A piece counts as a digit when its first character after plain leading spaces is numeric; a
    // tab, a line feed or a blank carrying a mark in front of that character rules it out.
    for (const auto& c : cases) EXPECT_EQ(CandidateLogitPolicy::isDigitPiece(u(c.piece)), c.digit) << c.piece;
}

TEST(CandidateLogitPolicy, HeaderWords) {
    struct Case {
        const char* piece;
        const char* word;  // nullptr: none
    };
    const Case cases[] = {
        {" Writing", "writing"},
        {"ENGLISH", "english"},
        {"\tshqip\xC2\xA0", "shqip"},  // tab and no-break space are trimmed
        {"Fran\xC3\xA7"
         "ais",
         "fran\xC3\xA7"
         "ais"},
        {"franc\xCC\xA7"
         "ais",
         "fran\xC3\xA7"
         "ais"},  // decomposed cedilla
        {"INGL\xC3\x89S", "ingl\xC3\xA9s"},
        {"writings", nullptr},
        {"writing\n", nullptr},  // line breaks are not trimmed
        {"wri ting", nullptr},
        {"typ", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // headerWord trims blanks, lowercases and composes the piece. It returns the result only
        // if it is one of headerWords(), so a plural, an inner space or a fragment gives no word.
        const auto word = CandidateLogitPolicy::headerWord(u(c.piece));
        if (c.word) {
            EXPECT_EQ(word, std::optional<Text>(u(c.word))) << c.piece;
            EXPECT_EQ(CandidateLogitPolicy::headerWords().count(*word), 1u) << c.piece;
        } else {
            EXPECT_EQ(word, std::nullopt) << c.piece;
        }
    }
}

TEST(CandidateLogitPolicy, MarkupExclusionSparesEndOfGeneration) {
    // The flag says whether the token ends generation: "<eos>" is excluded only when it does not,
    // and "<|im_end|>" is not excluded either way.
    EXPECT_TRUE(CandidateLogitPolicy::excludesMarkup(u("<eos>"), false));
    EXPECT_FALSE(CandidateLogitPolicy::excludesMarkup(u("<eos>"), true));
    EXPECT_FALSE(CandidateLogitPolicy::excludesMarkup(u("<|im_end|>"), false));
}

TEST(CandidateLogitPolicy, ComposerTextAndDigitTest) {
    DefaultBiases defaults;
    struct Case {
        const char* name;
        std::string prompt;
        const char* composer;
        bool digitBias;
    };
    const std::string typing = "\n\nThe part of my writing I am currently typing:\n\n";
    const Case cases[] = {
        {"no marker: the whole prompt", "Notes 2024 about writing", "Notes 2024 about writing", false},
        {"section marker", "Header\n\nMy writing:\n\nmeet me at noon", "meet me at noon", true},
        {"typing block", "Header" + typing + "see you at", "see you at", true},
        {"earliest end of the two, typing header removed",
         "Header\n\nMy writing:\n\nearlier text 5" + typing + "current", "earlier text 5\n\n\n\ncurrent",
         false},
        {"digit test splits on the last marker without line feeds",
         "My writing: 12\n\nMy writing:\n\nno numbers", "no numbers", true},
        {"marker without its line feeds is no section", "Header My writing: 7 dogs",
         "Header My writing: 7 dogs", false},
        {"section marker needs its leading line feeds", "My writing:\n\nfirst\nMy writing: 3",
         "My writing:\n\nfirst\nMy writing: 3", false},
    };
    // composerText keeps the text after whichever framed marker ends first and deletes the typing
    // header from it; in the fourth case this keeps the header's four line feeds. appliesDigitBias
    // looks for digits only after the last "My writing:", with or without line feeds, and
    // otherwise in the whole prompt.
    for (const auto& c : cases) {
        EXPECT_EQ(CandidateLogitPolicy::composerText(u(c.prompt)), u(c.composer)) << c.name;
        EXPECT_EQ(CandidateLogitPolicy::appliesDigitBias(u(c.prompt)), c.digitBias) << c.name;
    }
}

TEST(CandidateLogitPolicy, TypingHeaderFromTheEnvironment) {
    PinnedEnvironment header("JV_TYPING_HEADER", "NOW:");
    EXPECT_EQ(PromptMarkers::typingHeader(), u("NOW:"));
    // The composer text starts after "\n\nNOW:\n\n". The later bare "NOW:" is deleted too, which
    // leaves two spaces between hello and there.
    EXPECT_EQ(CandidateLogitPolicy::composerText(u("Header\n\nNOW:\n\nhello NOW: there")), u("hello  there"));
    PinnedEnvironment empty("JV_TYPING_HEADER", "");
    EXPECT_EQ(PromptMarkers::typingHeader(), u(""));
    // With an empty header the typing marker is just four line feeds, which still frame the user's
    // text.
    EXPECT_EQ(CandidateLogitPolicy::composerText(u("Header\n\n\n\nhello")), u("hello"));
}

TEST(CandidateVocabularyIndex, TokenClassesOfTheExample) {
    const auto index = exampleIndex();
    EXPECT_EQ(index.digits(), (Ids{0, 1}));
    EXPECT_EQ(index.headers(), (std::map<Text, Ids>{{u("writing"), {4}}}));
    EXPECT_EQ(index.excluded(), (Ids{3}));  // "<eos>" ends generation, so it is spared
    EXPECT_EQ(index.controls(), (Ids{2}));
}

TEST(CandidateVocabularyIndex, SpecialPiecesAreTheRenderedText) {
    // Specials map a decimal id to the text the token renders as, and the markup test reads that
    // text. Id 2, a plain "a", becomes excluded once it renders as "<div>".
    EXPECT_EQ(exampleIndex({{"2", u("<div>")}}).excluded(), (Ids{2, 3}));
    // A special text that opens no markup spares a plain piece that does.
    EXPECT_EQ(exampleIndex({{"3", u("b")}}).excluded(), Ids{});
    // Keys that are not the canonical decimal id name no token.
    EXPECT_EQ(exampleIndex({{"02", u("<div>")},
                            {"+2", u("<div>")},
                            {" 2", u("<div>")},
                            {"2.0", u("<div>")},
                            {"99", u("<div>")},
                            {"-1", u("<div>")},
                            {"99999999999999999999", u("<div>")}})
                  .excluded(),
              (Ids{3}));
}

TEST(CandidateVocabularyIndex, LongPiecesSkipTheDigitAndHeaderTests) {
    const std::string ascii64 = "1" + std::string(63, 'a');
    // accented63 is "1" plus 31 two-byte letters, 63 bytes in all. Ids 2 and 3 both have 33
    // characters but are 64 and 65 bytes long, so the limit is counted in UTF-8 bytes, not in
    // characters.
    std::string accented63 = "1";
    for (int i = 0; i < 31; ++i) accented63 += "\xC3\xA9";
    const auto index = CandidateVocabularyIndex(
        {u(ascii64), u(ascii64 + "a"), u(accented63 + "a"), u(accented63 + "\xC3\xA9"), u("<div" + ascii64)},
        {}, {}, {});
    EXPECT_EQ(index.digits(), (Ids{0, 2}));  // 64 bytes are tested, 65 are not
    EXPECT_EQ(index.excluded(), (Ids{4}));   // the markup test runs at every length
}

TEST(CandidateVocabularyIndex, BiasesOfTheExample) {
    DefaultBiases defaults;
    const auto index = exampleIndex();
    // In id order: digits at the default -4, the control "a" at -100, "<b>" excluded without a
    // value and " Writing" at -3. Id 5 is absent because it ends generation.
    const Biases full = {{0, -4.0f}, {1, -4.0f}, {2, -100.0f}, {3, std::nullopt}, {4, -3.0f}};
    EXPECT_EQ(index.biases(u(kNoonPrompt)), full);

    const Biases withoutDigits = {{2, -100.0f}, {3, std::nullopt}, {4, -3.0f}};
    EXPECT_EQ(index.biases(u("Write like me.\n\nMy writing:\n\nMeet me at 5")), withoutDigits);
    // "rewriting" holds "writing": the header word is exempt.
    EXPECT_EQ(index.biases(u("Write.\n\nMy writing:\n\nI am rewriting it")),
              (Biases{{0, -4.0f}, {1, -4.0f}, {2, -100.0f}, {3, std::nullopt}}));
    // Without markers the whole prompt is the user's writing and is searched for numbers.
    EXPECT_EQ(index.biases(u("I am Writing 3 notes")), (Biases{{2, -100.0f}, {3, std::nullopt}}));
}

TEST(CandidateVocabularyIndex, BiasValuesFromTheEnvironment) {
    DefaultBiases defaults;
    const auto index = exampleIndex();
    struct Case {
        std::optional<std::string> digit, header;
        Biases expected;
    };
    // Entries carry the negated variable, so "2.5" gives -2.5 and "-1" gives +1.0. A value of 0 or
    // -0 removes that class instead of adding zero biases.
    const Case cases[] = {
        {"0", std::nullopt, {{2, -100.0f}, {3, std::nullopt}, {4, -3.0f}}},
        {"2.5", std::nullopt, {{0, -2.5f}, {1, -2.5f}, {2, -100.0f}, {3, std::nullopt}, {4, -3.0f}}},
        {"-1", "0", {{0, 1.0f}, {1, 1.0f}, {2, -100.0f}, {3, std::nullopt}}},
        {std::nullopt, "-0", {{0, -4.0f}, {1, -4.0f}, {2, -100.0f}, {3, std::nullopt}}},
        {std::nullopt, "1.5", {{0, -4.0f}, {1, -4.0f}, {2, -100.0f}, {3, std::nullopt}, {4, -1.5f}}},
        // Anything that is not a finite single-precision number means the default.
        {"abc", " 2", {{0, -4.0f}, {1, -4.0f}, {2, -100.0f}, {3, std::nullopt}, {4, -3.0f}}},
        {"nan", "inf", {{0, -4.0f}, {1, -4.0f}, {2, -100.0f}, {3, std::nullopt}, {4, -3.0f}}},
        {"1e39", "-1e39", {{0, -4.0f}, {1, -4.0f}, {2, -100.0f}, {3, std::nullopt}, {4, -3.0f}}},
        {"", "1e400", {{0, -4.0f}, {1, -4.0f}, {2, -100.0f}, {3, std::nullopt}, {4, -3.0f}}},
    };
    for (const auto& c : cases) {
        PinnedEnvironment digit("JV_DIGIT_BIAS", c.digit);
        PinnedEnvironment header("JV_HEADER_BIAS", c.header);
        EXPECT_EQ(index.biases(u(kNoonPrompt)), c.expected)
            << c.digit.value_or("(unset)") << " / " << c.header.value_or("(unset)");
    }
}

TEST(CandidateVocabularyIndex, ControlAndMarkupTokenIsListedTwice) {
    DefaultBiases defaults;
    const auto index = CandidateVocabularyIndex(texts({"a", "<start_of_turn>", "b"}), {}, {}, {1});
    // Both entries for id 1 stay: the control's -100 comes first, then the exclusion, following
    // the order in which the classes are appended.
    EXPECT_EQ(index.biases(u(kNoonPrompt)), (Biases{{1, -100.0f}, {1, std::nullopt}}));
}

TEST(CandidateVocabularyIndex, OneTokenInEveryClassKeepsTheClassOrder) {
    DefaultBiases defaults;
    // "7" is a digit piece, a control token, and rendered as a tag; " Writing" is a control token too.
    const auto index =
        CandidateVocabularyIndex(texts({"x", "7", " Writing", "8"}), {{"1", u("<div>")}}, {}, {2, 1});
    // The digit test reads the raw "7" while the markup test reads the rendered "<div>", so id 1
    // lands in three classes. Controls given as {2, 1} still come out in id order.
    EXPECT_EQ(index.biases(u(kNoonPrompt)),
              (Biases{{1, -100.0f}, {1, -4.0f}, {1, std::nullopt}, {2, -100.0f}, {2, -3.0f}, {3, -4.0f}}));
}

// The bias list as the rule states it: classes appended in turn, then a stable sort by id.
Biases appendedThenSorted(const CandidateVocabularyIndex& index, const Text& prompt, float digit,
                          float header) {
    Biases out;
    for (int32_t id : index.controls()) out.push_back({id, -100.0f});
    if (CandidateLogitPolicy::appliesDigitBias(prompt)) {
        for (int32_t id : index.digits()) out.push_back({id, -digit});
    }
    const Text composer = text::lowercased(CandidateLogitPolicy::composerText(prompt));
    for (const auto& [word, ids] : index.headers()) {
        // A header word is spared whenever the lowercased composer text contains it, even inside a
        // longer word.
        if (composer.indexOf(word) >= 0) continue;
        for (int32_t id : ids) out.push_back({id, -header});
    }
    for (int32_t id : index.excluded()) out.push_back({id, std::nullopt});
    // The sort is stable so that entries sharing an id keep their class order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
}

TEST(CandidateVocabularyIndex, BiasListIsTheStableSortOfTheClasses) {
    // At 100 every penalty equals the control's -100, so entries for one id can be told apart only
    // by their place in the list.
    PinnedEnvironment digit("JV_DIGIT_BIAS", "100");  // the same value as a control entry
    PinnedEnvironment header("JV_HEADER_BIAS", "100");
    PinnedEnvironment typing("JV_TYPING_HEADER", std::nullopt);
    const char* kinds[] = {"7", " 1", "<b", "a", " typing", "English", "**", "<eos>", "x"};
    uint32_t seed = 12345;
    // A fixed linear congruential generator makes the 50 random vocabularies the same on every
    // run.
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 50; ++round) {
        std::vector<Text> pieces;
        CandidateVocabularyIndex::SpecialPieces specials;
        std::vector<int32_t> eog, controls;
        const uint32_t size = 1 + next(40);
        for (uint32_t i = 0; i < size; ++i) {
            pieces.push_back(u(kinds[next(9)]));
            if (next(6) == 0) specials[std::to_string(i)] = u(kinds[next(9)]);
            if (next(10) == 0) eog.push_back(static_cast<int32_t>(i));
            // Control ids may repeat and may reach size + 2, past the end of the vocabulary.
            if (next(5) == 0)
                controls.push_back(static_cast<int32_t>(next(size + 3)));  // repeats, unknown ids
        }
        const CandidateVocabularyIndex index(pieces, specials, eog, controls);
        // The second prompt's user text holds a digit and the header words typing and english, so
        // those entries drop out.
        for (const char* prompt : {kNoonPrompt, "Notes:\n\nMy writing:\n\nTyping in english 4 you"}) {
            EXPECT_EQ(index.biases(u(prompt)), appendedThenSorted(index, u(prompt), 100.0f, 100.0f))
                << "round " << round << " prompt " << prompt;
        }
    }
}

TEST(CandidateVocabularyIndex, EmptyVocabulary) {
    DefaultBiases defaults;
    EXPECT_EQ(CandidateVocabularyIndex({}, {}, {}, {}).biases(u(kNoonPrompt)), Biases{});
    // Control ids are kept as registered, in their order, unless they end generation.
    EXPECT_EQ(CandidateVocabularyIndex({}, {}, {3}, {7, 3, 5}).biases(u(kNoonPrompt)),
              (Biases{{5, -100.0f}, {7, -100.0f}}));
    // controls() filters the same way: 3 ends generation and goes, while 7 and 5 keep their
    // registered order. Only biases() sorts by id.
    EXPECT_EQ(CandidateVocabularyIndex({}, {}, {3}, {7, 3, 5}).controls(), (Ids{7, 5}));
}

TEST(CandidateVocabularyIndex, HeaderWordsGroupedByWord) {
    DefaultBiases defaults;
    const auto index = CandidateVocabularyIndex(
        texts({"English", " typing", "x", " english", "SHQIP", "typed"}), {}, {}, {});
    // Pieces that normalise to the same word share one key, so "English" and " english" give
    // english {0, 3}.
    EXPECT_EQ(index.headers(),
              (std::map<Text, Ids>{
                  {u("english"), {0, 3}}, {u("shqip"), {4}}, {u("typed"), {5}}, {u("typing"), {1}}}));
    // The user wrote "English" and "typed" (case is ignored): only the other words are penalised.
    EXPECT_EQ(index.biases(u("Be brief.\n\nMy writing:\n\nI TYPED this in English")),
              (Biases{{1, -3.0f}, {4, -3.0f}}));
}

TEST(CandidateVocabularyIndex, AWordTheUserWroteDecomposedIsWritten) {
    DefaultBiases defaults;
    const auto index = CandidateVocabularyIndex(texts({"español", " inglés", "x"}), {}, {}, {});
    // "español" typed with a combining tilde, "INGLE" + combining acute: both are the user's words.
    EXPECT_EQ(index.biases(u("Be brief.\n\nMy writing:\n\nen espan\u0303ol y INGLE\u0301S")), Biases{});
    // With only the first word written, id 1 is the one header word left, and it gets the default
    // -3.
    EXPECT_EQ(index.biases(u("Be brief.\n\nMy writing:\n\nen espan\u0303ol")), (Biases{{1, -3.0f}}));
}

}  // namespace
}  // namespace jorvalen
