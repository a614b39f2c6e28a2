// The search bridge in-process: one pending decode, replies matched by id, supersession and stop,
// and the event encoding.
#include "CandidateBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "JsonAdapter.h"
#include "support/FakeDictionary.h"
#include "support/HangGuard.h"
#include "support/TextPrinting.h"

namespace jorvalen::ranker {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Error = CandidateBridge::BridgeError;

// Collects the lines written; can be told to fail every write.
class RecordingOutput : public platform::LineOutput {
  public:
    // Records the line under the lock and wakes any reader waiting in line(). When `failing` is
    // set, it records nothing and reports false, as a broken output would.
    bool writeLine(std::string_view line) override {
        std::lock_guard guard(lock_);
        if (failing) return false;
        lines_.emplace_back(line);
        written_.notify_all();
        return true;
    }
    // The `index`th line once it has been written.
    json line(std::size_t index) {
        std::unique_lock guard(lock_);
        // The wait is bounded by the hang guard's limit, so a bridge that never writes ends the
        // test instead of hanging it.
        written_.wait_for(guard, jorvalen::testing::hangGuard(30s), [&] { return lines_.size() > index; });
        // After a timeout this returns a null json, so the caller's comparisons fail rather than
        // read past the end of `lines_`.
        return lines_.size() > index ? json::parse(lines_[index]) : json();
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return lines_.size();
    }
    // Set before the bridge is used; writeLine reads it under the lock.
    bool failing = false;

  private:
    std::mutex lock_;
    std::condition_variable written_;
    std::vector<std::string> lines_;
};

// Builds a reply candidate that ended on a stop sequence; the other field values are fixed and
// only the text varies between tests.
InferenceCandidate stoppedCandidate(const char16_t* text) {
    return InferenceCandidate{Text(text), -1.0, 2, 0.5, InferenceCandidate::FinishReason::stopSequence};
}

// A decode started on another thread, as the search task would.
std::future<std::vector<InferenceCandidate>> decode(CandidateBridge& bridge, std::stop_token stop = {}) {
    // candidates() blocks until a reply, supersession or stop, so it runs on its own thread while
    // the test thread answers. The captured bridge reference requires each future to be consumed
    // before the bridge goes away. The arguments are the ones the first test expects to see in the
    // event.
    return std::async(std::launch::async, [&bridge, stop] {
        return bridge.candidates(u"prompt"_t, 32, 4, u"wi"_t, {u"ll"_t}, {u"\n\n"_t}, 3, stop);
    });
}

// Gives the id the bridge put in its event, which a reply must carry to be matched.
Text requestId(const json& event) {
    return text::fromUtf8(event.at("requestId").get<std::string>());
}

template <typename Call>
std::optional<Error> bridgeError(Call call) {
    try {
        call();
    } catch (const CandidateBridge::Failure& failure) {
        return failure.error();
    }
    return std::nullopt;
}

TEST(CandidateBridge, WritesOneEventWithTheArgumentsAndReturnsTheReply) {
    RecordingOutput output;
    CandidateBridge bridge(nullptr, output);
    auto result = decode(bridge);
    // Waiting for the written event ensures the decode is pending before anything else is checked.
    const json event = output.line(0);
    // Starting from the event itself makes the requestId, whose value the test cannot know,
    // compare equal; update then overwrites every field the test does know.
    json expected = event;
    expected.update({{"event", "decodeCandidates"},
                     {"prompt", "prompt"},
                     {"maxTokens", 32},
                     {"maxWords", 4},
                     {"partial", "wi"},
                     {"preferredWordSuffixes", {"ll"}},
                     {"stopTokens", {"\n\n"}},
                     {"limit", 3},
                     {"logitBias", json::array()}});
    EXPECT_EQ(event, expected);
    EXPECT_EQ(event.at("requestId").get<std::string>().size(), 36u);
    // The bridge counts as waiting from the written event until the reply arrives.
    EXPECT_TRUE(bridge.isWaiting());

    // A reply with the pending id and no failure completes the decode with exactly these
    // candidates.
    bridge.receive(requestId(event), {stoppedCandidate(u" will")}, false);
    const auto candidates = result.get();
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].text, u" will"_t);
    EXPECT_FALSE(bridge.isWaiting());
}

TEST(CandidateBridge, RepliesThatFailTheDecode) {
    struct Case {
        const char* name;
        bool sameId;
        bool failed;
        std::optional<Error> error;
        std::size_t candidates;
    };
    // A failed flag or an unknown id both end the pending decode with decodeFailed, while an
    // empty, unfailed reply with the right id is a valid answer of zero candidates.
    for (const Case& c : {Case{"failed", true, true, Error::decodeFailed, 0},
                          Case{"another id", false, false, Error::decodeFailed, 0},
                          Case{"another id and failed", false, true, Error::decodeFailed, 0},
                          Case{"no candidates is an answer", true, false, std::nullopt, 0}}) {
        SCOPED_TRACE(c.name);
        RecordingOutput output;
        CandidateBridge bridge(nullptr, output);
        auto result = decode(bridge);
        const Text pending = requestId(output.line(0));
        // "other" never matches the generated id, so it exercises the mismatch path.
        const Text id = c.sameId ? pending : u"other"_t;
        bridge.receive(id, {}, c.failed);
        // In the failing cases get() throws, so the inner size check is skipped and only the error
        // is compared.
        EXPECT_EQ(bridgeError([&] { EXPECT_EQ(result.get().size(), c.candidates); }), c.error);
        // Whatever the outcome, the reply clears the pending decode.
        EXPECT_FALSE(bridge.isWaiting());
    }
}

TEST(CandidateBridge, SecondDecodeWhileWaitingIsRefusedAndTheFirstGoesOn) {
    RecordingOutput output;
    CandidateBridge bridge(nullptr, output);
    auto first = decode(bridge);
    const json event = output.line(0);
    // The refused decode writes no event, so the count stays at one, and the first decode still
    // takes its reply.
    EXPECT_EQ(bridgeError([&] { decode(bridge).get(); }), Error::overlappingRequest);
    EXPECT_EQ(output.count(), 1u);
    bridge.receive(requestId(event), {stoppedCandidate(u" a")}, false);
    EXPECT_EQ(first.get().size(), 1u);
}

TEST(CandidateBridge, ReplyDeliveredTwiceIsDroppedThenFailsTheNextDecode) {
    RecordingOutput output;
    CandidateBridge bridge(nullptr, output);
    auto first = decode(bridge);
    const Text id = requestId(output.line(0));
    bridge.receive(id, {}, false);
    first.get();
    // With nothing pending, the repeated reply is dropped and neither answers nor writes anything.
    bridge.receive(id, {}, false);  // nothing pending: dropped
    EXPECT_EQ(output.count(), 1u);
    auto second = decode(bridge);
    // Waiting for the second event makes the stale reply arrive while the second decode is
    // pending; its old id then fails that decode, just as any other id would.
    output.line(1);
    bridge.receive(id, {}, false);
    EXPECT_EQ(bridgeError([&] { second.get(); }), Error::decodeFailed);
}

TEST(CandidateBridge, SupersededBridgeReleasesItsDecodeAndWritesNoMore) {
    RecordingOutput output;
    CandidateBridge bridge(nullptr, output);
    auto waiting = decode(bridge);
    output.line(0);
    // Supersession releases the waiting decode with Superseded and makes every later decode throw
    // it before writing, so only the first event is ever written.
    bridge.supersede();
    EXPECT_THROW(waiting.get(), CandidateBridge::Superseded);
    EXPECT_FALSE(bridge.isWaiting());
    EXPECT_THROW(decode(bridge).get(), CandidateBridge::Superseded);
    EXPECT_EQ(output.count(), 1u);
}

TEST(CandidateBridge, StopEndsTheWait) {
    RecordingOutput output;
    CandidateBridge bridge(nullptr, output);
    std::stop_source stop;
    auto waiting = decode(bridge, stop.get_token());
    output.line(0);
    // The stop request wakes the waiting decode, which throws BackendCancelled and clears its
    // pending state. A decode given an already stopped token throws before writing.
    stop.request_stop();
    EXPECT_THROW(waiting.get(), BackendCancelled);
    EXPECT_FALSE(bridge.isWaiting());
    // Once stopped, no further event is written.
    EXPECT_THROW(decode(bridge, stop.get_token()).get(), BackendCancelled);
    EXPECT_EQ(output.count(), 1u);
}

TEST(CandidateBridge, FailedEventWriteLeavesNothingPending) {
    RecordingOutput output;
    // Set before the first write, so the event never reaches the output.
    output.failing = true;
    CandidateBridge bridge(nullptr, output);
    // A failed write raises BackendError and must not leave a decode pending that no reply could
    // ever end.
    EXPECT_THROW(decode(bridge).get(), BackendError);
    EXPECT_FALSE(bridge.isWaiting());
}

TEST(CandidateBridge, CannotStreamAndKeepsTheDefaultModelFacts) {
    RecordingOutput output;
    CandidateBridge bridge(nullptr, output);
    // stream() itself succeeds; only next() throws. The model identifier and chat template stay
    // empty Text, and no call writes anything.
    TextStream stream = bridge.stream(u"p"_t, 8, {});
    EXPECT_THROW(stream.next(), BackendError);
    EXPECT_EQ(bridge.modelIdentifier(), Text());
    EXPECT_EQ(bridge.detectedChatTemplate(), Text());
    EXPECT_EQ(output.count(), 0u);
}

TEST(CandidateBridge, BiasesComeFromTheVocabularyOfItsStart) {
    auto vocabulary = std::make_shared<const CandidateVocabularyIndex>(
        std::vector<Text>{u"a"_t, u"b"_t, u"c"_t}, CandidateVocabularyIndex::SpecialPieces{},
        std::vector<int32_t>{}, std::vector<int32_t>{2});
    RecordingOutput output;
    CandidateBridge bridge(vocabulary, output);
    auto result = decode(bridge);
    const json event = output.line(0);
    json expected = json::array();
    // The expected array encodes each bias as [id, value], or [id, false] when it has no value.
    for (const CandidateTokenBias& bias : vocabulary->biases(u"prompt"_t)) {
        expected.push_back(bias.value ? json{bias.id, *bias.value} : json{bias.id, false});
    }
    EXPECT_EQ(event.at("logitBias"), expected);
    // Keeps the comparison from passing on two empty arrays.
    EXPECT_FALSE(expected.empty());
    bridge.receive(requestId(event), {}, false);
    // Answering and joining ends the decode thread before the bridge and output go out of scope.
    result.get();
}

TEST(DecodeRequestEncoding, BiasesAreShortestFloatsOrBansAndNeverNonFinite) {
    DecodeRequest request;
    request.requestId = u"id"_t;
    // A bias without a value encodes as false. 0.1f prints as 0.1, the shortest form that reads
    // back as the same float, and -100.0f prints as -100.
    request.logitBias = {{-5, std::nullopt}, {7, 0.1f}, {9, -100.0f}};
    const json event = json::parse(JsonAdapter::encodeDecodeRequest(request));
    EXPECT_EQ(event.at("logitBias"), json::parse("[[-5,false],[7,0.1],[9,-100]]"));
    EXPECT_EQ(event.at("event"), "decodeCandidates");

    // Infinity and NaN have no JSON number form, so encoding refuses them with EncodeError.
    request.logitBias = {{1, std::numeric_limits<float>::infinity()}};
    EXPECT_THROW(JsonAdapter::encodeDecodeRequest(request), JsonAdapter::EncodeError);
    request.logitBias = {{1, std::numeric_limits<float>::quiet_NaN()}};
    EXPECT_THROW(JsonAdapter::encodeDecodeRequest(request), JsonAdapter::EncodeError);
}

}  // namespace
}  // namespace jorvalen::ranker

namespace jorvalen::ranker {
namespace {

// A search request for a base model with these texts.
SearchRequest baseSearchRequest(const Text& prefix, const char16_t* writingInstructions,
                                const char16_t* instructionText = u"") {
    // Only the prefix, word limit, model identifier and the two instruction texts are set;
    // everything else keeps its default.
    SearchRequest request;
    request.prefix = prefix;
    request.maxWords = 4;
    request.modelIdentifier = u"m"_t;
    request.writingInstructions = Text(writingInstructions);
    request.instructionText = Text(instructionText);
    return request;
}

TEST(CandidateBridgeRun, ChoosesBetweenTheRequestsAndTheDefaultInstructions) {
    struct Case {
        const char16_t* writingInstructions;
        const char16_t* expectedInPrompt;
        const char16_t* absentFromPrompt;
    };
    // Empty writing instructions take the default voice. The request's own instructions replace
    // it. Blank-only instructions also keep the default out, and the prompt is only checked for
    // its absence.
    for (const Case& c : {Case{u"", u"Default voice.", nullptr}, Case{u"Mine.", u"Mine.", u"Default voice."},
                          Case{u"  ", nullptr, u"Default voice."}}) {
        SCOPED_TRACE(text::toUtf8(Text(c.writingInstructions)));
        RecordingOutput output;
        CandidateBridge bridge(nullptr, output);
        const SearchRequest request = baseSearchRequest(u"See you"_t, c.writingInstructions);
        // run() blocks on the decode reply, so it runs on another thread while this one answers.
        std::thread search([&] { bridge.run(request, {}, u"Default voice."_t, u"Default text."_t); });
        const json event = output.line(0);
        const std::string prompt = event.value("prompt", "");
        if (c.expectedInPrompt) {
            EXPECT_NE(prompt.find(text::toUtf8(Text(c.expectedInPrompt))), std::string::npos) << prompt;
        }
        if (c.absentFromPrompt) {
            EXPECT_EQ(prompt.find(text::toUtf8(Text(c.absentFromPrompt))), std::string::npos) << prompt;
        }
        // An empty reply yields a result event with nothing ranked or dropped and no failure,
        // written after the decode event.
        bridge.receive(requestId(event), {}, false);
        search.join();
        EXPECT_EQ(output.line(1),
                  json::parse(R"({"event":"searchResult","ranked":[],"dropped":[],"failed":false})"));
    }
}

TEST(CandidateBridgeRun, RanksWithTheDefaultInstructionTextOnlyWithoutTheRequestsOwnInstructions) {
    testing::ScopedNoDictionary noDictionary;
    // Echoes the default text's wording from the prefix on.
    const json echo = json::parse(R"({"text":" it very well","reason":"voice_phrase_echo"})");
    struct Case {
        const char16_t* writingInstructions;
        const char16_t* instructionText;
        bool dropped;
    };
    // Only when both the writing instructions and the instruction text are empty does ranking use
    // the default text "Keep it very short.". The candidate " it very well" then echoes its
    // wording after the prefix "Please keep " and is dropped as voice_phrase_echo. Otherwise it is
    // ranked with its leading blank trimmed.
    for (const Case& c : {Case{u"", u"", true}, Case{u"Mine.", u"", false}, Case{u"", u"Be kind.", false}}) {
        SCOPED_TRACE(text::toUtf8(Text(c.writingInstructions)) + " / " +
                     text::toUtf8(Text(c.instructionText)));
        RecordingOutput output;
        CandidateBridge bridge(nullptr, output);
        const SearchRequest request =
            baseSearchRequest(u"Please keep "_t, c.writingInstructions, c.instructionText);
        std::thread search([&] { bridge.run(request, {}, u"Default voice."_t, u"Keep it very short."_t); });
        bridge.receive(requestId(output.line(0)), {stoppedCandidate(u" it very well")}, false);
        search.join();
        const json result = output.line(1);
        EXPECT_EQ(result.at("failed"), false);
        if (c.dropped) {
            EXPECT_EQ(result.at("dropped"), json::array({echo})) << result;
        } else {
            EXPECT_EQ(result.at("ranked"), json::array({"it very well"})) << result;
        }
    }
}

TEST(CandidateBridgeRun, SupersededBeforeItBeganWritesNothing) {
    RecordingOutput output;
    CandidateBridge bridge(nullptr, output);
    // Supersession before the run starts makes run() return without writing any event, so it can
    // be called here on the test thread.
    bridge.supersede();
    SearchRequest request;
    request.prefix = u"See you"_t;
    request.maxWords = 4;
    bridge.run(request, {}, Text(), Text());
    EXPECT_EQ(output.count(), 0u);
}

}  // namespace
}  // namespace jorvalen::ranker
