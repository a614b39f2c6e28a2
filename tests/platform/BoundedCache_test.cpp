#include "platform/BoundedCache.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

#include <string>

namespace jorvalen {
namespace {

Text key(int i) { return text::fromUtf8("k" + std::to_string(i)); }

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

}  // namespace
}  // namespace jorvalen
