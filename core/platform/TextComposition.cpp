#include "platform/TextComposition.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "platform/TextCase.h"
#include "platform/TextClasses.h"
#include "platform/TextIcu.h"

namespace jorvalen::text {

namespace {

uint8_t combiningClass(UChar32 c) {
    return u_getCombiningClass(c);
}

// Below U+0300 no scalar combines with anything, so a lone one is its own composed form.
constexpr UChar32 kFirstComposingScalar = 0x300;

}  // namespace

Text composed(const Text& text) {
    if (isAscii(text)) return text;
    const icu::Normalizer2* n = nfc();
    if (!n) return text;
    UErrorCode status = U_ZERO_ERROR;
    if (n->isNormalized(text, status) && U_SUCCESS(status)) return text;
    status = U_ZERO_ERROR;
    Text out = n->normalize(text, status);
    return U_SUCCESS(status) ? out : text;
}

Text lowercasedComposed(const Text& text) {
    return composed(streamSafe(lowercased(text)));
}

UChar32 detail::composedScalarSlow(const Text& text, int32_t start, int32_t end) {
    if (start < 0 || start >= end || end > text.length()) return -1;
    const UChar32 c = text.char32At(start);
    const int32_t length = end - start;
    if (U16_LENGTH(c) == length) {
        if (c < kFirstComposingScalar) return c;
        const icu::Normalizer2* n = nfc();
        if (!n || n->isInert(c)) return c;
    }
    const Text normal = composed(Text(text, start, length));
    return normal.countChar32() == 1 ? normal.char32At(0) : -1;
}

namespace {

constexpr char16_t kGraphemeJoiner = 0x034F;

// Non-starters at the start and at the end of a scalar's compatibility decomposition; both are
// the whole length when it holds no starter.
struct NonStarters {
    int32_t leading = 0;
    int32_t trailing = 0;
    bool all = false;
};

// Below U+00A0 every scalar is a starter that decomposes to itself.
constexpr char16_t kFirstNonStarterCandidate = 0xA0;

NonStarters nonStartersOf(UChar32 c, Text& scratch) {
    if (c < kFirstNonStarterCandidate) return {};
    const icu::Normalizer2* decomposer = nfkd();
    if (!decomposer || !decomposer->getDecomposition(c, scratch)) {
        const bool mark = combiningClass(c) != 0;
        return {mark ? 1 : 0, mark ? 1 : 0, mark};
    }
    NonStarters out;
    int32_t total = 0;
    bool starterSeen = false;
    for (int32_t i = 0; i < scratch.length();) {
        const UChar32 d = scratch.char32At(i);
        i += U16_LENGTH(d);
        ++total;
        if (combiningClass(d) == 0) {
            starterSeen = true;
            out.trailing = 0;
        } else {
            if (!starterSeen) ++out.leading;
            ++out.trailing;
        }
    }
    out.all = !starterSeen && total > 0;
    return out;
}

// Walks the text as the stream-safe process does and calls `split(offset)` wherever a joiner
// goes; stops early when it returns false.
template <typename Split>
void streamSafeSplits(const Text& text, Split split) {
    Text scratch;
    int32_t run = 0;
    const char16_t* buffer = text.getBuffer();
    for (int32_t i = 0, n = text.length(); i < n;) {
        // A starter that decomposes to itself ends any run; most text is made of them.
        if (buffer[i] < kFirstNonStarterCandidate) {
            run = 0;
            ++i;
            continue;
        }
        UChar32 c;
        U16_GET(buffer, 0, i, n, c);
        const NonStarters ns = nonStartersOf(c, scratch);
        if (run + ns.leading > kMaxNonStarterRun) {
            if (!split(i)) return;
            run = 0;
        }
        run = ns.all ? run + ns.leading : ns.trailing;
        i += U16_LENGTH(c);
    }
}

}  // namespace

bool isStreamSafe(const Text& text) {
    bool safe = true;
    streamSafeSplits(text, [&](int32_t) { return safe = false; });
    return safe;
}

Text streamSafe(const Text& text) {
    Text out;
    int32_t copied = 0;
    bool split = false;
    streamSafeSplits(text, [&](int32_t at) {
        out.append(text, copied, at - copied).append(kGraphemeJoiner);
        copied = at;
        return split = true;
    });
    if (!split) return text;
    return out.append(text, copied, text.length() - copied);
}

}  // namespace jorvalen::text
