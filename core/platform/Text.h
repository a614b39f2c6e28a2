// The text toolkit shared by every rule set: UTF-16 text, graphemes, character classes,
// case mapping and folding with explicit locales, composition, linear search, runs, trimming
// and splitting.
#pragma once

#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace jorvalen {

/// Text inside the core is UTF-16; offsets into it are UTF-16 code units.
using Text = icu::UnicodeString;

/// A half-open range of UTF-16 code units inside a text.
struct TextRange {
    int32_t start = 0;
    int32_t length = 0;
    int32_t end() const { return start + length; }
    bool operator==(const TextRange&) const = default;
};

/// The one hash of a text (by its code units), for sets, maps and caches keyed by text.
struct TextHash {
    size_t operator()(const Text& t) const { return static_cast<size_t>(t.hashCode()); }
};
/// A hash set of texts.
using TextSet = std::unordered_set<Text, TextHash>;

namespace text {

// ---- Edges: UTF-8 <-> UTF-16 ----

/// Decodes UTF-8; every invalid sequence becomes U+FFFD.
Text fromUtf8(std::string_view utf8);
/// Encodes as UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(const Text& text);
/// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool isValidUtf8(std::string_view utf8);
/// True when the text holds no unpaired surrogate.
bool isWellFormed(const Text& text);
/// Bytes of the UTF-8 form `toUtf8` writes (an unpaired surrogate counts as U+FFFD, 3 bytes),
/// counted without encoding.
size_t utf8Length(const Text& text);

/// Turns UTF-8 that arrives in pieces (a model's tokens, which may hold part of a character) into
/// whole characters: a sequence still incomplete at the end of what has come is held back until
/// its last byte comes; bytes that can never complete a character become U+FFFD, one for each
/// maximal invalid subpart.
class Utf8Accumulator {
  public:
    /// The characters that are whole once `bytes` is added, as well-formed UTF-8 ("" while a
    /// character is still incomplete).
    std::string push(std::string_view bytes);
    /// The end of the input: U+FFFD for a held incomplete sequence, else "". Nothing is held after.
    std::string finish();
    /// True while an incomplete sequence waits for its last bytes.
    bool holding() const { return !held_.empty(); }

  private:
    std::string held_;
};

/// `bytes` on their own as well-formed UTF-8: every invalid or incomplete sequence becomes U+FFFD.
std::string wellFormedUtf8(std::string_view bytes);

/// A UTF-16 offset from outside (a host's caret) made safe to cut at: clamped into
/// [0, text length] and moved back to the start of a surrogate pair it would split.
int32_t clampToScalarBoundary(const Text& text, int64_t offset);
/// The length of `text` without a lone first half of a surrogate pair at its very end (a stream cut
/// inside a character, which the next piece may complete); the whole length otherwise.
int32_t lengthBeforeUnfinishedPair(const Text& text);

// ---- Scalars ----

/// The scalar starting at `index` (an unpaired surrogate comes back as itself); -1 past the end.
inline UChar32 scalarAt(const Text& text, int32_t index) {
    const int32_t n = text.length();
    if (index < 0 || index >= n) return -1;
    // Read from the buffer inline: char32At is a library call, and the rules ask for every character.
    UChar32 c;
    U16_GET(text.getBuffer(), 0, index, n, c);
    return c;
}

namespace detail {
// Property lookups dominate the per-candidate rules, and most text is ASCII: answer it inline.
bool isLetterSlow(UChar32 c);
bool isNumberSlow(UChar32 c);
bool isWhitespaceSlow(UChar32 c);
bool isPunctuationSlow(UChar32 c);
inline bool isAsciiPunctuation(UChar32 c) {
    constexpr std::u16string_view marks = u"!\"#%&'()*,-./:;?@[\\]_{}";
    return c >= 0 && marks.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
}
/// Between two ASCII units other than CR LF there is always a cluster boundary.
inline bool asciiPairBreaks(char16_t a, char16_t b) {
    return a < 0x80 && b < 0x80 && !(a == u'\r' && b == u'\n');
}
}  // namespace detail

/// Alphabetic property.
inline bool isLetter(UChar32 c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return detail::isLetterSlow(c);
}
/// Any numeric type.
inline bool isNumber(UChar32 c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return detail::isNumberSlow(c);
}
/// White_Space property, plus U+000A..U+000D and U+0085.
inline bool isWhitespace(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return detail::isWhitespaceSlow(c);
}
/// U+000A..U+000D, U+0085, U+2028, U+2029.
inline bool isNewline(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
/// General categories Pc, Pd, Ps, Pe, Pi, Pf, Po.
inline bool isPunctuation(UChar32 c) {
    if (c < 0x80) return detail::isAsciiPunctuation(c);
    return detail::isPunctuationSlow(c);
}
bool isSpaceOrTab(UChar32 c);  ///< General category Zs, or U+0009.
/// General category Cc: C0 (U+0000..U+001F), DEL and C1 (U+0080..U+009F). Format characters (Cf,
/// such as a zero-width non-joiner or a soft hyphen) are not controls.
inline bool isControl(UChar32 c) {
    return (c >= 0 && c < 0x20) || (c >= 0x7F && c <= 0x9F);
}
/// The bidi embeddings and overrides (U+202A..U+202E) and isolates (U+2066..U+2069): shown text
/// holding one reads in another order than it was written.
inline bool isBidiEmbeddingOrIsolate(UChar32 c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
/// False when `text` holds a control character other than a tab, a line feed or a carriage return
/// right before a line feed (so no escape sequence, DEL, C1 control or lone carriage return, which
/// sends a terminal's cursor back over the line), or a bidi embedding, override or isolate: text
/// that a host's screen or terminal would act on instead of showing. True for "".
bool isSafeToShow(const Text& text);
/// Default_Ignorable_Code_Point: shows nothing by itself (the marks U+200E and U+200F, U+061C, the
/// word joiner U+2060, the soft hyphen U+00AD, the combining grapheme joiner U+034F, zero-width
/// spaces and joiners, variation selectors ...).
bool isDefaultIgnorable(UChar32 c);
/// Terminal_Punctuation: a mark that ends a sentence or clause, in any script (. , ; : ! ? 。 ，
/// 、 ！ ？ ، ؛ ؟ ۔ । ...).
bool isTerminalPunctuation(UChar32 c);
/// Sentence_Terminal: a mark that ends a sentence, in any script (. ! ? 。 ！ ？ ؟ ۔ । ...); not
/// the clause marks (, ; : 、 ، ...).
bool isSentenceTerminal(UChar32 c);
/// The form in which two texts that read the same on screen compare equal: composed, with each run
/// of blanks (any space separator, the no-break space among them) and tabs made one blank. Line
/// breaks stay as they are: they show.
Text asSeen(const Text& text);
bool isEmoji(UChar32 c);
bool isEmojiPresentation(UChar32 c);
bool isEmojiModifierBase(UChar32 c);
/// The apostrophe as typed (U+0027) or as set by an editor (U+2019, the right single quotation mark).
inline bool isApostrophe(UChar32 c) {
    return c == u'\'' || c == 0x2019;
}
/// A letter, a number, the apostrophe U+0027 or U+2019.
bool isWordScalar(UChar32 c);
/// True when every code unit is below U+0080 (true for ""): such a text keeps its length and
/// offsets through lowercasing (root locale) and composition.
bool isAscii(const Text& text);

// ---- Graphemes (user-perceived characters) ----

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

/// Uppercase by the whole-character test: lowercasing changes it and uppercasing does not.
bool isUppercaseCharacter(const Text& grapheme);
/// Lowercase by the whole-character test: uppercasing changes it and lowercasing does not.
bool isLowercaseCharacter(const Text& grapheme);

// ---- Case and folding ----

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

// ---- Composition ----

/// The text in NFC, so that canonically equivalent texts compare equal with ==. A text that is
/// already composed (the usual case, checked quickly) comes back as it is.
Text composed(const Text& text);
/// The one form in which to look for a word in a person's text whatever its case or composition:
/// lowercased (root locale), made stream-safe and composed, so "ESPAN\u0303OL" and "español" meet.
/// Stream-safe first, so that a hostile run of marks is not reordered in quadratic time.
Text lowercasedComposed(const Text& text);
namespace detail {
UChar32 composedScalarSlow(const Text& text, int32_t start, int32_t end);
}
/// The one scalar canonically equivalent to the cluster [start, end), or -1 when the cluster
/// composes to several scalars (or is empty).
inline UChar32 composedScalar(const Text& text, int32_t start, int32_t end) {
    // A lone code unit below U+0300 composes with nothing: the rules ask this for every character.
    if (start >= 0 && end == start + 1 && end <= text.length()) {
        const char16_t c = text.charAt(start);
        if (c < 0x300) return c;
    }
    return detail::composedScalarSlow(text, start, end);
}
/// ICU locale id for a language tag ("sq", "en_US_POSIX", "en-GB" ...); "" stays root.
std::string localeIdFor(const Text& languageTag);
/// The language of a tag without its region: lowercased and cut at the first "-" or "_"
/// ("EN_gb" -> "en", "sq-XK" -> "sq").
Text primaryLanguageSubtag(const Text& languageTag);
/// Whether `languageTag` is present and names the language `primary` (lowercase, no region),
/// whatever its region and case: "en-US", "EN_gb" and "en" are all "en"; "eng" is not.
bool isLanguage(const std::optional<Text>& languageTag, std::u16string_view primary);

// ---- Search and comparison ----

/// A needle prepared once for linear (Knuth-Morris-Pratt) searches: host texts are unbounded and
/// a plain search is O(n*m) on repetitive input. Exact by code unit, or caseless by simple case
/// folding (which keeps each scalar's length, so match offsets are those of the haystack).
class Searcher {
  public:
    explicit Searcher(const Text& needle, bool caseless = false);

    /// The first occurrence that starts in [from, startLimit), or none. An empty needle matches
    /// at `from` when `from` lies inside the text or at its end.
    std::optional<TextRange> find(const Text& haystack, int32_t from = 0,
                                  int32_t startLimit = std::numeric_limits<int32_t>::max()) const;

    /// Calls `visit(range)` for each occurrence, left to right and overlapping ones included,
    /// until it returns true; returns whether one did. An empty needle is visited once, at 0.
    template <typename Visit>
    bool anyOccurrence(const Text& haystack, Visit visit) const {
        return scan(
            haystack, 0, std::numeric_limits<int32_t>::max(),
            [](void* context, TextRange found) { return (*static_cast<Visit*>(context))(found); }, &visit);
    }

  private:
    using Visitor = bool (*)(void* context, TextRange found);
    bool scan(const Text& haystack, int32_t from, int32_t startLimit, Visitor visit, void* context) const;

    Text needle_;  // simply folded when caseless
    std::vector<int32_t> failure_;
    bool caseless_;
};

/// A haystack searched for many needles, summed up once so that most needles that do not occur in
/// it are told apart without a search: a bit per hashed run of 4 code units. `mayContain` is false
/// only when the needle (by code unit) certainly does not occur; true for needles shorter than 4
/// units. The summary is at most 8 KB whatever the haystack's length.
class SubstringFilter {
  public:
    explicit SubstringFilter(const Text& haystack);
    bool mayContain(const Text& needle) const;

  private:
    std::vector<uint64_t> bits_;
    uint32_t shift_ = 0;  // a gram's hash keeps its top (64 - shift_) bits
};

/// A quick first test of runs of a text against a fixed set of words: a run whose length or first
/// code unit no word of the set has is certainly none of them, and need not be hashed.
class WordShapes {
  public:
    void add(const Text& word) {
        lengths_.set(lengthBit(word.length()));
        if (!word.isEmpty()) firstUnits_.set(word.charAt(0) % kFirstUnitBits);
    }
    /// False only when the non-empty run [start, start + length) of `text` is certainly no word added.
    bool mayBeOne(const Text& text, TextRange run) const {
        return lengths_.test(lengthBit(run.length)) &&
               firstUnits_.test(text.charAt(run.start) % kFirstUnitBits);
    }

  private:
    static constexpr int32_t kLengthBits = 64;  // the last bit stands for every longer length
    static constexpr int32_t kFirstUnitBits = 256;
    static size_t lengthBit(int32_t length) { return static_cast<size_t>(std::min(length, kLengthBits - 1)); }
    std::bitset<kLengthBits> lengths_;
    std::bitset<kFirstUnitBits> firstUnits_;
};

/// Exact search by code unit: the first occurrence of `needle` at or after `from`, or none.
std::optional<TextRange> find(const Text& haystack, const Text& needle, int32_t from = 0);
/// Case-insensitive search (simple case folding, so offsets are those of `haystack`).
std::optional<TextRange> findCaseless(const Text& haystack, const Text& needle, int32_t from = 0);
bool containsCaseless(const Text& haystack, const Text& needle);
bool equalsCaseless(const Text& a, const Text& b);
/// Canonical-equivalence equality (NFC on both sides).
bool canonicallyEqual(const Text& a, const Text& b);
/// Character-wise (cluster) prefix and suffix tests, canonical equivalence.
bool hasPrefix(const Text& text, const Text& prefix);
bool hasSuffix(const Text& text, const Text& suffix);

// ---- Trimming and splitting (all by scalar) ----

Text trimWhitespaceAndNewlines(const Text& text);
Text trimSpacesAndTabs(const Text& text);
/// What `trimSpacesAndTabs` keeps, as a range, without copying.
TextRange spacesAndTabsTrimmedRange(const Text& text);
Text trimPunctuation(const Text& text);
Text trimLeadingWhitespaceAndNewlines(const Text& text);
Text trimTrailingWhitespaceAndNewlines(const Text& text);

/// Offset just after the leading characters of `text` that are exactly the ASCII unit `unit`; a
/// blank that a combining mark joins is another character and ends the run.
int32_t leadingRunEnd(const Text& text, char16_t unit);

/// Pieces between whitespace clusters, empty pieces dropped.
std::vector<Text> splitAtWhitespace(const Text& text);
/// Pieces between line feeds, empty pieces dropped. A CR LF pair is one character and no line feed.
std::vector<Text> splitAtLineFeeds(const Text& text);
/// Ranges of the first `limit` maximal runs of clusters whose first scalar passes `keep`; the
/// walk stops once it has them.
template <typename Keep>
std::vector<TextRange> runRanges(const Text& text, Keep keep,
                                 size_t limit = std::numeric_limits<size_t>::max());

/// Calls `visit(range)` for each maximal run of clusters whose first scalar passes `keep`, in
/// reading order, without collecting them; the walk stops when `visit` returns false.
template <typename Keep, typename Visit>
void forEachRunRange(const Text& text, Keep keep, Visit visit);

/// Ranges of the last `limit` maximal runs of clusters whose first scalar passes `keep`, in
/// reading order; the walk goes backwards from the end and stops once it has them.
template <typename Keep>
std::vector<TextRange> lastRunRanges(const Text& text, Keep keep, size_t limit);

/// Maximal runs of clusters whose first scalar passes `keep`.
template <typename Keep>
std::vector<Text> runsOf(const Text& text, Keep keep);
/// The words of `text` as the root locale's word breaks find them (letters, numbers, kana and
/// ideographs; spaces and punctuation between them are not words), so a script written without
/// spaces is split into its words too.
std::vector<TextRange> wordRanges(const Text& text);

/// A read-only view of `range` inside `text`, sharing its buffer (no copy): for looking a piece up
/// in a set of texts without allocating. `text` must outlive it and stay unchanged.
inline Text viewOf(const Text& text, TextRange range) {
    return Text(false, text.getBuffer() + range.start, range.length);
}

/// A copy with a buffer of its own. A plain copy of a long text shares its buffer and counts the
/// sharers inside ICU, where the thread checker cannot see them; a text kept for other threads
/// (a cache's key, a value handed across) is copied this way.
inline Text unsharedCopy(const Text& text) {
    return Text(text.getBuffer(), text.length());
}

/// Whether `run` occurs in `text` as a whole run: starting and ending on cluster boundaries, with no
/// cluster whose first scalar passes `keep` directly before or after it. "" never occurs.
template <typename Keep>
bool containsWholeRun(const Text& text, const Text& run, Keep keep);

/// The last maximal run of clusters whose first scalar passes `keep` ("" when none does).
template <typename Keep>
Text lastRunOf(const Text& text, Keep keep);

/// Joins texts with a separator.
Text join(const std::vector<Text>& pieces, const Text& separator);

// ---- Stream-safe text (bounded canonical reordering) ----

/// Most non-starters (combining marks, counted on the compatibility decomposition) a stream-safe
/// text holds in a row; normalising a longer run reorders it in quadratic time.
inline constexpr int32_t kMaxNonStarterRun = 30;
/// True when no run of non-starters is longer than kMaxNonStarterRun. True for plain text.
bool isStreamSafe(const Text& text);
/// The text with U+034F COMBINING GRAPHEME JOINER put before each non-starter that would make a
/// run longer than kMaxNonStarterRun (the stream-safe form); a stream-safe text comes back as it is.
Text streamSafe(const Text& text);

// ---- Template definitions ----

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

template <typename Keep, typename Visit>
void forEachRunRange(const Text& text, Keep keep, Visit visit) {
    Graphemes g(text);
    const char16_t* buffer = text.getBuffer();
    const int32_t n = text.length();
    int32_t runStart = -1;
    for (int32_t at = 0; at < n;) {
        const int32_t next = detail::nextClusterStart(g, buffer, n, at);
        if (keep(detail::scalarIn(buffer, n, at))) {
            if (runStart < 0) runStart = at;
        } else if (runStart >= 0) {
            if (!visit(TextRange{runStart, at - runStart})) return;
            runStart = -1;
        }
        at = next;
    }
    if (runStart >= 0) visit(TextRange{runStart, n - runStart});
}

template <typename Keep>
std::vector<TextRange> runRanges(const Text& text, Keep keep, size_t limit) {
    std::vector<TextRange> runs;
    if (limit == 0) return runs;
    forEachRunRange(text, keep, [&](TextRange r) {
        runs.push_back(r);
        return runs.size() < limit;
    });
    return runs;
}

template <typename Keep>
std::vector<TextRange> lastRunRanges(const Text& text, Keep keep, size_t limit) {
    std::vector<TextRange> runs;
    Graphemes g(text);
    const char16_t* buffer = text.getBuffer();
    const int32_t n = text.length();
    int32_t runEnd = -1;
    for (int32_t end = n; end > 0 && runs.size() < limit;) {
        const int32_t start = detail::previousClusterStart(g, buffer, end);
        if (keep(detail::scalarIn(buffer, n, start))) {
            if (runEnd < 0) runEnd = end;
        } else if (runEnd >= 0) {
            runs.push_back({end, runEnd - end});
            runEnd = -1;
        }
        end = start;
    }
    if (runEnd >= 0 && runs.size() < limit) runs.push_back({0, runEnd});
    std::reverse(runs.begin(), runs.end());
    return runs;
}

template <typename Keep>
std::vector<Text> runsOf(const Text& text, Keep keep) {
    const std::vector<TextRange> ranges = runRanges(text, keep);
    std::vector<Text> runs;
    runs.reserve(ranges.size());  // a long text has many runs: never move them while growing
    for (const TextRange& r : ranges) runs.emplace_back(text, r.start, r.length);
    return runs;
}

template <typename Keep>
bool containsWholeRun(const Text& text, const Text& run, Keep keep) {
    if (run.isEmpty()) return false;
    Graphemes g(text);
    return Searcher(run).anyOccurrence(text, [&](TextRange found) {
        const int32_t at = found.start;
        const int32_t end = found.end();
        if (!g.isBoundary(at) || !g.isBoundary(end)) return false;
        if (at > 0 && keep(text.char32At(g.previousBoundary(at)))) return false;
        return end >= text.length() || !keep(text.char32At(end));
    });
}

template <typename Keep>
Text lastRunOf(const Text& text, Keep keep) {
    const std::vector<TextRange> last = lastRunRanges(text, keep, 1);
    return last.empty() ? Text() : Text(text, last[0].start, last[0].length);
}

}  // namespace text

/// Literal UTF-16 text from a u"" string.
inline Text operator""_t(const char16_t* s, std::size_t n) {
    return Text(s, static_cast<int32_t>(n));
}

}  // namespace jorvalen
