#include "ranking/EnglishPrefixShape.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/TextPrinting.h"

namespace jorvalen::EnglishPrefixShape {
namespace {

TEST(EndsWithVerbParticle, Cases) {
    const std::pair<Text, bool> cases[] = {
        {u"Can you pick up"_t, true},
        {u"PICK UP"_t, true},
        {u"follow-up"_t, true},
        {u"pickup"_t, false},
        {u"pick up to"_t, false},
        {u"look-ahead"_t, false},
        {u"up"_t, false},
        {u""_t, false},
        {u"We should follow through"_t, true},
        {u"take it back"_t, false},
        {u"send back "_t, true},
    };
    for (const auto& [prefix, expected] : cases) {
        EXPECT_EQ(endsWithVerbParticle(prefix), expected) << text::toUtf8(prefix);
        EXPECT_EQ(endsWithVerbParticle(prefix), expected) << text::toUtf8(prefix) << " (cached)";
    }
}

TEST(EndsWithVerbParticle, ConcurrentCallersAgreeAcrossAFullCache) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 600; ++i) {
                const Text number(text::fromUtf8(std::to_string(i % 300)));
                const bool expectTrue = (i + t) % 2 == 0;
                const Text prefix = number + (expectTrue ? u" check in"_t : u" check it"_t);
                if (endsWithVerbParticle(prefix) != expectTrue) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace jorvalen::EnglishPrefixShape
