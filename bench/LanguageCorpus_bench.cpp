// Which continuations each pinned language keeps, over real sentences and the real dictionaries:
// every sentence is cut at word boundaries and inside words, and the finished chain judges the true
// rest of it beside junk made from it (a repetition loop, the other language's text, misspelled
// words). One run prints kept and rejected rates per class and per tag, and how often a regional
// tag shows a text other than its plain tag shows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CorpusSentences.h"
#include "dictionary/HelperDictionary.h"
#include "dictionary/PortableDictionary.h"
#include "filters/SuggestionFilters.h"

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
            carets.push_back(std::move(c));
        }
    }
    return carets;
}

struct Tally {
    int64_t kept = 0;
    int64_t total = 0;
    int64_t differsFromPlain = 0;  // kept or shown otherwise than under the plain tag
};

void BM_LanguageCorpus(benchmark::State& state) {
    std::shared_ptr<jorvalen::PortableDictionaryProvider> helper;
    try {
        helper = jorvalen::HelperDictionary::start(std::string(JORVALEN_BIN_DIR) + "/jorvalen-dictionary");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    jorvalen::PortableDictionary::install(helper);

    struct Language {
        const char* name;
        const char* const* sentences;
        size_t count;
        const char* const* others;
        size_t otherCount;
        std::vector<const char16_t*> tags;  // the plain tag first
    };
    using namespace jorvalen::bench_corpus;
    const Language languages[] = {
        {"English",
         kEnglishSentences,
         std::size(kEnglishSentences),
         kAlbanianSentences,
         std::size(kAlbanianSentences),
         {u"en", u"en-US", u"en_GB"}},
        {"Albanian",
         kAlbanianSentences,
         std::size(kAlbanianSentences),
         kEnglishSentences,
         std::size(kEnglishSentences),
         {u"sq", u"sq-XK", u"sq_AL"}},
    };
    // (tag, class, cut) -> tally
    std::map<std::string, Tally> tallies;
    std::vector<std::string> order;
    for (auto _ : state) {
        tallies.clear();
        order.clear();
        for (const Language& language : languages) {
            for (size_t i = 0; i < language.count; ++i) {
                const std::vector<Caret> carets =
                    caretsOf(language.sentences[i], language.others[i % language.otherCount], i);
                for (const Caret& caret : carets) {
                    const Text prefix = text::fromUtf8(caret.prefix);
                    const Text partial = text::fromUtf8(caret.partial);
                    for (const auto& [kind, raw] : caret.raw) {
                        Text plainShown;
                        for (size_t t = 0; t < language.tags.size(); ++t) {
                            const Text tag(language.tags[t]);
                            const Text shown = SuggestionFilters::clean(text::fromUtf8(raw), partial, prefix,
                                                                        tag, kMaxWords);
                            if (t == 0) plainShown = shown;
                            const std::string key = text::toUtf8(tag) + "|" + kind + "|" +
                                                    (caret.midWord ? "mid-word" : "boundary");
                            if (!tallies.count(key)) order.push_back(key);
                            Tally& tally = tallies[key];
                            ++tally.total;
                            if (!shown.isEmpty()) ++tally.kept;
                            if (shown != plainShown) ++tally.differsFromPlain;
                        }
                    }
                }
            }
        }
    }
    std::printf("\n%-7s %-15s %-9s %6s %8s %9s %12s\n", "tag", "class", "cut", "cases", "kept %",
                "rejected %", "!= plain tag");
    for (const std::string& key : order) {
        const Tally& t = tallies[key];
        const size_t a = key.find('|');
        const size_t b = key.find('|', a + 1);
        const double kept =
            t.total ? 100.0 * static_cast<double>(t.kept) / static_cast<double>(t.total) : 0.0;
        std::printf("%-7s %-15s %-9s %6lld %8.1f %10.1f %12lld\n", key.substr(0, a).c_str(),
                    key.substr(a + 1, b - a - 1).c_str(), key.substr(b + 1).c_str(),
                    static_cast<long long>(t.total), kept, 100.0 - kept,
                    static_cast<long long>(t.differsFromPlain));
    }
    std::fflush(stdout);
    jorvalen::PortableDictionary::install(nullptr);
}
BENCHMARK(BM_LanguageCorpus)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
