// Emoji shortcode completion: the shortcode typed after a colon, and the emoji it may stand for
// with the writer's preferred skin tone and gender.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Text.h"

namespace jorvalen {

/// Preferred skin tone; travels as its case name ("neutral", "mediumLight", ...).
enum class EmojiSkinTone { neutral, light, mediumLight, medium, mediumDark, dark };

/// Preferred gender of person emoji; travels as its case name.
enum class EmojiGender { neutral, male, female };

/// Every tone, in declaration order.
inline constexpr std::array<EmojiSkinTone, 6> kAllEmojiSkinTones = {
    EmojiSkinTone::neutral, EmojiSkinTone::light,      EmojiSkinTone::mediumLight,
    EmojiSkinTone::medium,  EmojiSkinTone::mediumDark, EmojiSkinTone::dark};

/// Every gender, in declaration order.
inline constexpr std::array<EmojiGender, 3> kAllEmojiGenders = {EmojiGender::neutral, EmojiGender::male,
                                                                EmojiGender::female};

/// The case name, e.g. "mediumDark".
std::string_view rawValue(EmojiSkinTone tone);
/// The case name, e.g. "female".
std::string_view rawValue(EmojiGender gender);

/// The tone whose case name is exactly `name` (case-sensitive), or absent.
std::optional<EmojiSkinTone> emojiSkinTone(std::string_view name);
/// The gender whose case name is exactly `name` (case-sensitive), or absent.
std::optional<EmojiGender> emojiGender(std::string_view name);

/// The tone named by a request or setting; a missing or unknown name means neutral.
EmojiSkinTone emojiSkinToneOrNeutral(std::optional<std::string_view> name);
/// The gender named by a request or setting; a missing or unknown name means neutral.
EmojiGender emojiGenderOrNeutral(std::optional<std::string_view> name);

/// The tone's modifier scalar (U+1F3FB..U+1F3FF) as text, or absent for neutral.
std::optional<Text> unicodeModifier(EmojiSkinTone tone);

namespace EmojiCompletionPolicy {

/// How many emoji the host asks for.
inline constexpr int64_t kDefaultLimit = 8;

/// The shortcode typed after the last colon of the text, kept in its case: the colon stands at
/// the start or after whitespace and is followed only by letters, numbers and "_". Absent
/// otherwise; earlier colons are never tried.
std::optional<Text> extractTrigger(const Text& textUpToCursor);

/// Up to `limit` emoji for the shortcode (matched lowercased): shortcodes starting with it first,
/// then those containing it; shorter shortcodes first, then byte order. Each carries the tone and
/// gender where it takes them. Empty for a limit below 1, an empty shortcode or no match.
std::vector<Text> candidates(const Text& shortcode, int64_t limit = kDefaultLimit,
                             EmojiSkinTone skinTone = EmojiSkinTone::neutral,
                             EmojiGender gender = EmojiGender::neutral);

/// The emoji with the tone and then the gender applied. A tone goes only on a single scalar that
/// is an Emoji_Modifier_Base; a gender sign only on the person emoji that take one.
Text variants(const Text& emoji, EmojiSkinTone skinTone, EmojiGender gender);

}  // namespace EmojiCompletionPolicy
}  // namespace jorvalen
