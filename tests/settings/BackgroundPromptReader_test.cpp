// The user's prompts read in the background: what the file could not give never passes for the
// user's prompt, the last good read stays through a file cut short or unreadable, a change is
// picked up, and no caller waits while a read waits for a file being written.
#include "settings/BackgroundPromptReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "settings/FileSettingsStore.h"
#include "settings/SettingsFileFormat.h"
#include "support/HangGuard.h"
#include "support/ScratchFolder.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::writeFile;
using namespace std::chrono_literals;
using Prompts = BackgroundPromptReader::Prompts;

// Long enough that only a hang reaches it.
constexpr auto kHangGuard = testing::hangGuard(30s);

// Albanian with its "ë" and an emoji; Cyrillic and CJK; "ë" decomposed.
const Text kAlbanian = u"Shkruaj shkurt e me ngroht\u00EBsi, si n\u00EB bised\u00EB \U0001F600"_t;
const Text kCyrillicCjk = u"\u041F\u0438\u0448\u0438 \u043A\u043E\u0440\u043E\u0442\u043A\u043E. \u77ED\u304F\u66F8\u3044\u3066"_t;
const Text kDecomposed = u"Pe\u0308rshe\u0308ndetje, shkruaj shkurt"_t;

std::string settingsWith(const Text& prompt) {
    return SettingsFileFormat::encode({{"jv.userPrompt", prompt}, {"jv.enabled", true}}, {});
}

// A new file put in place at once, as a settings program saves.
void replaceFile(const fs::path& file, const std::string& bytes) {
    const fs::path temporary = file.string() + ".new";
    writeFile(temporary, bytes);
    fs::rename(temporary, file);
}

Prompts users(const Text& prompt) { return {prompt, AppSettings::defaultPrompt()}; }
Prompts defaults() { return users(AppSettings::defaultPrompt()); }

void expectPrompts(const std::optional<Prompts>& got, const std::optional<Prompts>& want) {
    ASSERT_EQ(got.has_value(), want.has_value()) << (got ? text::toUtf8(got->userPrompt) : "(none)");
    if (!want) return;
    EXPECT_EQ(got->userPrompt, want->userPrompt);
    EXPECT_EQ(got->defaultPrompt, want->defaultPrompt);
}

// The store's pause before it looks again at a file being written: what `set` gave runs in its
// place, on the reader's thread.
class Pauses {
  public:
    void set(std::function<void()> onPause) {
        std::lock_guard hold(lock_);
        onPause_ = std::move(onPause);
    }
    void pause() {
        std::function<void()> onPause;
        {
            std::lock_guard hold(lock_);
            onPause = onPause_;
        }
        onPause();
    }

  private:
    std::mutex lock_;
    std::function<void()> onPause_ = [] {};
};

std::shared_ptr<BackgroundPromptReader> readerOf(const fs::path& file, std::shared_ptr<Pauses> pauses) {
    return std::make_shared<BackgroundPromptReader>([file, pauses](std::stop_token) {
        // Every read looks at the file: no interval hides a change made right before it.
        auto store = std::make_shared<FileSettingsStore>(file, 0ns, [pauses] { pauses->pause(); });
        return std::make_shared<AppSettings>(std::move(store));
    });
}

TEST(BackgroundPromptReader, WhatTheFirstReadFoundAndTheMendedFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // what is in the file's place at the first read
        std::optional<Prompts> first;                // none: nothing the reader may hand out
        bool changing = false;                       // the file changes at every look
    };
    const std::string albanian = settingsWith(kAlbanian);
    const Case cases[] = {
        {"no file: the user has no settings yet", [](const fs::path&) {}, defaults()},
        {"no prompt stored", [](const fs::path& f) { writeFile(f, "{\"jv.enabled\": false}\n"); }, defaults()},
        {"the user's prompt", [&](const fs::path& f) { writeFile(f, albanian); }, users(kAlbanian)},
        {"decomposed, kept as typed", [](const fs::path& f) { writeFile(f, settingsWith(kDecomposed)); },
         users(kDecomposed)},
        {"cut short", [&](const fs::path& f) { writeFile(f, albanian.substr(0, albanian.size() / 2)); }, std::nullopt},
        {"empty", [](const fs::path& f) { writeFile(f, ""); }, std::nullopt},
        {"no JSON", [](const fs::path& f) { writeFile(f, "userPrompt = \"n\xC3\xAB\"\n"); }, std::nullopt},
        {"a folder in its place", [](const fs::path& f) { fs::create_directory(f); }, std::nullopt},
        {"another program still writing it", [&](const fs::path& f) { writeFile(f, albanian.substr(0, 9)); },
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        c.make(file);
        auto pauses = std::make_shared<Pauses>();
        if (c.changing) {
            auto grown = std::make_shared<std::string>(albanian.substr(0, 9));
            pauses->set([file, grown] {
                grown->push_back(' ');
                writeFile(file, *grown);
            });
        }
        auto reader = readerOf(file, pauses);
        reader->refresh();
        expectPrompts(reader->latest(), c.first);

        // Mended: the user's prompt, at the next read. (Once a read after the writer stopped has
        // ended, no read still writes.)
        pauses->set([] {});
        reader->refresh();
        std::error_code ignored;
        if (fs::is_directory(file)) fs::remove(file, ignored);
        replaceFile(file, settingsWith(kCyrillicCjk));
        reader->refresh();
        expectPrompts(reader->latest(), users(kCyrillicCjk));
    }
}

TEST(BackgroundPromptReader, TheLastGoodPromptStaysThroughAFileThatCannotBeRead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        Prompts then;
    };
    const std::string albanian = settingsWith(kAlbanian);
    const Case cases[] = {
        {"cut short", [&](const fs::path& f) { writeFile(f, albanian.substr(0, albanian.size() - 7)); },
         users(kAlbanian)},
        {"emptied", [](const fs::path& f) { writeFile(f, ""); }, users(kAlbanian)},
        {"no JSON, left so", [](const fs::path& f) { writeFile(f, "[1, 2"); }, users(kAlbanian)},
        {"a folder in its place",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         users(kAlbanian)},
        {"another prompt", [](const fs::path& f) { replaceFile(f, settingsWith(kCyrillicCjk)); }, users(kCyrillicCjk)},
        {"the prompt removed", [](const fs::path& f) { replaceFile(f, "{}\n"); }, defaults()},
        {"the file removed", [](const fs::path& f) { fs::remove(f); }, defaults()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const fs::path file = folder / "settings.json";
        writeFile(file, albanian);
        auto reader = readerOf(file, std::make_shared<Pauses>());
        reader->refresh();
        expectPrompts(reader->latest(), users(kAlbanian));
        // The read that latest() asked for ends first, so a change made in two steps (a removal,
        // then a folder) is never read halfway.
        reader->refresh();
        c.change(file);
        reader->refresh();
        expectPrompts(reader->latest(), c.then);
    }
}

// The reader's thread held inside the store, waiting for a file being written: callers still get
// the last good prompts at once, and the finished file once the wait is over.
TEST(BackgroundPromptReader, NoCallerWaitsWhileAReadWaitsForTheFile) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    const std::string albanian = settingsWith(kAlbanian);
    writeFile(file, albanian);
    std::promise<void> paused, resume;
    std::shared_future<void> resumed = resume.get_future().share();
    std::atomic<bool> holding{false};
    auto pauses = std::make_shared<Pauses>();
    pauses->set([&] {
        if (!holding.exchange(false)) return;
        paused.set_value();
        resumed.wait();
    });
    auto reader = readerOf(file, pauses);
    reader->refresh();

    // Another program starts writing the file anew, one byte at a time.
    const std::string next = settingsWith(kCyrillicCjk);
    holding = true;
    writeFile(file, next.substr(0, 1));
    reader->latest();  // asks for the read that meets the cut file
    ASSERT_EQ(paused.get_future().wait_for(kHangGuard), std::future_status::ready);
    for (size_t written = 2; written <= next.size(); ++written) {
        writeFile(file, next.substr(0, written));
        auto got = std::async(std::launch::async, [&] { return reader->latest(); });
        if (got.wait_for(kHangGuard) != std::future_status::ready) {
            resume.set_value();
            FAIL() << "a caller waited for the file";
        }
        expectPrompts(got.get(), users(kAlbanian));
    }
    resume.set_value();
    reader->refresh();
    expectPrompts(reader->latest(), users(kCyrillicCjk));
}

}  // namespace
}  // namespace jorvalen
