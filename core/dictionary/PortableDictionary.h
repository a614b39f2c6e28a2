// The process-wide spelling dictionary: its language tags, the resolution of a requested
// language onto one of them, and word lookups that answer yes, no, or nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace jorvalen {

/// A source of spelling answers.
class PortableDictionaryProvider {
  public:
    virtual ~PortableDictionaryProvider() = default;
    /// Tags that can be asked (empty once the provider has broken).
    virtual std::vector<Text> languages() = 0;
    /// True when spelled correctly, false when not, none when no answer can be given.
    /// `language` is always one of `languages()`.
    virtual std::optional<bool> contains(const Text& word, const Text& language) = 0;
    /// True once the provider can answer nothing more (its helper ended or stalled); a provider the
    /// namespace made is then made anew at a later request.
    virtual bool ended() { return false; }
    /// Why it answers nothing, in words for the person using the system ("jorvalen-dictionary is
    /// missing: ..."); "" while it answers. A provider that runs but has no language names why.
    virtual std::string trouble() { return {}; }
    /// False when making it again would fail the same way (a program that is missing or cannot be
    /// run): an ended provider that says so is final.
    virtual bool startsAgain() { return true; }
};

/// Makes the system's own provider (the dictionary helper process). One that cannot answer has
/// ended and names its trouble: a helper that started but whose language list did not come (a
/// stall, an end before it) starts again later; one that is missing, cannot be run or breaks the
/// protocol does not. It waits for the helper's language list: the namespace calls it off the
/// lookups' path.
std::unique_ptr<PortableDictionaryProvider> makeSystemDictionaryProvider();

namespace PortableDictionary {

/// Replaces the process-wide provider (null allowed): lets another provider stand in. It stays,
/// also once it has ended.
void install(std::shared_ptr<PortableDictionaryProvider> provider);

/// How long after making a provider the namespace waits before it makes another in place of one
/// that has ended: a helper that cannot start is not started again for every word.
inline constexpr std::chrono::milliseconds restartPause{2000};
/// The longest pause: each start in a row that fails doubles the pause up to this.
inline constexpr std::chrono::milliseconds longestRestartPause{60000};

/// The pause before the next start after `failedStarts` starts in a row ended before their
/// helper answered: `pause` after none or one, doubled for each further one, at most
/// longestRestartPause (never less than `pause`).
std::chrono::milliseconds pauseAfter(unsigned failedStarts, std::chrono::milliseconds pause = restartPause);

/// Where a start runs: a function that runs the start it is given later, on another thread (it
/// is called with the namespace's lock held, and the start takes that lock when it ends).
using StartRunner = std::function<void(std::function<void()> start)>;

/// The clock the pauses are measured on.
using StartClock = std::function<std::chrono::steady_clock::time_point()>;

/// From now on the providers come from `maker` (the system's maker when null): one is made after
/// the next use, and made again in place of one that has ended, pauseAfter(the failed starts in a
/// row, `pause`) after the last was made, by `clock` (the steady clock when null). Each is made by
/// `runStart` (a thread of its own when null) while lookups go on and get no answer; a start
/// still under way is forgotten. A null from the maker is final.
void installMaker(std::function<std::unique_ptr<PortableDictionaryProvider>()> maker,
                  std::chrono::milliseconds pause = restartPause, StartRunner runStart = nullptr,
                  StartClock clock = nullptr);

/// Environment variable for tests that pin a real dictionary's answers from the first request:
/// when "1", a lookup that finds a start under way on a thread of its own waits for its end. Unset
/// in normal use.
inline constexpr const char* awaitStartVariable = "JORVALEN_DICTIONARY_TEST_AWAIT_START";

/// The first words of every notice: the dictionary became unavailable (the cause follows), or
/// became available again.
inline constexpr const char* unavailableNotice = "the spelling dictionary is unavailable: ";
inline constexpr const char* availableAgainNotice = "the spelling dictionary is available again";

/// Where the namespace tells a person that the dictionary it made became unavailable, and why, or
/// available again: one line per change, never one per lookup (the system log unless set; null
/// puts that back). An installed provider is never told about.
void setNoticeSink(std::function<void(const std::string&)> sink);

/// The provider's tags; none when there is no provider (a start under way) or it has ended. The
/// first use in the process starts making the system provider; a use after the one it made has
/// ended starts making another. Neither waits for the start.
std::optional<std::vector<Text>> availableLanguages();

/// Looks `word` up in `language` (the current locale when absent): none without a provider (a
/// start under way), with one that has ended, or without an answer; false when the language
/// resolves to no tag.
std::optional<bool> contains(const Text& word, const std::optional<Text>& language);

/// The tag of `available` that `requested` names: an exact match ("_" and "-" alike, caseless)
/// first, then the first tag with the same primary subtag; none for an absent request.
std::optional<Text> resolve(const std::optional<Text>& requested, const std::vector<Text>& available);

}  // namespace PortableDictionary
}  // namespace jorvalen
