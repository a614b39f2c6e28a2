/*
 * Implements a display word's derived texts, its equality, its hash and the mapping between tints
 * and their names. `operator==` compares texts by canonical equivalence and the hash mixes
 * NFC-composed texts, so words that compare equal also hash alike, as any hashed container keyed
 * with `WordHash` needs. `rendered`, `insertableSuffix` and `ghostSlice` all cut the body by
 * user-perceived characters through `bodyFrom`.
 */
#include "filters/DisplayWord.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace jorvalen {
namespace {

// Order-sensitive mixing of field hashes (the 64-bit golden-ratio step), so that swapping two
// fields' values changes the hash.
void mix(size_t& seed, size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

size_t hashOf(const Text& text) {
    // Composing before hashing makes a precomposed letter and its decomposed form hash alike,
    // matching the `canonicallyEqual` test in `operator==`.
    return TextHash{}(text::composed(text));
}

// Present optionals mix a 1 before their value, absent ones a lone 0: absence differs from every value.
template <typename T, typename Hash>
void mixOptional(size_t& seed, const std::optional<T>& value, Hash hash) {
    mix(seed, value ? 1 : 0);
    if (value) mix(seed, hash(*value));
}

// The body from character `characters` on (none of it for a count at or past its end).
Text bodyFrom(const Text& body, int64_t characters) {
    // `prefixGraphemes` turns a character count into a code-unit offset: for "café" and 2, the
    // prefix "ca" has length 2, so the result is "fé".
    return Text(body, text::prefixGraphemes(body, characters).length());
}

}  // namespace

Word::Word(Text bodyText, Text separator, int64_t typed, bool struck, std::optional<BackdropTint> tint,
           std::optional<PartialDiff> diff, int64_t firstLength, bool attaches)
    : body(std::move(bodyText)),
      trailingSeparator(std::move(separator)),
      userPortionLength(typed),
      strikethrough(struck),
      backdrop(tint),
      partialDiff(diff),
      firstWordLength(firstLength),
      attachesToPriorWord(attaches) {}

Text Word::rendered() const {
    return body + trailingSeparator;
}

Text Word::insertableSuffix() const {
    // Example: body "hello", 2 typed, separator " " gives "llo "; with 7 typed the body part is
    // empty and " " alone remains.
    return bodyFrom(body, std::max<int64_t>(userPortionLength, 0)) + trailingSeparator;
}

Text Word::ghostSlice() const {
    // With 6 typed of "hello" this returns "" where `insertableSuffix` gives the separator; with
    // exactly 5 typed both give the separator.
    if (userPortionLength > text::graphemeCount(body)) return Text();
    return bodyFrom(body, std::max<int64_t>(userPortionLength, 0)) + trailingSeparator;
}

bool Word::operator==(const Word& other) const {
    return text::canonicallyEqual(body, other.body) &&
           text::canonicallyEqual(trailingSeparator, other.trailingSeparator) &&
           userPortionLength == other.userPortionLength && strikethrough == other.strikethrough &&
           backdrop == other.backdrop && partialDiff == other.partialDiff &&
           firstWordLength == other.firstWordLength && attachesToPriorWord == other.attachesToPriorWord;
}

Text rawValue(Word::BackdropTint tint) {
    switch (tint) {
        case Word::BackdropTint::correctionGreen:
            return u"correctionGreen"_t;
        case Word::BackdropTint::strikethroughRed:
            return u"strikethroughRed"_t;
        case Word::BackdropTint::neutral:
            return u"neutral"_t;
    }
    // Reached only for a value outside the three enumerators, such as one made by a cast.
    return Text();
}

std::optional<Word::BackdropTint> backdropTint(const Text& raw) {
    for (auto tint : {Word::BackdropTint::correctionGreen, Word::BackdropTint::strikethroughRed,
                      Word::BackdropTint::neutral}) {
        // The comparison is exact, so "Neutral" or " neutral" finds no tint.
        if (raw == rawValue(tint)) return tint;
    }
    return std::nullopt;
}

size_t WordHash::operator()(const Word& word) const {
    size_t seed = 0;
    mix(seed, hashOf(word.body));
    mix(seed, hashOf(word.trailingSeparator));
    // The stored length is hashed unclamped, as `operator==` compares it, even though the derived
    // texts read a negative length as 0.
    mix(seed, std::hash<int64_t>{}(word.userPortionLength));
    mix(seed, std::hash<bool>{}(word.strikethrough));
    mixOptional(seed, word.backdrop, [](Word::BackdropTint tint) { return hashOf(rawValue(tint)); });
    mixOptional(seed, word.partialDiff, [](const Word::PartialDiff& diff) {
        size_t h = 0;
        // The kind's enumerator number goes first, then the location and the length, each in its
        // own mixing step, so swapping location and length changes the hash.
        mix(h, static_cast<size_t>(diff.kind));
        mix(h, std::hash<int64_t>{}(diff.location));
        mix(h, std::hash<int64_t>{}(diff.length));
        return h;
    });
    mix(seed, std::hash<int64_t>{}(word.firstWordLength));
    mix(seed, std::hash<bool>{}(word.attachesToPriorWord));
    return seed;
}

}  // namespace jorvalen
