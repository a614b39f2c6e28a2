/*
 * Tests the step that appends one decoded piece to a candidate's text and decides whether decoding
 * goes on or finishes with a reason, along with the sentence-boundary checks and the rule for
 * extending an initial phrase. append returns a CandidateDecodeStep holding the text to keep and
 * an optional finish reason, where none means the next piece may follow. Stop strings, line
 * breaks, full stops after numbers, the word limit, links, stutters, prompt leaks and runs of
 * combining marks each lead to their own outcome.
 */
#include "generation/CandidateDecodePolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen {

// Lets GoogleTest print a step on failure as the quoted text followed by the finish reason's raw
// value, or (goes on) when there is none.
void PrintTo(const CandidateDecodeStep& step, std::ostream* os) {
    *os << '"' << text::toUtf8(step.text) << "\" "
        << (step.finishReason ? std::string(rawValue(*step.finishReason)) : std::string("(goes on)"));
}

namespace {

using testing::u;
using Reason = InferenceCandidate::FinishReason;

// One marker in three spellings, bracketed, with bars only and as the bare name, so a stop can
// match the name while the brackets are still in the text.
const std::vector<Text> kLlamaStops = {u("<|eot_id|>"),      u("|eot_id|"),      u("eot_id"),
                                       u("<|end_of_text|>"), u("|end_of_text|"), u("end_of_text")};

// One append call: text so far, the new piece, stop strings, the word limit (0 for none), and the
// expected text and reason, with no reason meaning decoding goes on.
struct StepCase {
    const char* name;
    std::string text;
    std::string piece;
    std::vector<Text> stops;
    int64_t maxWords;
    std::string expected;
    std::optional<Reason> reason;
};

TEST(CandidateDecodePolicy, AppendSteps) {
    // From the rows: stops match in any case, the earliest wins, and only the new piece is
    // searched, so a marker split across the seam stays; stops are checked before line feeds; a
    // full stop after a digit waits, since 3. may become 3.5, and a new word after it ends the
    // phrase; the word limit finishes only once a word past it starts, keeping that word in the
    // text.
    const StepCase cases[] = {
        // Stop strings: any case, the earliest match, searched in the piece only.
        {"stop ignores case", "Hi", " there<EOS> x", {u("<eos>")}, 0, "Hi there", Reason::stopSequence},
        {"earliest stop wins", "Hi ", "xab", {u("b"), u("a")}, 0, "Hi x", Reason::stopSequence},
        {"stop before line feed check", "Hi", " a\nb<eos>", {u("<eos>")}, 0, "Hi a\nb", Reason::stopSequence},
        {"stop at the start of the piece", "Hi there", "<|eot_id|>", kLlamaStops, 0, "Hi there",
         Reason::stopSequence},
        {"no stop across the seam", "Hi <|eot", "_id|>", {u("<|eot_id|>")}, 0, "Hi <|eot_id|>", std::nullopt},
        {"empty stop never matches", "Hi", " there", {u("")}, 0, "Hi there", std::nullopt},
        // A marker stopped at by its name inside brackets loses its opener, also one an earlier
        // piece brought.
        {"opener in the piece",
         " see you",
         " tomorrow<|START_OF_TURN_TOKEN|>",
         {u("start_of_turn")},
         0,
         " see you tomorrow",
         Reason::stopSequence},
        {"opener from the earlier text", " tomorrow<", "|eot_id|>", kLlamaStops, 0, " tomorrow",
         Reason::stopSequence},
        {"spaced closing opener", " tomorrow", " < / end_of_text", kLlamaStops, 0, " tomorrow ",
         Reason::stopSequence},
        {"bracket before other text stays", " x", " < y eot_id", kLlamaStops, 0, " x < y ",
         Reason::stopSequence},
        // Line breaks.
        {"line feed in the piece",
         "The meeting is at",
         "\nNext",
         {},
         0,
         "The meeting is at",
         Reason::phraseBoundary},
        {"text before the line feed kept",
         "The meeting",
         " is\nat",
         {},
         0,
         "The meeting is",
         Reason::phraseBoundary},
        {"CR LF is no line feed at step 2 but ends the phrase",
         "Hi",
         " there\r\nNext",
         {},
         0,
         "Hi there\r\nNext",
         Reason::phraseBoundary},
        // Full stops after numbers.
        {"decimal point goes on", "It costs 3.", "5", {}, 0, "It costs 3.5", std::nullopt},
        {"full stop ends before a new word",
         "It costs 3.",
         " The",
         {},
         0,
         "It costs 3.",
         Reason::phraseBoundary},
        {"full stop after a digit waits", "It costs 3", ".", {}, 0, "It costs 3.", std::nullopt},
        {"a lone word with a mark goes on", "Yes", ".", {}, 0, "Yes.", std::nullopt},
        {"sentence end", "Yes I", " agree.", {}, 0, "Yes I agree.", Reason::phraseBoundary},
        {"question", "Are you", " in?", {}, 0, "Are you in?", Reason::phraseBoundary},
        // Word limit.
        {"third word not completed", "one two", " three", {}, 3, "one two three", std::nullopt},
        {"word limit", "one two three", " four", {}, 3, "one two three four", Reason::wordLimit},
        {"no limit at 0", "one two three", " four", {}, 0, "one two three four", std::nullopt},
        {"limit 1", "one", " two", {}, 1, "one two", Reason::wordLimit},
        // Links, stutters, leaks.
        {"link without a safe prefix", "Visit", " example.com", {}, 0, "", Reason::decodeFailure},
        {"link after a pointer word",
         "Click here:",
         " https://x.org",
         {},
         0,
         "Click here",
         Reason::phraseBoundary},
        {"punctuation stutter", "Sure", ",, thanks", {}, 0, "Sure", Reason::phraseBoundary},
        {"prompt leak", "The part of my", " writing", {}, 0, "The part of my writing", Reason::decodeFailure},
        {"untrimmed output comes back",
         "  Yes I",
         " agree. ",
         {},
         0,
         "  Yes I agree. ",
         Reason::phraseBoundary},
    };
    // Failures keep different text: a link with no pointer word before it yields empty text, a
    // prompt leak keeps the text, and a link after a pointer word ends the phrase before the
    // colon.
    for (const auto& c : cases) {
        // Each row is compared as a whole step, so both the kept text and the reason must match.
        const CandidateDecodeStep expected{u(c.expected), c.reason};
        EXPECT_EQ(CandidateDecodePolicy::append(u(c.text), u(c.piece), c.stops, c.maxWords), expected)
            << c.name;
    }
}

// A run of 40 marks fails with empty text whether it sits in the piece or is split 20 and 20
// between text and piece, so the run is counted across the seam; 20 marks alone pass through
// unchanged.
TEST(CandidateDecodePolicy, LongRunsOfCombiningMarksFail) {
    Text marks;
    for (int i = 0; i < 20; ++i) marks.append(char16_t(0x0301)).append(char16_t(0x0316));
    // 40 marks on one letter: no real continuation; the run may also span the seam.
    EXPECT_EQ(CandidateDecodePolicy::append(u("Hi"), u(" a") + marks, {}),
              (CandidateDecodeStep{u(""), Reason::decodeFailure}));
    EXPECT_EQ(CandidateDecodePolicy::append(u("Hi a") + Text(marks, 0, 20), Text(marks, 0, 20), {}),
              (CandidateDecodeStep{u(""), Reason::decodeFailure}));
    // 20 marks are left to the other steps.
    EXPECT_EQ(CandidateDecodePolicy::append(u("Hi"), u(" a") + Text(marks, 0, 20), {}),
              (CandidateDecodeStep{u("Hi a") + Text(marks, 0, 20), std::nullopt}));
}

// Without a maxWords argument six words go on, as in the rows with 0 where no limit applies.
TEST(CandidateDecodePolicy, WordLimitDefaultsToNone) {
    EXPECT_EQ(CandidateDecodePolicy::append(u("one two three four five"), u(" six"), {}),
              (CandidateDecodeStep{u("one two three four five six"), std::nullopt}));
}

// The cases fit a sentence ending at once when a full stop, question mark or exclamation mark
// closes text of two or more words; a full stop after a digit, including a non-ASCII one, waits,
// while an exclamation after a digit ends; a lone word, an ellipsis character or a mark carrying
// an accent does not end it.
TEST(CandidateSentenceBoundary, EndsImmediately) {
    struct Case {
        const char* text;
        bool ends;
    };
    const Case cases[] = {
        {"", false},
        {"Yes I agree.", true},
        {"Really?", false},  // one word only
        {"Is it?", true},
        {"We won!", true},
        {"It costs 3.", false},
        {"It is 3!", true},
        {"It costs \xD9\xA3.", false},  // Arabic-Indic digit
        {"Hello there", false},
        {"Hello there .", true},
        {"So\xE2\x80\xA6", false},
        {"So it.\xCC\x81", false},  // the mark carries an accent
    };
    for (const auto& c : cases)
        EXPECT_EQ(CandidateSentenceBoundary::endsImmediately(u(c.text)), c.ends) << c.text;
}

// Text ending in a digit and a full stop, maybe followed by whitespace, is decided by the next
// piece: a space or a letter ends the sentence, a digit or an empty piece does not; a full stop
// after a letter or with no digit before it does not end here.
TEST(CandidateSentenceBoundary, EndsBeforeNextPiece) {
    struct Case {
        const char* text;
        const char* piece;
        bool ends;
    };
    const Case cases[] = {
        {"It costs 3.", " The", true}, {"It costs 3. ", "Then", true}, {"It costs 3.", "5", false},
        {"It costs 3.", "", false},    {"It costs 3", " The", false},  {"It costs a.", " The", false},
        {"3.", "\xC2\xBD", false},     {" 3.\n", ",", true},           {".", "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CandidateSentenceBoundary::endsBeforeNextPiece(u(c.text), u(c.piece)), c.ends)
            << c.text << " + " << c.piece;
    }
}

// The cases fit extending while the phrase has fewer words than three or than maxWords, whichever
// is smaller, with 0 or less meaning a cap of three: Hello there extends at 5 but Hello there
// friend does not, and Hello stops at 1. Text with no words does not extend, and a word completion
// already ending in a full stop is finished.
TEST(InitialPhraseLength, ShouldExtend) {
    struct Case {
        const char* text;
        int64_t maxWords;
        bool isWordCompletion;
        bool extend;
    };
    const Case cases[] = {
        {"Hello there", 5, false, true},  {"Hello there friend", 5, false, false},
        {"...", 5, false, false},         {"  ", 5, false, false},
        {"Thanks.", 5, true, false},      {"Thanks", 5, true, true},
        {"Thanks.", 5, false, true},      {"Hello", 1, false, false},
        {"Hello there", 0, false, true},  {"Hello there you", 0, false, false},
        {"Hello there", -2, false, true}, {"Hello", 2, false, true},
        {" 42 ", 5, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InitialPhraseLength::shouldExtend(u(c.text), c.maxWords, c.isWordCompletion), c.extend)
            << c.text << " max " << c.maxWords << (c.isWordCompletion ? " word" : "");
    }
    // The two-argument form also extends Hi at limit 5.
    EXPECT_TRUE(InitialPhraseLength::shouldExtend(u("Hi"), 5));
}

}  // namespace
}  // namespace jorvalen
