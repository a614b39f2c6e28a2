#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/Process.h"

namespace {

// The allocator's own counts only mean something without a sanitizer's allocator in its place.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif
#else
constexpr bool kPlainAllocator = true;
#endif

// A block of a long request's size is served from the heap and stays there once freed, so the next
// request reuses its pages instead of faulting in new ones.
TEST(HeapReuse, FreedRequestSizedBlocksStayInTheProcess) {
    if (!kPlainAllocator) GTEST_SKIP() << "a sanitizer's allocator keeps its own counts";
    jorvalen::platform::keepFreedHeapForReuse();
    constexpr std::size_t kBlock = 2u << 20;  // above the allocator's default mapping size
    const std::size_t freeBefore = mallinfo2().fordblks;
    void* block = std::malloc(kBlock);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBlock);
    EXPECT_GE(mallinfo2().arena, kBlock) << "the block was mapped apart from the heap";
    std::free(block);
    EXPECT_GE(mallinfo2().fordblks, freeBefore + kBlock) << "the freed block went back to the system";
}

}  // namespace
