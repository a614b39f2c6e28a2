/*
 * Tests TextStream, a sequence of Text pieces pulled with next(). A stream is filled up front by
 * of(), fed by a producer thread through start()'s Writer, or returned with its writer by make().
 * next() yields std::nullopt at the end, throws a recorded failure once after the buffered pieces,
 * and honours a stop token. The file also checks InferenceBackend's property defaults and the fake
 * candidate backend.
 */
#include "generation/InferenceBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/TextPrinting.h"
#include "support/TextStreamPieces.h"

namespace jorvalen {
namespace {

using testing::drain;

TEST(TextStream, DeliversPiecesInOrderThenEnds) {
    // An empty piece is still a piece; only std::nullopt ends the stream, and it keeps doing so.
    TextStream stream = TextStream::of({u"a"_t, u" b"_t, u""_t});
    EXPECT_EQ(drain(stream), (std::vector<Text>{u"a"_t, u" b"_t, u""_t}));
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(TextStream, FailureComesAfterTheBufferedPiecesAndOnlyOnce) {
    TextStream stream = TextStream::of({u"a"_t}, "model crashed");
    EXPECT_EQ(stream.next(), u"a"_t);
    try {
        stream.next();
        FAIL() << "expected the stream's error";
    } catch (const BackendError& e) {
        EXPECT_STREQ(e.what(), "model crashed");
    }
    // After its one report of the failure, the stream is finished.
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(TextStream, ProducerThreadFeedsTheConsumer) {
    TextStream stream = TextStream::start([](TextStream::Writer& writer) {
        for (int i = 0; i < 100; ++i) writer.yield(Text(static_cast<UChar32>(u'a' + i % 26)));
    });
    EXPECT_EQ(drain(stream).size(), 100u);
}

TEST(TextStream, ProducerExceptionBecomesTheStreamError) {
    TextStream stream = TextStream::start([](TextStream::Writer& writer) {
        writer.yield(u"x"_t);
        // An exception escaping the producer is thrown from next() after the piece yielded before
        // it.
        throw BackendError("decode failed");
    });
    EXPECT_EQ(stream.next(), u"x"_t);
    EXPECT_THROW(stream.next(), BackendError);
}

TEST(TextStream, DroppedWriterFinishesTheStream) {
    auto [stream, writer] = TextStream::make();
    // The writer is destroyed when the thread ends, and that alone finishes the stream.
    std::thread producer([w = std::move(writer)]() mutable { w.yield(u"only"_t); });
    producer.join();
    EXPECT_EQ(stream.next(), u"only"_t);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(TextStream, StopReleasesAWaitingConsumerAndReachesTheProducer) {
    std::atomic<bool> producerSawStop = false;
    TextStream stream = TextStream::start([&](TextStream::Writer& writer) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The predicate never holds, so only a stop request on the writer's token ends this wait.
        never.wait(lock, writer.stopToken(), [] { return false; });
        producerSawStop = writer.stopToken().stop_requested();
    });
    std::stop_source caller;
    std::thread stopper([&] { caller.request_stop(); });
    // A stop requested from another thread releases the blocked next() with std::nullopt.
    EXPECT_EQ(stream.next(caller.get_token()), std::nullopt);
    stopper.join();
    stream = TextStream::of({});  // joins the old producer
    // By the time the old producer has been joined, its stop token reports a request.
    EXPECT_TRUE(producerSawStop);
}

// A backend that supplies neither property.
class SilentBackend : public InferenceBackend {
  public:
    // Only stream is overridden, so both properties come from the base class.
    TextStream stream(const Text&, int64_t, const std::vector<Text>&) override { return TextStream::of({}); }
};

TEST(InferenceBackend, PropertiesDefaultToEmpty) {
    SilentBackend backend;
    EXPECT_EQ(backend.modelIdentifier(), u""_t);
    EXPECT_EQ(backend.detectedChatTemplate(), u""_t);
}

}  // namespace
}  // namespace jorvalen

#include "support/FakeBackends.h"

namespace jorvalen {
namespace {

// The engine reaches backends only through the interfaces; the fake must behave like one.
TEST(FakeCandidateBackend, AnswersInOrderRecordsCallsAndReportsProgress) {
    testing::FakeCandidateBackend fake;
    const InferenceCandidate a{u" one"_t, -1.0, 1, 0.5, InferenceCandidate::FinishReason::wordLimit};
    const InferenceCandidate b{u" two"_t, -2.0, 1, 0.3, InferenceCandidate::FinishReason::tokenLimit};
    // Answers are used one per call, in order; a string answer is thrown as BackendError.
    fake.answer(std::vector<InferenceCandidate>{a, b});
    fake.answer(std::string("host went away"));

    ProgressiveCandidateInferenceBackend& progressive = fake;
    std::vector<std::size_t> progress;
    const auto first = progressive.candidates(
        u"prompt"_t, 24, 4, u"par"_t, {u"tial"_t}, {u"\n"_t}, 2,
        [&](const std::vector<InferenceCandidate>& soFar) { progress.push_back(soFar.size()); }, {});
    EXPECT_EQ(first, (std::vector<InferenceCandidate>{a, b}));
    // Progress is reported once per candidate, with the list so far.
    EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2}));

    CandidateInferenceBackend& plain = fake;
    EXPECT_THROW(plain.candidates(u"again"_t, 24, 4, u""_t, {}, {}, 2, {}), BackendError);
    // With no answers left, the call returns nothing.
    EXPECT_TRUE(plain.candidates(u"third"_t, 24, 4, u""_t, {}, {}, 2, {}).empty());
    std::stop_source stopped;
    stopped.request_stop();
    // A token that was stopped beforehand makes the call throw BackendCancelled.
    EXPECT_THROW(plain.candidates(u"fourth"_t, 24, 4, u""_t, {}, {}, 2, stopped.get_token()),
                 BackendCancelled);

    const auto calls = fake.calls();
    // All four calls are recorded, the cancelled one included, each noting whether it came through
    // the progressive interface.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].prompt, u"prompt"_t);
    EXPECT_EQ(calls[0].preferredWordSuffixes, std::vector<Text>{u"tial"_t});
    EXPECT_TRUE(calls[0].progressive);
    EXPECT_FALSE(calls[1].progressive);
}

}  // namespace
}  // namespace jorvalen
