// The process-wide spelling dictionary: its language tags, the resolution of a requested
// language onto one of them, and word lookups that answer yes, no, or nothing.
#pragma once

#include <memory>
#include <optional>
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
};

/// Makes the system's own provider (the dictionary helper process), or null when it cannot start.
std::unique_ptr<PortableDictionaryProvider> makeSystemDictionaryProvider();

namespace PortableDictionary {

/// Replaces the process-wide provider (null allowed): lets another provider stand in.
void install(std::shared_ptr<PortableDictionaryProvider> provider);

/// The provider's tags; none when there is no provider. The first use in the process makes
/// the system provider.
std::optional<std::vector<Text>> availableLanguages();

/// Looks `word` up in `language` (the current locale when absent): none without a provider or
/// without an answer; false when the language resolves to no tag.
std::optional<bool> contains(const Text& word, const std::optional<Text>& language);

/// The tag of `available` that `requested` names: an exact match ("_" and "-" alike, caseless)
/// first, then the first tag with the same primary subtag; none for an absent request.
std::optional<Text> resolve(const std::optional<Text>& requested, const std::vector<Text>& available);

}  // namespace PortableDictionary
}  // namespace jorvalen
