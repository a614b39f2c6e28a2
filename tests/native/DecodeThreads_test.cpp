// Which threads a decode runs on, and the engine answering alike with and without its pool.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DecodeThreads.h"
#include "EngineServer.h"
#include "LlamaRuntime.h"
#include "support/NativeFixture.h"
#include "testing/DirectLlama.h"

namespace jorvalen {
namespace {

using EngineServer::DecodeCalibration;
using EngineServer::DecodeThreadPlan;
using EngineServer::MachineLoad;
using namespace jorvalen::testing;

// --- The plan ---

// Measured on a quiet machine: one token is faster on one thread, a batch on the pool.
DecodeCalibration smallModel() {
    DecodeCalibration calibration;
    calibration.poolThreads = 4;
    calibration.oneToken = {0.10, 0.28};
    calibration.batchTokens = 32;
    calibration.batch = {1.6, 0.9};
    return calibration;
}

constexpr MachineLoad quiet{8, 0};

TEST(DecodeThreadPlan, ThreadsForEachDecode) {
    DecodeCalibration largeModel = smallModel();
    largeModel.oneToken = {3.25, 2.10};
    DecodeCalibration noPool = smallModel();
    noPool.poolThreads = 1;
    DecodeCalibration unmeasured = smallModel();
    unmeasured.batch.pooled = 0;
    // The pool must be a clear gain: 0.85 of one thread's time at most.
    DecodeCalibration justEnough = smallModel();
    justEnough.batch = {2.0, 1.7};
    DecodeCalibration notEnough = smallModel();
    notEnough.batch = {2.0, 1.71};
    struct Case {
        const char* what;
        DecodeCalibration calibration;
        int32_t tokens;
        MachineLoad load;
        int32_t threads;
    };
    const std::vector<Case> cases = {
        {"one token of a small model", smallModel(), 1, quiet, 1},
        {"a batch of a small model", smallModel(), 2, quiet, 4},
        {"a whole prompt of a small model", smallModel(), 512, quiet, 4},
        {"one token of a model the pool speeds up", largeModel, 1, quiet, 4},
        {"no pool", noPool, 512, quiet, 1},
        {"pool not measured", unmeasured, 512, quiet, 1},
        {"pool at 0.85 of one thread", justEnough, 64, quiet, 4},
        {"pool above 0.85 of one thread", notEnough, 64, quiet, 1},
        // The pool's four threads each need a processor this instant.
        {"four processors free", smallModel(), 64, {8, 4}, 4},
        {"three processors free", smallModel(), 64, {8, 5}, 1},
        {"one busy loop per processor", smallModel(), 64, {8, 8}, 1},
        {"a busy machine, one token of a large model", largeModel, 1, {8, 9}, 1},
        {"fewer processors than the pool", smallModel(), 64, {2, 0}, 1},
    };
    for (const Case& c : cases) {
        DecodeThreadPlan plan(c.calibration);
        EXPECT_EQ(plan.threadsFor(c.tokens, c.load, 0), c.threads) << c.what;
    }
    DecodeThreadPlan none;
    EXPECT_EQ(none.threadsFor(512, quiet, 0), 1) << "no calibration";
}

TEST(DecodeThreadPlan, ExpectedTimeGrowsWithTheTokens) {
    DecodeThreadPlan plan(smallModel());
    EXPECT_DOUBLE_EQ(plan.expectedPooled(1), 0.28);
    // A short batch costs at least what one token does.
    EXPECT_DOUBLE_EQ(plan.expectedPooled(2), 0.28);
    EXPECT_DOUBLE_EQ(plan.expectedPooled(32), 0.9);
    EXPECT_DOUBLE_EQ(plan.expectedPooled(256), 7.2);
}

TEST(DecodeThreadPlan, SlowPooledDecodesHoldThePoolBack) {
    // A 32-token decode was measured at 0.9 ms on the pool: slow beyond 3 x 0.9 + 1 = 3.7 ms.
    struct Step {
        const char* what;
        double at;  // milliseconds on the monotonic clock
        int32_t threads;
        double elapsed;
        int32_t threadsAfter;  // for the next 32-token decode at the same instant
    };
    const std::vector<Step> steps = {
        {"in time", 0, 4, 1.0, 4},
        {"just in time", 10, 4, 3.7, 4},
        {"far slower: held back a second", 20, 4, 3.8, 1},
        {"a one-thread decode meanwhile changes nothing", 500, 1, 50.0, 1},
        {"still held just before the second ends", 1019.9, 1, 0.5, 1},
        {"slow again after the hold: held two seconds", 1020, 4, 200.0, 1},
        {"after two seconds the pool is tried again", 3020, 4, 0.9, 4},
        {"slow once more: one second again, the good decode ended the run", 3030, 4, 9.0, 1},
        {"free again", 4030, 4, 1.0, 4},
    };
    DecodeThreadPlan plan(smallModel());
    for (const Step& step : steps) {
        plan.record(32, step.threads, step.elapsed, step.at);
        EXPECT_EQ(plan.threadsFor(32, quiet, step.at), step.threadsAfter) << step.what;
    }
    // While held, one-token decodes of a model that prefers the pool stay on one thread too.
    EXPECT_EQ(plan.threadsFor(1, quiet, 3031), 1);
}

TEST(DecodeThreadPlan, HoldsGrowToAMinuteAtMost) {
    DecodeThreadPlan plan(smallModel());
    double at = 0;
    double hold = 0;
    for (int slow = 0; slow < 10; ++slow) {
        plan.record(32, 4, 500.0, at);
        hold = 1;
        while (plan.heldBack(at + hold * 1000)) hold *= 2;
        at += hold * 1000;
    }
    EXPECT_EQ(hold, 64) << "seconds held after ten slow decodes in a row";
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
    const MachineLoad load = EngineServer::readMachineLoad();
    EXPECT_GE(load.processors, 1);
    EXPECT_GE(load.othersRunnable, 0);
    EXPECT_EQ(load.processors, EngineServer::availableProcessors());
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

}  // namespace
}  // namespace jorvalen
