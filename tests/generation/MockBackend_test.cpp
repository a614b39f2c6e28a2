/*
 * Checks the canned backend. Each stream starts with an empty piece, then yields one ending word
 * by word, each word led by its blank and paced by a delay. The token limit counts pieces, the
 * empty first one included. A stop string ends the stream after the piece in which it appears, and
 * cancelling the stream or the caller's stop token ends it with nullopt.
 */
#include "generation/MockBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "support/TextPrinting.h"
#include "support/TextStreamPieces.h"

namespace jorvalen {
namespace {

using Clock = std::chrono::steady_clock;
using testing::drain;

Text joined(const std::vector<Text>& pieces) {
    return text::join(pieces, Text());
}

TEST(MockBackend, StreamsOneOfTheCannedEndingsWholeAndKeepsDefaults) {
    const std::vector<Text> endings{
        u" and that should be enough for now."_t,
        u" \u2014 let me know if that works for you."_t,
        u" before the end of the day."_t,
        u" so we can move forward together."_t,
        u" when you have a chance."_t,
    };
    MockBackend backend;
    TextStream stream = backend.stream(u"any prompt"_t, 100, {});
    const std::vector<Text> pieces = drain(stream);
    ASSERT_FALSE(pieces.empty());
    // The empty first piece comes before any word, and the joined pieces give back exactly one
    // canned ending.
    EXPECT_EQ(pieces.front(), u""_t);
    EXPECT_NE(std::find(endings.begin(), endings.end(), joined(pieces)), endings.end())
        << text::toUtf8(joined(pieces));
    EXPECT_EQ(backend.modelIdentifier(), u""_t);
    EXPECT_EQ(backend.detectedChatTemplate(), u""_t);
}

TEST(MockBackend, SplitsAnEndingIntoBlankLedWords) {
    TextStream stream = MockBackend::streamEnding(u" so we can move forward together."_t, 8, {});
    EXPECT_EQ(drain(stream), (std::vector<Text>{u""_t, u" so"_t, u" we"_t, u" can"_t, u" move"_t,
                                                u" forward"_t, u" together."_t}));
}

TEST(MockBackend, TokenLimitCountsPiecesAndEachWaitsItsTurn) {
    const auto started = Clock::now();
    TextStream none = MockBackend::streamEnding(u" when you have a chance."_t, 0, {});
    EXPECT_EQ(none.next(), std::nullopt);

    TextStream two = MockBackend::streamEnding(u" when you have a chance."_t, 2, {});
    // A limit of 2 keeps the empty piece and " when", while a limit of 0 yields nothing at all.
    EXPECT_EQ(drain(two), (std::vector<Text>{u""_t, u" when"_t}));
    // Two paced words cannot arrive before two delays have passed.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(70));
}

TEST(MockBackend, EndsRightAfterThePieceHoldingAStopString) {
    const Text ending = u" before the end of the day."_t;
    // "zzz" never matches, and "en" first shows up in " end", which is still sent before the
    // stream ends.
    TextStream stream = MockBackend::streamEnding(ending, 100, {u"zzz"_t, u"en"_t});
    EXPECT_EQ(drain(stream), (std::vector<Text>{u""_t, u" before"_t, u" the"_t, u" end"_t}));
}

TEST(MockBackend, CancellingEndsTheStreamWithoutError) {
    MockBackend backend;
    TextStream stream = backend.stream(u""_t, 100, {});
    EXPECT_EQ(stream.next(), u""_t);
    stream.cancel();
    EXPECT_EQ(stream.next(), std::nullopt);

    std::stop_source caller;
    TextStream other = backend.stream(u""_t, 100, {});
    // The stop is requested before the call, so next yields nullopt instead of the empty first
    // piece.
    caller.request_stop();
    EXPECT_EQ(other.next(caller.get_token()), std::nullopt);
}

}  // namespace
}  // namespace jorvalen
