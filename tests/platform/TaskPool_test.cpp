// Background tasks on a bounded pool, random request ids, word capitalisation.
#include "platform/TaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>

#include "platform/RandomId.h"
#include "platform/Text.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using namespace std::chrono_literals;

// Every task blocks on gate until open turns true, so after the loop all 50 are running or queued,
// and a pool built with 3 must not have added threads for the blocked ones; the count is checked
// again after they drain.
TEST(TaskPool, ManyBlockedTasksNeverStartMoreThanTheBound) {
    std::atomic<int> finished{0};
    std::mutex lock;
    std::condition_variable_any gate;
    bool open = false;
    {
        platform::TaskPool pool(3);
        for (int i = 0; i < 50; ++i) {
            pool.post([&](std::stop_token) {
                std::unique_lock guard(lock);
                gate.wait(guard, [&] { return open; });
                ++finished;
            });
        }
        EXPECT_LE(pool.threadCount(), 3u);
        {
            // open is set under the lock the tasks wait with, so no task can test the predicate,
            // miss the change and then sleep forever; notify_all then wakes each waiting task.
            std::lock_guard guard(lock);
            open = true;
        }
        gate.notify_all();
        while (finished < 50) std::this_thread::sleep_for(1ms);
        EXPECT_LE(pool.threadCount(), 3u);
    }
    // The pool is destroyed at the end of the inner block, and 50 shows no posted task was lost.
    EXPECT_EQ(finished, 50);
}

// With one thread, the first task holds it while waiting on a predicate that never turns true, so
// only its stop_token can end it; destroying the pool must stop it and never run the queued second
// task.
TEST(TaskPool, EndingThePoolStopsAWaitingTaskAndDropsQueuedOnes) {
    std::atomic<bool> stopped{false};
    std::atomic<bool> queuedRan{false};
    std::atomic<bool> started{false};
    {
        platform::TaskPool pool(1);
        pool.post([&](std::stop_token stop) {
            std::mutex lock;
            std::condition_variable_any never;
            std::unique_lock guard(lock);
            started = true;
            never.wait(guard, stop, [] { return false; });
            stopped = stop.stop_requested();
        });
        pool.post([&](std::stop_token) { queuedRan = true; });
        while (!started) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(queuedRan);
}

TEST(RandomId, VersionFourUuidsThatDoNotRepeat) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = platform::randomUuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(CapitalizedWords, FirstLetterUpperRestLowerInEveryWord) {
    struct Case {
        const char16_t* input;
        const char16_t* expected;
    };
    for (const Case& c : {Case{u"français", u"Français"}, Case{u"English", u"English"},
                          Case{u"NEW york", u"New York"}, Case{u"ελληνικά", u"Ελληνικά"}, Case{u"", u""}}) {
        EXPECT_EQ(text::capitalizedWords(Text(c.input)), Text(c.expected));
    }
}

}  // namespace
}  // namespace jorvalen
