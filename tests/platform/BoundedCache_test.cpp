#include "platform/BoundedCache.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

#include <atomic>
#include <string>
#include <thread>

namespace jorvalen {
namespace {

Text key(int i) {
    return text::fromUtf8("k" + std::to_string(i));
}

TEST(BoundedCache, HoldsAtMostItsCapacityAndDropsTheLeastRecentlyUsed) {
    BoundedCache<int> cache(3);
    cache.put(key(1), 1);
    cache.put(key(2), 2);
    cache.put(key(3), 3);
    EXPECT_EQ(cache.get(key(1)), 1);  // 2 is now the least recently used
    cache.put(key(4), 4);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.get(key(2)), std::nullopt);
    EXPECT_EQ(cache.get(key(1)), 1);
    EXPECT_EQ(cache.get(key(3)), 3);
    EXPECT_EQ(cache.get(key(4)), 4);
}

TEST(BoundedCache, ReplacingAKeyKeepsOneEntryAndCountsLookups) {
    BoundedCache<int> cache;
    for (int i = 0; i < 300; ++i) cache.put(key(i), i);
    EXPECT_EQ(cache.size(), 256u);
    cache.put(key(299), -1);
    EXPECT_EQ(cache.size(), 256u);
    EXPECT_EQ(cache.get(key(299)), -1);
    EXPECT_EQ(cache.get(key(0)), std::nullopt);
    EXPECT_EQ(cache.hits(), 1);
    EXPECT_EQ(cache.misses(), 1);
}

TEST(BoundedCache, GetOrMakeMakesOnlyWhatIsMissing) {
    BoundedCache<int> cache(2);
    int made = 0;
    const auto make = [&](int value) {
        return [&made, value] {
            ++made;
            return value;
        };
    };
    EXPECT_EQ(cache.getOrMake(key(1), make(1)), 1);
    EXPECT_EQ(cache.getOrMake(key(1), make(-1)), 1);  // kept
    EXPECT_EQ(made, 1);
    EXPECT_EQ(cache.getOrMake(key(2), make(2)), 2);
    EXPECT_EQ(cache.getOrMake(key(3), make(3)), 3);  // drops key 1
    EXPECT_EQ(cache.getOrMake(key(1), make(10)), 10);
    EXPECT_EQ(made, 4);
}

// One thread keeps an entry under its own long text, reads the text and lets it go; another drops
// the entry. Were the key a plain copy, the last owner of the text's buffer would be the dropping
// thread, and the thread checker, which cannot see ICU count the owners, reports the first thread's
// reads as a race with that free. Only the thread checker's build can fail this.
TEST(BoundedCache, AnEntryDroppedOnAnotherThreadSharesNoBufferWithItsMaker) {
    BoundedCache<int> cache(1);
    std::atomic<bool> madeAndGone{false};
    std::thread maker([&] {
        {
            const Text conversation = text::fromUtf8(std::string(200, 'c'));
            cache.put(conversation, 1);
            unsigned sum = 0;
            for (int32_t i = 0; i < conversation.length(); ++i) sum += conversation.getBuffer()[i];
            EXPECT_EQ(sum, 200u * 'c');
        }
        // Relaxed on purpose: no ordering the checker could see between this thread and the drop.
        madeAndGone.store(true, std::memory_order_relaxed);
    });
    while (!madeAndGone.load(std::memory_order_relaxed)) std::this_thread::yield();
    cache.put(key(2), 2);
    EXPECT_EQ(cache.get(key(2)), 2);
    maker.join();
}

}  // namespace
}  // namespace jorvalen
