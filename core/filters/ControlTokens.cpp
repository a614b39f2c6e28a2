#include "filters/ControlTokens.h"

#include <unicode/uchar.h>
#include <unicode/uregex.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "filters/SuggestionFilters.h"

namespace jorvalen::SuggestionFilters {
namespace {

using text::Graphemes;

// Scalars whose presence means a text may need scrubbing. All sit in the BMP outside the
// surrogates, so a scan of code units finds exactly these scalars.
inline bool isSentinel(char16_t c) {
    switch (c) {
        case u'<':
        case u'_':
        case u'|':
        case 0xFFFD:
        case 0xFFFC:
        case 0xFEFF:
        case 0x200B:
        case 0x200C:
        case 0x200D:
            return true;
        default:
            return false;
    }
}

// Replacement, object-replacement and zero-width characters: removed when one stands alone.
constexpr std::u16string_view kInvisible = u"\uFFFD\uFFFC\uFEFF\u200B\u200C\u200D";

inline bool isInvisible(char16_t c) {
    return kInvisible.find(c) != std::u16string_view::npos;
}

// The one marker with none of "<", "_", "|": the only way a text without sentinels needs cutting.
constexpr std::u16string_view kBareMarker = u"endoftext";

// The control-token expression with possessive quantifiers: giving back whitespace or an optional
// "/", "|", "!" can never let the next token match, so the matches are the same, but backtracking
// over a long run of spaces after "<" would be quadratic.
constexpr char16_t kControlTokenPattern[] =
    u"<\\s*+[/|!]?+\\s*+(start_of_turn|end_of_turn|bos|eos|im_start|im_end|begin_of_text|end_of_text|eot_id|"
    u"start_header_id|end_header_id|endoftext)\\s*+[|]?+\\s*+>";

// The first "<" at or after `from` that may open a control token, or -1. After the "<", spaces
// and one optional "/", "|" or "!", a token name starts with "s", "e", "b" or "i"; any other
// printable ASCII character (another "<", another letter) rules the "<" out, so a run of "<"
// costs one pass instead of a pattern attempt at each. Anything else is left to the pattern.
int32_t nextPossibleControlToken(const Text& text, int32_t from) {
    const int32_t n = text.length();
    const auto isAsciiSpace = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
    };
    for (int32_t i = std::max(from, 0); i < n; ++i) {
        if (text.charAt(i) != u'<') continue;
        int32_t j = i + 1;
        while (j < n && isAsciiSpace(text.charAt(j))) ++j;
        if (j < n && (text.charAt(j) == u'/' || text.charAt(j) == u'|' || text.charAt(j) == u'!')) ++j;
        while (j < n && isAsciiSpace(text.charAt(j))) ++j;
        if (j == n) return -1;  // no name can follow any "<" from here on
        const char16_t c = text.charAt(j);
        if (c >= 0x80 || c <= u' ') return i;  // other spaces and controls: the pattern decides
        switch (c | 0x20) {
            case u's':
            case u'e':
            case u'b':
            case u'i':
                return i;
            default:
                break;
        }
    }
    return -1;
}

// Characters stripped from both ends of a text before it is compared with the marker cores.
inline bool isMarkerPunctuation(UChar32 c) {
    return c == u'<' || c == u'>' || c == u'|' || c == u'/' || c == u'!' || c == u' ';
}

// Texts the prompt builders write; a continuation that repeats one leaks the prompt. The last five
// come from the instruct models' system instruction and user turn and the base length line; each
// begins with words a person rarely ends a sentence on, since a tail of three words counts too.
constexpr std::array<std::u16string_view, 31> kLeakPhrases = {
    u"the part of my writing",
    u"this part of my writing",
    u"the following parts of my writing",
    u"the following articles",
    u"the following format",
    u"part i am currently typing",
    u"i am currently typing the",
    u"my writing",
    u"writing language",
    u"operating system languages",
    u"i usually write in",
    u"conversation on screen",
    u"text i copied",
    u"person i am replying to",
    u"message i am replying to",
    u"is a reply to",
    u"everyday replies",
    u"write in a friendly",
    u"friendly professional and empathetic",
    u"keep your sentences short",
    u"write in english",
    u"writing in english",
    u"writing in albanian",
    u"write in albanian",
    u"shkruaj ne shqip",
    u"shkruaj ne anglisht",
    u"continue the user s own unfinished message",
    u"continue typing where i left off",
    u"output only natural conversational prose",
    u"never use em dashes",
    u"autocomplete continuation length",
};

// The heading base-model prompts put before the text being typed.
constexpr std::array<std::u16string_view, 2> kScaffoldTexts = {
    u"the part of my writing i am currently typing",
    u"this part of my writing",
};

// A run of k words begins a phrase only if the phrase has at least k words, so longer tails never
// need joining (and a long text costs no more than a short one).
template <size_t N>
constexpr size_t mostWords(const std::array<std::u16string_view, N>& phrases) {
    size_t most = 0;
    for (auto phrase : phrases) {
        const auto spaces = static_cast<size_t>(std::count(phrase.begin(), phrase.end(), u' '));
        most = std::max(most, spaces + 1);
    }
    return most;
}

// Fewest trailing words that count as the start of a leak phrase or of the scaffold heading.
constexpr size_t kLeakTailWords = 3;
constexpr size_t kScaffoldTailWords = 4;

inline std::u16string_view view(const Text& t) {
    return {t.getBuffer(), static_cast<size_t>(t.length())};
}

// The text without every character (whole grapheme cluster) that is exactly one invisible scalar.
Text withoutInvisibleCharacters(const Text& raw) {
    Text out;
    Graphemes graphemes(raw);
    const int32_t n = raw.length();
    int32_t keptFrom = 0;
    for (int32_t at = 0; at < n;) {
        const int32_t next = graphemes.nextBoundary(at);
        if (text::clusterIsOneOf(raw, at, next, kInvisible)) {
            out.append(raw, keptFrom, at - keptFrom);
            keptFrom = next;
        }
        at = next;
    }
    out.append(raw, keptFrom, n - keptFrom);
    return out;
}

Text strippedOfMarkerPunctuation(const Text& t) {
    int32_t start = 0;
    int32_t end = t.length();
    while (start < end && isMarkerPunctuation(t.charAt(start))) ++start;
    while (end > start && isMarkerPunctuation(t.charAt(end - 1))) --end;
    return Text(t, start, end - start);
}

// The 17 markers lowercased and stripped like a candidate: what a dangling start is compared with.
// Caseless searchers for the literal markers, in their order, and for the bare marker.
const std::vector<text::Searcher>& markerSearchers() {
    static const std::vector<text::Searcher> searchers = [] {
        std::vector<text::Searcher> out;
        for (const Text& marker : literalControlMarkers()) out.emplace_back(marker, true);
        return out;
    }();
    return searchers;
}

const text::Searcher& bareMarkerSearcher() {
    static const text::Searcher searcher(Text(kBareMarker.data(), static_cast<int32_t>(kBareMarker.size())), true);
    return searcher;
}

const std::vector<Text>& markerCores() {
    static const std::vector<Text> cores = [] {
        std::vector<Text> out;
        for (const Text& marker : literalControlMarkers())
            out.push_back(strippedOfMarkerPunctuation(text::lowercased(marker)));
        return out;
    }();
    return cores;
}

int32_t longestMarkerCore() {
    static const int32_t longest = [] {
        int32_t most = 0;
        for (const Text& core : markerCores()) most = std::max(most, core.length());
        return most;
    }();
    return longest;
}

// More user-perceived characters than `limit`, counting no further than needed.
bool hasMoreCharactersThan(const Text& t, int32_t limit) {
    Graphemes graphemes(t);
    int32_t count = 0;
    for (int32_t at = 0; at >= 0 && at < t.length(); at = graphemes.following(at)) {
        if (++count > limit) return true;
    }
    return false;
}

// A lambda, not a function, so that each walk inlines it.
constexpr auto isLetterOrNumber = [](UChar32 c) { return text::isLetter(c) || text::isNumber(c); };

// Whether the last k of the words at `runs` in `t`, for some k from `fewest` up, joined with single
// spaces, begin one of `phrases` (the last word may be cut short). Only tails up to the longest
// phrase are tried, and only their words are copied.
template <size_t N>
bool someTailBegins(const Text& t, const std::vector<TextRange>& runs, size_t fewest,
                    const std::array<std::u16string_view, N>& phrases) {
    const size_t most = std::min(runs.size(), mostWords(phrases));
    if (most < fewest) return false;
    Text joined;
    for (size_t i = runs.size() - most; i < runs.size(); ++i) {
        if (i > runs.size() - most) joined.append(u' ');
        joined.append(t, runs[i].start, runs[i].length);
    }
    const std::u16string_view all = view(joined);
    size_t tailLength = 0;
    for (size_t k = 1; k <= most; ++k) {
        tailLength += static_cast<size_t>(runs[runs.size() - k].length) + (k > 1 ? 1 : 0);
        if (k < fewest) continue;
        const std::u16string_view tail = all.substr(all.size() - tailLength);
        for (auto phrase : phrases) {
            if (phrase.starts_with(tail)) return true;
        }
    }
    return false;
}

}  // namespace

namespace detail {
const Regex& controlTokenPattern() {
    static const Regex pattern(Text(kControlTokenPattern), UREGEX_CASE_INSENSITIVE);
    return pattern;
}
}  // namespace detail

const std::vector<Text>& literalControlMarkers() {
    static const std::vector<Text> markers = {
        u"start_of_turn"_t, u"end_of_turn"_t, u"im_start"_t,        u"im_end"_t,        u"begin_of_text"_t,
        u"end_of_text"_t,   u"eot_id"_t,      u"start_header_id"_t, u"end_header_id"_t, u"endoftext"_t,
        u"|im_start|"_t,    u"|im_end|"_t,    u"|eot_id|"_t,        u"|end_of_text|"_t, u"<bos>"_t,
        u"<eos>"_t,         u"<end>"_t,
    };
    return markers;
}

Text scrubControlTokens(const Text& raw) {
    const char16_t* units = raw.getBuffer();
    const int32_t n = raw.length();
    bool sentinel = false;
    bool bracket = false;
    bool invisible = false;
    for (int32_t i = 0; i < n; ++i) {
        if (!isSentinel(units[i])) continue;
        sentinel = true;
        bracket = bracket || units[i] == u'<';
        invisible = invisible || isInvisible(units[i]);
    }
    if (!sentinel && !bareMarkerSearcher().find(raw)) return raw;

    Text cleaned = invisible ? withoutInvisibleCharacters(raw) : raw;
    int32_t cut = cleaned.length();
    if (bracket) {
        if (auto match = detail::controlTokenPattern().findAtStarts(
                cleaned, [&](int32_t from) { return nextPossibleControlToken(cleaned, from); })) {
            cut = match->start;
        }
    }
    int32_t markerCut = -1;
    for (const text::Searcher& marker : markerSearchers()) {
        if (const auto at = marker.find(cleaned, 0, cut)) cut = markerCut = at->start;
    }
    // A turn marker the library does not treat as a token ('<|START_OF_TURN_TOKEN|>') is found by
    // its name inside the brackets; the bracket it leaves behind goes with it.
    if (markerCut >= 0) cut = lengthBeforeMarkerOpener(Text(cleaned, 0, markerCut));
    if (cut < cleaned.length()) cleaned.truncate(cut);
    return cleaned;
}

int32_t lengthBeforeMarkerOpener(const Text& kept) {
    const auto skipSpaces = [&kept](int32_t at) {
        while (at > 0 && kept.charAt(at - 1) == u' ') --at;
        return at;
    };
    const int32_t end = kept.length();
    int32_t at = skipSpaces(end);
    if (at > 0 && (kept.charAt(at - 1) == u'|' || kept.charAt(at - 1) == u'/')) at = skipSpaces(at - 1);
    return at > 0 && kept.charAt(at - 1) == u'<' ? at - 1 : end;
}

bool isDanglingControlTokenPrefix(const Text& raw) {
    const Text trimmed = text::trimWhitespaceAndNewlines(raw);
    const Text core = strippedOfMarkerPunctuation(text::lowercased(trimmed));
    if (core.isEmpty()) return false;
    // The marker cores are ASCII, so a core that begins one composes to ASCII, one character per
    // scalar of at most two code units: a longer text is no marker start, and needs no composing.
    if (core.length() > 2 * longestMarkerCore()) return false;
    // Short plain words ('end', 'eos', 'im') are ordinary text, not a marker being spelled out.
    const bool markerLike = text::hasPrefix(trimmed, u"<"_t) || text::hasPrefix(trimmed, u"|"_t) ||
                            core.indexOf(u'_') >= 0 || hasMoreCharactersThan(core, 5);
    if (!markerLike) return false;
    // A character-wise prefix of an ASCII core is a plain prefix of it once composed; composed once
    // for all 17 cores.
    const Text composedCore = text::composed(core);
    const auto& cores = markerCores();
    return std::any_of(cores.begin(), cores.end(), [&](const Text& c) { return c.startsWith(composedCore); });
}

bool looksLikePromptLeak(const Text& text) {
    const Text folded = text::folded(text, "en_US_POSIX");
    const std::vector<TextRange> runs = text::runRanges(folded, isLetterOrNumber);
    Text normalised;
    for (const TextRange& run : runs) {
        if (!normalised.isEmpty()) normalised.append(u' ');
        normalised.append(folded, run.start, run.length);
    }
    for (auto phrase : kLeakPhrases) {
        if (normalised.indexOf(phrase.data(), static_cast<int32_t>(phrase.size()), 0) >= 0) return true;
    }
    return someTailBegins(folded, runs, kLeakTailWords, kLeakPhrases);
}

bool continuesPromptScaffold(const Text& text, const Text& prefixTail) {
    return continuesPromptScaffoldAfter(text, scaffoldLead(prefixTail));
}

Text scaffoldLead(const Text& prefixTail) {
    // The last two words of the last sentence piece: a sentence ends at a character that is exactly
    // ".", "!", "?" or a line feed (a CRLF is one other character), and trailing ends are skipped.
    // The walk goes back only as far as those two words reach, not to the piece's start.
    Graphemes g(prefixTail);
    const auto isBreak = [&](int32_t start, int32_t end) {
        return text::clusterIsOneOf(prefixTail, start, end, u".!?\n");
    };
    int32_t at = prefixTail.length();
    for (int32_t b; at > 0 && isBreak(b = g.previousBoundary(at), at);) at = b;
    std::vector<TextRange> words;  // last first
    int32_t wordEnd = -1;
    for (int32_t b; at > 0 && words.size() < 2 && !isBreak(b = g.previousBoundary(at), at); at = b) {
        if (!text::isWhitespace(text::scalarAt(prefixTail, b))) {
            if (wordEnd < 0) wordEnd = at;
        } else if (wordEnd >= 0) {
            words.push_back({at, wordEnd - at});
            wordEnd = -1;
        }
    }
    if (wordEnd >= 0) words.push_back({at, wordEnd - at});
    Text lead;
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        if (!lead.isEmpty()) lead.append(u' ');
        lead.append(prefixTail, word->start, word->length);
    }
    return lead;
}

bool continuesPromptScaffoldAfter(const Text& text, const Text& lead) {
    if (lead.isEmpty()) return false;
    Text combined(lead);
    combined.append(u' ').append(text);
    // Only the last words can begin the heading, so only they are split off.
    const Text lowered = text::lowercased(combined);
    const size_t most = mostWords(kScaffoldTexts);
    return someTailBegins(lowered, text::lastRunRanges(lowered, isLetterOrNumber, most), kScaffoldTailWords,
                          kScaffoldTexts);
}

}  // namespace jorvalen::SuggestionFilters
