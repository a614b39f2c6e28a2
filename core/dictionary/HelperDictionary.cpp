#include "dictionary/HelperDictionary.h"

#include <unicode/bytestream.h>
#include <unistd.h>

#include <cstring>

#include "dictionary/DictionaryProtocol.h"
#include "platform/Process.h"

namespace jorvalen {
namespace {

namespace wire = DictionaryProtocol;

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

}  // namespace

HelperDictionary::StartError::StartError(DictionaryError k)
    : std::runtime_error(k == DictionaryError::protocolMismatch ? "dictionary protocol mismatch"
                         : k == DictionaryError::closed         ? "dictionary closed"
                                                                : "dictionary helper did not start"),
      kind(k) {}

HelperDictionary::HelperDictionary(std::unique_ptr<platform::ChildProcess> process,
                                   std::chrono::milliseconds replyDeadline)
    : process_(std::move(process)), replyDeadline_(replyDeadline) {}

// The child process's own destructor closes the helper's input, terminates and reaps it.
HelperDictionary::~HelperDictionary() = default;

std::unique_ptr<HelperDictionary> HelperDictionary::start(const std::string& helperPath,
                                                          std::chrono::milliseconds replyDeadline,
                                                          std::chrono::milliseconds startDeadline) {
    auto process = platform::ChildProcess::start(helperPath, {std::to_string(::getpid())});
    if (!process) throw StartError(DictionaryError::startFailed);
    std::unique_ptr<HelperDictionary> dictionary(new HelperDictionary(std::move(process), replyDeadline));
    try {
        dictionary->readHeader(startDeadline);
    } catch (...) {
        dictionary->process_->terminate();
        throw;
    }
    return dictionary;
}

void HelperDictionary::readExactly(void* data, std::size_t size, std::chrono::milliseconds deadline) {
    if (process_->readExactly(data, size, std::chrono::steady_clock::now() + deadline) !=
        platform::ReadStatus::complete) {
        // A stall past the deadline or a pipe error leaves the stream as useless as its end.
        throw StartError(DictionaryError::closed);
    }
}

uint32_t HelperDictionary::number() {
    unsigned char bytes[4];
    readExactly(bytes, sizeof bytes, replyDeadline_);
    return wire::numberFrom(bytes);
}

void HelperDictionary::readHeader(std::chrono::milliseconds startDeadline) {
    // The first byte also waits for the program to start; once it is there, the helper is ready.
    char magic[wire::magic.size()];
    readExactly(magic, 1, startDeadline);
    readExactly(magic + 1, sizeof magic - 1, replyDeadline_);
    if (std::string_view(magic, sizeof magic) != wire::magic)
        throw StartError(DictionaryError::protocolMismatch);
    uint32_t count = number();
    if (count > wire::maxLanguages) throw StartError(DictionaryError::protocolMismatch);
    std::string tag;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = number();
        if (length > wire::maxTextBytes) throw StartError(DictionaryError::protocolMismatch);
        tag.assign(length, '\0');
        if (length > 0) readExactly(tag.data(), length, replyDeadline_);
        if (!text::isValidUtf8(tag)) throw StartError(DictionaryError::protocolMismatch);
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

void HelperDictionary::giveUp() {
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
        giveUp();
        return std::nullopt;
    }
    request_.clear();
    request_.push_back(static_cast<char>(wire::commandLookup));
    appendText(request_, language, languageBytes);
    appendText(request_, word, wordBytes);

    unsigned char reply = 0;
    auto deadline = std::chrono::steady_clock::now() + replyDeadline_;
    if (!process_->writeAll(request_.data(), request_.size()) ||
        process_->readExactly(&reply, 1, deadline) != platform::ReadStatus::complete ||
        reply > wire::replyUnsupported) {
        giveUp();
        return std::nullopt;
    }
    if (reply == wire::replyUnsupported) return std::nullopt;
    if (cache_.size() >= cacheCapacity) cache_.clear();
    const bool correct = reply == wire::replyCorrect;
    cache_.emplace(key_, correct);
    return correct;
}

namespace {

// A helper that started but whose header did not come (it stalled past the deadline, or its own
// watchdog ended it, as a busy machine can make it): no answer now, and a new start later. One
// that ends at every start is started again only after the namespace's pause.
class UnfinishedStart : public PortableDictionaryProvider {
  public:
    std::vector<Text> languages() override { return {}; }
    std::optional<bool> contains(const Text&, const Text&) override { return std::nullopt; }
    bool ended() override { return true; }
};

}  // namespace

std::unique_ptr<PortableDictionaryProvider> makeSystemDictionaryProvider() {
    auto folder = platform::executableFolder();
    if (!folder) return nullptr;
    return makeHelperDictionaryProvider(*folder + "/" + HelperDictionary::programName);
}

std::unique_ptr<PortableDictionaryProvider> makeHelperDictionaryProvider(
    const std::string& helperPath, std::chrono::milliseconds replyDeadline,
    std::chrono::milliseconds startDeadline) {
    try {
        return HelperDictionary::start(helperPath, replyDeadline, startDeadline);
    } catch (const HelperDictionary::StartError& error) {
        if (error.kind == HelperDictionary::DictionaryError::closed)
            return std::make_unique<UnfinishedStart>();
        // No program, or one that breaks the protocol: no dictionary for this process.
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace jorvalen
