#include "generation/CandidateLogitPolicy.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

#include "generation/CandidateBranchPolicy.h"
#include "generation/PromptMarkers.h"
#include "platform/Environment.h"

namespace jorvalen {
namespace {

// Pieces longer than this are never a number or a heading word; skipping them bounds the work on
// merged or byte-fallback tokens.
constexpr size_t kMaxTestedPieceBytes = 64;

// Control tokens must never be produced inside a suggestion.
constexpr float kControlBias = -100.0f;

// Headings the prompt builders write; a model that copies them into the suggestion is rambling.
constexpr std::array<std::u16string_view, 17> kHeaderWords = {
    u"writing",  u"typing",  u"typed",   u"written", u"english",  u"albanian",
    u"anglisht", u"shqip",   u"german",  u"deutsch", u"englisch", u"french",
    u"français", u"anglais", u"spanish", u"español", u"inglés",
};

// End-of-turn and end-of-text texts of the chat templates in use, bracketed and bare, for hosts that
// map them to their own tokens.
constexpr std::array<std::u16string_view, 12> kControlMarkers = {
    u"<end_of_turn>", u"<|im_end|>",  u"<|endoftext|>", u"<|eot_id|>", u"<|end_of_text|>", u"<eos>",
    u"<end>",         u"end_of_turn", u"im_end",        u"endoftext",  u"eot_id",          u"end_of_text",
};

Text textOf(std::u16string_view view) {
    return Text(view.data(), static_cast<int32_t>(view.size()));
}

// The header words span 5 to 8 code units composed (9 with a decomposed accent) and each begins
// with an ASCII letter: a cheap test on the trimmed range spares copying and lowercasing nearly
// every piece of a vocabulary. No lowercase mapping turns a non-ASCII first letter into one of
// these (U+0130 gives "i" and a combining dot, which no header word holds).
bool mayBeHeaderWord(const Text& piece, TextRange trimmed) {
    if (trimmed.length < 5 || trimmed.length > 9) return false;
    const char16_t first = piece.charAt(trimmed.start) | 0x20;
    return first == u'w' || first == u't' || first == u'e' || first == u'a' || first == u's' || first == u'g' ||
           first == u'd' || first == u'f' || first == u'i';
}

// The slot in `kHeaderWords` of the word `piece` is, once trimmed of spaces and tabs and lowercased;
// a decomposed accent matches its composed form.
std::optional<size_t> headerSlot(const Text& piece) {
    const TextRange trimmed = text::spacesAndTabsTrimmedRange(piece);
    if (!mayBeHeaderWord(piece, trimmed)) return std::nullopt;
    const Text lowered = text::lowercased(Text(piece, trimmed.start, trimmed.length));
    const bool ascii = std::all_of(lowered.getBuffer(), lowered.getBuffer() + lowered.length(),
                                   [](char16_t unit) { return unit < 0x80; });
    const std::u16string_view view(lowered.getBuffer(), static_cast<size_t>(lowered.length()));
    for (size_t slot = 0; slot < kHeaderWords.size(); ++slot) {
        if (ascii ? view == kHeaderWords[slot] : text::canonicallyEqual(lowered, textOf(kHeaderWords[slot])))
            return slot;
    }
    return std::nullopt;
}

// At most 64 UTF-8 bytes: below 22 code units it always holds, above 64 it never does.
bool isShortPiece(const Text& piece) {
    const int32_t n = piece.length();
    if (n <= static_cast<int32_t>(kMaxTestedPieceBytes / 3)) return true;
    if (n > static_cast<int32_t>(kMaxTestedPieceBytes)) return false;
    return text::utf8Length(piece) <= kMaxTestedPieceBytes;
}

// The id a special-piece key names: canonical decimal only, as the registered list writes ids.
std::optional<int64_t> idOfKey(const std::string& key) {
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key.front() == '0')) return std::nullopt;
    auto value = platform::parseUnsigned(key);
    if (!value) return std::nullopt;
    return static_cast<int64_t>(*value);
}

float readBias(const char* name, float fallback) {
    const auto value = platform::environment(name);
    if (!value) return fallback;
    return platform::parseFiniteFloat(*value).value_or(fallback);
}

// Whether a character of `text` from `from` on is a number, judged on the first scalar of each
// character. Scalars are scanned first; only a number scalar found is checked for starting its
// character.
bool holdsNumber(const Text& text, int32_t from) {
    std::optional<text::Graphemes> graphemes;
    for (int32_t at = from, n = text.length(); at < n;) {
        const UChar32 c = text.char32At(at);
        if (text::isNumber(c)) {
            if (!graphemes) graphemes.emplace(text);
            if (graphemes->isBoundary(at)) return true;
        }
        at += U16_LENGTH(c);
    }
    return false;
}

}  // namespace

namespace CandidateLogitPolicy {

const std::set<Text>& headerWords() {
    static const std::set<Text> words = [] {
        std::set<Text> out;
        for (std::u16string_view word : kHeaderWords) out.insert(textOf(word));
        return out;
    }();
    return words;
}

const std::vector<Text>& controlMarkers() {
    static const std::vector<Text> markers = [] {
        std::vector<Text> out;
        for (std::u16string_view marker : kControlMarkers) out.push_back(textOf(marker));
        return out;
    }();
    return markers;
}

bool isDigitPiece(const Text& piece) {
    const int32_t start = text::leadingRunEnd(piece, u' ');
    return start < piece.length() && text::isNumber(piece.char32At(start));
}

std::optional<Text> headerWord(const Text& piece) {
    const auto slot = headerSlot(piece);
    if (!slot) return std::nullopt;
    return textOf(kHeaderWords[*slot]);
}

bool appliesDigitBias(const Text& prompt) {
    const Text marker = textOf(PromptMarkers::writingSection);
    const int32_t at = prompt.lastIndexOf(marker);
    return !holdsNumber(prompt, at < 0 ? 0 : at + marker.length());
}

Text composerText(const Text& prompt) {
    const Text header = PromptMarkers::typingHeader();
    const Text typingBlock = u"\n\n"_t + header + u"\n\n"_t;
    const Text sectionBlock = u"\n\n"_t + textOf(PromptMarkers::writingSection) + u"\n\n"_t;

    int32_t start = -1;
    for (const Text* marker : {&typingBlock, &sectionBlock}) {
        const int32_t at = prompt.indexOf(*marker);
        if (at < 0) continue;
        const int32_t end = at + marker->length();
        if (start < 0 || end < start) start = end;
    }
    if (start < 0) return prompt;
    Text composer(prompt, start);
    if (!header.isEmpty()) composer.findAndReplace(header, Text());
    return composer;
}

bool excludesMarkup(const Text& piece, bool isEndOfGeneration) {
    return !isEndOfGeneration && CandidateBranchPolicy::pieceOpensMarkup(piece);
}

}  // namespace CandidateLogitPolicy

CandidateVocabularyIndex::CandidateVocabularyIndex(const std::vector<Text>& pieces,
                                                   const SpecialPieces& specialPieces,
                                                   const std::vector<int32_t>& eogIDs,
                                                   const std::vector<int32_t>& controlIDs) {
    if (pieces.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1)
        throw std::length_error("vocabulary has more pieces than 32-bit token ids");

    std::vector<int32_t> eog(eogIDs);
    std::sort(eog.begin(), eog.end());
    const auto endsGeneration = [&eog](int32_t id) { return std::binary_search(eog.begin(), eog.end(), id); };

    // Specials by id once, walked in step with the pieces, instead of formatting every id as a key.
    std::vector<std::pair<int64_t, const Text*>> specials;
    specials.reserve(specialPieces.size());
    for (const auto& [key, rendered] : specialPieces) {
        const auto id = idOfKey(key);
        if (id && *id < static_cast<int64_t>(pieces.size())) specials.emplace_back(*id, &rendered);
    }
    std::sort(specials.begin(), specials.end());
    auto nextSpecial = specials.begin();

    // One list per header word, keyed by the word's slot in the table while the pass runs.
    std::array<std::vector<int32_t>, kHeaderWords.size()> headerLists;

    for (size_t index = 0; index < pieces.size(); ++index) {
        const Text& piece = pieces[index];
        const auto id = static_cast<int32_t>(index);

        if (isShortPiece(piece)) {
            if (CandidateLogitPolicy::isDigitPiece(piece)) digits_.push_back(id);
            if (const auto slot = headerSlot(piece)) headerLists[*slot].push_back(id);
        }

        while (nextSpecial != specials.end() && nextSpecial->first < static_cast<int64_t>(index))
            ++nextSpecial;
        const Text& rendered =
            nextSpecial != specials.end() && nextSpecial->first == static_cast<int64_t>(index)
                ? *nextSpecial->second
                : piece;
        // The markup test fails fast for nearly every piece; only then is the end-of-generation set asked.
        if (CandidateBranchPolicy::pieceOpensMarkup(rendered) && !endsGeneration(id)) excluded_.push_back(id);
    }

    for (size_t slot = 0; slot < kHeaderWords.size(); ++slot) {
        if (!headerLists[slot].empty())
            headers_.emplace(textOf(kHeaderWords[slot]), std::move(headerLists[slot]));
    }

    controls_.reserve(controlIDs.size());
    for (int32_t id : controlIDs) {
        if (!endsGeneration(id)) controls_.push_back(id);
    }
    controlsById_ = controls_;
    std::stable_sort(controlsById_.begin(), controlsById_.end());
}

std::vector<CandidateTokenBias> CandidateVocabularyIndex::biases(const Text& prompt) const {
    const float digitBias = readBias("JV_DIGIT_BIAS", CandidateLogitPolicy::defaultDigitBias);
    const float headerBias = readBias("JV_HEADER_BIAS", CandidateLogitPolicy::defaultHeaderWordBias);

    // Each class is a run sorted by id. Merging a run into the list so far, the list first on equal
    // ids, gives the stable order by id of the classes appended one after the other. The small
    // classes are merged first and the large digit run last, so most entries are copied once.
    // Entries are written by index into sized lists: growing a list entry by entry costs several
    // times more here.
    std::vector<CandidateTokenBias> out(controlsById_.size());
    for (size_t i = 0; i < controlsById_.size(); ++i) out[i] = {controlsById_[i], kControlBias};
    std::vector<CandidateTokenBias> scratch;
    // `listFirst` tells, for an entry of the list and an entry of the run with the same id, whether
    // the list's entry comes first.
    const auto mergeRun = [&out, &scratch](const std::vector<int32_t>& ids, std::optional<float> value,
                                           auto listFirst) {
        if (ids.empty()) return;
        scratch.resize(out.size() + ids.size());
        size_t a = 0;
        size_t b = 0;
        for (CandidateTokenBias& entry : scratch) {
            const bool fromList =
                b == ids.size() ||
                (a < out.size() && (out[a].id < ids[b] || (out[a].id == ids[b] && listFirst(out[a]))));
            if (fromList) {
                entry = out[a++];
            } else {
                entry = {ids[b++], value};
            }
        }
        out.swap(scratch);
    };
    const auto always = [](const CandidateTokenBias&) { return true; };

    if (headerBias != 0) {
        // Composed, so a word the user typed with a decomposed accent counts as written.
        const Text composer = text::lowercasedComposed(CandidateLogitPolicy::composerText(prompt));
        std::vector<int32_t> headerIds;
        for (const auto& [word, ids] : headers_) {
            if (composer.indexOf(word) < 0) headerIds.insert(headerIds.end(), ids.begin(), ids.end());
        }
        std::sort(headerIds.begin(), headerIds.end());  // one word per token: no ties to keep in order
        mergeRun(headerIds, -headerBias, always);
    }
    mergeRun(excluded_, std::nullopt, always);
    if (digitBias != 0 && CandidateLogitPolicy::appliesDigitBias(prompt)) {
        // A digit piece is never a header word, so on an equal id the list holds a control entry
        // (it goes first) or a ban (it goes after).
        mergeRun(digits_, -digitBias,
                 [](const CandidateTokenBias& listed) { return listed.value.has_value(); });
    }
    return out;
}

}  // namespace jorvalen
