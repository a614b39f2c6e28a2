// The spelling dictionary served by the jorvalen-dictionary helper process: started once, its
// language tags read from its header, each lookup one request and one reply byte over its pipes,
// answers kept in a bounded cache. A helper that breaks the protocol is given up for good.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "dictionary/PortableDictionary.h"

namespace jorvalen {

namespace platform {
class ChildProcess;
}

class HelperDictionary : public PortableDictionaryProvider {
  public:
    /// Why starting the helper failed.
    enum class DictionaryError {
        protocolMismatch,  ///< the helper sent bytes that break the protocol
        closed,            ///< its output ended (or stalled past the deadline) too early
        startFailed,       ///< the program could not be started
    };

    /// Thrown by `start`; `what()` names the cause for a person ("... is missing", "... ended
    /// with exit status 3 (...) before it listed its languages").
    struct StartError : std::runtime_error {
        StartError(DictionaryError kind, const std::string& cause);
        DictionaryError kind;
    };

    /// The file name of the helper program, looked for beside the running executable.
    static constexpr const char* programName = "jorvalen-dictionary";
    /// The helper's own watchdog ends a stuck lookup after 10 s (checked every 250 ms); waiting
    /// a little longer than that means a miss is a helper that is gone or hung for good.
    static constexpr std::chrono::milliseconds defaultReplyDeadline{11000};
    /// Answers kept before the cache is emptied whole.
    static constexpr std::size_t cacheCapacity = 1024;
    /// As a deadline: wait for the helper's bytes or its end, however long that takes.
    static constexpr std::chrono::milliseconds noDeadline = std::chrono::milliseconds::max();

    /// Starts `helperPath` (an absolute path) with this process's id and reads its header. The
    /// header's first bytes may take up to `startDeadline` (the program's own start-up); every
    /// later read of the helper's output waits at most `replyDeadline`. Throws StartError; the
    /// helper is terminated and reaped before it is thrown.
    static std::unique_ptr<HelperDictionary> start(
        const std::string& helperPath, std::chrono::milliseconds replyDeadline = defaultReplyDeadline,
        std::chrono::milliseconds startDeadline = defaultReplyDeadline);

    ~HelperDictionary() override;

    /// The header's tags, in its order; empty once a lookup has found the helper ended.
    std::vector<Text> languages() override;

    /// True or false from the cache or the helper; none once the helper has ended, for an empty
    /// word or language, one holding U+0000 or over 1024 UTF-8 bytes (nothing is sent), or when
    /// the helper does not support the language. A failed exchange ends the helper for good.
    /// Only a lookup that goes to the helper asks whether it still runs, so a cached answer
    /// costs no system call; a helper that ended by itself is noticed at the next such lookup.
    std::optional<bool> contains(const Text& word, const Text& language) override;

    /// True once a lookup has found the helper ended or given it up (a stall past the deadline).
    bool ended() override;

    /// Why it ended ("jorvalen-dictionary ended with exit status 4 (...)", "... did not answer a
    /// lookup within 11 s"); while it runs, why it lists no language ("... lists no languages: its
    /// dictionary folder /x is missing"), else "".
    std::string trouble() override;

    /// The helper's process id (for tests that check it was reaped).
    pid_t helperProcessId() const;

    /// Answers held in the cache now.
    std::size_t cachedAnswers();

  private:
    HelperDictionary(std::unique_ptr<platform::ChildProcess> process, std::string name,
                     std::chrono::milliseconds replyDeadline);
    void readHeader(std::chrono::milliseconds startDeadline);
    void readExactly(void* data, std::size_t size, std::chrono::milliseconds deadline);
    uint32_t number();
    // How the helper ended, once its output has closed: its exit status, waited for briefly;
    // `serving` once it has listed its languages.
    std::string howItEnded(bool serving);
    // Ends the helper for good (lock held), keeping `cause` for trouble().
    void giveUp(std::string cause);

    std::unique_ptr<platform::ChildProcess> process_;
    std::chrono::milliseconds replyDeadline_;
    std::string name_;                // the program's file name, for the causes
    std::atomic<bool> ended_{false};  // set once the helper is known to have ended; never cleared
    std::mutex lock_;                 // guards the cache, each request/reply exchange and endCause_
    std::string endCause_;
    std::string noLanguages_;  // set at start when the header lists no tag; never changed after
    std::vector<Text> available_;
    std::unordered_map<std::u16string, bool> cache_;
    std::u16string key_;   // reused: a cached lookup allocates nothing
    std::string request_;  // reused request buffer
};

/// The provider of the helper program at `helperPath` (an absolute path), as
/// makeSystemDictionaryProvider makes it, with the deadlines of HelperDictionary::start: one that
/// did not start has ended and names the cause, and starts again only when its start stalled or
/// it ended before its language list.
std::unique_ptr<PortableDictionaryProvider> makeHelperDictionaryProvider(
    const std::string& helperPath,
    std::chrono::milliseconds replyDeadline = HelperDictionary::defaultReplyDeadline,
    std::chrono::milliseconds startDeadline = HelperDictionary::defaultReplyDeadline);

}  // namespace jorvalen
