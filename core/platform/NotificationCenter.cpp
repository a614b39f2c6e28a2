/*
 * Observers live in a map keyed by a token that only grows, so the map's order is the order they
 * were added in, and post calls them in that order.
 */
#include "platform/NotificationCenter.h"

#include <vector>

namespace jorvalen::platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
    std::lock_guard lock(mutex_);
    const Token token = next_++;
    observers_.emplace(token, Entry{std::move(name), std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void NotificationCenter::post(std::string_view name) {
    // The matching observers are copied while the lock is held and called after it is released, so
    // an observer that adds, removes or posts again does not deadlock.
    std::vector<Observer> calls;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, entry] : observers_) {
            if (entry.name == name) calls.push_back(entry.observer);
        }
    }
    for (const Observer& call : calls) call(name);
}

}  // namespace jorvalen::platform
