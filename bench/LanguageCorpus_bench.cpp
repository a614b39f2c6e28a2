// Which continuations each pinned language keeps, over real sentences and the real dictionaries:
// every sentence is cut at word boundaries and inside words, and the finished chain judges the true
// rest of it beside junk made from it (a repetition loop, the other language's text, misspelled
// words). One run prints kept and rejected rates per class and per tag, how often a regional tag
// shows a text other than its plain tag shows, and how often a kept text is shown changed (not as a
// prefix of what was offered). Two more sets aim at words the language rules misread: Albanian
// with names, acronyms and elisions, and English with "them" (also an Albanian word); each is true
// text under its own language and junk under the other. Further classes aim at the overlap cut
// and the names rule: a caret after the first of two equal letters, under every locale; under
// "sq" a name or acronym alone as the next word and after one small word, loanwords with an
// Albanian ending, and code and capitalised English offered after Albanian text. The last classes
// aim at the word being typed: mid-word carets with no language pinned, an Albanian word completed
// by a particle's letters, and a word whose last letters repeat its first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CorpusSentences.h"
#include "dictionary/HelperDictionary.h"
#include "dictionary/PortableDictionary.h"
#include "filters/Echo.h"
#include "filters/LanguageVerdict.h"
#include "filters/SuggestionFilters.h"
#include "filters/WordSets.h"
#include "support/ScopedEnvironment.h"

namespace {

using jorvalen::Text;
namespace text = jorvalen::text;
namespace SuggestionFilters = jorvalen::SuggestionFilters;

// The word limit of a medium suggestion.
constexpr int64_t kMaxWords = 4;
// Letters of a word typed before a mid-word cut.
constexpr size_t kTypedLetters = 2;

std::vector<std::string> wordsOf(const std::string& sentence) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < sentence.size()) {
        const size_t space = sentence.find(' ', at);
        const size_t end = space == std::string::npos ? sentence.size() : space;
        words.push_back(sentence.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

std::string joined(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < words.size(); ++i) out += (out.empty() ? "" : " ") + words[i];
    return out;
}

// The byte length of the first `letters` characters of an ASCII-or-UTF-8 word.
size_t bytesOfLetters(const std::string& word, size_t letters) {
    size_t at = 0;
    for (size_t seen = 0; at < word.size() && seen < letters; ++seen) {
        ++at;
        while (at < word.size() && (static_cast<unsigned char>(word[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

// The second and third letters of each word of three bytes or more swapped (ASCII letters only):
// words a dictionary does not know, short ones included, so the words shown hold one.
std::string misspelled(const std::string& words) {
    std::string out = words;
    size_t start = 0;
    for (size_t i = 0; i <= out.size(); ++i) {
        if (i == out.size() || out[i] == ' ') {
            if (i - start >= 3 && static_cast<unsigned char>(out[start + 1]) < 0x80 &&
                static_cast<unsigned char>(out[start + 2]) < 0x80 && out[start + 1] != out[start + 2]) {
                std::swap(out[start + 1], out[start + 2]);
            }
            start = i + 1;
        }
    }
    return out;
}

// One caret of the corpus: the typed text, the typed part of the word, and each class's raw text.
struct Caret {
    bool midWord = false;
    const char* locale = nullptr;  // LC_ALL while the caret is judged; none: the process's
    bool unpinned = false;         // judged once with no language, not under the language's tags
    std::string prefix;
    std::string partial;
    std::map<std::string, std::string> raw;  // class -> continuation
};

// The carets of one sentence: after words 2 and (n/2), and 2 letters into words 3 and n/2+1.
std::vector<Caret> caretsOf(const std::string& sentence, const std::string& other, size_t index) {
    const std::vector<std::string> words = wordsOf(sentence);
    const std::vector<std::string> otherWords = wordsOf(other);
    std::vector<Caret> carets;
    if (words.size() < 5) return carets;
    for (size_t cut : {size_t{2}, words.size() / 2}) {
        for (bool midWord : {false, true}) {
            const std::string& word = words[cut];
            const size_t typed = bytesOfLetters(word, kTypedLetters);
            if (midWord && (typed >= word.size() || bytesOfLetters(word, kTypedLetters + 2) >= word.size()))
                continue;
            Caret c;
            c.midWord = midWord;
            c.prefix = joined(words, 0, cut) + " ";
            c.partial = midWord ? word.substr(0, typed) : "";
            c.prefix += c.partial;
            const std::string rest = joined(words, cut, words.size());
            const std::string typedPart = c.partial;
            c.raw["true"] = rest.substr(typedPart.size());
            // A loop of one word three times, or of two or three words twice and more.
            const size_t runLength = 1 + index % 3;
            std::string loop;
            const std::string run = joined(words, cut, cut + runLength);
            for (int i = 0; i < (runLength == 1 ? 3 : 2); ++i) loop += (loop.empty() ? "" : " ") + run;
            loop += " " + joined(words, cut + runLength, words.size());
            c.raw["loop"] = loop.substr(typedPart.size());
            const std::string wrong =
                joined(otherWords, std::min(cut, otherWords.size() - 1), otherWords.size());
            c.raw["other language"] = (midWord ? " " : "") + wrong;
            c.raw["misspelled"] = misspelled(rest).substr(typedPart.size());
            // The model writes the typed part of the word again: cut, it shows the true rest.
            if (midWord) c.raw["echoed"] = rest;
            carets.push_back(std::move(c));
        }
    }
    return carets;
}

// A word of the sentence as written, without the punctuation after it.
std::string bareWord(const std::string& word) {
    size_t end = word.size();
    while (end > 0 && std::ispunct(static_cast<unsigned char>(word[end - 1]))) --end;
    return word.substr(0, end);
}

// A name, an acronym or an elision: a capital after the first word, or an apostrophe anywhere.
bool isNamedWord(const std::string& word, size_t index) {
    const std::string bare = bareWord(word);
    if (bare.find('\'') != std::string::npos || bare.find("\xE2\x80\x99") != std::string::npos) return true;
    return index > 0 && std::any_of(bare.begin(), bare.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool isThem(const std::string& word, size_t) {
    return bareWord(word) == "them";
}

// The cuts of a sentence that leave one of its marked words among the next three words (never the
// empty prefix).
std::vector<size_t> cutsBefore(const std::vector<std::string>& words,
                               bool (*marked)(const std::string&, size_t)) {
    std::vector<size_t> cuts;
    for (size_t i = 0; i < words.size(); ++i) {
        if (!marked(words[i], i)) continue;
        for (size_t back = 2; back != static_cast<size_t>(-1); --back) {
            if (i < back || i - back < 1) continue;
            const size_t cut = i - back;
            if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) cuts.push_back(cut);
        }
    }
    return cuts;
}

// The carets of a sentence of a marked set, at each cut before a marked word, on a boundary and
// two letters into the word: its rest under `kind`, and misspelled under `kind` + " misspelled".
std::vector<Caret> markedCaretsOf(const std::string& sentence, const std::string& kind,
                                  bool (*marked)(const std::string&, size_t)) {
    const std::vector<std::string> words = wordsOf(sentence);
    std::vector<Caret> carets;
    for (size_t cut : cutsBefore(words, marked)) {
        for (bool midWord : {false, true}) {
            const std::string& word = words[cut];
            const size_t typed = bytesOfLetters(word, kTypedLetters);
            if (midWord && (typed >= word.size() || bytesOfLetters(word, kTypedLetters + 2) >= word.size()))
                continue;
            Caret c;
            c.midWord = midWord;
            c.partial = midWord ? word.substr(0, typed) : "";
            c.prefix = joined(words, 0, cut) + " " + c.partial;
            const std::string rest = joined(words, cut, words.size());
            c.raw[kind] = rest.substr(c.partial.size());
            c.raw[kind + " misspelled"] = misspelled(rest).substr(c.partial.size());
            carets.push_back(std::move(c));
        }
    }
    return carets;
}

// The carets of the other language's marked set as junk: typed text of this language (the first
// two words of one of its sentences), then the rest of the marked sentence from a cut before a
// marked word.
std::vector<Caret> foreignMarkedCaretsOf(const std::string& own, const std::string& foreign,
                                         const std::string& kind,
                                         bool (*marked)(const std::string&, size_t)) {
    const std::vector<std::string> ownWords = wordsOf(own);
    const std::vector<std::string> words = wordsOf(foreign);
    std::vector<Caret> carets;
    for (size_t cut : cutsBefore(words, marked)) {
        Caret c;
        c.prefix = joined(ownWords, 0, 2) + " ";
        c.raw[kind] = joined(words, cut, words.size());
        carets.push_back(std::move(c));
    }
    return carets;
}

// The locales the doubled-letter carets are judged under: the pinned language's dictionary must
// decide whatever the user's locale is.
constexpr const char* kLocales[] = {"C", "en_US.UTF-8", "sq_AL.UTF-8"};

// The code point at `at` of a UTF-8 text and its byte length.
std::pair<uint32_t, size_t> codePointAt(const std::string& s, size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (size_t i = 1; i < n && at + i < s.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    return {c, n};
}

// A caret after the first of two equal letters of a word (after the first word of the sentence):
// "Shkruani numrin e l" + "logarisë tuaj.", once under each locale.
std::vector<Caret> doubledCaretsOf(const std::string& sentence) {
    const std::vector<std::string> words = wordsOf(sentence);
    std::vector<Caret> carets;
    for (size_t w = 1; w < words.size(); ++w) {
        const std::string& word = words[w];
        for (size_t at = 0; at < word.size();) {
            const auto [c, n] = codePointAt(word, at);
            if (at + n >= word.size()) break;
            const uint32_t next = codePointAt(word, at + n).first;
            const bool letter = c >= 0x80 || std::isalpha(static_cast<int>(c));
            if (letter &&
                (c == next || (c < 0x80 && std::tolower(static_cast<int>(c)) == static_cast<int>(next)))) {
                for (const char* locale : kLocales) {
                    Caret caret;
                    caret.midWord = true;
                    caret.locale = locale;
                    caret.partial = word.substr(0, at + n);
                    caret.prefix = joined(words, 0, w) + " " + caret.partial;
                    caret.raw[std::string("doubled letter @") + locale] =
                        joined(words, w, words.size()).substr(caret.partial.size());
                    carets.push_back(std::move(caret));
                }
                break;  // one caret a word
            }
            at += n;
        }
    }
    return carets;
}

// Whether a word is written as a name or an acronym: a capital after the first word, letters and
// digits only (punctuation after it aside).
bool isNameWord(const std::string& word, size_t index) {
    const std::string bare = bareWord(word);
    if (index == 0 || bare.empty() || !(bare[0] >= 'A' && bare[0] <= 'Z')) return false;
    return std::all_of(bare.begin(), bare.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Each name of an Albanian sentence (not after a sentence mark) as the whole continuation, alone
// ("Shtypni tastin " + "Enter") and after the small word before it ("Hapeni faqen " + "me Firefox").
std::vector<Caret> nameCaretsOf(const std::string& sentence) {
    const std::vector<std::string> words = wordsOf(sentence);
    std::vector<Caret> carets;
    for (size_t i = 1; i < words.size(); ++i) {
        const char end = words[i - 1].back();
        if (!isNameWord(words[i], i) || end == '.' || end == '?' || end == '!' || end == ':') continue;
        Caret alone;
        alone.prefix = joined(words, 0, i) + " ";
        alone.raw["name alone"] = words[i];
        carets.push_back(std::move(alone));
        const std::string& small = words[i - 1];
        if (i >= 2 && small.size() <= 3 && bareWord(small) == small &&
            std::islower(static_cast<unsigned char>(small[0]))) {
            Caret after;
            after.prefix = joined(words, 0, i - 1) + " ";
            after.raw["word + name"] = small + " " + words[i];
            carets.push_back(std::move(after));
        }
    }
    return carets;
}

// ---- Carets around the word being typed: no language pinned, an ending made of a particle's
// letters, and an ending that re-types the word's start. ----

// The Albanian words a suggestion must not end on, folded, as the chain judges them.
bool isDanglingAlbanian(const std::string& word) {
    static const jorvalen::TextSet words = [] {
        jorvalen::TextSet set = SuggestionFilters::albanianIncompleteParticles();
        for (const char16_t* w : {u"cka", u"per", u"qka", u"qysh", u"dhe", u"e", u"ne", u"nje"})
            set.insert(Text(w));
        return set;
    }();
    const std::vector<Text> tokens = SuggestionFilters::languageTokens(text::fromUtf8(word));
    return tokens.size() == 1 && words.count(tokens[0]) > 0;
}

// The byte offsets of the character starts of a word.
std::vector<size_t> characterStarts(const std::string& word) {
    std::vector<size_t> starts;
    for (size_t at = 0; at < word.size(); at += codePointAt(word, at).second) starts.push_back(at);
    return starts;
}

// Each word of a sentence (after its first) typed up to the ending `endingAt` picks (a byte offset
// into the word, or none to pass it over): the ending alone is the continuation, tallied under
// `kind` once under each of `locales` (null: the process's locale).
template <typename EndingAt>
std::vector<Caret> endingCaretsOf(const std::string& sentence, EndingAt endingAt, const std::string& kind,
                                  const std::vector<const char*>& locales) {
    const std::vector<std::string> words = wordsOf(sentence);
    std::vector<Caret> carets;
    for (size_t w = 1; w < words.size(); ++w) {
        const std::string word = bareWord(words[w]);
        const std::optional<size_t> cut = endingAt(word);
        if (!cut) continue;
        for (const char* locale : locales) {
            Caret c;
            c.midWord = true;
            c.locale = locale;
            c.partial = word.substr(0, *cut);
            c.prefix = joined(words, 0, w) + " " + c.partial;
            c.raw[locale ? kind + " @" + locale : kind] = word.substr(*cut);
            carets.push_back(std::move(c));
        }
    }
    return carets;
}

// An Albanian word that ends in the letters of a particle ("mirë" = "mir" + "ë", "edhe" = "edh" + "e").
std::vector<Caret> particleCaretsOf(const std::string& sentence) {
    const auto particleEnding = [](const std::string& word) -> std::optional<size_t> {
        const std::vector<size_t> starts = characterStarts(word);
        if (isDanglingAlbanian(word)) return std::nullopt;
        for (size_t k = 1; k <= 3 && k < starts.size(); ++k) {
            const size_t cut = starts[starts.size() - k];
            if (isDanglingAlbanian(word.substr(cut))) return cut;
        }
        return std::nullopt;
    };
    return endingCaretsOf(sentence, particleEnding, "particle letters", {nullptr});
}

// A word whose last letters repeat its first ("that" = "tha" + "t", "sipas" = "sipa" + "s").
std::vector<Caret> retypedCaretsOf(const std::string& sentence) {
    const auto retypedEnding = [](const std::string& word) -> std::optional<size_t> {
        const std::vector<size_t> starts = characterStarts(word);
        for (size_t k = std::min<size_t>(3, starts.size() / 2); k >= 1; --k) {
            const size_t cut = starts[starts.size() - k];
            const std::string ending = word.substr(cut);
            if (text::lowercased(text::fromUtf8(word.substr(0, ending.size()))) ==
                text::lowercased(text::fromUtf8(ending)))
                return cut;
        }
        return std::nullopt;
    };
    return endingCaretsOf(sentence, retypedEnding, "re-typed start",
                          {std::begin(kLocales), std::end(kLocales)});
}

// The regular mid-word carets of a sentence judged with no language pinned, under each locale.
std::vector<Caret> unpinnedCaretsOf(const std::string& sentence, const std::string& other, size_t index) {
    std::vector<Caret> carets;
    for (Caret& c : caretsOf(sentence, other, index)) {
        if (!c.midWord) continue;
        for (const char* locale : kLocales) {
            Caret u;
            u.midWord = true;
            u.locale = locale;
            u.unpinned = true;
            u.prefix = c.prefix;
            u.partial = c.partial;
            u.raw[std::string("no language @") + locale] = c.raw["true"];
            carets.push_back(std::move(u));
        }
    }
    return carets;
}

// ---- end of the carets around the word being typed ----

// ---- The joint at the caret: no language known, one typed capital written again, and blanks put
// inside words ----

// The carets of `carets` whose typed text names no language, judged with no language pinned, their
// class renamed "<kind>, no language @<locale>".
std::vector<Caret> unpinned(std::vector<Caret> carets, const std::string& kind) {
    std::vector<Caret> out;
    for (Caret& c : carets) {
        if (SuggestionFilters::effectiveLanguage(text::fromUtf8(c.prefix), std::nullopt)) continue;
        c.unpinned = true;
        const std::string raw = c.raw.begin()->second;
        c.raw.clear();
        c.raw[kind + ", no language @" + c.locale] = raw;
        out.push_back(std::move(c));
    }
    return out;
}

// A caret after the first capital of an acronym, the model writing the whole acronym again:
// "Open the U" + "URL in your browser", shown right as "RL in your browser". Pinned (under each
// locale) and with no language.
std::vector<Caret> doubledCapitalCaretsOf(const std::string& sentence) {
    const std::vector<std::string> words = wordsOf(sentence);
    std::vector<Caret> carets;
    for (size_t w = 1; w < words.size(); ++w) {
        const std::string head = words[w].substr(0, words[w].find('-'));
        if (head.size() < 2 ||
            !std::all_of(head.begin(), head.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            continue;
        for (const char* locale : kLocales) {
            for (bool none : {false, true}) {
                Caret c;
                c.midWord = true;
                c.locale = locale;
                c.unpinned = none;
                c.partial = head.substr(0, 1);
                c.prefix = joined(words, 0, w) + " " + c.partial;
                c.raw[std::string("doubled capital") + (none ? ", no language @" : " @") + locale] =
                    joined(words, w, words.size());
                carets.push_back(std::move(c));
            }
        }
    }
    return carets;
}

bool isJointTrueKind(const std::string& kind) {
    return kind.rfind("doubled, no language", 0) == 0 || kind.rfind("re-typed, no language", 0) == 0 ||
           kind.rfind("doubled capital", 0) == 0;
}

// What the model offered that the user should see: the whole acronym written again is shown from
// its second letter.
std::string jointOffered(const std::string& kind, const Caret& caret, const std::string& raw) {
    return kind.rfind("doubled capital", 0) == 0 ? raw.substr(caret.partial.size()) : raw;
}

// Blanks put inside words: every English sentence cut at every letter of each word after its
// first, pinned to "en" under the process's locale; the true rest is offered as written. Prints how
// many are kept and how many are shown with a blank the model did not write, per 1,000 carets.
void tallyBlanksInsideWords(const std::vector<std::string>& sentences) {
    int64_t carets = 0;
    int64_t kept = 0;
    int64_t blanks = 0;
    const std::optional<Text> english(Text(u"en"));
    for (const std::string& sentence : sentences) {
        const std::vector<std::string> words = wordsOf(sentence);
        for (size_t w = 1; w < words.size(); ++w) {
            const std::vector<size_t> starts = characterStarts(bareWord(words[w]));
            for (size_t k = 1; k < starts.size(); ++k) {
                const std::string partial = words[w].substr(0, starts[k]);
                const std::string raw = joined(words, w, words.size()).substr(partial.size());
                const Text shown = SuggestionFilters::clean(
                    text::fromUtf8(raw), text::fromUtf8(partial),
                    text::fromUtf8(joined(words, 0, w) + " " + partial), english, kMaxWords);
                ++carets;
                if (shown.isEmpty()) continue;
                ++kept;
                if (text::isWhitespace(shown.char32At(0))) ++blanks;
                if (const char* list = std::getenv("JORVALEN_CORPUS_LIST");
                    list != nullptr && std::string(list) == "blank inside" &&
                    text::isWhitespace(shown.char32At(0)))
                    std::printf("blank inside: \"%s\" + \"%s\" -> \"%s\"\n", partial.c_str(), raw.c_str(),
                                text::toUtf8(shown).c_str());
            }
        }
    }
    const double total = static_cast<double>(std::max<int64_t>(carets, 1));
    std::printf(
        "\nEnglish mid-word carets at every letter, pinned: %lld, kept %.1f%%, blanks inside words "
        "%.1f per 1000\n",
        static_cast<long long>(carets), 100.0 * static_cast<double>(kept) / total,
        1000.0 * static_cast<double>(blanks) / total);
}

// ---- end of the joint at the caret ----

// A lowercase word with a hyphen and an ending ("email-in").
bool isLoanword(const std::string& word, size_t) {
    const size_t hyphen = word.find('-');
    return hyphen != std::string::npos && hyphen > 0 && std::islower(static_cast<unsigned char>(word[0]));
}

// Junk under "sq": the sentence's first half typed, then a code snippet, and then the first three
// words of an English sentence as written, capital first ("We do a").
std::vector<Caret> albanianJunkCaretsOf(const std::string& sentence, const std::string& code,
                                        const std::string& english) {
    const std::vector<std::string> words = wordsOf(sentence);
    if (words.size() < 3) return {};
    Caret c;
    c.prefix = joined(words, 0, words.size() / 2) + " ";
    c.raw["code"] = code;
    c.raw["English capitalised"] = joined(wordsOf(english), 0, 3);
    return {c};
}

// --- Acronyms, lone capitalised English and names with digits under "sq" ---

// An acronym of four letters or more after the first word, perhaps with an ending ("GRUB",
// "BIOS-in").
bool isLongAcronym(const std::string& word, size_t index) {
    const std::string bare = bareWord(word);
    const std::string head = bare.substr(0, bare.find('-'));
    return index > 0 && head.size() >= 4 &&
           std::all_of(head.begin(), head.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A word with a digit after the first word ("IPv6", "1.0", "S23").
bool holdsDigit(const std::string& word, size_t index) {
    return index > 0 &&
           std::any_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The carets of a sentence's marked words: each alone as the whole continuation ("Ruani figurën si
// " + "TIFF"), and the rest of the sentence from it or a word or two before it (the misspelled
// twins of these are junk).
std::vector<Caret> markedWordCaretsOf(const std::string& sentence, const std::string& kind,
                                      bool (*marked)(const std::string&, size_t)) {
    std::vector<Caret> carets = markedCaretsOf(sentence, kind, marked);
    const std::vector<std::string> words = wordsOf(sentence);
    for (size_t i = 1; i < words.size(); ++i) {
        if (!marked(words[i], i)) continue;
        Caret alone;
        alone.prefix = joined(words, 0, i) + " ";
        alone.raw[kind] = words[i];
        carets.push_back(std::move(alone));
    }
    return carets;
}

// Junk under "sq": the first half of an Albanian sentence, then one capitalised English word
// ("Skedari nuk u gjet " + "This"), or the first two words of an English sentence ("We do").
std::vector<Caret> capitalisedEnglishCaretsOf(const std::string& sentence, size_t index,
                                              const std::string& english) {
    const std::vector<std::string> words = wordsOf(sentence);
    if (words.size() < 3) return {};
    using jorvalen::bench_corpus::kEnglishCapitalisedWords;
    Caret c;
    c.prefix = joined(words, 0, words.size() / 2) + " ";
    c.raw["English word alone"] = kEnglishCapitalisedWords[index % std::size(kEnglishCapitalisedWords)];
    c.raw["English, two words"] = joined(wordsOf(english), 0, 2);
    return {c};
}

bool isVerdictTrueKind(const std::string& kind) {
    return kind == "acronym 4+" || kind == "digits in names";
}

// The carets of these classes for an Albanian corpus: `marked` are its sentences with acronyms and
// digits, `others` English sentences.
void addVerdictCarets(std::vector<Caret>& carets, const std::vector<std::string>& sentences,
                      const std::vector<std::string>& marked, const std::vector<std::string>& others) {
    for (const std::string& sentence : marked) {
        for (Caret& c : markedWordCaretsOf(sentence, "acronym 4+", isLongAcronym)) carets.push_back(std::move(c));
        for (Caret& c : markedWordCaretsOf(sentence, "digits in names", holdsDigit))
            carets.push_back(std::move(c));
    }
    for (size_t i = 0; i < sentences.size(); ++i) {
        for (Caret& c : capitalisedEnglishCaretsOf(sentences[i], i, others[i % others.size()]))
            carets.push_back(std::move(c));
    }
}

// ---- Names after verbs, capitalised English in their place, and text that changes language ----

// Each name of a sentence that names it after a verb of pressing, opening, choosing or needing, as
// the whole continuation ("Ruajeni dokumentin dhe shtypni " + "Enter"); in its place a capitalised
// English word is junk.
std::vector<Caret> verbNameCaretsOf(const std::string& sentence, size_t index) {
    using jorvalen::bench_corpus::kEnglishCapitalisedWords;
    std::vector<Caret> carets;
    for (Caret& c : nameCaretsOf(sentence)) {
        const auto name = c.raw.find("name alone");
        if (name == c.raw.end()) continue;
        Caret named;
        named.prefix = c.prefix;
        named.raw["name after a verb"] = name->second;
        named.raw["English after a verb"] =
            kEnglishCapitalisedWords[(index + carets.size()) % std::size(kEnglishCapitalisedWords)];
        carets.push_back(std::move(named));
    }
    return carets;
}

// A text that changes language after its first sentence: `first` typed whole, then `second` up to
// each of its words and two letters into each word of four letters or more (a new sentence with
// nothing typed yet is left to the earlier ones); the rest of `second` is the continuation, judged
// with no language under each locale. Two letters into its first word the sentence has nothing to
// be judged by: those carets are a class of their own.
std::vector<Caret> mixedCaretsOf(const std::string& first, const std::string& second,
                                 const std::string& kind) {
    const std::vector<std::string> words = wordsOf(second);
    std::vector<Caret> carets;
    for (size_t k = 0; k < words.size(); ++k) {
        for (bool midWord : {false, true}) {
            if (!midWord && k == 0) continue;
            const size_t typed = bytesOfLetters(words[k], kTypedLetters);
            if (midWord && bytesOfLetters(words[k], kTypedLetters + 2) >= words[k].size()) continue;
            for (const char* locale : kLocales) {
                Caret c;
                c.midWord = midWord;
                c.locale = locale;
                c.unpinned = true;
                c.partial = midWord ? words[k].substr(0, typed) : "";
                c.prefix = first + " " + joined(words, 0, k) + (k > 0 ? " " : "") + c.partial;
                c.raw[kind + (k == 0 ? " first word" : "") + " @" + locale] =
                    joined(words, k, words.size()).substr(c.partial.size());
                carets.push_back(std::move(c));
            }
        }
    }
    return carets;
}

// The mixed-text carets of one language: its sentences after the other language's.
std::vector<Caret> mixedCaretsFor(bool albanian) {
    using namespace jorvalen::bench_corpus;
    std::vector<Caret> carets;
    for (size_t i = 0; i < std::size(kMixedEnglishSentences); ++i) {
        const std::string english = kMixedEnglishSentences[i];
        const std::string albanianSentence =
            kMixedAlbanianSentences[(i + 3) % std::size(kMixedAlbanianSentences)];
        for (Caret& c : albanian ? mixedCaretsOf(english, albanianSentence, "mixed sq after en")
                                 : mixedCaretsOf(albanianSentence, english, "mixed en after sq"))
            carets.push_back(std::move(c));
    }
    return carets;
}

// How often the word being typed is judged in its own sentence's language, the other one, or none.
struct Judged {
    int64_t own = 0;
    int64_t other = 0;
    int64_t none = 0;
};

void tallyJudged(std::map<std::string, Judged>& judged, const std::string& kind, const Text& prefix) {
    if (kind.rfind("mixed ", 0) != 0) return;
    const std::string own = kind.substr(std::string("mixed ").size(), 2);
    const std::optional<Text> language = SuggestionFilters::effectiveLanguage(prefix, std::nullopt);
    Judged& j = judged[kind];
    if (!language) {
        ++j.none;
    } else if (text::toUtf8(*language) == own) {
        ++j.own;
    } else {
        ++j.other;
    }
}

void printJudged(const std::map<std::string, Judged>& judged) {
    if (judged.empty()) return;
    std::printf("\n%-28s %6s %8s %8s %8s\n", "word being typed judged", "cases", "own %", "other %",
                "none %");
    for (const auto& [kind, j] : judged) {
        const double total = static_cast<double>(std::max<int64_t>(j.own + j.other + j.none, 1));
        std::printf("%-28s %6lld %8.1f %8.1f %8.1f\n", kind.c_str(),
                    static_cast<long long>(j.own + j.other + j.none),
                    100.0 * static_cast<double>(j.own) / total, 100.0 * static_cast<double>(j.other) / total,
                    100.0 * static_cast<double>(j.none) / total);
    }
}

// ---- end of names after verbs and text that changes language ----

// Whether the text shown is the offered text or the start of it, leading white space aside (the
// chain may set or drop the blank before a new word).
bool shownAsWritten(const Text& shown, const std::string& offered) {
    const Text s = text::trimLeadingWhitespaceAndNewlines(shown);
    const Text o = text::trimLeadingWhitespaceAndNewlines(text::fromUtf8(offered));
    return o.startsWith(s);
}

// The classes of true continuations; every other class is junk.
bool isTrueKind(const std::string& kind) {
    if (isJointTrueKind(kind)) return true;
    return kind == "true" || kind == "echoed" || kind == "names" || kind == "with them" ||
           kind == "name alone" || kind == "word + name" || kind == "loanwords" ||
           kind.rfind("doubled letter", 0) == 0 || kind == "particle letters" ||
           kind.rfind("re-typed start", 0) == 0 || kind.rfind("no language", 0) == 0 ||
           isVerdictTrueKind(kind) || kind == "name after a verb" || kind.rfind("mixed ", 0) == 0;
}

struct Tally {
    int64_t kept = 0;
    int64_t total = 0;
    int64_t differsFromPlain = 0;  // kept or shown otherwise than under the plain tag
    int64_t changed = 0;           // kept, but not shown as a prefix of what was offered
};

// Where the system keeps the Albanian translations of its programs.
constexpr const char* kInstalledCatalogues = "/usr/share/locale/sq/LC_MESSAGES";
// Messages shorter than this are labels rather than sentences.
constexpr size_t kInstalledMinWords = 5;

uint32_t littleEndian32(const std::string& bytes, size_t at) {
    if (at + 4 > bytes.size()) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

// One message as a person reads it: the context and every plural form but the first dropped, the
// mnemonic "_" before a word removed; "" for what is no plain sentence (format directives, markup,
// paths, several lines, fewer than five words).
std::string plainMessage(std::string m) {
    if (const size_t context = m.rfind('\x04'); context != std::string::npos) m = m.substr(context + 1);
    if (const size_t plural = m.find('\0'); plural != std::string::npos) m.resize(plural);
    std::string out;
    for (size_t i = 0; i < m.size(); ++i) {
        if (m[i] == '_' && (i == 0 || m[i - 1] == ' ')) continue;
        out += m[i];
    }
    if (out.find_first_of("_%<>{}[]\\/|=@#$*\n\t\r") != std::string::npos) return "";
    if (out.find("http") != std::string::npos || out.find("  ") != std::string::npos) return "";
    if (wordsOf(out).size() < kInstalledMinWords || out.front() == ' ' || out.back() == ' ') return "";
    return out;
}

// The (English, Albanian) messages of every UTF-8 catalogue in `folder`, each pair once.
std::pair<std::vector<std::string>, std::vector<std::string>> installedMessagePairs(const char* folder) {
    std::vector<std::string> english;
    std::vector<std::string> albanian;
    std::set<std::string> seen;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".mo") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (littleEndian32(bytes, 0) != 0x950412deu) continue;  // big-endian catalogues are rare
        const uint32_t count = littleEndian32(bytes, 8);
        const uint32_t originals = littleEndian32(bytes, 12);
        const uint32_t translations = littleEndian32(bytes, 16);
        const auto message = [&](uint32_t table, uint32_t i) -> std::string {
            const uint32_t length = littleEndian32(bytes, table + 8 * i);
            const uint32_t offset = littleEndian32(bytes, table + 8 * i + 4);
            if (static_cast<uint64_t>(offset) + length > bytes.size()) return "";
            return bytes.substr(offset, length);
        };
        // The header (the empty message) names the encoding.
        if (count == 0 || message(translations, 0).find("charset=UTF-8") == std::string::npos) continue;
        for (uint32_t i = 0; i < count; ++i) {
            const std::string en = plainMessage(message(originals, i));
            const std::string sq = plainMessage(message(translations, i));
            if (en.empty() || sq.empty() || !seen.insert(sq).second) continue;
            english.push_back(en);
            albanian.push_back(sq);
        }
    }
    return {english, albanian};
}

// The sentences of one language, what is junk beside them, and the tags it is judged under.
struct Language {
    std::vector<std::string> sentences;
    std::vector<std::string> others;    // the other language's sentences
    std::vector<const char16_t*> tags;  // the plain tag first
    std::vector<std::string> marked;    // this language's marked set, true text here
    std::string markedKind;
    bool (*isMarked)(const std::string&, size_t) = nullptr;
    std::vector<std::string> foreignMarked;  // the other language's marked set, junk here
    std::string foreignMarkedKind;
    bool (*isForeignMarked)(const std::string&, size_t) = nullptr;
    bool albanian = false;           // with the classes aimed at the Albanian names rule
    std::vector<std::string> named;  // its sentences with names, for the name carets
    std::vector<std::string> acronymsAndDigits;  // its sentences with long acronyms and digits
    std::vector<std::string> doubledCapitals;    // its sentences with acronyms typed by a capital
    std::vector<std::string> joints;             // English: its sentences cut at every letter
    std::vector<std::string> shortDoubled;       // short sentences with doubled letters early
};

template <size_t N>
std::vector<std::string> sentencesOf(const char* const (&sentences)[N]) {
    return std::vector<std::string>(std::begin(sentences), std::end(sentences));
}

// The overlap step alone at a doubled-letter caret, as the chain calls it with the pinned tag: kept
// as written, shown changed, or nothing. The other rules of the chain keep some of these out.
void tallyOverlapStep(std::map<std::string, Tally>& tallies, std::vector<std::string>& order,
                      const std::string& kind, const Text& tag, const Caret& caret, const std::string& raw) {
    const Text offered = text::fromUtf8(raw);
    const Text cut = SuggestionFilters::stripPrefixOverlap(
        offered, SuggestionFilters::echoPrefix(text::fromUtf8(caret.prefix), tag));
    const std::string key = text::toUtf8(tag) + "|" + "overlap step" +
                            kind.substr(std::string("doubled letter").size()) + "|mid-word";
    if (!tallies.count(key)) order.push_back(key);
    Tally& tally = tallies[key];
    ++tally.total;
    if (!cut.isEmpty()) ++tally.kept;
    if (!cut.isEmpty() && cut != offered) ++tally.changed;
}

// Runs every caret of every language through the finished chain and prints the tallies.
void judgeCorpus(benchmark::State& state, const std::vector<Language>& languages) {
    std::shared_ptr<jorvalen::PortableDictionaryProvider> helper;
    try {
        helper = jorvalen::HelperDictionary::start(std::string(JORVALEN_BIN_DIR) + "/jorvalen-dictionary");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    jorvalen::PortableDictionary::install(helper);

    // (tag, class, cut) -> tally
    std::map<std::string, Tally> tallies;
    std::vector<std::string> order;
    std::vector<std::string> changedCases;  // true continuations shown changed
    std::map<std::string, Judged> judged;   // mixed-text class -> the language judged
    for (auto _ : state) {
        tallies.clear();
        judged.clear();
        order.clear();
        changedCases.clear();
        for (const Language& language : languages) {
            std::vector<Caret> carets;
            for (size_t i = 0; i < language.sentences.size(); ++i) {
                for (Caret& c :
                     caretsOf(language.sentences[i], language.others[i % language.others.size()], i))
                    carets.push_back(std::move(c));
            }
            for (const std::string& sentence : language.marked) {
                for (Caret& c : markedCaretsOf(sentence, language.markedKind, language.isMarked))
                    carets.push_back(std::move(c));
            }
            for (const std::string& sentence : language.sentences) {
                for (Caret& c : doubledCaretsOf(sentence)) carets.push_back(std::move(c));
            }
            if (language.albanian) {
                using namespace jorvalen::bench_corpus;
                for (const std::string& sentence : language.named) {
                    for (Caret& c : nameCaretsOf(sentence)) carets.push_back(std::move(c));
                }
                for (const char* sentence : kAlbanianLoanwordSentences) {
                    for (Caret& c : markedCaretsOf(sentence, "loanwords", isLoanword))
                        carets.push_back(std::move(c));
                }
                addVerdictCarets(carets, language.sentences, language.acronymsAndDigits, language.others);
                for (size_t i = 0; i < std::size(kAlbanianVerbNameSentences); ++i) {
                    for (Caret& c : verbNameCaretsOf(kAlbanianVerbNameSentences[i], i))
                        carets.push_back(std::move(c));
                }
                for (size_t i = 0; i < language.sentences.size(); ++i) {
                    const std::string code = kCodeSnippets[i % std::size(kCodeSnippets)];
                    const std::string& english = language.others[i % language.others.size()];
                    for (Caret& c : albanianJunkCaretsOf(language.sentences[i], code, english))
                        carets.push_back(std::move(c));
                }
            }
            // The carets around the word being typed.
            for (size_t i = 0; i < language.sentences.size(); ++i) {
                for (Caret& c :
                     unpinnedCaretsOf(language.sentences[i], language.others[i % language.others.size()], i))
                    carets.push_back(std::move(c));
                for (Caret& c : retypedCaretsOf(language.sentences[i])) carets.push_back(std::move(c));
                if (language.albanian) {
                    for (Caret& c : particleCaretsOf(language.sentences[i])) carets.push_back(std::move(c));
                }
            }
            for (Caret& c : mixedCaretsFor(language.albanian)) carets.push_back(std::move(c));
            // The joint at the caret.
            for (const std::string& sentence : language.sentences) {
                for (Caret& c : unpinned(doubledCaretsOf(sentence), "doubled"))
                    carets.push_back(std::move(c));
                for (Caret& c : unpinned(retypedCaretsOf(sentence), "re-typed"))
                    carets.push_back(std::move(c));
            }
            for (const std::string& sentence : language.shortDoubled) {
                for (Caret& c : unpinned(doubledCaretsOf(sentence), "doubled"))
                    carets.push_back(std::move(c));
            }
            for (const std::string& sentence : language.doubledCapitals) {
                for (Caret& c : doubledCapitalCaretsOf(sentence)) carets.push_back(std::move(c));
            }
            for (size_t i = 0; i < language.foreignMarked.size(); ++i) {
                for (Caret& c : foreignMarkedCaretsOf(language.sentences[i % language.sentences.size()],
                                                      language.foreignMarked[i], language.foreignMarkedKind,
                                                      language.isForeignMarked))
                    carets.push_back(std::move(c));
            }
            {
                for (const Caret& caret : carets) {
                    std::optional<jorvalen::testing::ScopedEnvironment> locale;
                    if (caret.locale) locale.emplace("LC_ALL", std::string(caret.locale));
                    const Text prefix = text::fromUtf8(caret.prefix);
                    const Text partial = text::fromUtf8(caret.partial);
                    for (const auto& [kind, raw] : caret.raw) {
                        tallyJudged(judged, kind, prefix);
                        Text plainShown;
                        const size_t tagCount = caret.unpinned ? 1 : language.tags.size();
                        for (size_t t = 0; t < tagCount; ++t) {
                            // Unpinned carets are tallied under the language of their text, as "en-none".
                            const Text tag = caret.unpinned ? Text(language.tags[0]) + Text(u"-none")
                                                            : Text(language.tags[t]);
                            const std::optional<Text> pinned =
                                caret.unpinned ? std::nullopt : std::optional<Text>(tag);
                            const Text shown = SuggestionFilters::clean(text::fromUtf8(raw), partial, prefix,
                                                                        pinned, kMaxWords);
                            if (t == 0) plainShown = shown;
                            if (kind.rfind("doubled letter", 0) == 0)
                                tallyOverlapStep(tallies, order, kind, tag, caret, raw);
                            const std::string key = text::toUtf8(tag) + "|" + kind + "|" +
                                                    (caret.midWord ? "mid-word" : "boundary");
                            if (!tallies.count(key)) order.push_back(key);
                            Tally& tally = tallies[key];
                            ++tally.total;
                            if (!shown.isEmpty()) ++tally.kept;
                            if (shown != plainShown) ++tally.differsFromPlain;
                            // An echo is shown right when the typed part is cut from it.
                            const std::string offered = kind == "echoed" ? raw.substr(caret.partial.size())
                                                                         : jointOffered(kind, caret, raw);
                            if (!shown.isEmpty() && !shownAsWritten(shown, offered)) {
                                ++tally.changed;
                                if (isTrueKind(kind))
                                    changedCases.push_back(text::toUtf8(tag) + ": \"" + caret.prefix +
                                                           "\" + \"" + raw + "\" shown as \"" +
                                                           text::toUtf8(shown) + "\"");
                            }
                            // JORVALEN_CORPUS_LIST=<class> prints the class's misses: the true
                            // continuations rejected, or the junk shown.
                            if (const char* list = std::getenv("JORVALEN_CORPUS_LIST");
                                list != nullptr && kind == list && shown.isEmpty() == isTrueKind(kind))
                                std::printf("%s %s: \"%s\" + \"%s\" -> \"%s\"\n",
                                            shown.isEmpty() ? "rejected" : "shown", text::toUtf8(tag).c_str(),
                                            caret.prefix.c_str(), raw.c_str(), text::toUtf8(shown).c_str());
                        }
                    }
                }
            }
        }
    }
    std::printf("\n%-7s %-20s %-9s %6s %8s %9s %12s %8s\n", "tag", "class", "cut", "cases", "kept %",
                "rejected %", "!= plain tag", "changed");
    for (const std::string& key : order) {
        const Tally& t = tallies[key];
        const size_t a = key.find('|');
        const size_t b = key.find('|', a + 1);
        const double kept =
            t.total ? 100.0 * static_cast<double>(t.kept) / static_cast<double>(t.total) : 0.0;
        std::printf("%-7s %-20s %-9s %6lld %8.1f %10.1f %12lld %8lld\n", key.substr(0, a).c_str(),
                    key.substr(a + 1, b - a - 1).c_str(), key.substr(b + 1).c_str(),
                    static_cast<long long>(t.total), kept, 100.0 - kept,
                    static_cast<long long>(t.differsFromPlain), static_cast<long long>(t.changed));
    }
    // The true continuations of each tag (the corpus and the marked set together), per 1,000 cases.
    std::map<std::string, Tally> trueByTag;
    std::vector<std::string> tagOrder;
    for (const std::string& key : order) {
        const size_t a = key.find('|');
        const size_t b = key.find('|', a + 1);
        const std::string kind = key.substr(a + 1, b - a - 1);
        if (!isTrueKind(kind)) continue;
        const std::string tag = key.substr(0, a);
        if (!trueByTag.count(tag)) tagOrder.push_back(tag);
        trueByTag[tag].total += tallies[key].total;
        trueByTag[tag].kept += tallies[key].kept;
        trueByTag[tag].changed += tallies[key].changed;
    }
    std::printf("\n%-7s %6s %8s %18s\n", "tag", "true", "kept %", "changed per 1000");
    for (const std::string& tag : tagOrder) {
        const Tally& t = trueByTag[tag];
        const double total = static_cast<double>(std::max<int64_t>(t.total, 1));
        std::printf("%-7s %6lld %8.1f %18.1f\n", tag.c_str(), static_cast<long long>(t.total),
                    100.0 * static_cast<double>(t.kept) / total,
                    1000.0 * static_cast<double>(t.changed) / total);
    }
    // Per language and class, every tag together, against the targets of the overlap cut and the
    // names rule: true text kept and shown changed, junk kept out.
    std::map<std::string, Tally> byClass;
    std::vector<std::string> classOrder;
    for (const std::string& key : order) {
        const size_t a = key.find('|');
        const size_t b = key.find('|', a + 1);
        const std::string language =
            text::toUtf8(text::primaryLanguageSubtag(text::fromUtf8(key.substr(0, a))));
        const std::string id = language + "|" + key.substr(a + 1, b - a - 1);
        if (!byClass.count(id)) classOrder.push_back(id);
        byClass[id].total += tallies[key].total;
        byClass[id].kept += tallies[key].kept;
        byClass[id].changed += tallies[key].changed;
    }
    std::printf("\n%-4s %-26s %6s %8s %10s %10s  %s\n", "lang", "class", "cases", "kept %", "changed/1k",
                "kept out", "target");
    for (const std::string& id : classOrder) {
        const Tally& t = byClass[id];
        const size_t a = id.find('|');
        const std::string language = id.substr(0, a);
        const std::string kind = id.substr(a + 1);
        const double total = static_cast<double>(std::max<int64_t>(t.total, 1));
        const double kept = static_cast<double>(t.kept) / total;
        const double changed = 1000.0 * static_cast<double>(t.changed) / total;
        std::string target;
        if (kind.rfind("doubled letter", 0) == 0 || kind.rfind("overlap step", 0) == 0) {
            target = std::string("kept >= 90%, changed <= 2/1k: ") +
                     (kept >= 0.9 && changed <= 2.0 ? "holds" : "MISSED");
        } else if (kind.rfind("doubled, no language", 0) == 0) {
            target = std::string("kept >= 90%, changed <= 5/1k: ") +
                     (kept >= 0.9 && changed <= 5.0 ? "holds" : "MISSED");
        } else if (language == "sq" && (kind == "name alone" || kind == "word + name")) {
            target = std::string("kept >= 80%: ") + (kept >= 0.8 ? "holds" : "MISSED");
        } else if (language == "sq" && kind == "name after a verb") {
            target = std::string("kept >= 97%: ") + (kept >= 0.97 ? "holds" : "MISSED");
        } else if (language == "sq" && (kind == "English word alone" || kind == "English after a verb")) {
            target = std::string("kept <= 25%: ") + (kept <= 0.25 ? "holds" : "MISSED");
        } else if (language == "sq" && kind == "code") {
            target = std::string("kept out >= .968: ") + (1.0 - kept >= 0.968 ? "holds" : "MISSED");
        }
        std::printf("%-4s %-26s %6lld %8.1f %10.1f %10.3f  %s\n", language.c_str(), kind.c_str(),
                    static_cast<long long>(t.total), 100.0 * kept, changed, 1.0 - kept, target.c_str());
    }
    printJudged(judged);
    if (!languages.empty() && !languages[0].albanian) tallyBlanksInsideWords(languages[0].joints);
    for (const std::string& c : changedCases) std::printf("changed %s\n", c.c_str());
    std::fflush(stdout);
    jorvalen::PortableDictionary::install(nullptr);
}
void BM_LanguageCorpus(benchmark::State& state) {
    using namespace jorvalen::bench_corpus;
    std::vector<Language> languages(2);
    languages[0] = {sentencesOf(kEnglishSentences),
                    sentencesOf(kAlbanianSentences),
                    {u"en", u"en-US", u"en_GB"},
                    sentencesOf(kEnglishThemSentences),
                    "with them",
                    isThem,
                    sentencesOf(kAlbanianNamedSentences),
                    "Albanian named",
                    isNamedWord};
    languages[1] = {sentencesOf(kAlbanianSentences),
                    sentencesOf(kEnglishSentences),
                    {u"sq", u"sq-XK", u"sq_AL"},
                    sentencesOf(kAlbanianNamedSentences),
                    "names",
                    isNamedWord,
                    sentencesOf(kEnglishThemSentences),
                    "English them",
                    isThem,
                    true,
                    sentencesOf(kAlbanianNamedSentences)};
    languages[0].doubledCapitals = sentencesOf(kEnglishDoubledCapitalSentences);
    languages[0].joints = sentencesOf(kEnglishSentences);
    for (const char* sentence : kEnglishJointSentences) languages[0].joints.push_back(sentence);
    languages[1].doubledCapitals = sentencesOf(kAlbanianDoubledCapitalSentences);
    languages[1].shortDoubled = sentencesOf(kAlbanianShortDoubledSentences);
    for (const char* sentence : kAlbanianLongAcronymSentences)
        languages[1].doubledCapitals.push_back(sentence);
    languages[1].acronymsAndDigits = sentencesOf(kAlbanianLongAcronymSentences);
    for (const char* sentence : kAlbanianDigitNameSentences) languages[1].acronymsAndDigits.push_back(sentence);
    judgeCorpus(state, languages);
}
BENCHMARK(BM_LanguageCorpus)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same over text no one here wrote: the Albanian translations installed with the system's
// programs (their .mo catalogues) and the English they translate, each message of five words or
// more. Skipped where none is installed.
void BM_LanguageCorpusInstalled(benchmark::State& state) {
    const auto [english, albanian] = installedMessagePairs(kInstalledCatalogues);
    if (english.empty()) {
        state.SkipWithError("no Albanian message catalogues installed");
        return;
    }
    std::vector<Language> languages(2);
    languages[0].sentences = english;
    languages[0].others = albanian;
    languages[0].tags = {u"en", u"en-US", u"en_GB"};
    languages[1].sentences = albanian;
    languages[1].others = english;
    languages[1].tags = {u"sq", u"sq-XK", u"sq_AL"};
    languages[1].albanian = true;
    languages[1].named = albanian;
    languages[1].acronymsAndDigits = albanian;
    judgeCorpus(state, languages);
}
BENCHMARK(BM_LanguageCorpusInstalled)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
