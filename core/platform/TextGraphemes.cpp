#include "platform/TextGraphemes.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>

#include <bitset>
#include <memory>
#include <vector>

#include "platform/IcuServices.h"

namespace jorvalen::text {

namespace {

// A clone per use would add about a third to the whole walk of a short candidate, so each thread
// keeps a few iterators and lends them out; nesting just takes another one. (BreakIterators_bench,
// one piece: the call takes about 1-2 us with a kept iterator; a clone would add 0.4 us, one made
// from the rules 3.2 us.)
struct BreakIteratorPool {
    std::vector<std::unique_ptr<icu::BreakIterator>> free;

    icu::BreakIterator* take() {
        if (!free.empty()) {
            icu::BreakIterator* it = free.back().release();
            free.pop_back();
            return it;
        }
        return IcuServices::get().characterBreaks().release();
    }

    void give(icu::BreakIterator* it) {
        if (it) free.emplace_back(it);
    }
};

BreakIteratorPool& pool() {
    thread_local BreakIteratorPool p;
    return p;
}

}  // namespace

Graphemes::~Graphemes() {
    pool().give(static_cast<icu::BreakIterator*>(iterator_));
}

void* Graphemes::iterator() {
    if (!iterator_ && !failed_) {
        icu::BreakIterator* it = pool().take();
        if (it) {
            it->setText(text_);
            iterator_ = it;
        } else {
            failed_ = true;
        }
    }
    return iterator_;
}

namespace {
// Every rule that keeps two characters together names a Grapheme_Cluster_Break value other than
// Other on one side (Extend, ZWJ, SpacingMark, Prepend, Hangul, regional indicators, controls),
// so two characters of value Other always break; the property lookup costs far less than the break
// iterator on non-English text. Code units outside the basic plane's non-surrogates are left to it.
constexpr char16_t kFirstSurrogate = 0xD800;

inline bool breaksAsOther(char16_t c) {
    if (c < 0x80) return c >= 0x20 && c < 0x7F;
    if (c >= kFirstSurrogate) return false;
    // Looked up once: the walk asks for every character of a long text.
    static const std::bitset<kFirstSurrogate> other = [] {
        std::bitset<kFirstSurrogate> bits;
        for (char16_t u = 0; u < kFirstSurrogate; ++u)
            bits[u] = u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
        return bits;
    }();
    return other[c];
}

// Whether there is always a boundary between the code units a and b, whatever comes around them.
inline bool simplePair(char16_t a, char16_t b) {
    if (a < 0x80 && b < 0x80) return detail::asciiPairBreaks(a, b);
    return breaksAsOther(a) && breaksAsOther(b);
}
}  // namespace

int32_t Graphemes::followingSlow(int32_t offset) {
    const int32_t n = text_.length();
    if (offset >= n) return -1;
    if (offset < 0) offset = 0;
    if (offset + 1 == n && text_.charAt(offset) < 0x80) return n;
    if (offset + 1 < n && simplePair(text_.charAt(offset), text_.charAt(offset + 1))) return offset + 1;
    auto* it = static_cast<icu::BreakIterator*>(iterator());
    if (!it) return text_.moveIndex32(offset, 1);  // no break data: fall back to scalars
    int32_t next = it->following(offset);
    return next == icu::BreakIterator::DONE ? -1 : next;
}

int32_t Graphemes::precedingSlow(int32_t offset) {
    if (offset <= 0) return -1;
    if (offset > text_.length()) offset = text_.length();
    if (offset == 1 && text_.charAt(0) < 0x80) return 0;
    if (offset >= 2 && simplePair(text_.charAt(offset - 2), text_.charAt(offset - 1))) return offset - 1;
    auto* it = static_cast<icu::BreakIterator*>(iterator());
    if (!it) return text_.moveIndex32(offset, -1);
    int32_t before = it->preceding(offset);
    return before == icu::BreakIterator::DONE ? -1 : before;
}

bool Graphemes::isBoundarySlow(int32_t offset) {
    if (offset <= 0 || offset >= text_.length()) return offset == 0 || offset == text_.length();
    if (simplePair(text_.charAt(offset - 1), text_.charAt(offset))) return true;
    auto* it = static_cast<icu::BreakIterator*>(iterator());
    if (!it) return !U16_IS_TRAIL(text_.charAt(offset)) || !U16_IS_LEAD(text_.charAt(offset - 1));
    return it->isBoundary(offset);
}

GraphemeList::GraphemeList(const Text& text) : text_(text), bounds_(graphemeBoundaries(text)) {}

int64_t graphemeCount(const Text& text) {
    // ASCII needs no break iterator: every character is one cluster except CR LF.
    const char16_t* buffer = text.getBuffer();
    const int32_t n = text.length();
    int64_t asciiCount = n;
    bool ascii = true;
    for (int32_t i = 0; i < n && ascii; ++i) {
        ascii = buffer[i] < 0x80;
        if (buffer[i] == u'\n' && i > 0 && buffer[i - 1] == u'\r') --asciiCount;
    }
    if (ascii) return asciiCount;
    Graphemes g(text);
    int64_t count = 0;
    for (int32_t at = 0; at >= 0 && at < text.length(); at = g.following(at)) ++count;
    return count;
}

std::vector<int32_t> graphemeBoundaries(const Text& text) {
    std::vector<int32_t> out;
    Graphemes g(text);
    for (int32_t at = 0; at >= 0 && at < text.length(); at = g.following(at)) out.push_back(at);
    out.push_back(text.length());
    return out;
}

Text firstGrapheme(const Text& text) {
    if (text.isEmpty()) return Text();
    Graphemes g(text);
    return Text(text, 0, g.nextBoundary(0));
}

TextRange lastGraphemeRange(const Text& text) {
    if (text.isEmpty()) return {0, 0};
    Graphemes g(text);
    const int32_t start = g.previousBoundary(text.length());
    return {start, text.length() - start};
}

Text lastGrapheme(const Text& text) {
    TextRange r = lastGraphemeRange(text);
    return Text(text, r.start, r.length);
}

UChar32 lastCharacterScalar(const Text& text) {
    if (text.isEmpty()) return -1;
    return text.char32At(lastGraphemeRange(text).start);
}

Text prefixGraphemes(const Text& text, int64_t count) {
    if (count <= 0) return Text();
    Graphemes g(text);
    int32_t at = 0;
    for (int64_t i = 0; i < count && at < text.length(); ++i) at = g.nextBoundary(at);
    return Text(text, 0, at);
}

Text suffixGraphemes(const Text& text, int64_t count) {
    if (count <= 0) return Text();
    Graphemes g(text);
    int32_t at = text.length();
    for (int64_t i = 0; i < count && at > 0; ++i) at = g.previousBoundary(at);
    return Text(text, at, text.length() - at);
}

}  // namespace jorvalen::text
