#include "LiveRun.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include "HostChannels.h"
#include "LiveBackend.h"
#include "StartChecks.h"
#include "engine/CompletionEngine.h"
#include "settings/AppSettings.h"

namespace jorvalen::host {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A front end's debounce when the environment names none.
constexpr const char* kDefaultDebounceMilliseconds = "60";
// Nanoseconds in one millisecond of the debounce.
constexpr uint64_t kNanosecondsPerMillisecond = 1'000'000;
// How long the run waits for the last keystroke's final suggestion: a hang guard.
constexpr auto kLastFinalGuard = std::chrono::seconds(60);

// What one keystroke showed. Written by the engine's threads, read after the run.
struct Keystroke {
    std::string prefix;
    Clock::time_point typed;
    std::mutex lock;
    std::vector<std::string> intermediates;  // guarded by lock
    std::optional<std::string> final;       // guarded by lock
    std::vector<std::string> alternatives;  // guarded by lock
    double milliseconds = 0;                // guarded by lock
    std::atomic<bool> superseded{false};    // set once the next keystroke's request was admitted
    std::atomic<bool> lateFinal{false};     // a final call after that
};

std::string jsonQuoted(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Text> languageTag(const std::optional<std::string>& language) {
    if (!language) return std::nullopt;
    return text::fromUtf8(*language);
}

// The text up to each character: one keystroke per UTF-8 character.
std::vector<std::string> keystrokesOf(const std::string& text) {
    std::vector<std::string> prefixes;
    for (std::size_t at = 1; at <= text.size(); ++at) {
        if (at < text.size() && U8_IS_TRAIL(text[at])) continue;
        prefixes.push_back(text.substr(0, at));
    }
    return prefixes;
}

}  // namespace

int runLive(const LiveRunOptions& options) {
    // The engine reads its debounce when it is made: a front end types with one.
    setenv("JV_DEBOUNCE_MS", kDefaultDebounceMilliseconds, 0);
    const Vocabulary vocabulary = readVocabulary(options.bin + "/jorvalen-vocabulary", options.llama, options.model);
    EngineClient engineHelper(options.bin + "/jorvalen-engine", options.llama, options.model, true);
    auto backend = std::make_shared<LiveModelBackend>(engineHelper, vocabulary,
                                                      modelIdentifier(options.model), options.transcript);

    CompletionEngine::Services services;
    // The test model's searches run without writing instructions, as the host driver's do, unless
    // the user wrote some.
    services.readPrompts = [instructions = text::fromUtf8(options.writingInstructions)] {
        if (instructions.isEmpty()) return CompletionEngine::ConfiguredPrompts{};
        return CompletionEngine::ConfiguredPrompts{instructions, AppSettings::defaultPrompt()};
    };
    CompletionEngine engine(backend, services);
    std::printf("Model %s prompted as %s (model identifier %s)\n", options.model.c_str(),
                kindName(engine.currentModelKind()), jsonQuoted(modelIdentifier(options.model)).c_str());
    // Before the first keystroke, as a front end does when a text field takes the focus: the
    // fixed part of the prompt is decoded and the policy rules are built, so the first final
    // waits for neither.
    // It only saves time: when it fails, typing goes on and its first decode names the fault.
    try {
        const int64_t decoded = backend->warmUpFor(engine, services.readPrompts(), options.maxWords,
                                                   languageTag(options.language));
        std::printf("Warmed up: %lld prompt tokens decoded ahead\n", static_cast<long long>(decoded));
    } catch (const std::exception& error) {
        std::printf("Not warmed up: %s\n", error.what());
    }
    backend->resetTiming();
    // What the engine took from JV_DEBOUNCE_MS, which may hold anything.
    const uint64_t debounce = CompletionEngine::configuredDebounceNanoseconds();
    const std::string debounceShown =
        debounce == 0 ? std::string("none") : std::to_string(debounce / kNanosecondsPerMillisecond) + " ms";

    const std::vector<std::string> prefixes = keystrokesOf(options.text);
    if (prefixes.empty()) throw HostError("nothing to type");
    // Shared with the callbacks: a request abandoned at the engine's bound may still call them.
    std::vector<std::shared_ptr<Keystroke>> keystrokes;
    struct FinalSignal {
        std::mutex lock;
        std::condition_variable came;
        bool decodeFailed = false;  // guarded by lock
    };
    auto signal = std::make_shared<FinalSignal>();
    // A decode that fails (the engine helper ended) leaves the last keystroke without a final
    // suggestion: the wait for it ends there.
    backend->setFailureListener([signal] {
        std::lock_guard hold(signal->lock);
        signal->decodeFailed = true;
        signal->came.notify_all();
    });
    for (const std::string& prefix : prefixes) {
        auto keyPointer = std::make_shared<Keystroke>();
        keystrokes.push_back(keyPointer);
        Keystroke& key = *keyPointer;
        key.prefix = prefix;
        CompletionEngine::Request request;
        request.prefix = text::fromUtf8(prefix);
        request.maxWords = options.maxWords;
        request.language = languageTag(options.language);
        request.onToken = [keyPointer, signal](const Text& suggestion, bool isFinal) {
            Keystroke& shownFor = *keyPointer;
            const std::string shown = text::toUtf8(suggestion);
            {
                std::lock_guard hold(shownFor.lock);
                if (!isFinal) {
                    shownFor.intermediates.push_back(shown);
                    return;
                }
                shownFor.final = shown;
                shownFor.milliseconds = millisecondsBetween(shownFor.typed, Clock::now());
                if (shownFor.superseded.load()) shownFor.lateFinal = true;
            }
            std::lock_guard hold(signal->lock);
            signal->came.notify_all();
        };
        request.onAlternatives = [keyPointer](const Text&, const std::vector<Text>& alternatives) {
            std::lock_guard hold(keyPointer->lock);
            for (const Text& alternative : alternatives)
                keyPointer->alternatives.push_back(text::toUtf8(alternative));
        };
        if (keystrokes.size() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(options.keystrokeMilliseconds));
        key.typed = Clock::now();
        engine.complete(std::move(request));
        // Once this request is admitted, the one before it may no longer finish.
        if (keystrokes.size() > 1) keystrokes[keystrokes.size() - 2]->superseded = true;
    }
    {
        Keystroke& last = *keystrokes.back();
        std::unique_lock hold(signal->lock);
        signal->came.wait_for(hold, kLastFinalGuard, [&] {
            std::lock_guard keyHold(last.lock);
            return last.final.has_value() || signal->decodeFailed;
        });
    }
    engine.cancelAndWait();
    const std::optional<std::string> failure = backend->failure();

    json summary = json::array();
    int lateFinals = 0;
    std::printf("Typing %s one keystroke at a time (%d ms apart, debounce %s), %lld decodes, %lld prompt tokens "
                "evaluated\n",
                jsonQuoted(options.text).c_str(), options.keystrokeMilliseconds, debounceShown.c_str(),
                static_cast<long long>(backend->timing().decodes),
                static_cast<long long>(backend->timing().tokensEvaluated));
    for (const auto& keyPointer : keystrokes) {
        Keystroke& key = *keyPointer;
        std::lock_guard hold(key.lock);
        std::string line = "  " + jsonQuoted(key.prefix);
        for (const std::string& shown : key.intermediates) line += "\n      intermediate " + jsonQuoted(shown);
        if (key.final) {
            char time[64];
            std::snprintf(time, sizeof time, " after %.1f ms", key.milliseconds);
            line += "\n      final " + jsonQuoted(*key.final) + time;
            // Text in another language gets nothing from it, which a bare "" does not say.
            if (key.final->empty() && options.generatedTestModel && &key == keystrokes.back().get())
                line += " (nothing to show: the generated test model knows only English)";
            for (const std::string& alternative : key.alternatives) line += "\n      alternative " + jsonQuoted(alternative);
        } else if (failure && &key == keystrokes.back().get()) {
            line += "\n      no final suggestion: a decode failed: " + *failure;
        } else {
            line += "\n      no final suggestion (superseded)";
        }
        if (key.lateFinal) line += "\n      FINAL AFTER BEING SUPERSEDED";
        lateFinals += key.lateFinal ? 1 : 0;
        std::printf("%s\n", line.c_str());
        summary.push_back({{"prefix", key.prefix},
                           {"intermediates", key.intermediates},
                           {"final", key.final ? json(*key.final) : json(nullptr)},
                           {"alternatives", key.alternatives},
                           {"milliseconds", key.milliseconds},
                           {"superseded", key.superseded.load()},
                           {"lateFinal", key.lateFinal.load()}});
    }
    if (!options.summary.empty())
        if (const auto problem = writeWholeFile(
                options.summary, summary.dump(2, ' ', false, json::error_handler_t::replace) + "\n"))
            throw HostError("summary file " + options.summary + ": " + *problem);
    if (const auto problem = backend->closeTranscript())
        throw HostError("transcript file " + options.transcript + ": " + *problem);
    if (failure) {
        // The engine helper's end is named in the failure; quitting it would only fail again.
        std::fprintf(stderr, "jorvalen-host-driver: live typing stopped: %s\n", failure->c_str());
        return 1;
    }
    const int helperCode = engineHelper.quit();
    if (helperCode != 0)
        std::fprintf(stderr, "jorvalen-host-driver: the engine ended with %s\n",
                     exitMeaning(helperCode).c_str());
    bool lastHasFinal;
    {
        std::lock_guard hold(keystrokes.back()->lock);
        lastHasFinal = keystrokes.back()->final.has_value();
    }
    return lastHasFinal && lateFinals == 0 && helperCode == 0 ? 0 : 1;
}

}  // namespace jorvalen::host
