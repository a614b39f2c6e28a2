// Which threads a decode runs on, and the engine answering alike with and without its pool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DecodeThreads.h"
#include "EngineServer.h"
#include "LlamaRuntime.h"
#include "support/HangGuard.h"
#include "support/NativeFixture.h"
#include "testing/DirectLlama.h"

namespace jorvalen {
namespace {

using EngineServer::DecodeCalibration;
using EngineServer::DecodeThreadPlan;
using EngineServer::MachineLoad;
using EngineServer::MeasuredSize;
using namespace jorvalen::testing;

// --- The plan ---

MeasuredSize size(int32_t tokens, double single, double pooled, bool gains) {
    return {tokens, single, pooled, gains, true, true, true, {}, {}};
}

// Measured on a quiet machine: one token and a few are faster on one thread, a batch on the pool.
DecodeCalibration smallModel() {
    return {4, {size(1, 0.10, 0.28, false), size(8, 0.5, 0.45, false), size(32, 1.6, 0.9, true)}};
}

// The test model's shape: the pool loses up to 32 tokens, but gains on a long prompt, whose time is
// far from 8 times the 32 tokens'.
DecodeCalibration longGainModel() {
    return {4,
            {size(1, 0.10, 0.28, false), size(8, 0.15, 0.30, false), size(32, 0.32, 0.44, false),
             size(256, 2.4, 1.64, true)}};
}

constexpr MachineLoad quiet{8, 0};

// A folder of its own in the test's scratch home, emptied first.
std::filesystem::path scratchFolder(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::function<MachineLoad()> reads(MachineLoad load) {
    return [load] { return load; };
}

TEST(DecodeThreadPlan, TheMeasureJudgesBeyondTheSpread) {
    struct Case {
        const char* what;
        std::vector<double> single;
        std::vector<double> pooled;
        bool gains;
        bool settled;  // no need to look again
        bool judged;   // a verdict at all: enough runs on both sides
    };
    const std::vector<double> sixteenOnes(16, 1.0);
    std::vector<double> sixteenCloseGains, sixteenCloseLosses;
    for (int i = 0; i < 8; ++i) {
        sixteenCloseGains.insert(sixteenCloseGains.end(), {0.80, 0.90});
        sixteenCloseLosses.insert(sixteenCloseLosses.end(), {0.85, 0.95});
    }
    const std::vector<Case> cases = {
        {"a clear gain", {1.0, 1.1, 1.0, 1.2}, {0.5, 0.6, 0.5, 0.5}, true, true, true},
        {"one slow pooled run spoils nothing", {1.0, 1.0, 1.0, 1.0}, {0.5, 0.5, 0.5, 9.0}, true, true, true},
        {"two slow pooled runs leave it open", {1.0, 1.0, 1.0, 1.0}, {0.5, 0.5, 9.0, 9.0}, false, false, true},
        {"one lucky pooled run decides nothing", {1.0, 1.0, 1.0, 1.0}, {0.2, 1.2, 1.2, 1.2}, false, true, true},
        {"one lucky single run spoils nothing", {0.1, 1.0, 1.0, 1.0}, {0.5, 0.5, 0.5, 0.5}, true, true, true},
        // One token of the test model: the pool's wake-ups cost more than the work.
        {"a pool that is not faster", {0.10, 0.11, 0.10, 0.12}, {0.28, 0.30, 0.27, 0.31}, false, true, true},
        // The pool's slow quarter against one thread's fast quarter over 1.15.
        {"a gain of 15%", {2.0, 2.0, 2.0, 2.0}, {1.0, 1.0, 1.739, 1.739}, true, true, true},
        {"a gain of 14%", {2.0, 2.0, 2.0, 2.0}, {1.0, 1.0, 1.76, 1.76}, true, false, true},
        {"a gain of 14% throughout", {2.0, 2.0, 2.0, 2.0}, {1.76, 1.76, 1.76, 1.76}, false, true, true},
        // Neither end clear: the medians decide, and the size is looked at again.
        {"close, the medians gain", {1.0, 1.0, 1.2, 1.2}, {0.8, 0.8, 0.9, 0.9}, true, false, true},
        {"close, the medians lose", {1.0, 1.0, 1.1, 1.1}, {0.9, 0.9, 0.95, 0.95}, false, false, true},
        // One token at a re-measure, 1.54 against 1.81 ms: no more than the noise.
        {"a re-measure's one token", {1.81, 1.81, 1.6, 2.0}, {1.54, 1.65, 1.7, 1.4}, false, false, true},
        {"close, but enough runs to stand", sixteenOnes, sixteenCloseGains, true, true, true},
        {"close and losing, enough runs to stand", sixteenOnes, sixteenCloseLosses, false, true, true},
        {"too few runs to judge", {1.0, 1.0, 1.0}, {0.1, 0.1, 0.1}, false, false, false},
        {"too few single runs to judge", {1.0, 1.0, 1.0}, {0.1, 0.1, 0.1, 0.1}, false, false, false},
        {"the pool not timed", {1.0, 1.0, 1.0, 1.0}, {}, false, false, false},
    };
    for (const Case& c : cases) {
        const MeasuredSize judged = EngineServer::judgeSize(8, c.single, c.pooled, true);
        EXPECT_EQ(judged.poolGains, c.gains) << c.what;
        EXPECT_EQ(judged.settled, c.settled) << c.what;
        EXPECT_EQ(judged.judged, c.judged) << c.what;
        EXPECT_EQ(judged.tokens, 8) << c.what;
        EXPECT_EQ(judged.pooledRuns, c.pooled) << c.what << ": the runs are kept as timed";
    }
    // Three pooled runs and four single ones: no verdict, whatever the medians say.
    const MeasuredSize judged = EngineServer::judgeSize(1, {3, 1, 2, 4}, {1, 1, 2}, false);
    EXPECT_FALSE(judged.judged);
    EXPECT_DOUBLE_EQ(judged.single, 2.5) << "the median";
    EXPECT_DOUBLE_EQ(judged.pooled, 1);
    EXPECT_FALSE(judged.complete);
}

TEST(DecodeThreadPlan, ThreadsThatWaitedForAProcessorAreStarved) {
    struct Case {
        double waited;
        double elapsed;
        int32_t threads;
        bool starved;
    };
    // Beyond half a millisecond of wake-ups, a tenth of the threads' time.
    const std::vector<Case> cases = {
        {4.5, 10, 4, false}, {4.51, 10, 4, true}, {1.5, 10, 1, false}, {1.51, 10, 1, true},
        {0.5, 0, 4, false},  {0.51, 0, 4, true},  {0, 100, 4, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineServer::threadsStarved(c.waited, c.elapsed, c.threads), c.starved)
            << c.waited << " ms waited in " << c.elapsed << " ms on " << c.threads;
}

TEST(DecodeThreadPlan, TheThreadsWaitIsRead) {
    const std::filesystem::path tasks = scratchFolder("task");
    const std::map<std::string, std::string> files = {
        {"101/schedstat", "900000 2000000 5\n"},
        {"102/schedstat", "10 3500000 1\n"},
        {"103/schedstat", "garbage\n"},
    };
    for (const auto& [name, text] : files) {
        std::filesystem::create_directories((tasks / name).parent_path());
        std::ofstream(tasks / name) << text;
    }
    std::filesystem::create_directories(tasks / "104");  // a thread that ended meanwhile
    EXPECT_DOUBLE_EQ(EngineServer::readThreadsWait(tasks.c_str()), 5.5);
    EXPECT_EQ(EngineServer::readThreadsWait((tasks / "missing").c_str()), 0);
    // This process's own: more threads than processors wait for them.
    const double before = EngineServer::readThreadsWait();
    std::atomic<bool> stop{false};
    std::vector<std::jthread> loops;
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < 2 * processors; ++i)
        loops.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double during = EngineServer::readThreadsWait();
    stop = true;
    EXPECT_GT(during, before);
}

TEST(DecodeThreadPlan, ThreadsForEachDecode) {
    DecodeCalibration largeModel = smallModel();
    for (MeasuredSize& measured : largeModel.sizes) measured.poolGains = true;
    DecodeCalibration fromEight = smallModel();
    fromEight.sizes[1].poolGains = true;
    // The pool's wake-ups pay off for one token's long graph but not for eight tokens.
    DecodeCalibration oneTokenOnly = smallModel();
    oneTokenOnly.sizes[0].poolGains = true;
    oneTokenOnly.sizes[2].poolGains = false;
    DecodeCalibration noPool = smallModel();
    noPool.poolThreads = 1;
    // The long prompt was timed on one thread only (the budget ran out): it decides nothing.
    DecodeCalibration longUntimed = longGainModel();
    longUntimed.sizes[3] = {256, 2.4, 0, false, false, false, false, {2.4, 2.4}, {}};
    struct Case {
        const char* what;
        DecodeCalibration calibration;
        int32_t tokens;
        MachineLoad load;
        int32_t threads;
    };
    const std::vector<Case> cases = {
        {"one token of a small model", smallModel(), 1, quiet, 1},
        {"a few tokens, no gain measured on either side", smallModel(), 5, quiet, 1},
        // Between a size without gain and one with, the times drawn between them decide.
        {"between sizes that disagree, the pool faster there", smallModel(), 20, quiet, 4},
        {"a long prompt's gain does not reach down to 64 tokens", longGainModel(), 64, quiet, 1},
        {"but to 128", longGainModel(), 128, quiet, 4},
        {"a long prompt of the test model", longGainModel(), 256, quiet, 4},
        {"a whole batch follows the longest", longGainModel(), 512, quiet, 4},
        {"32 tokens of it", longGainModel(), 32, quiet, 1},
        {"a measured size with gain", smallModel(), 32, quiet, 4},
        {"a whole prompt, beyond the largest size", smallModel(), 512, quiet, 4},
        {"one token of a model the pool speeds up", largeModel, 1, quiet, 4},
        {"a few tokens of it", largeModel, 5, quiet, 4},
        {"below the first size with gain", fromEight, 7, quiet, 1},
        {"from the first size with gain", fromEight, 8, quiet, 4},
        {"one token where only one token gains", oneTokenOnly, 1, quiet, 4},
        {"a few tokens where only one token gains", oneTokenOnly, 5, quiet, 1},
        {"no pool", noPool, 512, quiet, 1},
        {"a long size not timed on the pool", longUntimed, 512, quiet, 1},
        // Each of the pool's four threads, the caller's among them, needs a processor.
        {"four processors free", smallModel(), 64, {8, 4}, 4},
        {"three processors free", smallModel(), 64, {8, 5}, 1},
        {"one busy loop per processor", smallModel(), 64, {8, 8}, 1},
        {"a busy machine, one token of a large model", largeModel, 1, {8, 9}, 1},
        {"a quota of two processors", smallModel(), 64, {2, 0}, 1},
        {"a quota of four", smallModel(), 64, {4, 0}, 4},
    };
    for (const Case& c : cases) {
        DecodeThreadPlan plan(c.calibration);
        EXPECT_EQ(plan.threadsFor(c.tokens, reads(c.load), 0), c.threads) << c.what;
    }
    DecodeThreadPlan none;
    EXPECT_EQ(none.threadsFor(512, reads(quiet), 0), 1) << "no calibration";
}

TEST(DecodeThreadPlan, TheLoadIsReadOnlyWhereThePoolWouldBeUsed) {
    int reads = 0;
    const std::function<MachineLoad()> counted = [&] {
        ++reads;
        return quiet;
    };
    DecodeThreadPlan plan(smallModel());
    EXPECT_EQ(plan.threadsFor(1, counted, 0), 1);
    EXPECT_EQ(reads, 0) << "a one-thread decode needs no look";
    EXPECT_EQ(plan.threadsFor(64, counted, 0), 4);
    EXPECT_EQ(reads, 1);
    plan.record(64, 4, 500, 0, false, 0);
    plan.record(64, 4, 500, 0, false, 0);
    EXPECT_EQ(plan.threadsFor(64, counted, 1), 1) << "held back";
    EXPECT_EQ(reads, 1) << "nor a held one";
}

TEST(DecodeThreadPlan, ExpectedTimesFollowTheMeasuredSizes) {
    struct Case {
        const char* what;
        DecodeCalibration calibration;
        int32_t tokens;
        double single;
        double pooled;
    };
    DecodeCalibration longUntimed = longGainModel();
    longUntimed.sizes[3] = {256, 0, 0, false, false, false, {}, {}};
    const std::vector<Case> cases = {
        {"one token", smallModel(), 1, 0.10, 0.28},
        {"a measured size", smallModel(), 8, 0.5, 0.45},
        {"halfway between 8 and 32", smallModel(), 20, 1.05, 0.675},
        {"beyond the largest, per token of it", smallModel(), 256, 12.8, 7.2},
        // Far from 8 times the 32 tokens' time: the long size's own.
        {"a long prompt measured", longGainModel(), 256, 2.4, 1.64},
        {"halfway to it", longGainModel(), 144, 1.36, 1.04},
        {"a whole batch, twice the long prompt at most", longGainModel(), 512, 4.8, 3.28},
        {"the long prompt not timed", longUntimed, 256, 2.56, 3.52},
    };
    for (const Case& c : cases) {
        DecodeThreadPlan plan(c.calibration);
        EXPECT_DOUBLE_EQ(plan.expectedSingle(c.tokens), c.single) << c.what;
        EXPECT_DOUBLE_EQ(plan.expectedPooled(c.tokens), c.pooled) << c.what;
    }
    // A pooled decode whose threads wait is given up at one and a half times one thread's, and a
    // millisecond of jitter; any at four times and four milliseconds.
    DecodeThreadPlan plan(longGainModel());
    EXPECT_DOUBLE_EQ(plan.pooledLimit(256), 1.5 * 2.4 + 1);
    EXPECT_DOUBLE_EQ(plan.pooledCeiling(256), 4 * 2.4 + 4);
    EXPECT_DOUBLE_EQ(DecodeThreadPlan(smallModel()).pooledLimit(256), 1.5 * 12.8 + 1);
}

// Milliseconds the pool is held from `from` on: 0 when it is free then.
double heldFor(const DecodeThreadPlan& plan, double from) {
    if (!plan.heldBack(from)) return 0;
    double held = 0, free = 1e7;
    while (free - held > 0.001) {
        const double middle = (held + free) / 2;
        (plan.heldBack(from + middle) ? held : free) = middle;
    }
    return std::round(free);
}

TEST(DecodeThreadPlan, SlowPooledDecodesHoldThePoolBack) {
    // A 32-token decode was measured at 0.9 ms on the pool: slow beyond 3 x 0.9 + 1 = 3.7 ms. Its
    // four threads waited for processors beyond 0.5 ms and a tenth of their time.
    struct Step {
        const char* what;
        double at;  // milliseconds on the monotonic clock
        int32_t threads;
        double elapsed;
        double waited;
        bool abandoned;
        int32_t threadsAfter;  // for the next 32-token decode at the same instant
    };
    const std::vector<Step> steps = {
        {"in time", 0, 4, 1.0, 0.1, false, 4},
        {"just in time", 10, 4, 3.7, 0, false, 4},
        {"one spike alone holds nothing", 20, 4, 3.8, 0, false, 4},
        {"in time again: the spike is forgotten", 30, 4, 1.0, 0, false, 4},
        {"slow", 40, 4, 6.0, 0, false, 4},
        {"slow twice in a row: held a second", 50, 4, 6.0, 0, false, 1},
        {"a one-thread decode meanwhile changes nothing", 500, 1, 50.0, 40.0, false, 1},
        {"still held just before the second ends", 1049.9, 1, 0.5, 0, false, 1},
        {"a probe after the hold, given up: held two seconds", 1050, 4, 2.0, 0, true, 1},
        {"after two seconds the pool is tried again", 3050, 4, 0.9, 0, false, 4},
        {"slow once more: one spike is no hold", 3060, 4, 9.0, 0, false, 4},
        // One decode in time does not undo the run of holds: the next is twice the last.
        {"given up next: held four seconds", 3070, 4, 4.0, 0, true, 1},
        {"still held just before", 7069.9, 1, 0.5, 0, false, 1},
        {"free again", 7070, 4, 1.0, 0, false, 4},
    };
    // A load the machine's count cannot see: the threads waited, whatever the decode took.
    const std::vector<Step> starvedSteps = {
        {"in time, but its threads waited: held at once", 4080, 4, 2.0, 1.31, false, 1},
        {"free a second later, its threads waiting just a wake-up's worth", 5080, 4, 1.0, 0.9, false, 4},
        {"a decode that overran its limit unseen, its threads waiting: held four times as long", 5090, 4,
         150.0, 120.0, false, 1},
        {"still held", 9089, 1, 0.5, 0, false, 1},
        {"free after four seconds", 9090, 4, 1.0, 0, false, 4},
        // Stopped without waiting, as a quiet machine's memory traffic can make one: alone it costs
        // one redo and holds nothing.
        {"a noisy stop alone holds nothing", 9100, 4, 5.0, 0, true, 4},
        {"in time: forgotten", 9110, 4, 1.0, 0, false, 4},
        {"another noisy stop alone", 9120, 4, 5.0, 0, true, 4},
    };
    for (const std::vector<Step>* table : {&steps, &starvedSteps}) {
        DecodeThreadPlan plan(smallModel());
        for (const Step& step : *table) {
            plan.record(32, step.threads, step.elapsed, step.waited, step.abandoned, step.at);
            EXPECT_EQ(plan.threadsFor(32, reads(quiet), step.at), step.threadsAfter) << step.what;
        }
    }
}

TEST(DecodeThreadPlan, ThePoolIsGivenUpOnlyWhileItsThreadsWait) {
    double now = 0;
    double waited = 0;
    EngineServer::DecodeGuard guard;
    guard.clock = [&] { return now; };
    guard.readWait = [&] { return waited; };
    struct Case {
        const char* what;
        double limit;
        double ceiling;
        double now;
        double waited;  // since the decode started at 0, on its four threads
        bool readsWait;
        bool givenUp;
    };
    constexpr double none = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"a one-thread decode", none, none, 1e6, 1e6, true, false},
        {"before its limit, however long its threads waited", 10, 30, 10, 9, true, false},
        {"past its limit, its threads not waiting", 10, 30, 12, 5.3, true, false},
        {"past its limit, its threads waiting", 10, 30, 12, 5.31, true, true},
        {"at its ceiling", 10, 30, 30, 0, true, false},
        {"past its ceiling, its threads not waiting", 10, 30, 30.01, 0, true, true},
        {"past its limit, no wait to read", 10, 30, 10.01, 0, false, true},
    };
    for (const Case& c : cases) {
        guard.readWait = c.readsWait ? std::function<double()>([&] { return waited; }) : nullptr;
        guard.started = 0;
        guard.waitAtStart = 100;
        guard.threads = 4;
        guard.limit = c.limit;
        guard.ceiling = c.ceiling;
        guard.nextLook = 0;
        guard.expired = false;
        now = c.now;
        waited = 100 + c.waited;
        EXPECT_EQ(EngineServer::DecodeGuard::pastLimit(&guard), c.givenUp) << c.what;
        EXPECT_EQ(EngineServer::DecodeGuard::pastLimit(&guard), c.givenUp) << c.what << ", asked again";
    }
    // Past the limit the wait is read every half millisecond, not at every step.
    int looks = 0;
    guard.readWait = [&] {
        ++looks;
        return waited;
    };
    guard.limit = 10;
    guard.ceiling = 100;
    guard.nextLook = 0;
    guard.expired = false;
    waited = guard.waitAtStart;
    for (int step = 1; step < 16; ++step) {
        now = 10 + step * 0.125;
        EXPECT_FALSE(EngineServer::DecodeGuard::pastLimit(&guard)) << now;
    }
    EXPECT_EQ(looks, 4);
    waited += 50;
    now = 12.125;
    EXPECT_TRUE(EngineServer::DecodeGuard::pastLimit(&guard)) << "read again on time";
}

TEST(DecodeThreadPlan, HoldsGrowToEightSecondsAtMost) {
    DecodeThreadPlan plan(smallModel());
    double at = 0;
    double hold = 0;
    plan.record(32, 4, 500.0, 0, false, at);
    for (int slow = 0; slow < 10; ++slow) {
        plan.record(32, 4, 500.0, 0, false, at);
        hold = 0.5;
        while (plan.heldBack(at + hold * 1000)) hold *= 2;
        at += hold * 1000;
    }
    EXPECT_EQ(hold, 8) << "seconds held after eleven slow decodes in a row";
}

TEST(DecodeThreadPlan, HoldsAfterThreadsWaitedGrowFasterToAMinuteAtMost) {
    DecodeThreadPlan plan(smallModel());
    double at = 0;
    std::vector<double> holds;
    for (int probe = 0; probe < 6; ++probe) {
        // Each probe's threads waited for processors most of the decode.
        plan.record(32, 4, 20.0, 40.0, false, at);
        double hold = 0.25;
        while (plan.heldBack(at + hold * 1000)) hold *= 2;
        holds.push_back(hold);
        at += hold * 1000;
    }
    EXPECT_EQ(holds, (std::vector<double>{1, 4, 16, 64, 64, 64})) << "seconds held after each probe";
    // Two slow decodes after it (their threads not waiting) keep the minute: the load that
    // starved the threads is likely still there.
    plan.record(32, 4, 500.0, 0, false, at);
    plan.record(32, 4, 500.0, 0, false, at);
    EXPECT_EQ(heldFor(plan, at), 64000);
}

TEST(DecodeThreadPlan, HoldsShrinkStepByStepAfterDecodesInTime) {
    // Held a minute after four probes whose threads waited; then pooled decodes in time every
    // quarter second for the time the case names, and a probe whose threads wait again. Decodes in
    // time for as long as a probe would be held shrink the last hold a step (64, 16, 4, 1 s, none,
    // after 64, 64, 16 and 4 s): the probe's hold grows fourfold from there.
    struct Case {
        double inTimeFor;  // seconds of pooled decodes in time after the hold
        double nextHold;   // milliseconds
    };
    const std::vector<Case> cases = {
        {0, 64000},       {63.75, 64000},  {64, 64000},   {127.75, 64000}, {128, 16000},
        {143.75, 16000}, {144, 4000},     {147.75, 4000}, {148, 1000},     {600, 1000},
    };
    for (const Case& c : cases) {
        DecodeThreadPlan plan(smallModel());
        double at = 0;
        for (int probe = 0; probe < 4; ++probe) {
            plan.record(32, 4, 20.0, 40.0, false, at);
            at += heldFor(plan, at);
        }
        ASSERT_EQ(at, 85000);
        for (double inTime = 0; inTime <= c.inTimeFor * 1000; inTime += 250) {
            ASSERT_EQ(plan.threadsFor(32, reads(quiet), at + inTime), 4) << c.inTimeFor;
            plan.record(32, 4, 0.9, 0, false, at + inTime);
        }
        at += c.inTimeFor * 1000;
        plan.record(32, 4, 20.0, 40.0, false, at);
        EXPECT_EQ(heldFor(plan, at), c.nextHold) << "after " << c.inTimeFor << " s in time";
    }
    // Slow holds shrink by their own growth: 8 s to 4 s after 8 s in time, to 2 s after 8 more.
    DecodeThreadPlan plan(smallModel());
    double at = 0;
    plan.record(32, 4, 500.0, 0, false, at);
    for (int slow = 0; slow < 5; ++slow) {
        plan.record(32, 4, 500.0, 0, false, at);
        at += heldFor(plan, at);
    }
    ASSERT_EQ(at, 1000 + 2000 + 4000 + 8000 + 8000);
    for (double inTime = 0; inTime <= 16000; inTime += 250) plan.record(32, 4, 0.9, 0, false, at + inTime);
    at += 16000;
    plan.record(32, 4, 500.0, 0, false, at);
    plan.record(32, 4, 500.0, 0, false, at);
    EXPECT_EQ(heldFor(plan, at), 4000) << "twice the 2 s left";
}

TEST(DecodeThreadPlan, ALoadThatComesAndGoesCostsFewProbes) {
    // A load the machine's count cannot see, on for five seconds and off for five, while the user
    // types a pooled decode every quarter second: a decode while it is on is a probe whose threads
    // wait. At most four such probes a minute, in the first minute and each after.
    for (const double phase : {0.0, 2500.0, 4750.0}) {
        DecodeThreadPlan plan(smallModel());
        std::vector<int> probesPerMinute(5, 0);
        for (double at = 0; at < 5 * 60000; at += 250) {
            if (plan.threadsFor(32, reads(quiet), at) == 1) continue;
            const bool loaded = at >= phase && static_cast<int64_t>((at - phase) / 5000) % 2 == 0;
            if (loaded) ++probesPerMinute[static_cast<std::size_t>(at / 60000)];
            plan.record(32, 4, loaded ? 20.0 : 0.9, loaded ? 40.0 : 0, false, at);
        }
        for (std::size_t minute = 0; minute < probesPerMinute.size(); ++minute)
            EXPECT_LE(probesPerMinute[minute], 4) << "load from " << phase << " ms, minute " << minute;
    }
}

// A size as a measure times it: four runs a side at these times, or none where 0.
MeasuredSize timed(int32_t tokens, double single, double pooled) {
    const std::vector<double> singleRuns(single > 0 ? 4 : 0, single);
    const std::vector<double> pooledRuns(pooled > 0 ? 4 : 0, pooled);
    return EngineServer::judgeSize(tokens, singleRuns, pooledRuns, single > 0 && pooled > 0);
}

DecodeCalibration timedSmallModel(double pooledAt32 = 0.9) {
    return {4, {timed(1, 0.10, 0.28), timed(8, 0.5, 0.45), timed(32, 1.6, pooledAt32)}};
}

TEST(DecodeThreadPlan, MeasuresAgainWhatItCouldNotMeasure) {
    // Busy at start: the pool was not timed at any size.
    const DecodeCalibration busyStart = {4, {timed(1, 0.10, 0), timed(8, 0.5, 0), timed(32, 1.6, 0)}};
    DecodeThreadPlan plan(busyStart);
    plan.measureTried(100);
    EXPECT_EQ(plan.threadsFor(512, reads(quiet), 200), 1);
    EXPECT_FALSE(plan.measureDue(10099)) << "tried a moment ago";
    EXPECT_TRUE(plan.measureDue(10100));
    EXPECT_EQ(plan.sizesToMeasure(), (std::vector<int32_t>{1, 8, 32}));
    plan.measureTried(10100);
    // Measured again quiet, but the budget ran out before the largest size.
    DecodeCalibration partly = timedSmallModel();
    partly.sizes[2] = timed(32, 1.6, 0);
    plan.remeasured(partly, 10200);
    EXPECT_TRUE(plan.measureDue(20100)) << "a size is still unmeasured";
    EXPECT_EQ(plan.sizesToMeasure(), std::vector<int32_t>{32}) << "only what is open";
    plan.measureTried(20100);
    plan.remeasured({4, {timed(32, 1.6, 0.9)}}, 20200);
    EXPECT_EQ(plan.threadsFor(512, reads(quiet), 20200), 4) << "the pool's gain is back";
    EXPECT_FALSE(plan.measureDue(40000)) << "every size measured beyond the noise";
    // A measure cut short later keeps what was measured in full.
    plan.remeasured(busyStart, 40000);
    EXPECT_EQ(plan.threadsFor(512, reads(quiet), 40100), 4);
    // Held back since: every size measured again.
    plan.record(32, 4, 500.0, 0, false, 41000);
    plan.record(32, 4, 500.0, 0, false, 41000);
    EXPECT_TRUE(plan.measureDue(51000));
    EXPECT_EQ(plan.sizesToMeasure(), (std::vector<int32_t>{1, 8, 32}));
    plan.remeasured(timedSmallModel(), 41001);
    EXPECT_FALSE(plan.heldBack(41001)) << "a new measure ends the hold";
    EXPECT_FALSE(plan.measureDue(60000));
    DecodeCalibration noPool;
    EXPECT_FALSE(DecodeThreadPlan(noPool).measureDue(1e9)) << "no pool to measure";
}

TEST(DecodeThreadPlan, AMeasureThatTimedNoPooledRunLeavesTheHoldAsItWas) {
    // Held 16 s (from 5 s) after three probes whose threads waited; a measure is made at 10 s.
    auto heldPlan = [] {
        DecodeThreadPlan plan(timedSmallModel());
        plan.measureTried(0);
        for (const double at : {0.0, 1000.0, 5000.0}) plan.record(32, 4, 20.0, 40.0, false, at);
        return plan;
    };
    {
        const DecodeThreadPlan plan = heldPlan();
        EXPECT_FALSE(plan.measureDue(20999)) << "a measure now would time the load it is held for";
        EXPECT_TRUE(plan.measureDue(21000));
    }
    DecodeCalibration starved = {4, {timed(1, 0.10, 0)}};
    starved.poolStarved = true;
    struct Case {
        const char* what;
        DecodeCalibration measured;
        double freeAt;
        double nextHold;  // after a probe whose threads wait, when free
        std::vector<int32_t> open;
    };
    const std::vector<Case> cases = {
        {"cut before the pool ran", {4, {timed(1, 0.10, 0)}}, 21000, 64000, {1, 8, 32}},
        {"nothing timed", {4, {}}, 21000, 64000, {1, 8, 32}},
        {"its pooled run's threads waited: held as after a probe", starved, 10000 + 64000, 64000,
         {1, 8, 32}},
        // Its pooled runs were in time: the hold ends, but the next is as long as after the last.
        {"the pool timed", {4, {timed(1, 0.10, 0.28)}}, 10000, 64000, {}},
    };
    for (const Case& c : cases) {
        DecodeThreadPlan plan = heldPlan();
        plan.measureTried(10000);
        plan.remeasured(c.measured, 10000);
        EXPECT_EQ(heldFor(plan, 10000), c.freeAt - 10000) << c.what;
        EXPECT_EQ(plan.sizesToMeasure(), c.open) << c.what;
        plan.record(32, 4, 20.0, 40.0, false, c.freeAt);
        EXPECT_EQ(heldFor(plan, c.freeAt), c.nextHold) << c.what;
    }
}

TEST(DecodeThreadPlan, ASizeTimedTooLittleIsUnknownNotALoss) {
    // Eight tokens timed on the pool twice only, slower than one thread: no verdict, so the
    // sizes around it decide (drawn between one token's loss and 32 tokens' clear gain).
    const MeasuredSize cut = EngineServer::judgeSize(8, {0.5, 0.5, 0.5, 0.5}, {0.6, 0.6}, false);
    const MeasuredSize lost = EngineServer::judgeSize(8, {0.5, 0.5, 0.5, 0.5}, {0.6, 0.6, 0.6, 0.6}, true);
    struct Case {
        const char* what;
        MeasuredSize eight;
        bool pooledAt8;
    };
    const std::vector<Case> cases = {
        {"timed too little", cut, true},
        {"timed in full, a loss", lost, false},
    };
    for (const Case& c : cases) {
        const DecodeThreadPlan plan({4, {timed(1, 0.10, 0.28), c.eight, timed(32, 3.0, 1.0)}});
        EXPECT_EQ(plan.prefersPool(8), c.pooledAt8) << c.what;
        EXPECT_EQ(plan.threadsFor(8, reads(quiet), 0), c.pooledAt8 ? 4 : 1) << c.what;
        EXPECT_FALSE(plan.prefersPool(1)) << c.what;
        EXPECT_TRUE(plan.prefersPool(32)) << c.what;
        EXPECT_EQ(plan.sizesToMeasure().size(), c.eight.complete ? 0u : 1u) << c.what << ": measured later";
    }
    // The largest size cut: beyond the last judged size, its verdict holds.
    const DecodeThreadPlan plan({4, {timed(1, 0.10, 0.28), timed(32, 3.0, 1.0),
                                     EngineServer::judgeSize(256, {30, 30, 30, 30}, {40}, false)}});
    EXPECT_TRUE(plan.prefersPool(256));
    EXPECT_TRUE(plan.prefersPool(512));
}

TEST(DecodeThreadPlan, ACloseVerdictIsLookedAtAgain) {
    // 32 tokens: the pool's runs close to one thread's over 1.15, now on one side, now on the
    // other. Each measure's runs join the earlier ones until enough stand behind the verdict.
    const std::vector<double> single = {1.0, 1.0, 1.0, 1.0};
    // Each measure's runs, and how long after the last the next is due: a measure of a size timed
    // before in which the pool did not gain (a median of 0.875 against 1.0) waits twice as long.
    struct Measure {
        std::vector<double> pooled;
        double after;
    };
    const std::vector<Measure> pooledByMeasure = {
        {{0.80, 0.80, 0.95, 0.95}, 0},
        {{0.95, 0.95, 0.80, 0.80}, 10000},
        {{0.82, 0.82, 0.90, 0.90}, 20000},
        {{0.82, 0.82, 0.90, 0.90}, 10000},
    };
    DecodeCalibration first = timedSmallModel();
    first.sizes[2] = EngineServer::judgeSize(32, single, pooledByMeasure[0].pooled, true);
    DecodeThreadPlan plan(first);
    EXPECT_FALSE(plan.calibration().sizes[2].settled);
    double at = 0;
    for (std::size_t measure = 1; measure < pooledByMeasure.size(); ++measure) {
        at += pooledByMeasure[measure].after;
        ASSERT_FALSE(plan.measureDue(at - 1)) << "measure " << measure;
        ASSERT_TRUE(plan.measureDue(at)) << "measure " << measure;
        EXPECT_EQ(plan.sizesToMeasure(), std::vector<int32_t>{32}) << "only the close one";
        plan.measureTried(at);
        plan.remeasured({4, {EngineServer::judgeSize(32, single, pooledByMeasure[measure].pooled, true)}}, at);
        const MeasuredSize& now = plan.calibration().sizes[2];
        EXPECT_EQ(now.pooledRuns.size(), std::min<std::size_t>(4 * (measure + 1), 16)) << measure;
    }
    const MeasuredSize& judged = plan.calibration().sizes[2];
    EXPECT_TRUE(judged.settled) << "sixteen runs a side";
    EXPECT_TRUE(judged.poolGains) << "the medians: 0.86 against 1.0";
    EXPECT_FALSE(plan.measureDue(at + 10000));
    // A seventeenth run pushes the oldest out.
    plan.record(32, 4, 500.0, 0, false, at);
    plan.record(32, 4, 500.0, 0, false, at);
    plan.remeasured({4, {EngineServer::judgeSize(32, single, {0.5, 0.5, 0.5, 0.5}, true)}}, at + 20000);
    EXPECT_EQ(plan.calibration().sizes[2].pooledRuns.size(), 16u);
    EXPECT_EQ(plan.calibration().sizes[2].pooledRuns.front(), 0.95) << "the second measure's first";
    EXPECT_EQ(plan.calibration().sizes[2].pooledRuns.back(), 0.5);
}

// A measure made while the user pauses is a probe too when a load the machine's count cannot see
// is there: those that ran the pool under a load come less often, and one that finds the pool's
// gain brings the spacing back. 256 tokens were never timed on the pool, so a measure is always due.
TEST(DecodeThreadPlan, MeasuresThatRanThePoolUnderALoadComeLessOften) {
    const DecodeCalibration openAt256 = {
        4, {timed(1, 0.10, 0.28), timed(8, 0.5, 0.45), timed(32, 1.6, 0.9), timed(256, 12.0, 0)}};
    // 32 tokens on the pool slower than one thread: a load.
    const DecodeCalibration slow = {4, {timed(32, 1.6, 3.7)}};
    DecodeCalibration starved = {4, {timed(1, 0.10, 0)}};
    starved.poolStarved = true;
    DecodeCalibration starvedAtANewSize = {4, {EngineServer::judgeSize(256, {12, 12, 12, 12}, {30}, false)}};
    starvedAtANewSize.poolStarved = true;
    struct Case {
        const char* what;
        DecodeCalibration measured;
        double nextAfter;  // after a first slow measure, which made it 20 s
    };
    const std::vector<Case> cases = {
        {"slower than one thread again", slow, 40000},
        {"its threads waited", starved, 40000},
        {"its threads waited at a size timed for the first time", starvedAtANewSize, 40000},
        {"a loss looked at again", {4, {timed(1, 0.10, 0.28)}}, 40000},
        {"a size timed for the first time, no gain", {4, {timed(256, 12.0, 13.0)}}, 20000},
        {"the pool gained", {4, {timed(32, 1.6, 0.9)}}, 10000},
        {"just beyond the margin", {4, {timed(32, 1.16, 1.0)}}, 10000},
        {"just short of the margin", {4, {timed(32, 1.14, 1.0)}}, 40000},
        {"cut before the pool ran", {4, {timed(1, 0.10, 0)}}, 20000},
        {"nothing timed", {4, {}}, 20000},
    };
    for (const Case& c : cases) {
        DecodeThreadPlan plan(openAt256);
        plan.measureTried(0);
        plan.remeasured(slow, 0);
        EXPECT_FALSE(plan.measureDue(19999)) << c.what;
        ASSERT_TRUE(plan.measureDue(20000)) << c.what;
        plan.measureTried(20000);
        plan.remeasured(c.measured, 20000);
        EXPECT_FALSE(plan.measureDue(20000 + c.nextAfter - 1)) << c.what;
        EXPECT_TRUE(plan.measureDue(20000 + c.nextAfter)) << c.what;
    }
    // Slow in a row: twice as long each time, up to a minute and four seconds.
    DecodeThreadPlan plan(openAt256);
    double at = 0;
    for (const double next : {20000.0, 40000.0, 64000.0, 64000.0}) {
        plan.measureTried(at);
        plan.remeasured(slow, at);
        EXPECT_FALSE(plan.measureDue(at + next - 1)) << at;
        EXPECT_TRUE(plan.measureDue(at + next)) << at;
        at += next;
    }
}

TEST(DecodeThreadPlan, TheMachineLoadReadsTheThreadsRunningNow) {
    struct Case {
        const char* loadavg;
        int32_t othersRunnable;
    };
    // The reader itself runs while it reads: one running thread is no other work.
    const std::vector<Case> cases = {
        {"0.52 0.58 0.59 1/467 12345\n", 0},
        {"8.10 7.95 6.00 9/467 12345\n", 8},
        {"36.25 30.59 18.82 37/1021 99\n", 36},
        // Unreadable: every processor counts as taken.
        {"", 8},
        {"0.52 0.58 0.59 0/467 12345\n", 8},
        {"0.52 0.58 0.59 x/467\n", 8},
        {"garbage", 8},
    };
    for (const Case& c : cases) {
        const MachineLoad load = EngineServer::machineLoadFrom(c.loadavg, 8);
        EXPECT_EQ(load.processors, 8) << c.loadavg;
        EXPECT_EQ(load.othersRunnable, c.othersRunnable) << c.loadavg;
    }
}

TEST(DecodeThreadPlan, TheMachineLoadIsRead) {
    const std::filesystem::path folder = scratchFolder("load");
    const std::filesystem::path file = folder / "loadavg";
    std::ofstream(file) << "3.00 2.00 1.00 6/300 4242\n";
    MachineLoad load = EngineServer::readMachineLoad(8, file.c_str());
    EXPECT_EQ(load.processors, 8);
    EXPECT_EQ(load.othersRunnable, 5);
    load = EngineServer::readMachineLoad(8, (folder / "missing").c_str());
    EXPECT_EQ(load.othersRunnable, 8) << "a file that cannot be read leaves no room";
    // The machine's own: busy loops of this process are seen among the threads running now.
    std::atomic<bool> stop{false};
    std::vector<std::jthread> loops;
    for (int i = 0; i < 6; ++i)
        loops.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    load = EngineServer::readMachineLoad(EngineServer::availableProcessors());
    stop = true;
    EXPECT_GE(load.othersRunnable, 6);
    EXPECT_GE(EngineServer::availableProcessors(), 1);
}

TEST(DecodeThreadPlan, ACpuQuotaCountsAsFewerProcessors) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // under the control-group root
        std::string membership;                    // /proc/self/cgroup
        int32_t processors;
    };
    const std::vector<Case> cases = {
        {"v2, no quota", {{"app/cpu.max", "max 100000\n"}}, "0::/app\n", 0},
        {"v2, two processors", {{"app/cpu.max", "200000 100000\n"}}, "0::/app\n", 2},
        {"v2, one and a half", {{"app/cpu.max", "150000 100000\n"}}, "0::/app\n", 1},
        {"v2, a share of one", {{"app/cpu.max", "20000 100000\n"}}, "0::/app\n", 1},
        {"v2, a slice above is tighter",
         {{"slice/cpu.max", "300000 100000\n"}, {"slice/app/cpu.max", "600000 100000\n"}},
         "0::/slice/app\n",
         3},
        {"v2, the container's own root", {{"cpu.max", "400000 100000\n"}}, "0::/\n", 4},
        {"v2, unreadable", {{"app/cpu.max", "lots 100000\n"}}, "0::/app\n", 0},
        {"v2, no file", {}, "0::/app\n", 0},
        {"v2, a path that leaves the root", {{"cpu.max", "100000 100000\n"}}, "0::/../../etc\n", 0},
        {"v1, cpu with cpuacct",
         {{"cpu,cpuacct/app/cpu.cfs_quota_us", "300000\n"},
          {"cpu,cpuacct/app/cpu.cfs_period_us", "100000\n"}},
         "4:cpu,cpuacct:/app\n0::/\n",
         3},
        {"v1, cpu alone",
         {{"cpu/app/cpu.cfs_quota_us", "250000\n"}, {"cpu/app/cpu.cfs_period_us", "100000\n"}},
         "2:cpuacct:/\n1:cpu:/app\n",
         2},
        {"v1, no quota",
         {{"cpu/app/cpu.cfs_quota_us", "-1\n"}, {"cpu/app/cpu.cfs_period_us", "100000\n"}},
         "1:cpu:/app\n",
         0},
        {"v1, another controller's folder",
         {{"cpuset/app/cpu.cfs_quota_us", "100000\n"}},
         "3:cpuset:/app\n",
         0},
        // A container without a cgroup namespace of its own reads the host's name for its group,
        // while its group's own folder is what is mounted.
        {"v1, the group's folder mounted, cpu with cpuacct",
         {{"cpu,cpuacct/cpu.cfs_quota_us", "200000\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         "12:cpu,cpuacct:/docker/4f1c2a\n",
         2},
        {"v1, the group's folder mounted, cpu alone",
         {{"cpu/cpu.cfs_quota_us", "150000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         "1:cpu:/kubepods/burstable/pod-ë-ж/5e6f\n",
         1},
        {"v1, the group's folder mounted, no quota",
         {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         "1:cpu:/docker/4f1c2a\n",
         0},
        {"v1, the named folder there: the tightest up to the mount",
         {{"cpu/cpu.cfs_quota_us", "100000\n"},
          {"cpu/cpu.cfs_period_us", "100000\n"},
          {"cpu/app/cpu.cfs_quota_us", "-1\n"},
          {"cpu/app/cpu.cfs_period_us", "100000\n"}},
         "1:cpu:/app\n",
         1},
        {"nothing to read", {}, "", 0},
    };
    for (const Case& c : cases) {
        const std::filesystem::path root = scratchFolder("cgroup");
        std::filesystem::create_directories(root / "app");
        for (const auto& [name, text] : c.files) {
            std::filesystem::create_directories((root / name).parent_path());
            std::ofstream(root / name) << text;
        }
        EXPECT_EQ(EngineServer::quotaProcessors(root, c.membership), c.processors) << c.what;
    }
}

TEST(DecodeThreadPlan, TheQuotaBoundsTheProcessors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    const int32_t affinity = CPU_COUNT(&set);
    const std::filesystem::path root = scratchFolder("cgroup-mounted");
    std::filesystem::create_directories(root / "cpu,cpuacct");
    std::ofstream(root / "cpu,cpuacct/cpu.cfs_period_us") << "100000\n";
    const std::filesystem::path membership = root / "membership";
    std::ofstream(membership) << "12:cpu,cpuacct:/docker/4f1c2a\n";
    struct Case {
        const char* quota;
        int32_t processors;
    };
    const std::vector<Case> cases = {
        {"100000\n", 1},
        {"-1\n", affinity},
        {"100000000\n", affinity},  // more than the process may run on
    };
    for (const Case& c : cases) {
        std::ofstream(root / "cpu,cpuacct/cpu.cfs_quota_us") << c.quota;
        EXPECT_EQ(EngineServer::availableProcessors(root, membership), c.processors) << c.quota;
    }
    EXPECT_EQ(EngineServer::availableProcessors(root, root / "missing"), affinity);
}

// --- The engine without its pool ---

// An in-memory file the engine's streams read or write.
struct MemoryFile {
    int fd = ::memfd_create("jorvalen-engine-test", MFD_CLOEXEC);
    ~MemoryFile() {
        if (fd >= 0) ::close(fd);
    }
    std::string contents() const {
        std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
        EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        return bytes;
    }
};

// Replies read back field by field.
class ReplyReader {
  public:
    explicit ReplyReader(std::string bytes) : bytes_(std::move(bytes)) {}
    template <class T>
    T take() {
        T value{};
        if (at_ + sizeof value > bytes_.size()) {
            ADD_FAILURE() << "reply ends early at byte " << at_;
            return value;
        }
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    EvaluateReply evaluateReply() {
        EvaluateReply reply;
        reply.evaluatedCount = take<int32_t>();
        reply.elapsedMilliseconds = take<double>();
        const int32_t count = take<int32_t>();
        for (int32_t i = 0; i < count && !done(); ++i) {
            const int32_t id = take<int32_t>();
            reply.entries.push_back({id, take<double>()});
        }
        return reply;
    }
    bool done() const { return at_ >= bytes_.size(); }

  private:
    std::string bytes_;
    std::size_t at_ = 0;
};

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

struct PoolCase {
    const char* what;
    std::function<bool(const native::DynamicLibrary&, const native::DynamicLibrary&,
                       EngineServer::NativeApi&)>
        bindThreadPool;
    bool pooled;
};

// Binds the pool's entry points, but the library cannot make a pool.
bool poolThatCannotBeMade(const native::DynamicLibrary& llama, const native::DynamicLibrary& ggml,
                          EngineServer::NativeApi& api) {
    if (!EngineServer::bindThreadPoolApi(llama, ggml, api)) return false;
    api.threadpoolNew = [](ggml_threadpool_params*) -> ggml_threadpool* { return nullptr; };
    return true;
}

TEST(EngineWithoutPool, RepliesStayTheSameAndNoThreadIsMadePerDecode) {
    // A whole prompt (a batch), one token at a time after it, a prompt that branches off, a reset
    // and the same prompt again.
    native::testing::DirectLlama direct(llamaLibrary, testModel);
    ASSERT_TRUE(direct.ready());
    const std::vector<int32_t> text = direct.tokenize(
        "Shihemi nes\u00ebr, \u0434\u043e \u0437\u0430\u0432\u0442\u0440\u0430, \u660e\u5929\u89c1 "
        "\U0001F44B cafe\u0301. We can walk to the",
        true);
    ASSERT_GT(text.size(), 8u);
    std::vector<std::vector<int32_t>> prompts = {text};
    for (int32_t extra : {text[3], text[4], text[5]}) {
        prompts.push_back(prompts.back());
        prompts.back().push_back(extra);
    }
    prompts.push_back(std::vector<int32_t>(text.begin(), text.begin() + 5));
    std::string requests;
    for (const auto& prompt : prompts) requests += encodeEvaluate({prompt, {}, {}, 1.0f, 8, {}});
    requests += std::string("\x03", 1);
    requests += encodeEvaluate({text, {{text[2], -2.5f}}, {text[1]}, 1.3f, 8, {text[0]}});
    const std::vector<int32_t> evaluated = {static_cast<int32_t>(text.size()), 1, 1, 1, 1,
                                            static_cast<int32_t>(text.size())};

    const std::vector<PoolCase> cases = {
        {"with the pool", EngineServer::bindThreadPoolApi, true},
        {"entry points missing", [](auto&, auto&, auto&) { return false; }, false},
        {"the pool cannot be made", poolThatCannotBeMade, false},
    };
    std::optional<std::vector<EvaluateReply>> first;
    for (const PoolCase& c : cases) {
        std::unique_ptr<native::DynamicLibrary> llama = native::DynamicLibrary::open(llamaLibrary);
        ASSERT_TRUE(llama) << c.what;
        native::silenceLibraryLogs(*llama);
        EngineServer::EngineRuntime runtime;
        runtime.bindThreadPool = c.bindThreadPool;
        runtime.start(*llama, testModel);
        EXPECT_EQ(runtime.decodePool != nullptr, c.pooled) << c.what;
        EXPECT_EQ(runtime.decodeThreads.calibration().poolThreads > 1, c.pooled) << c.what;

        MemoryFile input, output;
        ASSERT_EQ(::write(input.fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
        ASSERT_EQ(::lseek(input.fd, 0, SEEK_SET), 0);
        const std::size_t threadsBefore = threadCount();
        {
            native::InputStream in(input.fd);
            native::OutputStream out(output.fd);
            EngineServer::Engine engine(runtime, in, out);
            engine.serve();
        }
        // The pool's threads were made at start; no decode made any of its own.
        EXPECT_EQ(threadCount(), threadsBefore) << c.what;
        runtime.release();

        ReplyReader reader(output.contents());
        std::vector<EvaluateReply> replies;
        for (std::size_t i = 0; i < prompts.size(); ++i) replies.push_back(reader.evaluateReply());
        EXPECT_EQ(reader.take<int32_t>(), 1) << c.what << ": reset";
        replies.push_back(reader.evaluateReply());
        EXPECT_TRUE(reader.done()) << c.what;
        ASSERT_EQ(replies.size(), evaluated.size());
        for (std::size_t i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(replies[i].evaluatedCount, evaluated[i]) << c.what << ", request " << i;
            EXPECT_EQ(replies[i].entries.size(), i + 1 == replies.size() ? 9u : 8u)
                << c.what << ", request " << i;
        }
        if (!first) {
            first = replies;
            continue;
        }
        // Byte for byte the same answers, whatever threads decoded them.
        for (std::size_t i = 0; i < replies.size(); ++i) {
            ASSERT_EQ(replies[i].entries.size(), (*first)[i].entries.size()) << c.what;
            for (std::size_t e = 0; e < replies[i].entries.size(); ++e) {
                EXPECT_EQ(replies[i].entries[e].id, (*first)[i].entries[e].id) << c.what << ", request " << i;
                EXPECT_EQ(replies[i].entries[e].logProbability, (*first)[i].entries[e].logProbability)
                    << c.what << ", request " << i << ", entry " << e;
            }
        }
    }
}

// Times each thread of this process was put on a processor so far, by thread id.
std::map<std::string, uint64_t> threadWakeUps() {
    std::map<std::string, uint64_t> wakeUps;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream schedstat(task.path() / "schedstat");
        uint64_t ran = 0, waited = 0, slices = 0;
        schedstat >> ran >> waited >> slices;
        wakeUps[task.path().filename().string()] = slices;
    }
    return wakeUps;
}

TEST(EngineWithoutPool, OneThreadDecodesLeaveThePoolAsleep) {
    // With the plan at one thread for every decode, a decode runs on the calling thread alone:
    // the pool's threads are not woken for it, not even to find there is nothing for them.
    native::testing::DirectLlama direct(llamaLibrary, testModel);
    ASSERT_TRUE(direct.ready());
    const std::vector<int32_t> text = direct.tokenize("We can walk to the station, \u0434\u043e \u0437\u0430\u0432\u0442\u0440\u0430", true);
    std::string requests;
    std::vector<int32_t> prompt = text;
    for (int round = 0; round < 12; ++round) {
        requests += encodeEvaluate({prompt, {}, {}, 1.0f, 4, {}});
        prompt.push_back(text[static_cast<std::size_t>(round) % text.size()]);
    }
    requests += std::string("\x03", 1) + encodeEvaluate({text, {}, {}, 1.0f, 4, {}});

    std::unique_ptr<native::DynamicLibrary> llama = native::DynamicLibrary::open(llamaLibrary);
    ASSERT_TRUE(llama);
    native::silenceLibraryLogs(*llama);
    // The pool's threads are the ones the start makes; others of this process (a checker's own,
    // say) wake as they please.
    const std::map<std::string, uint64_t> beforeStart = threadWakeUps();
    EngineServer::EngineRuntime runtime;
    runtime.start(*llama, testModel);
    ASSERT_NE(runtime.decodePool, nullptr);
    runtime.decodeThreads = DecodeThreadPlan();
    MemoryFile input, output;
    ASSERT_EQ(::write(input.fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
    ASSERT_EQ(::lseek(input.fd, 0, SEEK_SET), 0);
    const std::map<std::string, uint64_t> before = threadWakeUps();
    {
        native::InputStream in(input.fd);
        native::OutputStream out(output.fd);
        EngineServer::Engine engine(runtime, in, out);
        engine.serve();
    }
    const std::map<std::string, uint64_t> after = threadWakeUps();
    runtime.release();
    ASSERT_EQ(after.size(), before.size()) << "a thread came or went";
    int poolThreads = 0;
    for (const auto& [id, slices] : after) {
        if (beforeStart.count(id) != 0) continue;
        ++poolThreads;
        // The library parks the pool when the first decode runs without it: one wake-up, which a
        // busy machine may cut into a few turns on a processor. Woken for each decode, a thread
        // would take 13 turns at least.
        EXPECT_LE(slices - before.at(id), 6u) << "thread " << id << " woke for the decodes";
    }
    EXPECT_GE(poolThreads, 1);
    ReplyReader reader(output.contents());
    for (int round = 0; round < 12; ++round)
        EXPECT_EQ(reader.evaluateReply().entries.size(), 4u) << "request " << round;
}

// --- The engine's decodes in a world of the test's making ---

// The engine decodes on the real library, but its load, clock and threads' wait are the test's,
// and each decode advances the clock by what the test says it costs on the threads the engine
// chose: before the library runs (its abort callback sees the time at the first step) or after it
// (a decode that overruns unseen, as one whose threads wait at a barrier). The log holds every
// decode with those threads, the library's result and the clock after it.
struct DecodeWorld {
    struct Decode {
        int32_t tokens;
        int32_t threads;
        int32_t result;
        double at = 0;
    };
    std::mutex mutex;  // the measure-again case serves on a thread of its own
    double now = 0;
    // What loading the model takes on the world's clock: the start's measure has half of it.
    double loading = 50;
    double waited = 0;  // the engine's threads' run-queue wait so far
    MachineLoad load = quiet;
    std::function<double(int32_t tokens, int32_t threads)> cost;
    // What the decode's threads wait for processors, charged with its cost; none when empty.
    std::function<double(int32_t tokens, int32_t threads)> wait;
    bool chargeAfter = false;
    // The first decode after a switch wakes or parks the pool: it costs this much more.
    double switchCost = 1.0;
    bool switched = false;
    int32_t threads = 1;  // what the context decodes on now
    std::vector<Decode> decodes;
    // Called after each decode with the count logged so far, outside the lock.
    std::function<void(std::size_t)> afterDecode;
    decltype(&::llama_decode) realDecode = nullptr;
    decltype(&::llama_set_n_threads) realSetThreads = nullptr;

    double clock() {
        std::lock_guard lock(mutex);
        return now;
    }
    double readWait() {
        std::lock_guard lock(mutex);
        return waited;
    }
    MachineLoad readLoad() {
        std::lock_guard lock(mutex);
        return load;
    }
    std::vector<Decode> log() {
        std::lock_guard lock(mutex);
        return decodes;
    }
};
DecodeWorld* world = nullptr;

int32_t decodeInWorld(llama_context* context, llama_batch batch) {
    int32_t threads = 1;
    auto charge = [&] {
        world->now += world->cost(batch.n_tokens, threads) + (world->switched ? world->switchCost : 0);
        if (world->wait) world->waited += world->wait(batch.n_tokens, threads);
        world->switched = false;
    };
    bool after = false;
    {
        std::lock_guard lock(world->mutex);
        threads = world->threads;
        after = world->chargeAfter;
        if (!after) charge();
    }
    const int32_t result = world->realDecode(context, batch);
    std::size_t logged = 0;
    std::function<void(std::size_t)> hook;
    {
        std::lock_guard lock(world->mutex);
        if (after) charge();
        world->decodes.push_back({batch.n_tokens, threads, result, world->now});
        logged = world->decodes.size();
        hook = world->afterDecode;
    }
    if (hook) hook(logged);
    return result;
}

void setThreadsInWorld(llama_context* context, int32_t threads, int32_t batchThreads) {
    {
        std::lock_guard lock(world->mutex);
        world->switched = world->switched || threads != world->threads;
        world->threads = threads;
    }
    world->realSetThreads(context, threads, batchThreads);
}

bool bindIntoWorld(const native::DynamicLibrary& llama, const native::DynamicLibrary& ggml,
                   EngineServer::NativeApi& api) {
    if (!EngineServer::bindThreadPoolApi(llama, ggml, api)) return false;
    {
        // Bound once the model and its context are made: the loading is over.
        std::lock_guard lock(world->mutex);
        world->now += world->loading;
    }
    world->realDecode = api.decode;
    api.decode = decodeInWorld;
    world->realSetThreads = api.setThreads;
    api.setThreads = setThreadsInWorld;
    return true;
}

// One token and eight are faster on one thread, 32 on the pool.
double quietCost(int32_t tokens, int32_t threads) {
    return threads > 1 ? 0.2 + 0.005 * tokens : 0.05 + 0.02 * tokens;
}

// The test model's shape: the pool loses up to 32 tokens and gains on a long prompt, whose time is
// far below 8 times the 32 tokens' (drawn between these sizes, beyond the last in step with it).
double longGainCost(int32_t tokens, int32_t threads) {
    struct Point {
        double tokens, single, pooled;
    };
    static const Point points[] = {{1, 0.07, 0.28}, {8, 0.2, 0.3}, {32, 0.32, 0.44}, {256, 2.4, 1.64}};
    const bool pooled = threads > 1;
    auto at = [&](const Point& p) { return pooled ? p.pooled : p.single; };
    if (tokens <= 1) return at(points[0]);
    for (std::size_t i = 1; i < std::size(points); ++i) {
        if (tokens <= points[i].tokens) {
            const double share = (tokens - points[i - 1].tokens) / (points[i].tokens - points[i - 1].tokens);
            return at(points[i - 1]) + share * (at(points[i]) - at(points[i - 1]));
        }
    }
    return at(points[3]) * tokens / 256;
}

// An engine started in the world, with its own library.
struct WorldEngine {
    std::unique_ptr<native::DynamicLibrary> llama = native::DynamicLibrary::open(llamaLibrary);
    EngineServer::EngineRuntime runtime;

    explicit WorldEngine(DecodeWorld& decodeWorld,
                         const std::function<void(EngineServer::EngineRuntime&)>& prepare = nullptr) {
        world = &decodeWorld;
        if (!llama) return;
        native::silenceLibraryLogs(*llama);
        runtime.bindThreadPool = bindIntoWorld;
        runtime.clock = [&decodeWorld] { return decodeWorld.clock(); };
        runtime.readLoad = [&decodeWorld] { return decodeWorld.readLoad(); };
        runtime.readWait = [&decodeWorld] { return decodeWorld.readWait(); };
        if (prepare) prepare(runtime);
        runtime.idleBeforeMeasureMilliseconds = 0;
        runtime.start(*llama, testModel);
    }
    ~WorldEngine() {
        runtime.release();
        world = nullptr;
    }
    WorldEngine(const WorldEngine&) = delete;
    WorldEngine& operator=(const WorldEngine&) = delete;
};

std::vector<int32_t> tokenRun(int32_t count, int32_t seed, int32_t vocabularySize) {
    std::vector<int32_t> tokens;
    for (int32_t i = 0; i < count; ++i) tokens.push_back((seed + i * 7919) % vocabularySize);
    return tokens;
}

// Prompts that decode 40 tokens, then 1 (one more), 35 (a prompt that branches off after 5), 27
// (one that branches off the first after 20, so after 5 from the one before) and 48 (a fresh one).
std::vector<std::vector<int32_t>> worldPrompts(int32_t vocabularySize) {
    const std::vector<int32_t> first = tokenRun(40, 11, vocabularySize);
    std::vector<std::vector<int32_t>> prompts = {first, first};
    prompts[1].push_back(5);
    auto branch = [&](int32_t kept, int32_t added, int32_t seed) {
        std::vector<int32_t> prompt(first.begin(), first.begin() + kept);
        for (int32_t id : tokenRun(added, seed, vocabularySize)) prompt.push_back(id);
        return prompt;
    };
    prompts.push_back(branch(5, 35, 23));
    prompts.push_back(branch(20, 12, 31));
    prompts.push_back(tokenRun(48, 97, vocabularySize));
    return prompts;
}

// Serves a reset, then `requests`, from memory: the replies to the requests.
std::vector<EvaluateReply> serveFromMemory(EngineServer::EngineRuntime& runtime, std::string requests,
                                           std::size_t count) {
    requests.insert(0, 1, '\x03');
    MemoryFile input, output;
    EXPECT_EQ(::write(input.fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
    EXPECT_EQ(::lseek(input.fd, 0, SEEK_SET), 0);
    {
        native::InputStream in(input.fd);
        native::OutputStream out(output.fd);
        EngineServer::Engine engine(runtime, in, out);
        engine.serve();
    }
    ReplyReader reader(output.contents());
    EXPECT_EQ(reader.take<int32_t>(), 1) << "reset";
    std::vector<EvaluateReply> replies;
    for (std::size_t i = 0; i < count; ++i) replies.push_back(reader.evaluateReply());
    EXPECT_TRUE(reader.done());
    return replies;
}

// Checks the measure at start: each size timed on each side in blocks of its own, and judged by
// the quiet costs.
void expectMeasuredInBlocks(const std::vector<DecodeWorld::Decode>& decodes,
                            const EngineServer::DecodeCalibration& measured) {
    // Per size, the runs switch sides only between blocks: at most three switches for each.
    std::map<int32_t, int> switches;
    std::map<int32_t, int> pooled;
    for (std::size_t i = 1; i < decodes.size(); ++i) {
        if (decodes[i].tokens == decodes[i - 1].tokens && decodes[i].threads != decodes[i - 1].threads)
            ++switches[decodes[i].tokens];
        if (decodes[i].threads > 1) ++pooled[decodes[i].tokens];
    }
    for (const auto& [tokens, count] : switches) EXPECT_LE(count, 3) << tokens << " tokens";
    ASSERT_EQ(measured.sizes.size(), 4u);
    struct Expected {
        int32_t tokens;
        bool poolGains;
    };
    const Expected expected[] = {{1, false}, {8, false}, {32, true}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(measured.sizes[i].tokens, expected[i].tokens);
        EXPECT_EQ(measured.sizes[i].poolGains, expected[i].poolGains) << expected[i].tokens << " tokens";
        EXPECT_TRUE(measured.sizes[i].complete) << expected[i].tokens << " tokens";
        EXPECT_TRUE(measured.sizes[i].settled) << expected[i].tokens << " tokens";
        EXPECT_NEAR(measured.sizes[i].single, quietCost(expected[i].tokens, 1), 1e-9) << expected[i].tokens;
        // Two blocks a side, each of three runs, the first untimed.
        EXPECT_EQ(measured.sizes[i].singleRuns.size(), 4u) << expected[i].tokens << " tokens";
        EXPECT_EQ(measured.sizes[i].pooledRuns.size(), 4u) << expected[i].tokens << " tokens";
        EXPECT_EQ(pooled[expected[i].tokens], 6) << expected[i].tokens << " tokens";
    }
    // The long prompt's first run would end past the budget: left to a measure later.
    EXPECT_EQ(measured.sizes[3].tokens, 256);
    EXPECT_FALSE(measured.sizes[3].complete);
    EXPECT_EQ(pooled[256] + static_cast<int>(measured.sizes[3].singleRuns.size()), 0);
}

TEST(EngineDecodeThreads, EachDecodeRunsOnTheThreadsTheLoadClockAndMeasureAllow) {
    // One start on a quiet machine; each case then serves with the measure it names.
    DecodeWorld decodeWorld;
    decodeWorld.cost = quietCost;
    WorldEngine engine(decodeWorld);
    ASSERT_NE(engine.runtime.decodePool, nullptr);
    const EngineServer::DecodeCalibration quietStart = engine.runtime.decodeThreads.calibration();
    expectMeasuredInBlocks(decodeWorld.log(), quietStart);
    // Within its budget: half the loading's time.
    EXPECT_LE(decodeWorld.clock(), decodeWorld.loading * 1.5);
    // What a start on a machine without room for the pool measures.
    EngineServer::DecodeCalibration busyStart = quietStart;
    for (MeasuredSize& measured : busyStart.sizes)
        measured = EngineServer::judgeSize(measured.tokens, measured.singleRuns, {}, false);

    constexpr int32_t pool = 4;
    constexpr int32_t given = 2;  // the library's answer for a decode its abort callback ended
    using Cost = std::function<double(int32_t, int32_t)>;
    struct Case {
        const char* what;
        const EngineServer::DecodeCalibration& measured;
        MachineLoad load;
        Cost cost;
        Cost wait;         // the threads' run-queue wait during each decode
        bool chargeAfter;  // the decode's time passes after the library ran
        std::vector<DecodeWorld::Decode> decodes;
    };
    const MachineLoad busy{8, 8};
    const MachineLoad quota{2, 0};
    // Every pooled decode takes far longer than its limit, with or without its threads waiting.
    auto pooledStalls = [](int32_t tokens, int32_t threads) {
        return threads > 1 ? 500.0 : quietCost(tokens, 1);
    };
    auto pooledWaits = [](int32_t, int32_t threads) { return threads > 1 ? 400.0 : 0.0; };
    // Past the limit one and a half times one thread's, short of the ceiling, without waiting.
    auto pooledALittleSlow = [](int32_t tokens, int32_t threads) {
        return threads > 1 ? 2 * quietCost(tokens, 1) : quietCost(tokens, 1);
    };
    // Once only: a spike.
    auto spikeOnce = [spiked = false](int32_t tokens, int32_t threads) mutable {
        if (threads > 1 && !spiked) {
            spiked = true;
            return 500.0;
        }
        return quietCost(tokens, threads);
    };
    const std::vector<Case> cases = {
        {"quiet",
         quietStart,
         quiet,
         quietCost,
         nullptr,
         false,
         {{40, pool, 0}, {1, 1, 0}, {35, pool, 0}, {27, pool, 0}, {48, pool, 0}}},
        {"busy from the start",
         busyStart,
         busy,
         quietCost,
         nullptr,
         false,
         {{40, 1, 0}, {1, 1, 0}, {35, 1, 0}, {27, 1, 0}, {48, 1, 0}}},
        {"busy after a quiet start",
         quietStart,
         busy,
         quietCost,
         nullptr,
         false,
         {{40, 1, 0}, {1, 1, 0}, {35, 1, 0}, {27, 1, 0}, {48, 1, 0}}},
        {"a quota of two processors",
         quietStart,
         quota,
         quietCost,
         nullptr,
         false,
         {{40, 1, 0}, {1, 1, 0}, {35, 1, 0}, {27, 1, 0}, {48, 1, 0}}},
        // A load the machine's count cannot see, read from the threads' wait: given up at its
        // limit, decoded again on one thread, and the pool held at once.
        {"a hidden load the threads wait for",
         quietStart,
         quiet,
         pooledStalls,
         pooledWaits,
         false,
         {{40, pool, given}, {40, 1, 0}, {1, 1, 0}, {35, 1, 0}, {27, 1, 0}, {48, 1, 0}}},
        // The library cannot stop it while its threads wait at a barrier: it ends late, and its
        // threads' wait holds the pool before the next.
        {"a hidden load, the decode overrunning unseen",
         quietStart,
         quiet,
         pooledStalls,
         pooledWaits,
         true,
         {{40, pool, 0}, {1, 1, 0}, {35, 1, 0}, {27, 1, 0}, {48, 1, 0}}},
        // Without a wait to show: stopped at the ceiling; twice in a row holds the pool.
        {"pooled decodes past their ceiling",
         quietStart,
         quiet,
         pooledStalls,
         nullptr,
         false,
         {{40, pool, given}, {40, 1, 0}, {1, 1, 0}, {35, pool, given}, {35, 1, 0}, {27, 1, 0}, {48, 1, 0}}},
        {"one pooled decode past its ceiling",
         quietStart,
         quiet,
         spikeOnce,
         nullptr,
         false,
         {{40, pool, given}, {40, 1, 0}, {1, 1, 0}, {35, pool, 0}, {27, pool, 0}, {48, pool, 0}}},
        // Slow from other work's memory traffic, not from waiting: let run to its end, which costs
        // less than a redo; two slow in a row still hold the pool.
        {"pooled decodes past their limit, their threads not waiting",
         quietStart,
         quiet,
         pooledALittleSlow,
         nullptr,
         false,
         {{40, pool, 0}, {1, 1, 0}, {35, pool, 0}, {27, 1, 0}, {48, 1, 0}}},
    };
    const std::vector<std::vector<int32_t>> prompts = worldPrompts(engine.runtime.vocabularySize);
    std::string requests;
    for (const auto& prompt : prompts) requests += encodeEvaluate({prompt, {}, {}, 1.0f, 8, {}});
    std::optional<std::vector<EvaluateReply>> first;
    for (const Case& c : cases) {
        {
            std::lock_guard lock(decodeWorld.mutex);
            decodeWorld.decodes.clear();
            decodeWorld.load = c.load;
            decodeWorld.cost = c.cost;
            decodeWorld.wait = c.wait;
            decodeWorld.chargeAfter = c.chargeAfter;
        }
        engine.runtime.decodeThreads = EngineServer::DecodeThreadPlan(c.measured);
        const std::vector<EvaluateReply> replies = serveFromMemory(engine.runtime, requests, prompts.size());
        const std::vector<DecodeWorld::Decode> decodes = decodeWorld.log();
        ASSERT_EQ(decodes.size(), c.decodes.size()) << c.what;
        for (std::size_t i = 0; i < decodes.size(); ++i) {
            EXPECT_EQ(decodes[i].tokens, c.decodes[i].tokens) << c.what << ", decode " << i;
            EXPECT_EQ(decodes[i].threads, c.decodes[i].threads) << c.what << ", decode " << i;
            EXPECT_EQ(decodes[i].result, c.decodes[i].result) << c.what << ", decode " << i;
        }
        // The same answers whatever threads decoded them, a decode given up and done again included.
        ASSERT_EQ(replies.size(), prompts.size()) << c.what;
        if (!first) {
            first = replies;
            continue;
        }
        for (std::size_t i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(replies[i].evaluatedCount, (*first)[i].evaluatedCount) << c.what << ", request " << i;
            ASSERT_EQ(replies[i].entries.size(), (*first)[i].entries.size()) << c.what << ", request " << i;
            for (std::size_t e = 0; e < replies[i].entries.size(); ++e) {
                EXPECT_EQ(replies[i].entries[e].id, (*first)[i].entries[e].id) << c.what << ", request " << i;
                EXPECT_EQ(replies[i].entries[e].logProbability, (*first)[i].entries[e].logProbability)
                    << c.what << ", request " << i;
            }
        }
    }
}

TEST(EngineDecodeThreads, TheStartIsBoundedOnABusyMachineItCannotSee) {
    // The machine's count says quiet, but it is busy: the start stays within its budget and the
    // pool is used for nothing.
    using Cost = std::function<double(int32_t, int32_t)>;
    struct Case {
        const char* what;
        Cost cost;
        Cost wait;
        int pooledRuns;
        double spentAtMost;  // the loading's 50 ms included
        bool loadingWaited;
    };
    const std::vector<Case> cases = {
        // One try, given up at its ceiling: the budget left when it began.
        {"pooled decodes that stall",
         [](int32_t tokens, int32_t threads) { return threads > 1 ? 400.0 : quietCost(tokens, 1); },
         nullptr, 1, 50 + 400.0 + 25.0, false},
        // The engine's own thread waited for a processor in its first run: nothing more is timed.
        {"the engine's thread waits for processors", quietCost,
         [](int32_t, int32_t) { return 2.0; }, 0, 50 + quietCost(1, 1), false},
        // Each run alone waits too little to tell, but together they do: the pool is not timed.
        {"short runs that wait a little each", quietCost,
         [](int32_t, int32_t threads) { return threads > 1 ? 0.0 : 0.3; }, 0, 50 + 25.0, false},
        // It waited while the model loaded: nothing is timed.
        {"the loading waited for processors", quietCost, nullptr, 0, 50.0, true},
    };
    for (const Case& c : cases) {
        DecodeWorld decodeWorld;
        decodeWorld.cost = c.cost;
        decodeWorld.wait = c.wait;
        // The first look, as the loading begins, finds no wait; every later one 50 ms more.
        WorldEngine engine(decodeWorld, [&](EngineServer::EngineRuntime& runtime) {
            if (!c.loadingWaited) return;
            runtime.readWait = [&decodeWorld, looks = 0]() mutable {
                return decodeWorld.readWait() + (looks++ == 0 ? 0.0 : 50.0);
            };
        });
        ASSERT_NE(engine.runtime.decodePool, nullptr);
        int pooled = 0;
        for (const DecodeWorld::Decode& decode : decodeWorld.log()) pooled += decode.threads > 1;
        EXPECT_EQ(pooled, c.pooledRuns) << c.what;
        // No pooled run's threads waited: nothing to hold the pool for.
        EXPECT_FALSE(engine.runtime.decodeThreads.calibration().poolStarved) << c.what;
        const auto& sizes = engine.runtime.decodeThreads.calibration().sizes;
        ASSERT_EQ(sizes.size(), 4u) << c.what;
        for (const auto& measured : sizes) {
            EXPECT_FALSE(measured.poolGains) << c.what << ", " << measured.tokens << " tokens";
            EXPECT_FALSE(measured.complete) << c.what << ", " << measured.tokens << " tokens: left to later";
        }
        EXPECT_LE(decodeWorld.clock(), c.spentAtMost) << c.what;
    }
}

TEST(EngineDecodeThreads, TheStartMeasuresWithinHalfTheLoading) {
    // The start's measure takes at most half what the loading took (300 ms at most); what does
    // not fit is unknown, left for later, and decodes stay on one thread until it is measured.
    struct Case {
        double loading;
        double budget;
        std::size_t judged;  // sizes with a verdict after the start
    };
    const std::vector<Case> cases = {{10, 5, 0}, {50, 25, 3}, {2000, 300, 4}};
    for (const Case& c : cases) {
        DecodeWorld decodeWorld;
        decodeWorld.cost = quietCost;
        decodeWorld.loading = c.loading;
        WorldEngine engine(decodeWorld);
        ASSERT_NE(engine.runtime.decodePool, nullptr) << c.loading;
        EXPECT_LE(decodeWorld.clock() - c.loading, c.budget) << c.loading << " ms loading";
        std::size_t judged = 0;
        for (const MeasuredSize& measured : engine.runtime.decodeThreads.calibration().sizes)
            judged += measured.judged;
        EXPECT_EQ(judged, c.judged) << c.loading << " ms loading";
        EXPECT_EQ(engine.runtime.decodeThreads.sizesToMeasure().size(), 4 - c.judged) << c.loading;
        if (c.judged == 0) {
            EXPECT_FALSE(engine.runtime.decodeThreads.prefersPool(512)) << c.loading;
        }
    }
}

TEST(EngineDecodeThreads, MeasuredAgainOnceTheMachineIsQuiet) {
    // Busy at start: the pool is not measured; quiet later, the engine measures it again while
    // the host sends nothing, within its budget, and a long prompt goes to the pool where its own
    // measure says so (32 tokens lose). A request that comes meanwhile ends the measure.
    struct Case {
        const char* what;
        std::size_t secondSentAfter;  // decodes logged, the first request's included
        int32_t measureDecodes;       // between the two requests
        int32_t threadsAfter;         // for the long prompt
    };
    // Four sizes, two blocks a side of three runs each.
    const std::vector<Case> cases = {
        {"left alone", 1 + 48, 48, 4},
        {"a request during the first run", 2, 1, 1},
    };
    for (const Case& c : cases) {
        DecodeWorld decodeWorld;
        decodeWorld.cost = longGainCost;
        decodeWorld.load = {8, 12};
        WorldEngine engine(decodeWorld);
        ASSERT_NE(engine.runtime.decodePool, nullptr);
        const int32_t vocabularySize = engine.runtime.vocabularySize;
        {
            std::lock_guard lock(decodeWorld.mutex);
            decodeWorld.decodes.clear();
            decodeWorld.load = quiet;
            decodeWorld.now += 20000;
        }
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        MemoryFile output;
        const std::string firstRequest = encodeEvaluate({tokenRun(40, 11, vocabularySize), {}, {}, 1.0f, 8, {}});
        ASSERT_EQ(::write(pipe[1], firstRequest.data(), firstRequest.size()),
                  static_cast<ssize_t>(firstRequest.size()));
        // The second request, a long prompt, is sent from within the decode the case names.
        const std::string secondRequest =
            encodeEvaluate({tokenRun(200, 97, vocabularySize), {}, {}, 1.0f, 8, {}}) + std::string(1, '\0');
        std::mutex sending;
        std::condition_variable sentNow;
        bool sent = false;
        auto send = [&] {
            std::lock_guard lock(sending);
            if (sent) return;
            sent = true;
            EXPECT_EQ(::write(pipe[1], secondRequest.data(), secondRequest.size()),
                      static_cast<ssize_t>(secondRequest.size()));
            sentNow.notify_all();
        };
        {
            std::lock_guard lock(decodeWorld.mutex);
            decodeWorld.afterDecode = [&](std::size_t logged) {
                if (logged == c.secondSentAfter) send();
            };
        }
        std::thread serving([&] {
            native::InputStream in(pipe[0]);
            native::OutputStream out(output.fd);
            EngineServer::Engine served(engine.runtime, in, out);
            served.serve();
        });
        // Real pooled decodes on a busy machine take what they take: the request is sent from the
        // named decode, whenever it comes. Only a measure that never reaches it (a fault) is
        // turned from a hang into a failure, after a generous wait.
        {
            std::unique_lock lock(sending);
            if (!sentNow.wait_for(lock, hangGuard(std::chrono::minutes(10)), [&] { return sent; }))
                ADD_FAILURE() << c.what << ": the measure never reached decode " << c.secondSentAfter;
        }
        send();
        serving.join();
        ::close(pipe[0]);
        ::close(pipe[1]);
        {
            std::lock_guard lock(decodeWorld.mutex);
            decodeWorld.afterDecode = nullptr;
        }
        const std::vector<DecodeWorld::Decode> decodes = decodeWorld.log();
        ASSERT_EQ(decodes.size(), static_cast<std::size_t>(c.measureDecodes) + 2) << c.what;
        EXPECT_EQ(decodes.front().tokens, 40) << c.what;
        EXPECT_EQ(decodes.front().threads, 1) << c.what << ": before the measure";
        EXPECT_EQ(decodes.back().tokens, 200) << c.what;
        EXPECT_EQ(decodes.back().threads, c.threadsAfter) << c.what << ": after it";
        // The measure's time on the test's clock, the second request's decode left out.
        EXPECT_LE(decodes[decodes.size() - 2].at - decodes.front().at, 100.0) << c.what;
        int longRuns = 0;
        for (const DecodeWorld::Decode& decode : decodes) longRuns += decode.tokens == 256;
        EXPECT_EQ(longRuns, c.measureDecodes == 48 ? 12 : 0) << c.what;
        ReplyReader reader(output.contents());
        EXPECT_EQ(reader.evaluateReply().evaluatedCount, 40) << c.what;
        EXPECT_EQ(reader.evaluateReply().evaluatedCount, 200) << c.what;
        EXPECT_TRUE(reader.done()) << c.what;
    }
}

TEST(EngineDecodeThreads, TheMeasureGivesUpAPooledRunAtTheLimitOfOneThreadsBest) {
    // One token costs 0.07 ms on one thread: a pooled run whose threads wait is given up past
    // 1.5 x 0.07 + 1 = 1.105 ms, as a live decode would be; before it, it runs to its end. Either
    // way the measure stops there, and says its pooled run waited.
    struct Case {
        const char* what;
        double pooledCost;
        int32_t result;  // the library's answer for the pooled run
    };
    const std::vector<Case> cases = {
        {"within the limit", 1.09, 0},
        {"past it", 1.12, 2},
    };
    for (const Case& c : cases) {
        DecodeWorld decodeWorld;
        decodeWorld.switchCost = 0;
        decodeWorld.cost = [&c](int32_t tokens, int32_t threads) {
            return threads > 1 ? c.pooledCost : quietCost(tokens, 1);
        };
        decodeWorld.wait = [](int32_t, int32_t threads) { return threads > 1 ? 400.0 : 0.0; };
        WorldEngine engine(decodeWorld);
        ASSERT_NE(engine.runtime.decodePool, nullptr) << c.what;
        std::vector<DecodeWorld::Decode> pooled;
        for (const DecodeWorld::Decode& decode : decodeWorld.log())
            if (decode.threads > 1) pooled.push_back(decode);
        ASSERT_EQ(pooled.size(), 1u) << c.what;
        EXPECT_EQ(pooled[0].tokens, 1) << c.what;
        EXPECT_EQ(pooled[0].result, c.result) << c.what;
        EXPECT_TRUE(engine.runtime.decodeThreads.calibration().poolStarved) << c.what;
    }
}

TEST(EngineDecodeThreads, TheEnginesOwnReaderSeesItsThreadsWait) {
    // The reader the start sets, for the decode guard and the measure: two threads kept on the
    // engine thread's processor, each needing 50 ms on it, wait for each other about as long.
    std::unique_ptr<native::DynamicLibrary> llama = native::DynamicLibrary::open(llamaLibrary);
    ASSERT_TRUE(llama);
    native::silenceLibraryLogs(*llama);
    EngineServer::EngineRuntime runtime;
    runtime.start(*llama, testModel);
    ASSERT_TRUE(runtime.readWait);
    ASSERT_TRUE(runtime.decodeGuard && runtime.decodeGuard->readWait);
    const int processor = ::sched_getcpu();
    ASSERT_GE(processor, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    std::latch started(3), done(3);
    std::atomic<bool> read{false};
    auto work = [&] {
        EXPECT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
        started.arrive_and_wait();
        timespec ran{};
        do {
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ran);
        } while (ran.tv_sec == 0 && ran.tv_nsec < 50'000'000);
        // Kept until the wait is read: an ended thread's wait leaves the sum.
        done.arrive_and_wait();
        while (!read.load()) std::this_thread::yield();
    };
    std::vector<std::jthread> threads;
    threads.emplace_back(work);
    threads.emplace_back(work);
    const double engineBefore = runtime.readWait();
    const double guardBefore = runtime.decodeGuard->readWait();
    started.arrive_and_wait();
    done.arrive_and_wait();
    const double engineAfter = runtime.readWait();
    const double guardAfter = runtime.decodeGuard->readWait();
    read = true;
    threads.clear();
    runtime.release();
    EXPECT_GE(engineAfter - engineBefore, 25.0);
    EXPECT_GE(guardAfter - guardBefore, 25.0);
}

TEST(EngineDecodeThreads, ACpuQuotaSizesThePool) {
    // A container without a cgroup namespace of its own, its group's folder mounted: a quota of
    // two processors makes a pool of two threads, and its decodes run on them.
    const std::filesystem::path root = scratchFolder("cgroup-engine");
    std::filesystem::create_directories(root / "cpu,cpuacct");
    std::ofstream(root / "cpu,cpuacct/cpu.cfs_quota_us") << "200000\n";
    std::ofstream(root / "cpu,cpuacct/cpu.cfs_period_us") << "100000\n";
    std::ofstream(root / "membership") << "12:cpu,cpuacct:/docker/4f1c2a\n4:memory:/docker/4f1c2a\n";
    DecodeWorld decodeWorld;
    decodeWorld.cost = quietCost;
    WorldEngine engine(decodeWorld, [&](EngineServer::EngineRuntime& runtime) {
        runtime.cgroupRoot = root;
        runtime.cgroupMembership = root / "membership";
    });
    ASSERT_NE(engine.runtime.decodePool, nullptr);
    EXPECT_EQ(engine.runtime.decodeThreads.calibration().poolThreads, 2);
    std::set<int32_t> threads;
    for (const DecodeWorld::Decode& decode : decodeWorld.log()) threads.insert(decode.threads);
    EXPECT_EQ(threads, (std::set<int32_t>{1, 2}));
}

}  // namespace
}  // namespace jorvalen
