#include "filters/LanguageVerdict.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "filters/SuggestionFilters.h"
#include "filters/WordCompletion.h"
#include "filters/WordHelpers.h"
#include "filters/WordSets.h"

namespace jorvalen::SuggestionFilters {
namespace {

// The script of one letter. Kept as bits so a set of scripts costs nothing to build.
enum class LetterScript : uint8_t { latin, cyrillic, greek, arabic, hebrew, han, kana, hangul, other };

class ScriptSet {
  public:
    ScriptSet() = default;
    explicit ScriptSet(std::initializer_list<LetterScript> scripts) {
        for (LetterScript s : scripts) insert(s);
    }
    static ScriptSet fromBits(uint16_t bits) {
        ScriptSet set;
        set.bits_ = bits;
        return set;
    }
    uint16_t bits() const { return bits_; }
    void insert(LetterScript s) { bits_ |= bit(s); }
    bool empty() const { return bits_ == 0; }
    bool isSubsetOf(ScriptSet other) const { return (bits_ & ~other.bits_) == 0; }
    bool operator==(const ScriptSet&) const = default;

  private:
    static uint16_t bit(LetterScript s) { return static_cast<uint16_t>(1u << static_cast<unsigned>(s)); }
    uint16_t bits_ = 0;
};

struct ScriptRange {
    UChar32 first;
    UChar32 last;
    LetterScript script;
};

// Closed ranges, tried in order; an Alphabetic scalar in none of them is `other`.
constexpr ScriptRange kScriptRanges[] = {
    {0x0041, 0x024F, LetterScript::latin},    {0x1E00, 0x1EFF, LetterScript::latin},
    {0x0370, 0x03FF, LetterScript::greek},    {0x1F00, 0x1FFF, LetterScript::greek},
    {0x0400, 0x052F, LetterScript::cyrillic}, {0x2DE0, 0x2DFF, LetterScript::cyrillic},
    {0xA640, 0xA69F, LetterScript::cyrillic}, {0x0590, 0x05FF, LetterScript::hebrew},
    {0x0600, 0x06FF, LetterScript::arabic},   {0x0750, 0x077F, LetterScript::arabic},
    {0x08A0, 0x08FF, LetterScript::arabic},   {0x3040, 0x30FF, LetterScript::kana},
    {0x3400, 0x4DBF, LetterScript::han},      {0x4E00, 0x9FFF, LetterScript::han},
    {0xF900, 0xFAFF, LetterScript::han},      {0x1100, 0x11FF, LetterScript::hangul},
    {0x3130, 0x318F, LetterScript::hangul},   {0xAC00, 0xD7AF, LetterScript::hangul},
};

// Judged per Alphabetic scalar, not per character: a combining letter counts on its own.
std::optional<LetterScript> letterScript(UChar32 c) {
    if (c < 0x80) {
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return LetterScript::latin;
        return std::nullopt;
    }
    if (!text::isLetter(c)) return std::nullopt;
    for (const ScriptRange& r : kScriptRanges) {
        if (c >= r.first && c <= r.last) return r.script;
    }
    return LetterScript::other;
}

ScriptSet scriptsIn(const Text& t) {
    ScriptSet set;
    const char16_t* buffer = t.getBuffer();
    for (int32_t i = 0, n = t.length(); i < n;) {
        UChar32 c;
        U16_NEXT(buffer, i, n, c);
        if (auto s = letterScript(c)) set.insert(*s);
    }
    return set;
}

// A tag is its language: ru-ru writes Cyrillic like ru.
ScriptSet allowedScripts(const Text& tag) {
    const Text code = text::primaryLanguageSubtag(tag);
    if (code == u"ru"_t || code == u"uk"_t || code == u"bg"_t || code == u"mk"_t) {
        return ScriptSet{LetterScript::cyrillic};
    }
    if (code == u"ar"_t || code == u"fa"_t || code == u"ur"_t) return ScriptSet{LetterScript::arabic};
    if (code == u"he"_t) return ScriptSet{LetterScript::hebrew};
    if (code == u"zh"_t) return ScriptSet{LetterScript::han};
    if (code == u"ja"_t) return ScriptSet{LetterScript::kana, LetterScript::han};
    if (code == u"ko"_t) return ScriptSet{LetterScript::hangul, LetterScript::han};
    return ScriptSet{LetterScript::latin};
}

// Words of query languages: in capitals they are code, and so is an English word in capitals beside
// one of them ("SELECT", "STATUS NOT NULL").
const TextSet& queryKeywords() {
    static const TextSet words = [] {
        TextSet set;
        for (const char16_t* w :
             {u"select", u"from", u"where", u"insert", u"into", u"update", u"delete", u"values", u"set",
              u"join", u"order", u"group", u"by", u"having", u"limit", u"union", u"null", u"not", u"and",
              u"or", u"is", u"as", u"on", u"in", u"create", u"drop", u"alter", u"table", u"count",
              u"distinct", u"like", u"between", u"exists"})
            set.insert(Text(w));
        return set;
    }();
    return words;
}

// Words that mark a text as English.
const TextSet& englishMarkerWords() {
    static const TextSet words = {u"the"_t, u"you"_t,  u"with"_t, u"please"_t,
                                  u"for"_t, u"will"_t, u"your"_t, u"have"_t};
    return words;
}

bool mayHoldAlbanianLetter(const Text& t) {
    const char16_t* buffer = t.getBuffer();
    for (int32_t i = 0, n = t.length(); i < n; ++i) {
        switch (buffer[i]) {
            case 0x00EB:  // ë
            case 0x00CB:  // Ë
            case 0x00E7:  // ç
            case 0x00C7:  // Ç
            case 0x0308:  // combining diaeresis
            case 0x0327:  // combining cedilla
                return true;
            default:
                break;
        }
    }
    return false;
}

// Whether the lowercased text holds "ë" or "ç" as a whole character, in either composition.
bool holdsAlbanianLetter(const Text& t) {
    if (!mayHoldAlbanianLetter(t)) return false;
    const Text lower = text::lowercased(t);
    static const Text eDiaeresis(static_cast<UChar32>(0x00EB));
    static const Text cCedilla(static_cast<UChar32>(0x00E7));
    text::Graphemes g(lower);
    for (int32_t at = 0; at >= 0 && at < lower.length();) {
        const int32_t next = g.nextBoundary(at);
        const char16_t first = lower.charAt(at);
        if (first == 0x00EB || first == 0x00E7 || first == u'e' || first == u'c') {
            const Text character(lower, at, next - at);
            if (text::canonicallyEqual(character, eDiaeresis) ||
                text::canonicallyEqual(character, cCedilla)) {
                return true;
            }
        }
        at = next;
    }
    return false;
}

// How much one folded token adds to the Albanian evidence.
int64_t albanianWeight(const Text& token) {
    const bool isCommon = albanianCommonWords().count(token) > 0;
    if (albanianStrongWords().count(token) > 0 ||
        (!isCommon && KosovoAlbanianLexicon::words().count(token) > 0))
        return 2;
    return isCommon ? 1 : 0;
}

struct Hypothesis {
    Text code;
    double score = 0;
};

// What the language rules need to know about one text; built once per text per verdict, since the
// tokens feed the evidence, the hypothesis and the token count alike.
struct Profile {
    Text folded;             // the text folded as languageTokens folds it
    size_t tokenCount = 0;   // its letter runs (languageTokens), counted without a copy of each
    TextRange firstToken{};  // where the first of them lies in `folded`
    Text token0() const { return text::viewOf(folded, firstToken); }
    int64_t albanianEvidence = 0;
    std::optional<Hypothesis> hypothesis;
};

Profile profileOf(const Text& t) {
    Profile p;
    const TextSet& markers = englishMarkerWords();
    int64_t evidence = holdsAlbanianLetter(t) ? 2 : 0;
    int64_t english = 0;
    if (!t.isEmpty()) {
        p.folded = foldedAlbanian(t);
        // A long text repeats its words back to back: a token equal to the one before it adds what
        // that one added, without asking the sets again.
        const char16_t* buffer = p.folded.getBuffer();
        TextRange previous{};
        int64_t previousEvidence = 0;
        int64_t previousEnglish = 0;
        text::forEachRunRange(p.folded, text::isLetter, [&](TextRange range) {
            const bool repeats =
                p.tokenCount > 0 && range.length == previous.length &&
                std::equal(buffer + range.start, buffer + range.end(), buffer + previous.start);
            if (p.tokenCount++ == 0) p.firstToken = range;
            previous = range;
            if (!repeats) {
                const Text token = text::viewOf(p.folded, range);
                // Tokens are already folded under "sq", so the sets are asked directly.
                previousEvidence = albanianWeight(token);
                previousEnglish = markers.count(token) > 0 ? 1 : 0;
            }
            evidence += previousEvidence;
            english += previousEnglish;
            return true;
        });
    }
    p.albanianEvidence = evidence;
    if (evidence >= 3) {
        p.hypothesis = Hypothesis{u"sq"_t, std::min(0.95, static_cast<double>(evidence) * 0.1 + 0.5)};
        return p;
    }
    if (english >= 2) p.hypothesis = Hypothesis{u"en"_t, 0.9};
    return p;
}

// Built on first use, so a verdict that answers early never tokenizes.
class LazyProfile {
  public:
    explicit LazyProfile(const Text& t) : text_(t) {}
    const Profile& get() {
        if (!profile_) profile_ = profileOf(text_);
        return *profile_;
    }

  private:
    const Text& text_;
    std::optional<Profile> profile_;
};

std::optional<Text> dominantLanguage(const Profile& p, double minConfidence) {
    if (p.hypothesis && p.hypothesis->score >= minConfidence) return p.hypothesis->code;
    return std::nullopt;
}

bool hasAtLeastCharacters(const Text& t, int64_t count) {
    if (t.length() < count) return false;  // every character takes at least one code unit
    text::Graphemes g(t);
    int64_t seen = 0;
    for (int32_t at = 0; at >= 0 && at < t.length(); at = g.following(at)) {
        if (++seen >= count) return true;
    }
    return false;
}

// The language of one text as a whole (no sentence told apart from another).
std::optional<Text> detectedInText(const Text& prefix, LazyProfile& whole) {
    const Text typing = WordHelpers::trailingPartialWord(prefix);
    std::optional<Profile> ownBody;
    if (!typing.isEmpty()) ownBody = profileOf(Text(prefix, 0, prefix.length() - typing.length()));
    const Profile& body = ownBody ? *ownBody : whole.get();
    if (body.albanianEvidence >= 3) return u"sq"_t;
    const Profile& all = whole.get();
    if (all.albanianEvidence >= 3) {
        auto bodyLanguage = dominantLanguage(body, 0.8);
        if (!bodyLanguage || *bodyLanguage == u"sq"_t) return u"sq"_t;
    }
    if (all.tokenCount >= 2) {
        if (auto code = dominantLanguage(all, 0.9)) return code;
    }
    if (!hasAtLeastCharacters(prefix, 16)) return std::nullopt;
    return dominantLanguage(all, 0.6);
}

// Where the sentence being typed starts: after the last sentence mark or line break that white
// space follows, or an emoji that a capital follows after a blank (chat ends sentences so: "zyrës
// 🔑 The"); 0 when the text is one sentence.
int32_t sentenceBeingTypedStart(const Text& prefix) {
    const char16_t* buffer = prefix.getBuffer();
    const int32_t n = prefix.length();
    for (int32_t i = n - 1; i > 0; --i) {
        if (!text::isWhitespace(buffer[i])) continue;
        if (buffer[i] == u'\n') return i + 1;
        int32_t before = i;
        UChar32 c;
        U16_PREV(buffer, 0, before, c);
        if (text::isSentenceTerminal(c) || c == u'\n') return i + 1;
        if (text::isEmojiPresentation(c) && i + 1 < n &&
            text::isUppercaseCharacter(Text(prefix.char32At(i + 1))))
            return i + 1;
    }
    return 0;
}

// The words of a text that only English writes: markers and function words that no Albanian word
// set holds ("That", "you").
int64_t englishOnlyWords(const Profile& p, int64_t enough) {
    int64_t count = 0;
    text::forEachRunRange(p.folded, text::isLetter, [&](TextRange range) {
        const Text token = text::viewOf(p.folded, range);
        if ((englishMarkerWords().count(token) > 0 || englishFunctionWords().count(token) > 0) &&
            albanianWeight(token) == 0 && albanianArticles().count(token) == 0)
            ++count;
        return count < enough;
    });
    return count;
}

// Whether a text shows a sign of the language other than `language` of the two recognised.
bool showsOtherLanguage(const Profile& p, const Text& language) {
    return language == u"sq"_t ? englishOnlyWords(p, 1) > 0 : p.albanianEvidence > 0;
}

// Whole words of the sentence being typed that the dictionaries are asked about.
constexpr size_t kLeaningWords = 4;

// Which way the whole words of the sentence being typed lean where they are too few to decide:
// each sign counts for its language (the Albanian evidence; the words only English writes; among
// the last few words, each that only one of the two dictionaries knows, "Takimi", "Sorry"). One
// side wins with twice the other's signs; short of that, with both in sight, neither does.
struct Leaning {
    std::optional<Text> language;
    bool mixed = false;
};

Leaning leaningOf(const Text& sentence) {
    const Text body(sentence, 0, sentence.length() - WordHelpers::trailingPartialWord(sentence).length());
    const Profile p = profileOf(body);
    int64_t albanian = p.albanianEvidence;
    int64_t english = englishOnlyWords(p, std::numeric_limits<int64_t>::max());
    const std::optional<Text> albanianDictionary = spellingLanguage(Text(u"sq"));
    const std::optional<Text> englishDictionary = spellingLanguage(Text(u"en"));
    if (albanianDictionary && englishDictionary) {
        for (const TextRange& range : text::lastRunRanges(body, text::isLetter, kLeaningWords)) {
            const Text word = text::viewOf(body, range);
            const bool inAlbanian = isDictionaryWord(word, albanianDictionary);
            const bool inEnglish = isDictionaryWord(word, englishDictionary);
            if (inAlbanian && !inEnglish) ++albanian;
            if (inEnglish && !inAlbanian) ++english;
        }
    }
    if (albanian > 0 && albanian >= 2 * english) return {u"sq"_t};
    if (english > 0 && english >= 2 * albanian) return {u"en"_t};
    return {std::nullopt, albanian > 0};
}

// The language of the typed text, judged by the sentence being typed first: the earlier
// sentences judge only where it shows no sign of either language, and where it shows both alike,
// neither does.
struct Detection {
    std::optional<Text> language;
    bool mixed = false;    // two languages in sight: judged by neither
    bool earlier = false;  // judged by the earlier sentences alone
};

Detection detectedLanguage(const Text& prefix, LazyProfile& whole) {
    const int32_t start = sentenceBeingTypedStart(prefix);
    if (start <= 0) return {detectedInText(prefix, whole)};
    const Text sentence(prefix, start);
    LazyProfile own(sentence);
    if (auto language = detectedInText(sentence, own)) return {std::move(language)};
    Leaning leaning = leaningOf(sentence);
    if (leaning.language || leaning.mixed) return {std::move(leaning.language), leaning.mixed};
    // Nothing typed of the new sentence yet: the earlier ones judge what starts it.
    return {detectedInText(prefix, whole), false, text::anyGrapheme(sentence, text::isLetter)};
}

// The single maximal run of letters of `t` as written, or none when there are no runs or several.
std::optional<Text> onlyLetterRun(const Text& t) {
    text::Graphemes g(t);
    int32_t runStart = -1;
    int32_t runEnd = -1;
    for (int32_t at = 0; at >= 0 && at < t.length();) {
        const int32_t next = g.nextBoundary(at);
        if (text::isLetter(t.char32At(at))) {
            if (runStart < 0) {
                runStart = at;
            } else if (runEnd >= 0) {
                return std::nullopt;  // a second run
            }
        } else if (runStart >= 0 && runEnd < 0) {
            runEnd = at;
        }
        at = next;
    }
    if (runStart < 0) return std::nullopt;
    if (runEnd < 0) runEnd = t.length();
    return Text(t, runStart, runEnd - runStart);
}

// Plain Albanian carries few marker words; the dictionary of the pinned tag knows its words.
bool isOneDictionaryWord(const Text& suggestion, const Text& language) {
    const auto run = onlyLetterRun(suggestion);
    return run && spellingLanguage(language) && isDictionaryWord(*run, language);
}

// The endings Albanian hyphenates to a word it does not inflect in place: a name, an acronym or a
// loanword ("Nautilus-it", "PIN-in", "CD-ve", "email-in"), in the folded form of `foldedAlbanian`.
const TextSet& albanianHyphenatedEndings() {
    static const TextSet endings = [] {
        TextSet set;
        for (const char16_t* e :
             {u"a",  u"e",   u"i",   u"u",   u"n",  u"s",   u"t",   u"ja",  u"je",  u"in",  u"it",
              u"un", u"ut",  u"ne",  u"se",  u"es", u"en",  u"et",  u"te",  u"ve",  u"at",  u"ri",
              u"ra", u"rat", u"ave", u"eve", u"sh", u"ash", u"esh", u"ish", u"jes", u"jen", u"jet"})
            set.insert(Text(e));
        return set;
    }();
    return endings;
}

// What one word of a suggestion is to the Albanian dictionary.
enum class UnitKind : uint8_t {
    word,      // a word of the dictionary, or an elision it knows ("s’do" as "s'do")
    name,      // a capitalised word no dictionary is expected to hold ("Nautilus")
    acronym,   // capitals, perhaps with digits ("DVD", "MP3")
    loanword,  // a lowercase word of the English dictionary that an Albanian ending follows ("email")
    ending,    // that ending, hyphenated to a name, an acronym or a loanword ("PIN-in")
    number,    // digits only: no evidence either way
    foreign,   // none of these
};

struct Unit {
    UnitKind kind = UnitKind::foreign;
    bool albanian = false;   // a word: marks Albanian (no English word, or one of the Albanian sets)
    bool english = false;    // a word: the English dictionary knows it too; a name: in small letters
    bool inflected = false;  // a name, acronym, loanword or word: an ending follows it
    bool capitalEnglish = false;  // in capitals, an English word of 3 letters or more in small ones
    bool shouted = false;         // such a word past 3 letters
    bool code = false;            // in capitals, and read as code or shouted English
};

// Shorter words in capitals are acronyms whatever they spell ("IT", "TV").
constexpr int64_t kShortestCapitalEnglish = 3;
// The longest acronym or constant that spells an English word ("SMART", "TWAIN", "ACTIVE"); a
// longer one is shouted English ("WARNING", "CONTINUE").
constexpr int64_t kLongestAcronym = 6;

// A word of letters and digits with at least one of each ("IPv6", "MP3", "x86").
bool isLettersWithDigits(const Text& word) {
    bool letter = false;
    bool digit = false;
    const bool only = text::allGraphemes(word, [&](UChar32 c) {
        letter = letter || text::isLetter(c);
        digit = digit || text::isNumber(c);
        return text::isLetter(c) || text::isNumber(c);
    });
    return only && letter && digit;
}

// Whether a word the English dictionary lacks is two of its words of 3 letters or more joined
// ("touchpad", "webcam"): a loanword still, not a misspelling.
bool isEnglishCompound(const Text& word, const Text& english) {
    // English compounds are short; a longer word is no loanword and would cost a lookup per letter.
    constexpr int32_t kLongestCompound = 32;
    const int32_t n = word.length();
    if (n < 6 || n > kLongestCompound || !text::isAscii(word)) return false;
    for (int32_t at = 3; at + 3 <= n; ++at) {
        if (isDictionaryWord(Text(word, 0, at), english) && isDictionaryWord(Text(word, at), english))
            return true;
    }
    return false;
}

// What marks a word in capitals as code in one suggestion, worked out once for all its words: a
// keyword of a query language itself ("mbi SELECT", which the list cut leaves of "mbi SELECT *
// FROM users"; "LIMIT 10"), or beside one of the signs of a statement (`*`, `=`, `;`, the
// parentheses of a call) or a second keyword ("BLOB = 1", "CFLAGS += -O2", "NAME NOT NULL"). Alone
// it is an acronym ("GRUB", "TIFF", "BIOS-in").
class CodeSigns {
  public:
    CodeSigns(const Text& suggestion, const std::vector<TextRange>& ranges) {
        const char16_t* buffer = suggestion.getBuffer();
        for (int32_t i = 0, n = suggestion.length(); i < n && !operator_; ++i) {
            operator_ = i + 1 < n && isOperator(buffer[i], buffer[i + 1]);
            if (sign_) continue;
            switch (buffer[i]) {
                case u'*':
                case u'=':
                case u';':
                    sign_ = true;
                    break;
                case u'(':
                    // A call ("COUNT(", "main()"), not a remark in parentheses ("(file TIFF)").
                    sign_ = (i > 0 && (text::isLetter(buffer[i - 1]) || text::isNumber(buffer[i - 1]) ||
                                       buffer[i - 1] == u'_')) ||
                            (i + 1 < n && buffer[i + 1] == u')');
                    break;
                default:
                    break;
            }
        }
        keyword_.reserve(ranges.size());
        for (const TextRange& r : ranges) {
            const Text word = text::viewOf(suggestion, r);
            const bool keyword =
                text::uppercased(word) == word && queryKeywords().count(text::lowercased(word)) > 0;
            keyword_.push_back(keyword ? 1 : 0);
            if (keyword) ++keywords_;
        }
    }
    // Whether word `i` of the suggestion, an English word in capitals, is code.
    bool isCode(size_t i) const { return keyword_[i] != 0 || sign_ || operator_ || keywords_ > 0; }
    // Whether word `i`, an acronym that spells no English word, is code: beside a keyword or an
    // operator prose never writes ("CFLAGS += -O2"); a plain "=" may be prose ("UEFI = 1").
    bool isCodeAcronym(size_t i) const { return keyword_[i] != 0 || operator_ || keywords_ > 0; }

  private:
    // "+=", "==", "!=", "->", "::", "&&", "||" and the like.
    static bool isOperator(char16_t first, char16_t second) {
        if (second == u'=') return Text(u"+-*/%|&^!<>=:").indexOf(first) >= 0;
        return (first == u'-' && second == u'>') ||
               (first == second && (first == u':' || first == u'&' || first == u'|'));
    }

    bool sign_ = false;
    bool operator_ = false;
    std::vector<uint8_t> keyword_;  // per word: a query keyword in capitals
    size_t keywords_ = 0;
};

// Whether the first character of `word` is a capital.
bool hasCapitalFirst(const Text& word) {
    text::Graphemes g(word);
    const int32_t first = g.nextBoundary(0);
    return first > 0 && text::isUppercaseCharacter(Text(word, 0, first));
}

// Each word of the suggestion (as the word breaks cut it: "s’do" and "t'i" are one word, "PIN-in"
// two) with what it is to the dictionary of `language`; `english` is the English dictionary, if any.
std::vector<Unit> albanianUnits(const Text& suggestion, const Text& language,
                                const std::optional<Text>& english) {
    const std::vector<TextRange> ranges = text::wordRanges(suggestion);
    std::vector<Unit> units(ranges.size());
    const auto hyphenJoined = [&](size_t i) {
        return i > 0 && ranges[i].start == ranges[i - 1].end() + 1 &&
               text::isJoiningHyphen(suggestion.charAt(ranges[i - 1].end()));
    };
    const auto isEnding = [&](size_t i) {
        return i < ranges.size() && hyphenJoined(i) &&
               albanianHyphenatedEndings().count(foldedAlbanian(text::viewOf(suggestion, ranges[i]))) > 0;
    };
    const auto knownToEnglish = [&](const Text& word) { return english && isDictionaryWord(word, *english); };
    for (size_t i = 0; i < ranges.size(); ++i) {
        Unit& unit = units[i];
        const Text word = text::viewOf(suggestion, ranges[i]);
        const bool hasLetter = !text::allGraphemes(word, [](UChar32 c) { return !text::isLetter(c); });
        const UnitKind before = i > 0 ? units[i - 1].kind : UnitKind::foreign;
        // A head the Albanian dictionary knows takes an ending too when it is no Albanian
        // function word and reads as a name or an English word ("Linux-in", "server-in"; not
        // "dhe-in").
        const bool wordHead = before == UnitKind::word && !units[i - 1].inflected &&
                              albanianWeight(foldedAlbanian(text::viewOf(suggestion, ranges[i - 1]))) == 0 &&
                              (units[i - 1].english || hasCapitalFirst(text::viewOf(suggestion, ranges[i - 1])));
        if (!hasLetter) {
            // Digits with the marks between them ("1.0", "2,5", "10:30") are a number.
            unit.kind = text::allGraphemes(word, text::isNumber) ||
                                (text::isNumber(word.char32At(0)) && text::isNumber(word.char32At(word.length() - 1)))
                            ? UnitKind::number
                            : UnitKind::foreign;
        } else if ((before == UnitKind::name || before == UnitKind::acronym ||
                    before == UnitKind::loanword || wordHead) &&
                   isEnding(i)) {
            unit.kind = UnitKind::ending;
            units[i - 1].inflected = true;
        } else if (isDictionaryWord(word, language) || isDictionaryElision(word, language)) {
            unit.kind = UnitKind::word;
            unit.english = knownToEnglish(word);
            unit.albanian = !unit.english || albanianWeight(foldedAlbanian(word)) > 0 ||
                            albanianArticles().count(foldedAlbanian(word)) > 0;
        } else if (hasCapitalFirst(word)) {
            const Text lowered = text::lowercased(word);
            if (englishMarkerWords().count(lowered) > 0) {
                unit.kind = UnitKind::foreign;  // "The", "With": English, capitalised
            } else if (text::uppercased(word) != word) {
                if (text::allGraphemes(word, text::isLetter)) {
                    unit.kind = UnitKind::name;
                    unit.english = knownToEnglish(lowered);
                } else {
                    unit.kind = isLettersWithDigits(word) ? UnitKind::acronym : UnitKind::foreign;  // "IPv6"
                }
            } else if (text::allGraphemes(word, text::isLetter) || isLettersWithDigits(word)) {
                unit.kind = UnitKind::acronym;
                // A word of the English dictionary in capitals past the length of most acronyms is
                // an acronym alone ("GRUB", "TIFF") and code beside another sign of code; longer
                // than any acronym it is shouted English ("WARNING").
                const int64_t letters = text::graphemeCount(word);
                unit.capitalEnglish = letters >= kShortestCapitalEnglish && knownToEnglish(lowered);
                unit.shouted = unit.capitalEnglish && letters > 3;
                if (unit.capitalEnglish && letters > kLongestAcronym) {
                    unit.kind = UnitKind::foreign;
                    unit.code = true;
                }
            } else {
                unit.kind = UnitKind::foreign;  // an identifier ("MAX_PATH")
                unit.code = true;
            }
        } else if (isLettersWithDigits(word)) {
            unit.kind = UnitKind::acronym;  // "v2", "x86"
        } else if (text::allGraphemes(word, text::isLetter) && isEnding(i + 1) &&
                   (!english || knownToEnglish(word) || isEnglishCompound(word, *english))) {
            unit.kind = UnitKind::loanword;
        }
    }
    // Two English words in capitals in a row are English or code, not acronyms ("BEGIN
    // TRANSACTION", "NOT NULL").
    for (size_t i = 1; i < units.size(); ++i) {
        if (units[i - 1].capitalEnglish && units[i].capitalEnglish) {
            for (Unit* unit : {&units[i - 1], &units[i]}) {
                unit->kind = UnitKind::foreign;
                unit->code = true;
            }
        }
    }
    if (std::any_of(units.begin(), units.end(), [](const Unit& u) { return u.kind == UnitKind::acronym; })) {
        const CodeSigns signs(suggestion, ranges);
        for (size_t i = 0; i < units.size(); ++i) {
            if (units[i].kind == UnitKind::acronym &&
                (units[i].shouted ? signs.isCode(i) : signs.isCodeAcronym(i))) {
                units[i].kind = UnitKind::foreign;
                units[i].code = true;
            }
        }
    }
    return units;
}

// Plain Albanian through the pinned tag's dictionary, judged on the units of the text: every
// word is one of its words or elisions, a name or an acronym, or a loanword, name or acronym with
// an Albanian ending hyphenated to it; something marks it Albanian (a word the English dictionary
// does not know or one of the Albanian word sets, or an ending); names without an ending are
// fewer than the words, or one name stands beside one word (a misspelled word with a capital
// looks like a name too); and it is not English with a capital first word ("We do a lot": an
// English word with a capital, then only words the English dictionary knows; "Firefox do" is a
// name). The Albanian dictionary also lists English words ("be", "sure", "to", "file"). False
// without a dictionary.
bool isPlainAlbanian(const Text& suggestion, const Text& language) {
    if (!spellingLanguage(language)) return false;
    // Without an English dictionary no word can be told English.
    const std::vector<Unit> units = albanianUnits(suggestion, language, spellingLanguage(Text(u"en")));
    bool albanian = false;
    bool englishWordsOnly = true;  // past the first unit
    int64_t words = 0;
    int64_t names = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const Unit& unit = units[i];
        switch (unit.kind) {
            case UnitKind::foreign:
                return false;
            case UnitKind::word:
                ++words;
                albanian = albanian || unit.albanian;
                if (i > 0 && !unit.english) englishWordsOnly = false;
                break;
            case UnitKind::name:
                if (!unit.inflected) ++names;
                [[fallthrough]];
            case UnitKind::acronym:
            case UnitKind::loanword:
                if (i > 0) englishWordsOnly = false;
                break;
            case UnitKind::ending:
                albanian = true;
                englishWordsOnly = false;
                break;
            case UnitKind::number:
                break;
        }
    }
    const bool englishWithCapital = !units.empty() && units[0].kind == UnitKind::name && units[0].english &&
                                    !units[0].inflected && words > 0 && englishWordsOnly;
    // One name beside one word is the common Albanian shape "me Firefox", "e Nautilus".
    const bool fewNames = names == 0 || names < words || (names == 1 && words == 1);
    return albanian && fewNames && !englishWithCapital;
}

// A capitalised English word that is never a name ("This", "If", "Could"), alone: English even where
// the Albanian dictionary knows its letters ("Are", "Here"). Not one of the Albanian words
// ("Do", "Me", "Se").
bool isCapitalisedFunctionWord(const Text& suggestion) {
    const auto run = onlyLetterRun(suggestion);
    if (!run || !hasCapitalFirst(*run) || text::uppercased(*run) == *run) return false;
    const Text folded = foldedAlbanian(*run);
    return englishFunctionWords().count(folded) > 0 && albanianWeight(folded) == 0 &&
           albanianArticles().count(folded) == 0;
}

// A name or an acronym alone ("Enter", "PDF."): under a pinned Albanian the next word is often one.
// A capitalised word the English dictionary knows in small letters and the Albanian one does not
// ("This", "If", "Create") starts English, unless the typed text ends where a name goes
// ("Shtypni tastin " + "Enter").
bool isNameAlone(const Text& suggestion, const Text& language, bool namePlace) {
    if (!spellingLanguage(language)) return false;
    const std::vector<Unit> units = albanianUnits(suggestion, language, spellingLanguage(Text(u"en")));
    if (units.size() != 1) return false;
    if (units[0].kind == UnitKind::acronym) return true;
    if (units[0].kind != UnitKind::name) return false;
    if (!units[0].english || namePlace) return true;
    return isDictionaryWord(text::lowercased(onlyLetterRun(suggestion).value_or(Text())), language);
}

// Names one after another, the first of them being typed where a name goes ("Hapni Mozil" + "la
// Firefox", "në Go" + "ogle Drive"): no word marks them Albanian, and none needs to. Each name is
// one the English dictionary knows as written, so a misspelled one ("Google Paly") is no name, and
// an English function word is none ("If TRUE").
bool isNamePhrase(const Text& suggestion, const Text& language) {
    const std::optional<Text> english = spellingLanguage(Text(u"en"));
    if (!spellingLanguage(language) || !english) return false;
    const std::vector<Unit> units = albanianUnits(suggestion, language, english);
    if (units.size() < 2 || units[0].kind != UnitKind::name) return false;
    const std::vector<TextRange> ranges = text::wordRanges(suggestion);
    if (englishFunctionWords().count(foldedAlbanian(text::viewOf(suggestion, ranges[0]))) > 0) return false;
    for (size_t i = 0; i < units.size(); ++i) {
        const UnitKind kind = units[i].kind;
        if (kind == UnitKind::name && !isDictionaryWord(text::viewOf(suggestion, ranges[i]), english))
            return false;
        if (kind != UnitKind::name && kind != UnitKind::acronym && kind != UnitKind::ending) return false;
    }
    return true;
}

// One word in capitals that reads as code or shouted English ("LIMIT 10", "WARNING"), though the
// Albanian dictionary may know its letters ("limit").
bool isCodeInCapitals(const Text& suggestion, const Text& language) {
    const auto run = onlyLetterRun(suggestion);
    if (!run || text::graphemeCount(*run) < kShortestCapitalEnglish || text::uppercased(*run) != *run ||
        !spellingLanguage(language))
        return false;
    if (queryKeywords().count(text::lowercased(*run)) > 0) return true;  // before the dictionary knows it
    const std::vector<Unit> units = albanianUnits(suggestion, language, spellingLanguage(Text(u"en")));
    return std::any_of(units.begin(), units.end(), [](const Unit& u) { return u.code; });
}

// Where the typed text ends, for a name: after a word a name often follows, a preposition, a thing
// a program shows or a verb whose object is one ("me", "tastin", "shtypni"); after a name itself
// ("Google " + "Drive"; not the first word of a sentence); or neither. The word being typed is no
// whole word.
enum class NamePlace : uint8_t { none, afterWord, afterName };

NamePlace namePlace(const Text& prefix) {
    const Text body(prefix, 0, prefix.length() - WordHelpers::trailingPartialWord(prefix).length());
    const std::vector<TextRange> words = text::wordRanges(body);
    if (words.empty()) return NamePlace::none;
    const TextRange last = words.back();
    for (int32_t i = last.end(); i < body.length(); ++i) {
        if (!text::isWhitespace(body.charAt(i))) return NamePlace::none;  // punctuation ends the phrase
    }
    const Text word = text::viewOf(body, last);
    const Text folded = foldedAlbanian(word);
    if (albanianWordBeforeName(folded)) return NamePlace::afterWord;
    // A name, not the first word of a sentence ("Google " + "Drive").
    const auto isName = [&](size_t i) {
        if (i == 0 || !hasCapitalFirst(text::viewOf(body, words[i]))) return false;
        for (int32_t at = words[i - 1].end(); at < words[i].start; ++at) {
            if (text::isSentenceTerminal(body.char32At(at)) || body.charAt(at) == u':') return false;
        }
        return true;
    };
    const size_t n = words.size();
    if (isName(n - 1)) return NamePlace::afterName;
    // One name after another ("App Store ose " + "Google", "Word dhe " + "Excel").
    const bool joined = folded == u"dhe"_t || folded == u"ose"_t || folded == u"apo"_t;
    return n >= 2 && joined && isName(n - 2) ? NamePlace::afterName : NamePlace::none;
}

// The Albanian evidence of a text pinned to English once the English words of an English text
// are left out: when some run outside the Albanian word sets is a word of the pinned
// dictionary, the runs in those sets that the dictionary knows too ("them", "do", "me")
// add nothing. The evidence as counted when the text holds "ë" or "ç", without a dictionary, or
// without such a run.
int64_t evidenceWithoutEnglishWords(const Text& suggestion, int64_t evidence, const Text& language) {
    if (holdsAlbanianLetter(suggestion) || !spellingLanguage(language)) return evidence;
    const std::vector<TextRange> runs = text::runRanges(suggestion, text::isLetter);
    std::vector<int64_t> weights;
    weights.reserve(runs.size());
    bool englishText = false;
    for (const TextRange& r : runs) {
        const Text run = text::viewOf(suggestion, r);
        weights.push_back(albanianWeight(foldedAlbanian(run)));
        if (!englishText && weights.back() == 0) englishText = isDictionaryWord(run, language);
    }
    if (!englishText) return evidence;
    int64_t counted = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (weights[i] > 0 && !isDictionaryWord(text::viewOf(suggestion, runs[i]), language))
            counted += weights[i];
    }
    return counted;
}

LanguageVerdict undecided(bool isFinal) {
    return isFinal ? LanguageVerdict::reject : LanguageVerdict::waitForMore;
}

// The last 80 characters of the prefix give a short continuation something to be judged with.
Text withPrefixContext(const Text& prefix, const Text& suggestion) {
    Text sample = text::suffixGraphemes(prefix, 80);
    sample.append(suggestion);
    return sample;
}

}  // namespace

LanguagePrefix languagePrefix(const Text& prefix, const std::optional<Text>& expectedLanguage) {
    LanguagePrefix out;
    out.scripts = scriptsIn(prefix).bits();
    LazyProfile prefixProfile(prefix);
    if (expectedLanguage) {
        out.expected = text::lowercased(*expectedLanguage);
    } else {
        Detection detection = detectedLanguage(prefix, prefixProfile);
        out.expected = std::move(detection.language);
        out.mixed = detection.mixed;
        out.fromEarlierSentences = detection.earlier;
    }
    if (!out.expected && !out.mixed && hasAtLeastCharacters(prefix, 16))
        out.dominant = dominantLanguage(prefixProfile.get(), 0.6);
    if (out.expected && text::isLanguage(out.expected, u"sq")) {
        const NamePlace place = namePlace(prefix);
        out.nameMayFollow = place != NamePlace::none;
        out.nameTakingWord = place == NamePlace::afterWord;
        out.typingName = hasCapitalFirst(WordHelpers::trailingPartialWord(prefix));
    }
    return out;
}

LanguageVerdict languageVerdict(const Text& suggestion, const Text& prefix,
                                const std::optional<Text>& expectedLanguage, bool isFinal) {
    // A suggestion without letters needs nothing of the prefix.
    if (scriptsIn(suggestion).empty()) return LanguageVerdict::allow;
    return languageVerdict(suggestion, languagePrefix(prefix, expectedLanguage), isFinal);
}

LanguageVerdict languageVerdict(const Text& suggestion, const LanguagePrefix& prefix, bool isFinal) {
    const ScriptSet suggestionScripts = scriptsIn(suggestion);
    if (suggestionScripts.empty()) return LanguageVerdict::allow;
    const ScriptSet sourceScripts = ScriptSet::fromBits(prefix.scripts);
    if (!sourceScripts.empty() && !suggestionScripts.isSubsetOf(sourceScripts)) {
        return LanguageVerdict::reject;
    }

    const std::optional<Text>& expected = prefix.expected;
    if (expected && !suggestionScripts.isSubsetOf(allowedScripts(*expected))) return LanguageVerdict::reject;

    LazyProfile suggestionProfile(suggestion);
    // A sentence the typed text has not judged yet, leaning the other way: two languages in sight.
    if (prefix.fromEarlierSentences && expected && showsOtherLanguage(suggestionProfile.get(), *expected))
        return LanguageVerdict::allow;
    if (!expected) {
        if (prefix.dominant) {
            auto suggestionLanguage = dominantLanguage(suggestionProfile.get(), 0.6);
            if (suggestionLanguage && *suggestionLanguage != *prefix.dominant) return LanguageVerdict::reject;
        }
        return LanguageVerdict::allow;
    }

    const Profile& profile = suggestionProfile.get();
    const size_t tokenCount = profile.tokenCount;
    if (!isFinal && tokenCount <= 1) return LanguageVerdict::waitForMore;

    if (text::isLanguage(expected, u"sq")) {
        if (tokenCount == 1) {
            const Text token = profile.token0();
            if (isCapitalisedFunctionWord(suggestion) || isCodeInCapitals(suggestion, *expected))
                return LanguageVerdict::reject;
            const bool known =
                KosovoAlbanianLexicon::words().count(token) > 0 || albanianStrongWords().count(token) > 0 ||
                albanianCommonWords().count(token) > 0 || isOneDictionaryWord(suggestion, *expected) ||
                isNameAlone(suggestion, *expected, prefix.nameMayFollow);
            return known ? LanguageVerdict::allow : LanguageVerdict::reject;
        }
        if (profile.albanianEvidence >= 2) return LanguageVerdict::allow;
        // With evidence below 2 the only possible hypothesis is English.
        if (profile.hypothesis && profile.hypothesis->score >= 0.55) return LanguageVerdict::reject;
        if (isPlainAlbanian(suggestion, *expected)) return LanguageVerdict::allow;
        if (prefix.nameTakingWord && prefix.typingName && isNamePhrase(suggestion, *expected))
            return LanguageVerdict::allow;
        return undecided(isFinal);
    }

    if (isOneDictionaryWord(suggestion, *expected)) return LanguageVerdict::allow;

    if (text::isLanguage(expected, u"en") && suggestionScripts == ScriptSet{LetterScript::latin} &&
        (profile.albanianEvidence <= 1 ||
         evidenceWithoutEnglishWords(suggestion, profile.albanianEvidence, *expected) <= 1)) {
        return LanguageVerdict::allow;
    }

    if (!profile.hypothesis) return undecided(isFinal);
    const double topScore = profile.hypothesis->score;
    const double expectedScore = languageCodesMatch(profile.hypothesis->code, *expected) ? topScore : 0.0;
    if (expectedScore >= 0.25 && expectedScore >= topScore - 0.15) return LanguageVerdict::allow;
    if (topScore >= 0.55 && expectedScore < 0.2) return LanguageVerdict::reject;
    return undecided(isFinal);
}

std::optional<Text> effectiveLanguage(const Text& prefix, const std::optional<Text>& pinned) {
    if (pinned) return text::lowercased(*pinned);
    LazyProfile whole(prefix);
    return detectedLanguage(prefix, whole).language;
}

std::optional<Text> completionLanguage(const Text& prefix, const Text& context,
                                       const std::optional<Text>& pinned) {
    if (pinned) return text::lowercased(*pinned);
    if (auto language = effectiveLanguage(prefix, std::nullopt)) return language;
    if (context.isEmpty()) return std::nullopt;
    return effectiveLanguage(text::suffixGraphemes(context, 1200), std::nullopt);
}

Text languageSampleForContinuation(const Text& suggestion, const Text& prefix) {
    bool hasNumber = false;
    int64_t letters = 0;
    {
        text::Graphemes g(suggestion);
        for (int32_t at = 0; at >= 0 && at < suggestion.length(); at = g.following(at)) {
            const UChar32 c = suggestion.char32At(at);
            // Not exclusive: letter-numbers such as Roman numerals are both.
            if (text::isLetter(c)) ++letters;
            if (text::isNumber(c)) hasNumber = true;
        }
    }
    if (hasNumber && letters <= 3) return withPrefixContext(prefix, suggestion);
    if (suggestion.isEmpty()) return suggestion;
    const UChar32 first = suggestion.char32At(0);
    if (!text::isLetter(first) && !text::isNumber(first)) return suggestion;
    Text partial = WordHelpers::trailingPartialWord(prefix);
    if (partial.isEmpty()) return withPrefixContext(prefix, suggestion);
    partial.append(suggestion);
    return partial;
}

bool allowsAcceptance(const Text& suggestion, const Text& prefix, const std::optional<Text>& language) {
    const Text partial = WordHelpers::trailingPartialWord(prefix);
    const Text sample = isTrustedWordCompletion(suggestion, partial, prefix, language)
                            ? withPrefixContext(prefix, suggestion)
                            : languageSampleForContinuation(suggestion, prefix);
    return languageVerdict(sample, prefix, language, true) == LanguageVerdict::allow;
}

bool languageCodesMatch(const Text& lhs, const Text& rhs) {
    return text::primaryLanguageSubtag(lhs) == text::primaryLanguageSubtag(rhs);
}

}  // namespace jorvalen::SuggestionFilters
