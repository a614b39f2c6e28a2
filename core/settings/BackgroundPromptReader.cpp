#include "settings/BackgroundPromptReader.h"

#include <chrono>
#include <utility>

#include "settings/FileSettingsStore.h"

namespace jorvalen {
namespace {

// The user's prompts as the settings read now, or none when the file could not be read.
std::optional<BackgroundPromptReader::Prompts> readPrompts(const AppSettings& settings) {
    const std::optional<Text> user = settings.userPromptAsRead();
    if (!user) return std::nullopt;
    // Buffers of their own: the texts are handed to other threads.
    return BackgroundPromptReader::Prompts{text::unsharedCopy(*user), text::unsharedCopy(AppSettings::defaultPrompt())};
}

}  // namespace

BackgroundPromptReader::BackgroundPromptReader(Opener open)
    : thread_([this, open = std::move(open)](std::stop_token stop) { run(stop, open); }) {}

BackgroundPromptReader::~BackgroundPromptReader() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<BackgroundPromptReader> BackgroundPromptReader::ofUserSettings() {
    return std::make_shared<BackgroundPromptReader>([](std::stop_token stop) {
        // The store waits out a file being written; a reader that goes must not wait with it.
        auto pause = [stop] {
            std::mutex lock;
            std::condition_variable_any wake;
            std::unique_lock hold(lock);
            wake.wait_for(hold, stop, FileSettingsStore::kSettlePause, [] { return false; });
        };
        return std::make_shared<AppSettings>(std::make_shared<FileSettingsStore>(
            FileSettingsStore::defaultPath(), FileSettingsStore::kChangeCheckInterval, std::move(pause)));
    });
}

std::optional<BackgroundPromptReader::Prompts> BackgroundPromptReader::latest() {
    std::shared_ptr<const Prompts> last;
    {
        std::lock_guard hold(lock_);
        ++asked_;
        last = last_;
    }
    wake_.notify_all();
    if (!last) return std::nullopt;
    return Prompts{text::unsharedCopy(last->userPrompt), text::unsharedCopy(last->defaultPrompt)};
}

void BackgroundPromptReader::refresh() {
    std::unique_lock hold(lock_);
    const uint64_t ask = ++asked_;
    wake_.notify_all();
    wake_.wait(hold, [&] { return served_ >= ask || ended_; });
}

void BackgroundPromptReader::run(std::stop_token stop, const Opener& open) {
    std::shared_ptr<AppSettings> settings;
    try {
        settings = open(stop);
    } catch (...) {
        // No settings to read: the prompts stay none.
    }
    uint64_t serving = 0;
    while (settings && !stop.stop_requested()) {
        std::shared_ptr<const Prompts> read;
        try {
            if (std::optional<Prompts> prompts = readPrompts(*settings))
                read = std::make_shared<const Prompts>(std::move(*prompts));
        } catch (...) {
            // A failed read is one that could not read: the last good prompts stay.
        }
        // Only pointers change hands under the lock, which a keystroke takes too.
        {
            std::lock_guard hold(lock_);
            if (read) std::swap(last_, read);
            served_ = serving;
        }
        wake_.notify_all();
        read.reset();
        std::unique_lock hold(lock_);
        wake_.wait(hold, stop, [&] { return asked_ != served_; });
        serving = asked_;
    }
    {
        std::lock_guard hold(lock_);
        ended_ = true;
    }
    wake_.notify_all();
}

}  // namespace jorvalen
