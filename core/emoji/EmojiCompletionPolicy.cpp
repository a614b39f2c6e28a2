/*
 * Maps skin tones and genders to and from their case names, finds the shortcode typed after a
 * colon, and turns a shortcode query into a ranked list of emoji. The shortcode table is converted
 * to UTF-16 once, on first use. candidates scans the whole table, puts prefix matches before
 * substring matches, and passes each kept emoji through variants. variants applies the tone
 * modifier first and the gender sequence second, so one person emoji can carry both.
 */
#include "emoji/EmojiCompletionPolicy.h"

#include <algorithm>
#include <iterator>

#include "emoji/EmojiTable.h"

namespace jorvalen {
namespace {

// The enum's underlying value indexes this array, so the order must match EmojiSkinTone's
// declaration: rawValue(mediumLight) reads index 2.
constexpr std::array<std::string_view, 6> kSkinToneNames = {"neutral", "light",      "mediumLight",
                                                            "medium",  "mediumDark", "dark"};
// Indexed by EmojiGender's underlying value, in the same way as the tone names.
constexpr std::array<std::string_view, 3> kGenderNames = {"neutral", "male", "female"};

// Joins a gender sign to a person emoji.
constexpr UChar32 kZeroWidthJoiner = 0x200D;
// Asks for the emoji form of the gender sign.
constexpr UChar32 kVariationSelector16 = 0xFE0F;
constexpr UChar32 kMaleSign = 0x2642;
constexpr UChar32 kFemaleSign = 0x2640;
// The table size fixes the length of the arrays in shortcodeMap and candidates, so neither
// allocates on the heap.
constexpr std::size_t kShortcodeCount = std::size(EmojiTable::kShortcodes);

struct Shortcode {
    Text shortcode;
    Text emoji;
};

// Converted to UTF-16 once, so matching does no conversion per request.
const std::array<Shortcode, kShortcodeCount>& shortcodeMap() {
    // The function-local static runs the lambda once, on the first call; C++ makes that
    // initialisation thread-safe.
    static const std::array<Shortcode, kShortcodeCount> map = [] {
        std::array<Shortcode, kShortcodeCount> out;
        for (std::size_t i = 0; i < kShortcodeCount; ++i) {
            const EmojiTable::Entry& entry = EmojiTable::kShortcodes[i];
            // A length of -1 reads up to the terminating NUL. US_INV treats the bytes as invariant
            // characters, which the table's lowercase ASCII shortcodes are.
            out[i].shortcode = Text(entry.shortcode, -1, US_INV);
            out[i].emoji.append(static_cast<UChar32>(entry.first));
            // A second of 0 marks a single-scalar entry. Otherwise U+FE0F follows the base, e.g.
            // heart becomes U+2764 U+FE0F.
            if (entry.second != 0) out[i].emoji.append(static_cast<UChar32>(entry.second));
        }
        return out;
    }();
    return map;
}

bool isGenderCapable(UChar32 c) {
    return std::find(std::begin(EmojiTable::kGenderCapableBases), std::end(EmojiTable::kGenderCapableBases),
                     static_cast<char32_t>(c)) != std::end(EmojiTable::kGenderCapableBases);
}

// The range's UTF-16 length must equal c's own length of 1 or 2 units. So a colon that shares its
// grapheme with a combining mark does not count as a colon.
bool isSingleCharacter(const Text& text, int32_t start, int32_t end, UChar32 c) {
    return end - start == U16_LENGTH(c) && text.char32At(start) == c;
}

// Only the grapheme's first scalar is tested for letter or number, but an underscore must stand
// alone in its grapheme.
bool isShortcodeCharacter(const Text& text, int32_t start, int32_t end) {
    const UChar32 c = text.char32At(start);
    return text::isLetter(c) || text::isNumber(c) || isSingleCharacter(text, start, end, u'_');
}

// The emoji comes back unchanged for neutral, for empty text, for a multi-scalar emoji such as
// U+2764 U+FE0F, or for a base that is not an Emoji_Modifier_Base. Otherwise the modifier is
// appended: U+1F44D with medium gives U+1F44D U+1F3FD.
Text applySkinTone(const Text& emoji, EmojiSkinTone tone) {
    const std::optional<Text> modifier = unicodeModifier(tone);
    if (!modifier || emoji.isEmpty()) return emoji;
    const UChar32 base = emoji.char32At(0);
    if (emoji.length() != U16_LENGTH(base) || !text::isEmojiModifierBase(base)) return emoji;
    return emoji + *modifier;
}

// Only the first scalar is checked, so an emoji that already has a tone still gets the sign:
// U+1F937 U+1F3FB with female becomes U+1F937 U+1F3FB U+200D U+2640 U+FE0F.
Text applyGender(const Text& emoji, EmojiGender gender) {
    if (gender == EmojiGender::neutral || emoji.isEmpty() || !isGenderCapable(emoji.char32At(0)))
        return emoji;
    Text out(emoji);
    out.append(kZeroWidthJoiner);
    out.append(gender == EmojiGender::male ? kMaleSign : kFemaleSign);
    out.append(kVariationSelector16);
    return out;
}

}  // namespace

std::string_view rawValue(EmojiSkinTone tone) {
    return kSkinToneNames[static_cast<std::size_t>(tone)];
}

std::string_view rawValue(EmojiGender gender) {
    return kGenderNames[static_cast<std::size_t>(gender)];
}

// Tries every case name in declaration order and accepts an exact match only.
std::optional<EmojiSkinTone> emojiSkinTone(std::string_view name) {
    for (EmojiSkinTone tone : kAllEmojiSkinTones) {
        if (rawValue(tone) == name) return tone;
    }
    return std::nullopt;
}

std::optional<EmojiGender> emojiGender(std::string_view name) {
    for (EmojiGender gender : kAllEmojiGenders) {
        if (rawValue(gender) == name) return gender;
    }
    return std::nullopt;
}

EmojiSkinTone emojiSkinToneOrNeutral(std::optional<std::string_view> name) {
    return name ? emojiSkinTone(*name).value_or(EmojiSkinTone::neutral) : EmojiSkinTone::neutral;
}

EmojiGender emojiGenderOrNeutral(std::optional<std::string_view> name) {
    return name ? emojiGender(*name).value_or(EmojiGender::neutral) : EmojiGender::neutral;
}

std::optional<Text> unicodeModifier(EmojiSkinTone tone) {
    if (tone == EmojiSkinTone::neutral) return std::nullopt;
    // The five Fitzpatrick modifiers follow one another in tone order.
    const UChar32 modifier =
        0x1F3FB + static_cast<UChar32>(tone) - static_cast<UChar32>(EmojiSkinTone::light);
    return Text(modifier);
}

namespace EmojiCompletionPolicy {

std::optional<Text> extractTrigger(const Text& textUpToCursor) {
    const Text& text = textUpToCursor;
    text::Graphemes graphemes(text);
    // Walking back from the caret, any character other than the colon that cannot be part of a
    // shortcode settles the answer: it would sit in the body, or there is no colon at all.
    for (int32_t end = text.length(); end > 0;) {
        const int32_t start = graphemes.previousBoundary(end);
        if (isSingleCharacter(text, start, end, u':')) {
            // A colon directly at the caret means no shortcode has been typed yet, so nothing is
            // offered.
            if (end == text.length()) return std::nullopt;
            // A colon at the very start of the text counts. Anywhere else, the grapheme before it
            // must begin with whitespace, so "a:smi" gives nothing.
            if (start > 0) {
                const int32_t previous = graphemes.previousBoundary(start);
                if (!text::isWhitespace(text.char32At(previous))) return std::nullopt;
            }
            // The trigger is everything after the colon: "hi :smi" gives "smi".
            return Text(text, end, text.length() - end);
        }
        if (!isShortcodeCharacter(text, start, end)) return std::nullopt;
        end = start;
    }
    // Reached for empty text, or for text made only of shortcode characters with no colon.
    return std::nullopt;
}

std::vector<Text> candidates(const Text& shortcode, int64_t limit, EmojiSkinTone skinTone,
                             EmojiGender gender) {
    if (limit < 1 || shortcode.isEmpty()) return {};
    // The shortcodes are ASCII; the only other character that lowercases or composes into ASCII
    // is the Kelvin sign, which root lowercasing already maps to "k".
    const Text query = text::lowercased(shortcode);

    struct Match {
        const Shortcode* entry;
        int rank;  // 0: the shortcode starts with the query; 1: it contains it elsewhere
    };
    // Each entry matches at most once, so an array the size of the table cannot overflow.
    std::array<Match, kShortcodeCount> matches;
    std::size_t count = 0;
    for (const Shortcode& entry : shortcodeMap()) {
        // The prefix test comes first so that no entry is counted twice.
        if (entry.shortcode.startsWith(query)) {
            matches[count++] = {&entry, 0};
        } else if (entry.shortcode.indexOf(query) >= 0) {
            matches[count++] = {&entry, 1};
        }
    }
    // Only the filled part of the array is sorted. For "heart" the order is heart, heart_eyes,
    // heart_eyes_cat (the prefix matches), then two_hearts, broken_heart, sparkling_heart.
    std::sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(count),
              [](const Match& a, const Match& b) {
                  if (a.rank != b.rank) return a.rank < b.rank;
                  const Text& x = a.entry->shortcode;
                  const Text& y = b.entry->shortcode;
                  if (x.length() != y.length()) return x.length() < y.length();
                  // Compares code units, which for these ASCII shortcodes is byte order.
                  return x.compare(y) < 0;
              });

    // The minimum is taken in int64_t before the cast to size_t, so a large limit cannot wrap
    // around.
    const std::size_t kept = static_cast<std::size_t>(std::min<int64_t>(limit, static_cast<int64_t>(count)));
    std::vector<Text> out;
    out.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) out.push_back(variants(matches[i].entry->emoji, skinTone, gender));
    return out;
}

Text variants(const Text& emoji, EmojiSkinTone skinTone, EmojiGender gender) {
    return applyGender(applySkinTone(emoji, skinTone), gender);
}

}  // namespace EmojiCompletionPolicy
}  // namespace jorvalen
