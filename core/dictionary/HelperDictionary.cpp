#include "dictionary/HelperDictionary.h"

#include <unicode/bytestream.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "dictionary/DictionaryProtocol.h"
#include "platform/Environment.h"
#include "platform/Process.h"

namespace jorvalen {
namespace {

namespace wire = DictionaryProtocol;
using platform::ReadStatus;

// A helper whose output has closed is ending: this long is given to it to end, so the cause can
// name its exit status. Only a failure waits here.
constexpr auto kEndingGrace = std::chrono::seconds(1);
constexpr auto kEndingPoll = std::chrono::milliseconds(2);

// A read of the helper's output that did not complete, with the wait it was given.
struct ReadFailure {
    ReadStatus status;
    std::chrono::milliseconds waited;
};

// A text the helper would refuse (and end on): empty, holding U+0000, or too long.
bool sendable(const Text& text, std::size_t& utf8Bytes) {
    if (text.isEmpty() || text.indexOf(static_cast<char16_t>(0)) >= 0) return false;
    utf8Bytes = text::utf8Length(text);
    return utf8Bytes <= wire::maxTextBytes;
}

void appendText(std::string& out, const Text& text, std::size_t utf8Bytes) {
    wire::appendNumber(out, static_cast<uint32_t>(utf8Bytes));
    icu::StringByteSink<std::string> sink(&out);
    text.toUTF8(sink);
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "11 s", or "500 ms" for a wait that is no whole number of seconds.
std::string spoken(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
    return std::to_string(wait.count()) + " ms";
}

// How the helper ended, from its exit code (128 + n for signal n), after its name; `serving` once
// it had listed its languages.
std::string endedWith(int code, bool serving) {
    if (code < 0) return "ended";
    if (code > 128) return "was ended by signal " + std::to_string(code - 128);
    std::string said = "ended with exit status " + std::to_string(code);
    switch (static_cast<wire::ExitCode>(code)) {
        case wire::ExitCode::error:
            return said + (serving ? " (a failure while serving)" : " (a failure while starting)");
        case wire::ExitCode::badArguments:
            return said + " (bad command line)";
        case wire::ExitCode::unavailable:
            return said + " (the ranker's process cannot be watched)";
        case wire::ExitCode::watchdog:
            return said + " (its watchdog: start-up or a lookup took longer than " +
                   spoken(std::chrono::milliseconds(wire::watchdogMilliseconds)) + ")";
        default:
            return said;
    }
}

// Why the program at `path` did not start, from the errno of the start.
std::string startFailure(const std::string& path, int error) {
    switch (error) {
        case ENOENT:
            return path + " is missing";
        case EACCES:
            return path + " is not executable (permission denied)";
        default: {
            std::string cause = std::strerror(error);
            if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z') cause[0] = static_cast<char>(cause[0] + 32);
            return path + " cannot be started: " + cause;
        }
    }
}

// Why a helper that runs lists no language: the folder it reads is missing or holds no pair.
std::string noLanguageCause(const std::string& name) {
    const std::string folder = wire::dictionaryFolder();
    const std::string named = platform::environment(wire::folderVariable).value_or("").empty()
                                  ? std::string()
                                  : std::string(" (") + wire::folderVariable + ")";
    std::error_code error;
    const bool there = std::filesystem::is_directory(folder, error);
    return name + " lists no languages: its dictionary folder " + folder + named +
           (there ? " holds no .aff and .dic pair" : " is missing");
}

// The deadline `wait` from now; none for noDeadline (the sum would overflow).
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds wait) {
    if (wait == HelperDictionary::noDeadline) return std::chrono::steady_clock::time_point::max();
    return std::chrono::steady_clock::now() + wait;
}

}  // namespace

HelperDictionary::StartError::StartError(DictionaryError k, const std::string& cause)
    : std::runtime_error(cause), kind(k) {}

HelperDictionary::HelperDictionary(std::unique_ptr<platform::ChildProcess> process, std::string name,
                                   std::chrono::milliseconds replyDeadline)
    : process_(std::move(process)), replyDeadline_(replyDeadline), name_(std::move(name)) {}

// The child process's own destructor closes the helper's input, terminates and reaps it.
HelperDictionary::~HelperDictionary() = default;

std::unique_ptr<HelperDictionary> HelperDictionary::start(const std::string& helperPath,
                                                          std::chrono::milliseconds replyDeadline,
                                                          std::chrono::milliseconds startDeadline) {
    auto process = platform::ChildProcess::start(helperPath, {std::to_string(::getpid())});
    if (!process) throw StartError(DictionaryError::startFailed, startFailure(helperPath, errno));
    std::unique_ptr<HelperDictionary> dictionary(
        new HelperDictionary(std::move(process), baseName(helperPath), replyDeadline));
    try {
        dictionary->readHeader(startDeadline);
    } catch (const ReadFailure& failure) {
        const std::string& name = dictionary->name_;
        std::string cause;
        if (failure.status == ReadStatus::timedOut) {
            cause = name + " did not list its languages within " + spoken(failure.waited);
        } else if (failure.status == ReadStatus::closed) {
            cause = dictionary->howItEnded(false) + " before it listed its languages";
        } else {
            cause = name + "'s output cannot be read";
        }
        dictionary->process_->terminate();
        throw StartError(DictionaryError::closed, cause);
    } catch (...) {
        dictionary->process_->terminate();
        throw;
    }
    if (dictionary->available_.empty()) dictionary->noLanguages_ = noLanguageCause(dictionary->name_);
    return dictionary;
}

void HelperDictionary::readExactly(void* data, std::size_t size, std::chrono::milliseconds deadline) {
    const ReadStatus status = process_->readExactly(data, size, deadlineAfter(deadline));
    // A stall past the deadline or a pipe error leaves the stream as useless as its end.
    if (status != ReadStatus::complete) throw ReadFailure{status, deadline};
}

uint32_t HelperDictionary::number() {
    unsigned char bytes[4];
    readExactly(bytes, sizeof bytes, replyDeadline_);
    return wire::numberFrom(bytes);
}

std::string HelperDictionary::howItEnded(bool serving) {
    const auto until = std::chrono::steady_clock::now() + kEndingGrace;
    while (process_->running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kEndingPoll);
    if (process_->running()) return name_ + " closed its output";
    return name_ + " " + endedWith(process_->wait(), serving);
}

void HelperDictionary::readHeader(std::chrono::milliseconds startDeadline) {
    const auto broke = [this](const std::string& how) {
        return StartError(DictionaryError::protocolMismatch, name_ + " broke the protocol: " + how);
    };
    // The first byte also waits for the program to start; once it is there, the helper is ready.
    char magic[wire::magic.size()];
    readExactly(magic, 1, startDeadline);
    readExactly(magic + 1, sizeof magic - 1, replyDeadline_);
    if (std::string_view(magic, sizeof magic) != wire::magic)
        throw broke("its output does not begin with " + std::string(wire::magic));
    uint32_t count = number();
    if (count > wire::maxLanguages)
        throw broke("it lists " + std::to_string(count) + " languages, more than " +
                    std::to_string(wire::maxLanguages));
    std::string tag;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = number();
        if (length > wire::maxTextBytes)
            throw broke("a language tag of " + std::to_string(length) + " bytes, more than " +
                        std::to_string(wire::maxTextBytes));
        tag.assign(length, '\0');
        if (length > 0) readExactly(tag.data(), length, replyDeadline_);
        if (!text::isValidUtf8(tag)) throw broke("a language tag that is not UTF-8");
        available_.push_back(text::fromUtf8(tag));
    }
}

bool HelperDictionary::ended() {
    return ended_.load(std::memory_order_acquire);
}

std::vector<Text> HelperDictionary::languages() {
    if (ended_.load(std::memory_order_acquire)) return {};
    return available_;
}

pid_t HelperDictionary::helperProcessId() const {
    return process_->id();
}

std::size_t HelperDictionary::cachedAnswers() {
    std::lock_guard guard(lock_);
    return cache_.size();
}

std::string HelperDictionary::trouble() {
    std::lock_guard guard(lock_);
    return endCause_.empty() ? noLanguages_ : endCause_;
}

void HelperDictionary::giveUp(std::string cause) {
    endCause_ = std::move(cause);
    ended_.store(true, std::memory_order_release);
    process_->terminate();
}

std::optional<bool> HelperDictionary::contains(const Text& word, const Text& language) {
    std::lock_guard guard(lock_);
    if (ended_.load(std::memory_order_relaxed)) return std::nullopt;
    std::size_t wordBytes = 0;
    std::size_t languageBytes = 0;
    if (!sendable(word, wordBytes) || !sendable(language, languageBytes)) return std::nullopt;

    key_.assign(language.getBuffer(), static_cast<std::size_t>(language.length()));
    key_.push_back(u'\0');
    key_.append(word.getBuffer(), static_cast<std::size_t>(word.length()));
    if (auto hit = cache_.find(key_); hit != cache_.end()) return hit->second;

    // Waiting for a reply from a helper that has already ended would only find its output closed.
    if (!process_->running()) {
        giveUp(howItEnded(true));
        return std::nullopt;
    }
    request_.clear();
    request_.push_back(static_cast<char>(wire::commandLookup));
    appendText(request_, language, languageBytes);
    appendText(request_, word, wordBytes);

    // A helper that stopped reading has ended (or is ending): its status says why.
    if (!process_->writeAll(request_.data(), request_.size())) {
        giveUp(howItEnded(true));
        return std::nullopt;
    }
    unsigned char reply = 0;
    const ReadStatus status = process_->readExactly(&reply, 1, deadlineAfter(replyDeadline_));
    if (status == ReadStatus::timedOut) {
        giveUp(name_ + " did not answer a lookup within " + spoken(replyDeadline_));
        return std::nullopt;
    }
    if (status == ReadStatus::closed) {
        giveUp(howItEnded(true));
        return std::nullopt;
    }
    if (status != ReadStatus::complete) {
        giveUp(name_ + "'s output cannot be read");
        return std::nullopt;
    }
    if (reply > wire::replyUnsupported) {
        giveUp(name_ + " broke the protocol: reply byte " + std::to_string(reply) + ", not 0, 1 or 2");
        return std::nullopt;
    }
    if (reply == wire::replyUnsupported) return std::nullopt;
    if (cache_.size() >= cacheCapacity) cache_.clear();
    const bool correct = reply == wire::replyCorrect;
    cache_.emplace(key_, correct);
    return correct;
}

namespace {

// A helper that did not start. One whose header did not come (it stalled past the deadline, or
// ended first: its own watchdog on a busy machine) is started again, after the namespace's pause;
// one that is missing, cannot be run or breaks the protocol would fail the same way again.
class FailedStart : public PortableDictionaryProvider {
  public:
    FailedStart(std::string cause, bool startsAgain) : cause_(std::move(cause)), startsAgain_(startsAgain) {}
    std::vector<Text> languages() override { return {}; }
    std::optional<bool> contains(const Text&, const Text&) override { return std::nullopt; }
    bool ended() override { return true; }
    std::string trouble() override { return cause_; }
    bool startsAgain() override { return startsAgain_; }

  private:
    std::string cause_;
    bool startsAgain_;
};

}  // namespace

std::unique_ptr<PortableDictionaryProvider> makeSystemDictionaryProvider() {
    auto folder = platform::executableFolder();
    if (!folder)
        return std::make_unique<FailedStart>(
            std::string("the folder of this program cannot be read, so ") + HelperDictionary::programName +
                " cannot be found",
            false);
    return makeHelperDictionaryProvider(*folder + "/" + HelperDictionary::programName);
}

std::unique_ptr<PortableDictionaryProvider> makeHelperDictionaryProvider(
    const std::string& helperPath, std::chrono::milliseconds replyDeadline,
    std::chrono::milliseconds startDeadline) {
    try {
        return HelperDictionary::start(helperPath, replyDeadline, startDeadline);
    } catch (const HelperDictionary::StartError& error) {
        return std::make_unique<FailedStart>(error.what(),
                                             error.kind == HelperDictionary::DictionaryError::closed);
    } catch (const std::exception& error) {
        return std::make_unique<FailedStart>(baseName(helperPath) + " cannot be started: " + error.what(), false);
    }
}

}  // namespace jorvalen
