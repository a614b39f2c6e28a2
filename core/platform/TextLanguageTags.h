// Language tags: ICU locale ids, primary subtags, and the language a tag names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/TextTypes.h"

namespace jorvalen::text {

/// ICU locale id for a language tag ("sq", "en_US_POSIX", "en-GB" ...); "" stays root.
std::string localeIdFor(const Text& languageTag);
/// The language of a tag without its region: lowercased and cut at the first "-" or "_"
/// ("EN_gb" -> "en", "sq-XK" -> "sq").
Text primaryLanguageSubtag(const Text& languageTag);
/// Whether `languageTag` is present and names the language `primary` (lowercase, no region),
/// whatever its region and case: "en-US", "EN_gb" and "en" are all "en"; "eng" is not.
bool isLanguage(const std::optional<Text>& languageTag, std::u16string_view primary);

}  // namespace jorvalen::text
