/*
 * Checks that the account's full name holds no comma, so it is only the first GECOS field, and
 * that pinned names nest: each pin shows its own name, even an empty one, and restores the
 * previous name when it ends.
 */
#include "platform/UserAccount.h"

#include <gtest/gtest.h>

#include "support/TextPrinting.h"

namespace jorvalen::platform {
namespace {

TEST(UserFullName, SystemNameIsTheFirstGecosFieldAndPinsNest) {
    const Text system = userFullName();
    EXPECT_LT(system.indexOf(u','), 0);
    {
        PinnedUserFullName outer(u"Sample User"_t);
        EXPECT_EQ(userFullName(), u"Sample User"_t);
        {
            PinnedUserFullName inner(u""_t);
            EXPECT_EQ(userFullName(), u""_t);
        }
        EXPECT_EQ(userFullName(), u"Sample User"_t);
    }
    EXPECT_EQ(userFullName(), system);
}

}  // namespace
}  // namespace jorvalen::platform
