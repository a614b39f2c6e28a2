// Case mapping with an explicit locale, title case, and diacritic folding.
#pragma once

#include "platform/TextTypes.h"

namespace jorvalen::text {

/// Locale for case mapping: "" is root (no locale).
Text lowercased(const Text& text, const char* locale = "");
Text uppercased(const Text& text, const char* locale = "");
/// Each word's first letter in title case and its other letters in lower case, under the root
/// locale ("français" -> "Français", "NEW york" -> "New York").
Text capitalizedWords(const Text& text);
/// Diacritic-insensitive folding: NFD, drop nonspacing marks, NFC. No case change.
Text withoutDiacritics(const Text& text);
/// Lowercase under `locale`, then drop diacritics.
Text folded(const Text& text, const char* locale = "");

/// Uppercase by the whole-character test: lowercasing changes it and uppercasing does not.
bool isUppercaseCharacter(const Text& grapheme);
/// Lowercase by the whole-character test: uppercasing changes it and lowercasing does not.
bool isLowercaseCharacter(const Text& grapheme);
/// Whether a text is written in capitals ("NS", "URL"): the same test over the whole text, so it
/// holds a capital and no small letter ("Hello", "URL-në" and caseless scripts do not count).
bool isInCapitals(const Text& text);

}  // namespace jorvalen::text
