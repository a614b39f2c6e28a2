// Grapheme clusters (user-perceived characters): walks, counts, lists and cuts.
#pragma once

#include <unicode/utf16.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/TextClasses.h"
#include "platform/TextTypes.h"

namespace jorvalen::text {

/// Walks the extended grapheme clusters of a text; CRLF is one cluster. Cheap to create:
/// it borrows a break iterator from a per-thread pool. The text must outlive it.
class Graphemes {
  public:
    explicit Graphemes(const Text& text) : text_(text) {}
    ~Graphemes();
    Graphemes(const Graphemes&) = delete;
    Graphemes& operator=(const Graphemes&) = delete;

    /// Offset of the boundary after `offset` (text length at most), or -1 at the end.
    int32_t following(int32_t offset) {
        if (offset >= 0 && offset + 1 < text_.length() && asciiPair(offset)) return offset + 1;
        return followingSlow(offset);
    }
    /// Offset of the boundary before `offset`, or -1 at the start.
    int32_t preceding(int32_t offset) {
        if (offset >= 2 && offset <= text_.length() && asciiPair(offset - 2)) return offset - 1;
        return precedingSlow(offset);
    }
    bool isBoundary(int32_t offset) {
        if (offset >= 1 && offset < text_.length() && asciiPair(offset - 1)) return true;
        return isBoundarySlow(offset);
    }
    /// End of the cluster starting at or containing `offset`: `following`, or the text length at the end.
    int32_t nextBoundary(int32_t offset) {
        const int32_t next = following(offset);
        return next < 0 ? text_.length() : next;
    }
    /// Start of the cluster ending at `offset`: `preceding`, or 0 at the start.
    int32_t previousBoundary(int32_t offset) {
        const int32_t before = preceding(offset);
        return before < 0 ? 0 : before;
    }

  private:
    // Between two ASCII characters other than CR LF there is always a boundary, so the break
    // iterator is only set up (lazily) where non-ASCII text is reached. The walks ask for every
    // character of long texts: that case is answered inline, the rest out of line.
    bool asciiPair(int32_t at) const {
        return detail::asciiPairBreaks(text_.charAt(at), text_.charAt(at + 1));
    }
    int32_t followingSlow(int32_t offset);
    int32_t precedingSlow(int32_t offset);
    bool isBoundarySlow(int32_t offset);
    void* iterator();

    const Text& text_;
    void* iterator_ = nullptr;
    bool failed_ = false;
};

/// Whether the cluster [start, end) is exactly the one code unit `c` (nothing attached to it).
inline bool clusterIs(const Text& text, int32_t start, int32_t end, char16_t c) {
    return end - start == 1 && text.charAt(start) == c;
}
/// Whether the cluster [start, end) is exactly one of the code units in `units`.
inline bool clusterIsOneOf(const Text& text, int32_t start, int32_t end, std::u16string_view units) {
    return end - start == 1 && units.find(text.charAt(start)) != std::u16string_view::npos;
}

/// The clusters of a text by index, their boundaries found once: for rules that look back and
/// forth by character. Borrows the text, which must outlive it.
class GraphemeList {
  public:
    explicit GraphemeList(const Text& text);
    explicit GraphemeList(Text&&) = delete;

    /// Number of clusters.
    int64_t size() const { return static_cast<int64_t>(bounds_.size()) - 1; }
    /// UTF-16 offset where cluster `i` starts; `size()` gives the text's length.
    int32_t offset(int64_t i) const { return bounds_[static_cast<size_t>(i)]; }
    /// First scalar of cluster `i` (what the character classes look at).
    UChar32 scalar(int64_t i) const { return text_.char32At(offset(i)); }
    /// Whether cluster `i` is exactly the one code unit `c`.
    bool is(int64_t i, char16_t c) const { return clusterIs(text_, offset(i), offset(i + 1), c); }
    /// Range of cluster `i`.
    TextRange range(int64_t i) const { return {offset(i), offset(i + 1) - offset(i)}; }
    /// Cluster `i` as a text.
    Text at(int64_t i) const { return Text(text_, offset(i), offset(i + 1) - offset(i)); }
    const Text& text() const { return text_; }

  private:
    const Text& text_;
    std::vector<int32_t> bounds_;
};

/// Number of user-perceived characters.
int64_t graphemeCount(const Text& text);
/// Offsets of every cluster start, plus the text length at the end.
std::vector<int32_t> graphemeBoundaries(const Text& text);
/// The first cluster, or "" for an empty text.
Text firstGrapheme(const Text& text);
/// The last cluster, or "" for an empty text.
Text lastGrapheme(const Text& text);
/// Range of the last cluster; length 0 for an empty text.
TextRange lastGraphemeRange(const Text& text);
/// The first `count` clusters (the whole text when it has fewer).
Text prefixGraphemes(const Text& text, int64_t count);
/// The last `count` clusters (the whole text when it has fewer).
Text suffixGraphemes(const Text& text, int64_t count);
/// The first scalar of the cluster starting at `offset` (-1 past the end).
inline UChar32 firstScalarAt(const Text& text, int32_t offset) {
    return scalarAt(text, offset);
}
/// First scalar of the last cluster, or -1 for an empty text.
UChar32 lastCharacterScalar(const Text& text);
/// Calls `visit(start, end)` for each cluster [start, end) of a text, in reading order.
template <typename Visit>
void forEachCluster(const Text& text, Visit visit);
/// True when every cluster's first scalar passes `test`; true for "".
template <typename Test>
bool allGraphemes(const Text& text, Test test);
/// True when some cluster's first scalar passes `test`; false for "".
template <typename Test>
bool anyGrapheme(const Text& text, Test test) {
    return !allGraphemes(text, [&](UChar32 c) { return !test(c); });
}

// Character classes of a cluster, judged on its first scalar.
inline bool startsWithLetter(const Text& t) {
    return !t.isEmpty() && isLetter(t.char32At(0));
}

namespace detail {
// The walks below run over every character of long texts: two ASCII characters other than CR LF
// always have a boundary between them, so they step without asking the break iterator, and a
// scalar is read straight from the buffer.
inline UChar32 scalarIn(const char16_t* buffer, int32_t length, int32_t at) {
    UChar32 c;
    U16_GET(buffer, 0, at, length, c);
    return c;
}
inline int32_t nextClusterStart(Graphemes& g, const char16_t* buffer, int32_t length, int32_t at) {
    if (at + 1 < length && asciiPairBreaks(buffer[at], buffer[at + 1])) return at + 1;
    return g.nextBoundary(at);
}
inline int32_t previousClusterStart(Graphemes& g, const char16_t* buffer, int32_t end) {
    if (end >= 2 && asciiPairBreaks(buffer[end - 2], buffer[end - 1])) return end - 1;
    return g.previousBoundary(end);
}
}  // namespace detail

template <typename Visit>
void forEachCluster(const Text& text, Visit visit) {
    Graphemes g(text);
    const char16_t* buffer = text.getBuffer();
    const int32_t n = text.length();
    for (int32_t at = 0; at < n;) {
        const int32_t next = detail::nextClusterStart(g, buffer, n, at);
        visit(at, next);
        at = next;
    }
}

template <typename Test>
bool allGraphemes(const Text& text, Test test) {
    Graphemes g(text);
    const char16_t* buffer = text.getBuffer();
    const int32_t n = text.length();
    for (int32_t at = 0; at < n; at = detail::nextClusterStart(g, buffer, n, at)) {
        if (!test(detail::scalarIn(buffer, n, at))) return false;
    }
    return true;
}

}  // namespace jorvalen::text
