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
    /// namespace made is then made anew at the next request.
    virtual bool ended() { return false; }
    /// Why it answers nothing, in words for the person using the system ("jorvalen-dictionary is
    /// missing: ..."); "" while it answers.
    virtual std::string trouble() { return {}; }
    /// False when making it again would fail the same way (a program that is missing or cannot be
    /// run): an ended provider that says so is final.
    virtual bool startsAgain() { return true; }
};

/// Makes the system's own provider (the dictionary helper process). One that cannot answer has
/// ended and names its trouble: a helper that started but whose language list did not come (a
/// stall, an end before it) starts again later; one that is missing, cannot be run or breaks the
/// protocol does not.
std::unique_ptr<PortableDictionaryProvider> makeSystemDictionaryProvider();

namespace PortableDictionary {

/// Replaces the process-wide provider (null allowed): lets another provider stand in. It stays,
/// also once it has ended.
void install(std::shared_ptr<PortableDictionaryProvider> provider);

/// How long after making a provider the namespace waits before it makes another in place of one
/// that has ended: a helper that cannot start is not started again for every word.
inline constexpr std::chrono::milliseconds restartPause{2000};

/// From now on the providers come from `maker` (the system's maker when null): the one made at
/// the next use, and each made again, `pause` after the last, in place of one that has ended. A
/// null from it is final.
void installMaker(std::function<std::unique_ptr<PortableDictionaryProvider>()> maker,
                  std::chrono::milliseconds pause = restartPause);

/// The first words of every notice: the dictionary became unavailable (the cause follows), or
/// became available again.
inline constexpr const char* unavailableNotice = "the spelling dictionary is unavailable: ";
inline constexpr const char* availableAgainNotice = "the spelling dictionary is available again";

/// Where the namespace tells a person that the dictionary it made became unavailable, and why, or
/// available again: one line per change, never one per lookup (the system log unless set; null
/// puts that back). An installed provider is never told about.
void setNoticeSink(std::function<void(const std::string&)> sink);

/// The provider's tags; none when there is no provider or it has ended. The first use in the
/// process makes the system provider; a use after the one it made has ended makes another.
std::optional<std::vector<Text>> availableLanguages();

/// Looks `word` up in `language` (the current locale when absent): none without a provider, with
/// one that has ended, or without an answer; false when the language resolves to no tag.
std::optional<bool> contains(const Text& word, const std::optional<Text>& language);

/// The tag of `available` that `requested` names: an exact match ("_" and "-" alike, caseless)
/// first, then the first tag with the same primary subtag; none for an absent request.
std::optional<Text> resolve(const std::optional<Text>& requested, const std::vector<Text>& available);

}  // namespace PortableDictionary
}  // namespace jorvalen
