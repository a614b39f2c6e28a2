// An in-process notification centre: post a name, and every observer of that name is called.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace jorvalen::platform {

/// Observers register for a name and get a token to remove themselves with. A post calls the
/// observers of its name on the posting thread, in the order they were added, outside the centre's
/// lock, so an observer may add or remove observers or post again.
class NotificationCenter {
  public:
    using Observer = std::function<void(std::string_view name)>;
    using Token = std::uint64_t;

    /// The process's default centre, made at the first call.
    static NotificationCenter& defaultCenter();

    /// Adds `observer` for `name`; the token removes it again.
    Token addObserver(std::string name, Observer observer);
    /// Removes the observer of `token`; an unknown token is ignored. A post already under way may
    /// still call it once.
    void removeObserver(Token token);
    /// Calls every observer of `name`.
    void post(std::string_view name);

  private:
    struct Entry {
        std::string name;
        Observer observer;
    };

    std::mutex mutex_;
    Token next_ = 1;
    std::map<Token, Entry> observers_;
};

}  // namespace jorvalen::platform
