// Whole candidate searches through the built program, driven by a scripted host that answers the
// "decodeCandidates" events it reads. Events are compared as JSON values.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ranker-cli/support/ScriptedHost.h"

namespace jorvalen::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A base-model search whose primary decode is answered by `goodCandidates`.
json searchRequest(const std::string& prefix = "Thanks for the update, I will") {
    return {{"operation", "beginSearch"},
            {"prefix", prefix},
            {"context", ""},
            {"maxWords", 4},
            {"language", "en"},
            {"modelIdentifier", "m"},
            {"writingInstructions", "Be brief."},
            {"instructionText", ""}};
}

json goodCandidates() {
    return json::array({hostCandidate(" check it tomorrow."), hostCandidate(" send it later", -3.0, 3),
                        hostCandidate(" look into it", -3.5, 3)});
}

const json kGoodResult = json::parse(
    R"({"event":"searchResult","ranked":[" check it tomorrow."," send it later"," look into it"],"dropped":[],"failed":false})");
const json kFailedResult = json::parse(R"({"event":"searchResult","ranked":[],"dropped":[],"failed":true})");
const json kErrorReply = json::parse(R"({"ranked":[],"dropped":[]})");

json reply(const json& event, const json& candidates, bool failed = false) {
    return {{"operation", "searchReply"},
            {"requestId", event.at("requestId")},
            {"candidates", candidates},
            {"failed", failed}};
}

// The next line, which must be a "decodeCandidates" event.
json nextDecode(ScriptedHost& host) {
    const auto event = host.next();
    if (!event) {
        ADD_FAILURE() << "no event";
        return json::object();
    }
    EXPECT_EQ(event->value("event", ""), "decodeCandidates") << *event;
    return *event;
}

// Proves that nothing else was written before: the marker reply must be the very next line.
void expectNothingPending(ScriptedHost& host) {
    host.send(std::string(R"({"operation":"biasMarkers"})"));
    const auto line = host.next();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->contains("markers")) << *line;
}

bool holds(const json& array, const json& element) {
    return array.is_array() && std::find(array.begin(), array.end(), element) != array.end();
}

void expectCleanEnd(ScriptedHost& host) {
    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
    EXPECT_FALSE(host.next(200ms));
}

TEST(SearchSession, SucceedsWithOneDecode) {
    ScriptedHost host;
    host.send(searchRequest());
    const json event = nextDecode(host);
    EXPECT_TRUE(
        std::regex_match(event.at("requestId").get<std::string>(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << event;
    json expected = event;
    expected.update({{"maxTokens", 32},
                     {"maxWords", 4},
                     {"partial", "will"},
                     {"limit", 3},
                     {"preferredWordSuffixes", json::array()},
                     {"logitBias", json::array()}});
    EXPECT_EQ(event, expected);
    const std::string prompt = event.at("prompt");
    EXPECT_NE(prompt.find("Be brief."), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("Thanks for the update, I will"), std::string::npos) << prompt;

    host.send(reply(event, goodCandidates()));
    EXPECT_EQ(host.next(), kGoodResult);
    // A reply once the search has ended finds nothing pending and is answered by no line.
    host.send(reply(event, goodCandidates()));
    expectNothingPending(host);
    expectCleanEnd(host);
}

TEST(SearchSession, FailedOrMismatchedReplyFailsTheSearch) {
    struct Case {
        const char* name;
        bool failed;
        bool otherId;
    };
    for (const Case& c : {Case{"failed", true, false}, Case{"other id", false, true}}) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        host.send(searchRequest());
        json event = nextDecode(host);
        if (c.otherId) event["requestId"] = "00000000-0000-4000-8000-000000000000";
        host.send(reply(event, goodCandidates(), c.failed));
        EXPECT_EQ(host.next(), kFailedResult);
        expectNothingPending(host);
        expectCleanEnd(host);
    }
}

TEST(SearchSession, UndecodableReplyLeavesTheDecodePending) {
    ScriptedHost host;
    host.send(searchRequest());
    const json event = nextDecode(host);
    json broken = reply(event, goodCandidates());
    broken.erase("failed");
    host.send(broken);
    EXPECT_EQ(host.next(), kErrorReply);
    host.send(R"({"operation":"searchReply","requestId":)" + event.at("requestId").dump() + ",");
    EXPECT_EQ(host.next(), kErrorReply);
    host.send(reply(event, goodCandidates()));
    EXPECT_EQ(host.next(), kGoodResult);
    expectCleanEnd(host);
}

TEST(SearchSession, SearchSupersededWhileWaitingWritesNothingMore) {
    ScriptedHost host;
    host.send(searchRequest());
    const json first = nextDecode(host);
    host.send(searchRequest("Thanks for the update, I will"));
    const json second = nextDecode(host);
    EXPECT_NE(first.at("requestId"), second.at("requestId"));
    // The earlier decode's reply now reaches the newer search and fails it.
    host.send(reply(first, goodCandidates()));
    EXPECT_EQ(host.next(), kFailedResult);

    host.send(searchRequest());
    const json third = nextDecode(host);
    host.send(reply(third, goodCandidates()));
    EXPECT_EQ(host.next(), kGoodResult);
    expectNothingPending(host);
    expectCleanEnd(host);
}

TEST(SearchSession, VocabularyRegisteredDuringASearchChangesOnlyLaterSearches) {
    // The two vocabularies differ only in which piece is a control token, which a decode bans.
    const auto vocabulary = [](int control) {
        return json{{"operation", "registerVocabulary"},
                    {"pieces", json::array({"a", "<x>", "<y>"})},
                    {"specialPieces", json::object()},
                    {"eogIDs", json::array()},
                    {"controlIDs", json::array({control})}};
    };
    ScriptedHost host;
    host.send(vocabulary(1));
    EXPECT_EQ(host.next(), json::parse(R"({"registered":true})"));
    host.send(searchRequest());
    const json first = nextDecode(host);
    const json firstBiases = first.at("logitBias");
    EXPECT_TRUE(holds(firstBiases, json::parse("[1,false]"))) << firstBiases;

    host.send(vocabulary(2));
    EXPECT_EQ(host.next(), json::parse(R"({"registered":true})"));
    // Nothing survives the first decode, so the base model gets its recovery decode: still the
    // vocabulary of the search's start.
    host.send(reply(first, json::array()));
    const json recovery = nextDecode(host);
    EXPECT_EQ(recovery.at("logitBias"), firstBiases);
    EXPECT_EQ(recovery.at("limit"), 4);
    host.send(reply(recovery, json::array()));
    EXPECT_EQ(host.next(),
              json::parse(R"({"event":"searchResult","ranked":[],"dropped":[],"failed":false})"));

    host.send(searchRequest());
    const json laterBiases = nextDecode(host).at("logitBias");
    EXPECT_NE(laterBiases, firstBiases);
    EXPECT_TRUE(holds(laterBiases, json::parse("[2,false]"))) << laterBiases;
    expectCleanEnd(host);
}

TEST(SearchSession, TenThousandSupersededSearchesKeepThreadsAndMemoryFlat) {
    ScriptedHost host;
    std::atomic<bool> draining{true};
    std::atomic<long> events{0};
    // The host reads everything the searches write, so no write of the program blocks.
    std::thread reader([&] {
        while (draining) {
            if (host.next(100ms)) ++events;
        }
    });
    const std::string line = searchRequest().dump();
    const auto sendSearches = [&](int count) {
        for (int i = 0; i < count; ++i) host.send(line);
    };
    sendSearches(1000);
    std::this_thread::sleep_for(300ms);
    const long threadsAfterWarmUp = host.threads();
    const long memoryAfterWarmUp = host.residentKilobytes();
    sendSearches(9000);
    std::this_thread::sleep_for(300ms);
    const long threadsAtEnd = host.threads();
    const long memoryAtEnd = host.residentKilobytes();
    draining = false;
    reader.join();

    EXPECT_GT(events.load(), 0);
    // The main thread, the bounded search workers and a sanitizer's own thread at most.
    EXPECT_LE(threadsAtEnd, 1 + 4 + 1);
    EXPECT_LE(threadsAtEnd, threadsAfterWarmUp + 1);
    // 9,000 more searches leave no trace beyond allocator noise. A sanitizer's allocator holds freed
    // memory back on purpose, so there the figure says nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(memoryAtEnd - memoryAfterWarmUp, 8 * 1024)
        << memoryAfterWarmUp << " KB -> " << memoryAtEnd << " KB";
#else
    (void)memoryAfterWarmUp;
    (void)memoryAtEnd;
#endif

    // The program still serves the newest search.
    host.send(searchRequest());
    json event;
    // Superseded searches may still be writing; the newest one's event is the last to come.
    for (auto next = host.next(); next; next = host.next(hangGuard(3s))) event = *next;
    ASSERT_EQ(event.value("event", ""), "decodeCandidates");
    host.send(reply(event, goodCandidates()));
    EXPECT_EQ(host.next(), kGoodResult);
    expectCleanEnd(host);
}

TEST(SearchSession, EndOfInputWhileASearchWaitsEndsAtOnce) {
    ScriptedHost host;
    host.send(searchRequest());
    nextDecode(host);
    const auto start = std::chrono::steady_clock::now();
    expectCleanEnd(host);
    // Far below the wait a search left waiting would cause (for ever).
    EXPECT_LT(std::chrono::steady_clock::now() - start, hangGuard(10s));
}

}  // namespace
}  // namespace jorvalen::testing
