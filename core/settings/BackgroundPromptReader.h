// The user's writing prompts, read on a thread of their own so that a keystroke never waits for the
// settings file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/Text.h"
#include "settings/AppSettings.h"

namespace jorvalen {

/// Reads `AppSettings::userPromptAsRead` and `AppSettings::defaultPrompt` on its own thread: once
/// when made, then again whenever a reader has asked since the last read. A read that could not
/// read the settings file (cut short, still being written, unreadable) changes nothing: the prompts
/// of the last good read stay, and before any good read there are none. Safe from any thread.
class BackgroundPromptReader {
  public:
    /// The user's writing prompt and the default prompt.
    struct Prompts {
        Text userPrompt;
        Text defaultPrompt;
    };
    /// Makes the settings to read, on the reader's thread; `stop` is requested when the reader goes.
    using Opener = std::function<std::shared_ptr<AppSettings>(std::stop_token stop)>;

    /// Starts the reader's thread, which opens the settings with `open` and reads them.
    explicit BackgroundPromptReader(Opener open);
    /// Stops the thread, once a read under way has ended.
    ~BackgroundPromptReader();
    BackgroundPromptReader(const BackgroundPromptReader&) = delete;
    BackgroundPromptReader& operator=(const BackgroundPromptReader&) = delete;

    /// A reader of the user's settings file through a store of its own, whose pauses for a file
    /// being written end when the reader goes.
    static std::shared_ptr<BackgroundPromptReader> ofUserSettings();

    /// The prompts of the last good read; none before one. Asks for a fresh read, which a later call
    /// sees. Never waits for the settings file.
    std::optional<Prompts> latest();
    /// Asks for a fresh read and returns once it has ended (good or not), for a caller that must
    /// see a change it knows was made. Waits for the settings file.
    void refresh();

  private:
    void run(std::stop_token stop, const Opener& open);

    std::mutex lock_;
    std::condition_variable_any wake_;
    std::shared_ptr<const Prompts> last_;  // guarded by lock_; none before a good read
    uint64_t asked_ = 0;                   // guarded by lock_: reads asked for so far
    uint64_t served_ = 0;                  // guarded by lock_: asks that a read ended since covers
    bool ended_ = false;                   // guarded by lock_: the thread has stopped reading
    std::jthread thread_;                  // last: it starts once the fields above are made
};

}  // namespace jorvalen
