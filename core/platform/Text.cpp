#include "platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <bitset>
#include <cctype>
#include <memory>
#include <string>

#include "platform/IcuServices.h"

namespace jorvalen::text {
namespace {

// A clone per use would cost more than the whole scan of a short candidate, so each thread
// keeps a few iterators and lends them out; nesting just takes another one.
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

const icu::Normalizer2* nfd() {
    return IcuServices::get().nfd();
}
const icu::Normalizer2* nfc() {
    return IcuServices::get().nfc();
}

// A scalar's canonical combining class, through the guarded normaliser: ICU's u_getCombiningClass
// makes a first use of its own.
uint8_t combiningClass(UChar32 c) {
    const icu::Normalizer2* n = nfd();
    return n ? n->getCombiningClass(c) : 0;
}

// Below U+0300 no scalar combines with anything, so a lone one is its own composed form.
constexpr UChar32 kFirstComposingScalar = 0x300;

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

template <typename Drop>
TextRange trimmedRange(const Text& text, Drop drop, bool leading, bool trailing) {
    int32_t start = 0;
    int32_t end = text.length();
    if (leading) {
        while (start < end) {
            UChar32 c = text.char32At(start);
            if (!drop(c)) break;
            start += U16_LENGTH(c);
        }
    }
    if (trailing) {
        while (end > start) {
            int32_t before = text.moveIndex32(end, -1);
            if (!drop(text.char32At(before))) break;
            end = before;
        }
    }
    return {start, end - start};
}

template <typename Drop>
Text trimmed(const Text& text, Drop drop, bool leading, bool trailing) {
    const TextRange kept = trimmedRange(text, drop, leading, trailing);
    if (kept.start == 0 && kept.length == text.length()) return text;
    return Text(text, kept.start, kept.length);
}

}  // namespace

// ---- Edges ----

Text fromUtf8(std::string_view utf8) {
    return Text::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const Text& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isValidUtf8(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t n = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string Utf8Accumulator::push(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    held_.append(bytes);
    const auto* s = reinterpret_cast<const uint8_t*>(held_.data());
    const int32_t n = static_cast<int32_t>(held_.size());
    std::string whole;
    whole.reserve(held_.size());
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c >= 0) {
            whole.append(held_, static_cast<size_t>(start), static_cast<size_t>(i - start));
            continue;
        }
        // U8_NEXT stops after the longest valid beginning of a sequence: when that runs to the end
        // of the input from a lead byte, the next piece may still complete it.
        if (i == n && U8_IS_LEAD(s[start])) {
            held_.erase(0, static_cast<size_t>(start));
            return whole;
        }
        whole.append(kReplacement);
    }
    held_.clear();
    return whole;
}

std::string Utf8Accumulator::finish() {
    if (held_.empty()) return std::string();
    held_.clear();
    return "\xEF\xBF\xBD";
}

std::string wellFormedUtf8(std::string_view bytes) {
    Utf8Accumulator accumulator;
    std::string whole = accumulator.push(bytes);
    return whole + accumulator.finish();
}

bool isWellFormed(const Text& text) {
    const char16_t* buffer = text.getBuffer();
    for (int32_t i = 0, n = text.length(); i < n;) {
        UChar32 c;
        U16_NEXT(buffer, i, n, c);
        if (U_IS_SURROGATE(c)) return false;
    }
    return true;
}

size_t utf8Length(const Text& text) {
    const char16_t* units = text.getBuffer();
    const int32_t count = text.length();
    size_t bytes = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (U16_IS_LEAD(unit) && i + 1 < count && U16_IS_TRAIL(units[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

int32_t clampToScalarBoundary(const Text& text, int64_t offset) {
    if (offset <= 0) return 0;
    if (offset >= text.length()) return text.length();
    auto at = static_cast<int32_t>(offset);
    if (U16_IS_TRAIL(text.charAt(at)) && U16_IS_LEAD(text.charAt(at - 1))) --at;
    return at;
}

int32_t lengthBeforeUnfinishedPair(const Text& text) {
    const int32_t length = text.length();
    return length > 0 && U16_IS_LEAD(text.charAt(length - 1)) ? length - 1 : length;
}

// ---- Scalars ----

bool detail::isLetterSlow(UChar32 c) {
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool detail::isNumberSlow(UChar32 c) {
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool detail::isWhitespaceSlow(UChar32 c) {
    return c >= 0 && (isNewline(c) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE));
}

bool detail::isPunctuationSlow(UChar32 c) {
    if (c < 0) return false;
    switch (u_charType(c)) {
        case U_CONNECTOR_PUNCTUATION:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

bool isSpaceOrTab(UChar32 c) {
    if (c < 0x80) return c == u' ' || c == 0x09;  // the only ASCII space separator is the blank
    return u_charType(c) == U_SPACE_SEPARATOR;
}

bool isEmoji(UChar32 c) {
    return IcuServices::get().hasEmojiProperty(c, IcuServices::EmojiProperty::emoji);
}

bool isEmojiPresentation(UChar32 c) {
    if (c < 0x80) return false;  // no ASCII character is shown as an emoji by default
    return IcuServices::get().hasEmojiProperty(c, IcuServices::EmojiProperty::presentation);
}

bool isEmojiModifierBase(UChar32 c) {
    return IcuServices::get().hasEmojiProperty(c, IcuServices::EmojiProperty::modifierBase);
}

bool isWordScalar(UChar32 c) {
    return isApostrophe(c) || isLetter(c) || isNumber(c);
}

bool isSafeToShow(const Text& text) {
    const char16_t* buffer = text.getBuffer();
    for (int32_t i = 0, n = text.length(); i < n; ++i) {
        // Every unsafe scalar is in the BMP outside the surrogates: a scan of code units finds them.
        const char16_t c = buffer[i];
        if (c == u'\t' || c == u'\n') continue;
        if (c == u'\r' && i + 1 < n && buffer[i + 1] == u'\n') continue;
        if (isControl(c) || isBidiEmbeddingOrIsolate(c)) return false;
    }
    return true;
}

bool isDefaultIgnorable(UChar32 c) {
    if (c < 0xAD) return false;
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool isTerminalPunctuation(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_TERMINAL_PUNCTUATION);
}

bool isSentenceTerminal(UChar32 c) {
    if (c < 0x80) return c == u'.' || c == u'!' || c == u'?';
    return u_hasBinaryProperty(c, UCHAR_S_TERM);
}

Text asSeen(const Text& text) {
    const Text whole = composed(text);
    Text seen;
    bool afterBlank = false;
    for (int32_t i = 0, n = whole.length(); i < n;) {
        const UChar32 c = whole.char32At(i);
        i = whole.moveIndex32(i, 1);
        const bool blank = isSpaceOrTab(c);
        if (!blank) {
            seen.append(c);
        } else if (!afterBlank) {
            seen.append(static_cast<UChar>(u' '));
        }
        afterBlank = blank;
    }
    return seen;
}

bool isAscii(const Text& text) {
    const char16_t* buffer = text.getBuffer();
    for (int32_t i = 0, n = text.length(); i < n; ++i) {
        if (buffer[i] >= 0x80) return false;
    }
    return true;
}

// ---- Graphemes ----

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

bool isUppercaseCharacter(const Text& grapheme) {
    if (grapheme.isEmpty()) return false;
    return lowercased(grapheme) != grapheme && uppercased(grapheme) == grapheme;
}

bool isLowercaseCharacter(const Text& grapheme) {
    if (grapheme.isEmpty()) return false;
    return uppercased(grapheme) != grapheme && lowercased(grapheme) == grapheme;
}

// ---- Case and folding ----

namespace {

// A copy of the word breaks for this thread: walking words costs far less than copying them.
// Never nested, so one per thread is enough.
icu::BreakIterator* threadWordBreaks() {
    thread_local const std::unique_ptr<icu::BreakIterator> it = IcuServices::get().wordBreaks();
    return it.get();
}

// Building an icu::Locale per call costs more than mapping a short word, and almost every call
// is locale-free; ASCII needs no ICU at all unless the locale is Turkic.
const icu::Locale& localeFor(const char* id) {
    const icu::Locale& root = IcuServices::get().root();
    if (id == nullptr || *id == '\0') return root;
    // Rules ask again and again under the same fixed locale ("en_US_POSIX", "sq"): keep the last one.
    thread_local std::string lastId;
    thread_local icu::Locale last = root;
    if (lastId != id) {
        last = icu::Locale(id);
        lastId = id;
    }
    return last;
}

// Only the Turkic languages map the ASCII letters I and i differently from the root locale.
bool asciiCasesAsRoot(const char* locale) {
    if (locale == nullptr || *locale == '\0') return true;
    std::string language;
    for (const char* c = locale; *c != '\0' && *c != '_' && *c != '-' && *c != '@'; ++c) {
        language += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    return language != "tr" && language != "az";
}

template <bool Lower>
bool mapAscii(const Text& text, Text& out) {
    const char16_t* buffer = text.getBuffer();
    const int32_t n = text.length();
    int32_t firstChange = -1;
    for (int32_t i = 0; i < n; ++i) {
        const char16_t c = buffer[i];
        if (c >= 0x80) return false;
        if (firstChange < 0 && (Lower ? (c >= u'A' && c <= u'Z') : (c >= u'a' && c <= u'z'))) firstChange = i;
    }
    out = text;
    if (firstChange < 0) return true;
    char16_t* w = out.getBuffer(-1);
    for (int32_t i = firstChange; i < n; ++i) {
        if (Lower ? (w[i] >= u'A' && w[i] <= u'Z') : (w[i] >= u'a' && w[i] <= u'z')) w[i] ^= 0x20;
    }
    out.releaseBuffer(n);
    return true;
}

}  // namespace

Text lowercased(const Text& text, const char* locale) {
    Text out;
    if (asciiCasesAsRoot(locale) && mapAscii<true>(text, out)) return out;
    out = text;
    out.toLower(localeFor(locale));
    return out;
}

Text uppercased(const Text& text, const char* locale) {
    Text out;
    if (asciiCasesAsRoot(locale) && mapAscii<false>(text, out)) return out;
    out = text;
    out.toUpper(localeFor(locale));
    return out;
}

Text capitalizedWords(const Text& text) {
    Text out = text;
    icu::BreakIterator* words = threadWordBreaks();
    // Without word breaks the whole text is one word: its first letter is still titled.
    out.toTitle(words, IcuServices::get().root(), words ? 0 : U_TITLECASE_WHOLE_STRING);
    return out;
}

Text withoutDiacritics(const Text& text) {
    if (isAscii(text)) return text;
    UErrorCode status = U_ZERO_ERROR;
    Text stripped = nfd()->normalize(text, status);
    if (U_FAILURE(status)) return text;
    // The marks are dropped in place: what is kept only moves towards the start, and a long text is
    // not copied scalar by scalar.
    const int32_t length = stripped.length();
    char16_t* units = stripped.getBuffer(length);
    if (units == nullptr) return text;
    int32_t kept = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (u_charType(c) != U_NON_SPACING_MARK) U16_APPEND_UNSAFE(units, kept, c);
    }
    stripped.releaseBuffer(kept);
    status = U_ZERO_ERROR;
    Text composed = nfc()->normalize(stripped, status);
    return U_FAILURE(status) ? stripped : composed;
}

Text folded(const Text& text, const char* locale) {
    return withoutDiacritics(lowercased(text, locale));
}

// ---- Composition ----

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
    return subtag.length() == static_cast<int32_t>(primary.size()) &&
           std::equal(primary.begin(), primary.end(), subtag.getBuffer());
}

std::vector<TextRange> wordRanges(const Text& text) {
    std::vector<TextRange> words;
    if (text.isEmpty()) return words;
    icu::BreakIterator* it = threadWordBreaks();
    if (!it) return words;
    it->setText(text);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        if (it->getRuleStatus() != UBRK_WORD_NONE) words.push_back(TextRange{start, end - start});
    }
    return words;
}

// ---- Search and comparison ----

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

// ---- Trimming and splitting ----

Text trimWhitespaceAndNewlines(const Text& text) {
    return trimmed(text, isWhitespace, true, true);
}
Text trimLeadingWhitespaceAndNewlines(const Text& text) {
    return trimmed(text, isWhitespace, true, false);
}
Text trimTrailingWhitespaceAndNewlines(const Text& text) {
    return trimmed(text, isWhitespace, false, true);
}
Text trimSpacesAndTabs(const Text& text) {
    return trimmed(text, isSpaceOrTab, true, true);
}
TextRange spacesAndTabsTrimmedRange(const Text& text) {
    return trimmedRange(text, isSpaceOrTab, true, true);
}
Text trimPunctuation(const Text& text) {
    return trimmed(
        text, [](UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }, true, true);
}

int32_t leadingRunEnd(const Text& text, char16_t unit) {
    const int32_t n = text.length();
    int32_t end = 0;
    while (end < n && text.charAt(end) == unit) ++end;
    // Only the last unit of the run can belong to the character after it (a mark, a joiner, CR LF).
    if (end > 0 && end < n && (text.charAt(end) >= 0x80 || text.charAt(end) == u'\n')) {
        Graphemes g(text);
        if (!g.isBoundary(end)) --end;
    }
    return end;
}

std::vector<Text> splitAtWhitespace(const Text& text) {
    return runsOf(text, [](UChar32 c) { return !isWhitespace(c); });
}

std::vector<Text> splitAtLineFeeds(const Text& text) {
    std::vector<Text> pieces;
    int32_t start = 0;
    for (int32_t at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', at + 1)) {
        if (at > 0 && text.charAt(at - 1) == u'\r') continue;
        if (at > start) pieces.emplace_back(text, start, at - start);
        start = at + 1;
    }
    if (start < text.length()) pieces.emplace_back(text, start, text.length() - start);
    return pieces;
}

// ---- Stream-safe text ----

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
    const icu::Normalizer2* nfkd = IcuServices::get().nfkd();
    if (!nfkd || !nfkd->getDecomposition(c, scratch)) {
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

Text join(const std::vector<Text>& pieces, const Text& separator) {
    Text out;
    int64_t length = pieces.empty() ? 0 : static_cast<int64_t>(pieces.size() - 1) * separator.length();
    for (const Text& piece : pieces) length += piece.length();
    // One allocation and plain copies: a long text has many pieces, and each append call costs more
    // than copying a short word.
    char16_t* buffer = length > 0 && length <= std::numeric_limits<int32_t>::max()
                           ? out.getBuffer(static_cast<int32_t>(length))
                           : nullptr;
    if (buffer == nullptr) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i) out.append(separator);
            out.append(pieces[i]);
        }
        return out;
    }
    int32_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) {
            separator.extract(0, separator.length(), buffer + at);
            at += separator.length();
        }
        pieces[i].extract(0, pieces[i].length(), buffer + at);
        at += pieces[i].length();
    }
    out.releaseBuffer(at);
    return out;
}

}  // namespace jorvalen::text
