#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/Process.h"
#include "support/HangGuard.h"

namespace {

// A block of a long request's size is served from the heap and stays there once freed, so the next
// request reuses its pages instead of faulting in new ones.
TEST(HeapReuse, FreedRequestSizedBlocksStayInTheProcess) {
    // A sanitizer's allocator keeps its own counts.
    if (jorvalen::testing::underSanitizer) GTEST_SKIP();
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
