/*
 * Tests StopTextFilter, which lowercases stop strings, appends the literal control markers, cuts
 * text at the earliest stop and holds back any tail that could still grow into one. Also tests
 * streamSuggestion, which runs backend pieces through such a filter and reports shown texts, then
 * at most one final text, through its callback. PieceBackend plays scripted pieces and an optional
 * error and records the stop tokens it was handed. The stream helper sorts the callbacks into a
 * Recorded and can cancel the request from inside the first callback.
 */
#include "engine/StopTextFilter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/CompletionEngine.h"
#include "filters/SuggestionFilters.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using Kind = CompletionEngine::ModelKind;

// A streaming backend that delivers scripted pieces, then ends (with an error when given).
class PieceBackend : public InferenceBackend {
  public:
    // These pieces are delivered in order, one stream item each.
    std::vector<Text> pieces;
    // When set, the stream ends with this error after the pieces. With no pieces, nothing is ever
    // shown.
    std::optional<std::string> error;
    // This makes stream() throw before any TextStream exists, as a backend that cannot start
    // would.
    bool throwOnStart = false;
    // The stop tokens are kept so tests can check that the backend receives only the kind's stop
    // tokens, not the markers the filter adds.
    std::vector<Text> stopsSeen;

    TextStream stream(const Text&, int64_t, const std::vector<Text>& stopTokens) override {
        // This is recorded before the throw, so it is filled in even when starting fails.
        stopsSeen = stopTokens;
        if (throwOnStart) throw BackendError("no model");
        return TextStream::of(pieces, error);
    }
};

// Every callback of one streamed suggestion.
struct Recorded {
    std::vector<Text> shown;
    std::vector<Text> finals;
};

// When stopFrom is given, every callback requests a stop, so cancellation takes effect right after
// the first text reported.
Recorded stream(PieceBackend& backend, const StreamingRequest& request,
                std::stop_source* stopFrom = nullptr) {
    Recorded out;
    // No one stops this local source; its token serves when no stopFrom is passed.
    std::stop_source never;
    streamSuggestion(
        backend, request,
        [&](const Text& text, bool isFinal) {
            (isFinal ? out.finals : out.shown).push_back(text);
            if (stopFrom) stopFrom->request_stop();
        },
        stopFrom ? stopFrom->get_token() : never.get_token());
    return out;
}

// ---- The filter ----

TEST(StopTextFilter, StopsAreTheGivenOnesThenTheMarkersLowercasedWithoutEmpties) {
    // The empty stop is dropped, "STOP" becomes "stop" and keeps its place, and the literal
    // control markers follow in their own order, from "start_of_turn" through "<end>".
    StopTextFilter filter({u""_t, u"STOP"_t, u"\n\n"_t});
    const std::vector<Text>& stops = filter.stops();
    ASSERT_EQ(stops.size(), 2 + SuggestionFilters::literalControlMarkers().size());
    EXPECT_EQ(stops[0], u"stop"_t);
    EXPECT_EQ(stops[1], u"\n\n"_t);
    EXPECT_EQ(stops[2], u"start_of_turn"_t);
    EXPECT_EQ(stops.back(), u"<end>"_t);
}

// The pending length is that of the longest tail of the text that begins some stop without
// completing it. For example, "<|im_" is 5 characters of "<|im_end|>", "<|end_of_text|" is 14 of
// "<|end_of_text|>", and "<en" is 3 of "<end>".
TEST(StopTextFilter, PendingSuffixLength) {
    struct Case {
        Kind kind;
        Text lower;
        int64_t pending;
    };
    const Case cases[] = {
        {Kind::gemmaInstruct, u"fine"_t, 1},  // "e" begins "end_of_turn"
        {Kind::base, u"the cats"_t, 1},       // "s" begins "start_of_turn"
        {Kind::base, u"hello\n"_t, 1},        // the base kind's "\n\n"
        {Kind::qwenInstruct, u"see you <|im_"_t, 5},
        {Kind::llamaInstruct, u"x <|end_of_text|"_t, 14},  // the longest tail any stop leaves
        {Kind::base, u"ab <en"_t, 3},
        {Kind::base, u"<end>"_t, 0},  // a whole stop is never pending
        {Kind::base, u"hello"_t, 0},
        {Kind::base, u""_t, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::toUtf8(c.lower));
        EXPECT_EQ(StopTextFilter(CompletionEngine::stopTokens(c.kind)).pendingSuffixLength(c.lower),
                  c.pending);
    }
}

// The filter itself still gives a held line break back at the end; only the final text leaves it out.
TEST(StopTextFilter, FinishReturnsAHeldLineBreak) {
    StopTextFilter filter(CompletionEngine::stopTokens(Kind::base));
    // The line break is held back because it could be the start of the base kind's "\n\n".
    EXPECT_EQ(filter.push(u"Hello\n"_t).visible, u"Hello"_t);
    EXPECT_EQ(filter.finish(), u"\n"_t);
}

TEST(StopTextFilter, AfterAStopEveryPushIsEmptyAndFinishGivesNothing) {
    StopTextFilter filter(CompletionEngine::stopTokens(Kind::base));
    // Matching ignores case, so "<EnD>" stops the text, and everything from the stop onward is
    // dropped.
    const StopTextFilter::Push first = filter.push(u"ok <EnD> z"_t);
    EXPECT_EQ(first.visible, u"ok "_t);
    EXPECT_TRUE(first.didStop);
    // Once stopped, the filter stays stopped: later text is never shown.
    const StopTextFilter::Push later = filter.push(u"more"_t);
    EXPECT_EQ(later.visible, u""_t);
    EXPECT_TRUE(later.didStop);
    EXPECT_EQ(filter.finish(), u""_t);
}

TEST(StopTextFilter, TheEarliestStopWinsAndTiesGoToTheFirstListed) {
    StopTextFilter filter({u"two"_t, u"one"_t, u"on"_t});
    // "one" and "on" both begin at index 5, before "two"; the tie goes to "one", listed first, and
    // either way "zero " is what remains visible.
    EXPECT_EQ(filter.push(u"zero one two"_t).visible, u"zero "_t);
}

// ---- The streaming path ----

struct StreamCase {
    const char* name;
    Kind kind;
    std::vector<Text> pieces;
    int64_t maxWords;
    int64_t maxCharBudget;
    std::vector<Text> shown;
    Text final;
};

TEST(StreamSuggestion, ShownAndFinalTexts) {
    const Text grin = text::fromUtf8("\xF0\x9F\x98\x80");  // one scalar, two UTF-16 units
    // The two halves of one surrogate pair let a case split that pair across pieces.
    const Text lead(grin.charAt(0)), trail(grin.charAt(1));
    // Shown texts may hold back a tail that could grow into a stop and may run past the budget.
    // Only the final text is cut back to its last blank once the budget is passed. For example,
    // "hello wonderful" has 15 characters over a budget of 10, so the final is "hello", while
    // "helloworld!" with no blank gives an empty final. Pieces after that cut are not shown.
    const StreamCase cases[] = {
        {"stop spelled over two pieces",
         Kind::base,
         {u"Hello\n"_t, u"\nBye"_t},
         0,
         0,
         {u"Hello"_t},
         u"Hello"_t},
        {"control marker over two pieces",
         Kind::qwenInstruct,
         {u"see you <|im_"_t, u"end|> more"_t},
         0,
         0,
         {u"see you "_t},
         u"see you "_t},
        {"stop in another case", Kind::base, {u"ok <EnD> z"_t}, 0, 0, {u"ok "_t}, u"ok "_t},
        {"stop over one-character pieces in mixed case",
         Kind::base,
         {u"a"_t, u"b"_t, u"<"_t, u"E"_t, u"n"_t, u"D"_t, u">"_t, u"zz"_t},
         0,
         0,
         {u"a"_t, u"ab"_t},
         u"ab"_t},
        // A held tail that can no longer become a stop string is shown at the end.
        {"held e released at the end", Kind::gemmaInstruct, {u"Fine"_t}, 0, 0, {u"Fin"_t}, u"Fine"_t},
        {"held s released at the end", Kind::base, {u"The cats"_t}, 0, 0, {u"The cat"_t}, u"The cats"_t},
        {"held < released at the end", Kind::base, {u"if a <"_t}, 0, 0, {u"if a "_t}, u"if a <"_t},
        {"held | released at the end", Kind::base, {u"a |"_t}, 0, 0, {u"a "_t}, u"a |"_t},
        // A held line break is white space only: the final suggestion leaves it out.
        {"held line break left out of the final", Kind::base, {u"Hello\n"_t}, 0, 0, {u"Hello"_t}, u"Hello"_t},
        {"held line break after a word in another script",
         Kind::base,
         {u"Mir\u00EBdita"_t, u"\n"_t},
         0,
         0,
         {u"Mir\u00EBdita"_t},
         u"Mir\u00EBdita"_t},
        {"a line break alone", Kind::base, {u"\n"_t}, 0, 0, {}, u""_t},
        {"dangling marker dropped at the end",
         Kind::qwenInstruct,
         {u"Hello <|im"_t},
         0,
         0,
         {u"Hello "_t},
         u"Hello "_t},
        {"word limit",
         Kind::base,
         {u"red"_t, u" cat"_t, u" dog"_t, u" owl"_t},
         2,
         0,
         {u"red"_t, u"red cat"_t, u"red cat dog"_t},
         u"red cat dog"_t},
        {"word limit with held tails",
         Kind::base,
         {u"one"_t, u" two"_t, u" three"_t, u" four"_t},
         2,
         0,
         {u"on"_t, u"one two"_t, u"one two thre"_t},
         u"one two three"_t},
        {"budget cut at the last blank",
         Kind::base,
         {u"hello"_t, u" wonderful"_t, u" day"_t},
         0,
         10,
         {u"hello"_t, u"hello wonderful"_t},
         u"hello"_t},
        {"budget without a blank", Kind::base, {u"helloworld!"_t}, 0, 10, {u"helloworld!"_t}, u""_t},
        {"held tail after a budget cut stays cut",
         Kind::base,
         {u"hello wonderfuls"_t, u" more"_t},
         0,
         10,
         {u"hello wonderful"_t},
         u"hello"_t},
        // "cafe" + U+0301 + " x" is 6 characters in 7 code units.
        {"budget counts characters, not code units",
         Kind::base,
         {u"cafe"_t, u"\u0301 x"_t},
         0,
         7,
         {u"caf"_t, u"cafe\u0301 x"_t},
         u"cafe\u0301 x"_t},
        {"budget reached by a character split over pieces",
         Kind::base,
         {u"cafe"_t, u"\u0301 x"_t},
         0,
         6,
         {u"caf"_t, u"cafe\u0301 x"_t},
         u"cafe\u0301"_t},
        {"empty stream", Kind::base, {}, 0, 0, {}, u""_t},
        {"empty pieces", Kind::base, {u""_t, u""_t}, 0, 0, {}, u""_t},
        {"limits of zero or less are off",
         Kind::base,
         {u"a b c d "_t, u"f g"_t},
         -1,
         -5,
         {u"a b c d "_t, u"a b c d f g"_t},
         u"a b c d f g"_t},
        {"split surrogate pair waits for its other half",
         Kind::base,
         {u"ok "_t + lead, trail + u" fine"_t},
         0,
         0,
         {u"ok "_t, u"ok "_t + grin + u" fin"_t},
         u"ok "_t + grin + u" fine"_t},
        {"half a surrogate pair at the end is dropped",
         Kind::base,
         {u"ok "_t + lead},
         0,
         0,
         {u"ok "_t},
         u"ok "_t},
    };
    // Each case gets a fresh backend, so the recorded stop tokens come from this case alone.
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        PieceBackend backend;
        backend.pieces = c.pieces;
        const Recorded got = stream(
            backend, {u"prompt"_t, CompletionEngine::stopTokens(c.kind), 32, c.maxWords, c.maxCharBudget});
        EXPECT_EQ(got.shown, c.shown);
        // A stream that ends without error makes exactly one final call, even when it delivered
        // nothing.
        ASSERT_EQ(got.finals.size(), 1u);
        EXPECT_EQ(got.finals[0], c.final);
        EXPECT_EQ(backend.stopsSeen,
                  CompletionEngine::stopTokens(c.kind));  // the markers stay with the filter
    }
}

TEST(StreamSuggestion, FailuresAndCancellationMakeNoFinalCall) {
    PieceBackend failsAtOnce;
    failsAtOnce.error = "decode failed";
    // An error with no pieces yields neither shown texts nor a final call.
    Recorded got = stream(failsAtOnce, {u"p"_t, {}, 32, 0, 0});
    EXPECT_TRUE(got.shown.empty());
    EXPECT_TRUE(got.finals.empty());

    PieceBackend failsLater;
    failsLater.pieces = {u"one "_t, u"two"_t};
    failsLater.error = "decode failed";
    // Texts shown before a late error stay reported, but the error suppresses the final call.
    got = stream(failsLater, {u"p"_t, {}, 32, 0, 0});
    EXPECT_EQ(got.shown, (std::vector<Text>{u"one "_t, u"one two"_t}));
    EXPECT_TRUE(got.finals.empty());

    PieceBackend throws;
    throws.throwOnStart = true;
    // The BackendError thrown at start must not escape streamSuggestion; the call simply reports
    // nothing.
    got = stream(throws, {u"p"_t, {}, 32, 0, 0});
    EXPECT_TRUE(got.shown.empty());
    EXPECT_TRUE(got.finals.empty());

    // Cancelled once the first text was shown: nothing more, no final call.
    PieceBackend cancelled;
    cancelled.pieces = {u"one "_t, u"two "_t, u"three "_t};
    std::stop_source stop;
    // The stop is requested inside the first callback, so only "one " is shown and the later
    // pieces are never reported.
    got = stream(cancelled, {u"p"_t, {}, 32, 0, 0}, &stop);
    EXPECT_EQ(got.shown, (std::vector<Text>{u"one "_t}));
    EXPECT_TRUE(got.finals.empty());
}

// A stream that never ends is left as soon as the request is cancelled.
TEST(StreamSuggestion, CancellationEndsAWaitForAPieceThatNeverComes) {
    class Silent : public InferenceBackend {
      public:
        TextStream stream(const Text&, int64_t, const std::vector<Text>&) override {
            // The Writer is kept in held and never closed, so the stream would wait forever for a
            // second piece; only cancellation can end that wait.
            auto [stream, w] = TextStream::make();
            held.emplace(std::move(w));
            // This one piece makes the callback run once, and that callback is what requests the
            // stop.
            held->yield(u"first "_t);
            return std::move(stream);
        }
        std::optional<TextStream::Writer> held;
    } backend;
    std::stop_source stop;
    std::vector<Text> seen;
    streamSuggestion(
        backend, {u"p"_t, {}, 32, 0, 0},
        [&](const Text& text, bool isFinal) {
            seen.push_back(text);
            // A cancelled stream never makes a final call.
            EXPECT_FALSE(isFinal);
            stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(seen, (std::vector<Text>{u"first "_t}));
}

}  // namespace
}  // namespace jorvalen
