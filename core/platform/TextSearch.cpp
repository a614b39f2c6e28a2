#include "platform/TextSearch.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "platform/TextClasses.h"
#include "platform/TextComposition.h"
#include "platform/TextGraphemes.h"
#include "platform/TextIcu.h"

namespace jorvalen::text {

namespace {

// Simple case folding maps one code point to one code point in the same plane, so the
// folded copy has the offsets of the original.
Text simpleFolded(const Text& text) {
    Text out(text);
    const int32_t n = out.length();
    char16_t* buffer = out.getBuffer(-1);
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        int32_t start = i;
        U16_NEXT(buffer, i, n, c);
        UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (f != c && U16_LENGTH(f) == i - start) {
            int32_t at = start;
            UBool unused = false;
            U16_APPEND(buffer, at, n, f, unused);
            (void)unused;
        }
    }
    out.releaseBuffer(n);
    return out;
}

}  // namespace

Searcher::Searcher(const Text& needle, bool caseless)
    : needle_(caseless ? simpleFolded(needle) : needle),
      failure_(static_cast<size_t>(needle.length()), 0),
      caseless_(caseless) {
    const char16_t* p = needle_.getBuffer();
    for (int32_t i = 1, k = 0, m = needle_.length(); i < m; ++i) {
        while (k > 0 && p[i] != p[k]) k = failure_[static_cast<size_t>(k - 1)];
        if (p[i] == p[k]) ++k;
        failure_[static_cast<size_t>(i)] = k;
    }
}

bool Searcher::scan(const Text& haystack, int32_t from, int32_t startLimit, Visitor visit, void* context) const {
    if (from < 0) from = 0;
    const int32_t m = needle_.length();
    const int32_t len = haystack.length();
    if (m == 0) return from <= len && from < startLimit && visit(context, TextRange{from, 0});
    const char16_t* p = needle_.getBuffer();
    const char16_t* h = haystack.getBuffer();
    // The last start a match may have: it must fit in the haystack and start before the limit.
    const int32_t lastStart = std::min(len - m, startLimit - 1);
    // Locals, not members: the visitor is opaque, so members would be reloaded after every call.
    const bool caseless = caseless_;
    const int32_t* failure = failure_.data();
    int32_t matched = 0;
    const auto feed = [&](char16_t unit, int32_t end) {
        while (matched > 0 && unit != p[matched]) matched = failure[matched - 1];
        if (unit == p[matched]) ++matched;
        if (matched < m) return false;
        matched = failure[m - 1];
        return end - m <= lastStart && visit(context, TextRange{end - m, m});
    };
    // Once the partial match under way starts past `lastStart`, so does every later one.
    for (int32_t i = from; i - matched <= lastStart;) {
        char16_t unit = h[i];
        if (!caseless || unit < 0x80) {
            if (caseless && unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 0x20);
            ++i;
            // Most units start no match: they need nothing of the automaton.
            if (matched == 0 && unit != p[0]) continue;
            if (feed(unit, i)) return true;
            continue;
        }
        // Fold the whole scalar; a fold that would change its length leaves it as it is.
        UChar32 c;
        const int32_t start = i;
        U16_NEXT(h, i, len, c);
        UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (U16_LENGTH(f) != i - start) f = c;
        if (U_IS_BMP(f)) {
            if (feed(static_cast<char16_t>(f), i)) return true;
        } else {
            if (feed(U16_LEAD(f), start + 1) || feed(U16_TRAIL(f), i)) return true;
        }
    }
    return false;
}

std::optional<TextRange> Searcher::find(const Text& haystack, int32_t from, int32_t startLimit) const {
    std::optional<TextRange> found;
    scan(
        haystack, from, startLimit,
        [](void* context, TextRange range) {
            *static_cast<std::optional<TextRange>*>(context) = range;
            return true;
        },
        &found);
    return found;
}

namespace {

// Code units per gram of a SubstringFilter, and its size: about 8 bits per gram of the haystack
// (few false "may"s), between 512 bits and 64 K bits (8 KB, no page-sized allocation per request).
constexpr int32_t kGramUnits = 4;
constexpr uint32_t kMinFilterBitsLog2 = 9;
constexpr uint32_t kMaxFilterBitsLog2 = 16;
constexpr uint32_t kFilterBitsPerGramLog2 = 3;

inline uint64_t gramAt(const char16_t* units) {
    return (static_cast<uint64_t>(units[0]) << 48) | (static_cast<uint64_t>(units[1]) << 32) |
           (static_cast<uint64_t>(units[2]) << 16) | static_cast<uint64_t>(units[3]);
}

// Fibonacci hashing: the top bits of the product are well mixed.
inline uint64_t gramSlot(uint64_t gram, uint32_t shift) {
    return (gram * 0x9E3779B97F4A7C15ULL) >> shift;
}

}  // namespace

SubstringFilter::SubstringFilter(const Text& haystack) {
    uint32_t log2 = kMinFilterBitsLog2;
    while (log2 < kMaxFilterBitsLog2 &&
           (uint64_t{1} << log2) < (static_cast<uint64_t>(haystack.length()) << kFilterBitsPerGramLog2)) {
        ++log2;
    }
    shift_ = 64 - log2;
    bits_.assign(size_t{1} << (log2 - 6), 0);
    const char16_t* units = haystack.getBuffer();
    for (int32_t i = 0; i + kGramUnits <= haystack.length(); ++i) {
        const uint64_t slot = gramSlot(gramAt(units + i), shift_);
        bits_[slot >> 6] |= uint64_t{1} << (slot & 63);
    }
}

bool SubstringFilter::mayContain(const Text& needle) const {
    const char16_t* units = needle.getBuffer();
    for (int32_t i = 0; i + kGramUnits <= needle.length(); ++i) {
        const uint64_t slot = gramSlot(gramAt(units + i), shift_);
        if ((bits_[slot >> 6] & (uint64_t{1} << (slot & 63))) == 0) return false;
    }
    return true;
}

std::optional<TextRange> find(const Text& haystack, const Text& needle, int32_t from) {
    return Searcher(needle).find(haystack, from);
}

std::optional<TextRange> findCaseless(const Text& haystack, const Text& needle, int32_t from) {
    return Searcher(needle, true).find(haystack, from);
}

bool containsCaseless(const Text& haystack, const Text& needle) {
    return findCaseless(haystack, needle).has_value();
}

bool equalsCaseless(const Text& a, const Text& b) {
    return a.caseCompare(b, U_FOLD_CASE_DEFAULT) == 0;
}

namespace {

// A canonical decomposition is at most four scalars, so a text of more than eight times the code
// units of another is never canonically equal to it, nor a canonical prefix or suffix of it: such
// pairs are answered without normalising the long text (a host's run of marks costs quadratic time).
bool mayBeCanonicalPart(const Text& part, const Text& whole) {
    return part.length() <= 8 * static_cast<int64_t>(whole.length());
}

}  // namespace

bool canonicallyEqual(const Text& a, const Text& b) {
    if (a == b) return true;
    if (!mayBeCanonicalPart(a, b) || !mayBeCanonicalPart(b, a)) return false;
    return composed(a) == composed(b);
}

bool hasPrefix(const Text& text, const Text& prefix) {
    if (prefix.isEmpty()) return true;
    if (text.startsWith(prefix)) {
        Graphemes g(text);
        return g.isBoundary(prefix.length());
    }
    if (isAscii(text) && isAscii(prefix)) return false;
    if (!mayBeCanonicalPart(prefix, text)) return false;
    UErrorCode status = U_ZERO_ERROR;
    Text nt = nfc()->normalize(text, status);
    Text np = nfc()->normalize(prefix, status);
    if (U_FAILURE(status) || !nt.startsWith(np)) return false;
    Graphemes g(nt);
    return g.isBoundary(np.length());
}

bool hasSuffix(const Text& text, const Text& suffix) {
    if (suffix.isEmpty()) return true;
    if (text.endsWith(suffix)) {
        Graphemes g(text);
        return g.isBoundary(text.length() - suffix.length());
    }
    if (isAscii(text) && isAscii(suffix)) return false;
    if (!mayBeCanonicalPart(suffix, text)) return false;
    UErrorCode status = U_ZERO_ERROR;
    Text nt = nfc()->normalize(text, status);
    Text ns = nfc()->normalize(suffix, status);
    if (U_FAILURE(status) || !nt.endsWith(ns)) return false;
    Graphemes g(nt);
    return g.isBoundary(nt.length() - ns.length());
}

}  // namespace jorvalen::text
