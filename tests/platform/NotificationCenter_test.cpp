// The in-process notification centre: observers by name, tokens, posts from inside an observer.
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jorvalen::platform {
namespace {

// Observers of a name are called in the order they were added, and observers of other names are
// not. Removing a token a second time changes nothing, and posting a name nobody observes calls no
// one.
TEST(NotificationCenter, PostsReachTheObserversOfTheirNameInOrder) {
    NotificationCenter center;
    std::vector<std::string> calls;
    const auto first =
        center.addObserver("jv.a", [&](std::string_view name) { calls.push_back("1:" + std::string(name)); });
    center.addObserver("jv.b", [&](std::string_view name) { calls.push_back("2:" + std::string(name)); });
    center.addObserver("jv.a", [&](std::string_view name) { calls.push_back("3:" + std::string(name)); });
    center.post("jv.a");
    EXPECT_EQ(calls, (std::vector<std::string>{"1:jv.a", "3:jv.a"}));
    calls.clear();
    center.removeObserver(first);
    center.removeObserver(first);
    center.post("jv.a");
    center.post("jv.none");
    EXPECT_EQ(calls, (std::vector<std::string>{"3:jv.a"}));
}

TEST(NotificationCenter, AnObserverMayRemoveItselfAndPostAgain) {
    NotificationCenter center;
    int outer = 0;
    int inner = 0;
    // Declared before addObserver so the observer, capturing by reference, sees the token assigned
    // when addObserver returns.
    NotificationCenter::Token self = 0;
    self = center.addObserver("jv.outer", [&](std::string_view) {
        ++outer;
        center.removeObserver(self);
        center.post("jv.inner");
    });
    center.addObserver("jv.inner", [&](std::string_view) { ++inner; });
    center.post("jv.outer");
    // The second post finds no observer, since the first call removed itself before posting
    // jv.inner.
    center.post("jv.outer");
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1);
}

}  // namespace
}  // namespace jorvalen::platform
