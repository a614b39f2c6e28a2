/*
 * Turns language tags into ICU locale ids by swapping hyphens for underscores, and compares tags
 * by their lowercased primary subtag.
 */
#include "platform/TextLanguageTags.h"

#include <algorithm>

#include "platform/TextCase.h"
#include "platform/TextUtf8.h"

namespace jorvalen::text {

std::string localeIdFor(const Text& languageTag) {
    std::string id = toUtf8(languageTag);
    for (char& c : id) {
        if (c == '-') c = '_';
    }
    return id;
}

Text primaryLanguageSubtag(const Text& languageTag) {
    int32_t end = languageTag.length();
    for (int32_t i = 0; i < languageTag.length(); ++i) {
        // Either separator ends the subtag; a tag with neither is its own subtag.
        if (languageTag.charAt(i) == u'-' || languageTag.charAt(i) == u'_') {
            end = i;
            break;
        }
    }
    return lowercased(Text(languageTag, 0, end));
}

bool isLanguage(const std::optional<Text>& languageTag, std::u16string_view primary) {
    if (!languageTag) return false;
    const Text subtag = primaryLanguageSubtag(*languageTag);
    // The lengths must match first, so "en" never matches "eng"; the unit-by-unit compare needs
    // `primary` already lowercase.
    return subtag.length() == static_cast<int32_t>(primary.size()) &&
           std::equal(primary.begin(), primary.end(), subtag.getBuffer());
}

}  // namespace jorvalen::text
