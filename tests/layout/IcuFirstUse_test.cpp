// ICU makes its shared data on first use behind guards the thread checker cannot see into, so
// every ICU service is made in one place, core/platform/IcuServices.cpp, behind one function-local
// static, and reached through it. A thread race there shows only now and then; these checks read
// the sources and catch every way around that place on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace jorvalen {
namespace {

namespace fs = std::filesystem;

// Every folder in kSourceFolders, and registryFile, is looked up under this root. Each fault names
// its file relative to it, so the root is taken to lie two levels above the test data folder.
const fs::path sourceRoot = fs::path(JORVALEN_TEST_DATA_DIR) / ".." / "..";
// Compared by equality with each Source's relative path, so the registry is recognised only when
// fs::relative yields exactly this path. The made-up sources in the second test use it directly.
const fs::path registryFile = fs::path("core") / "platform" / "IcuServices.cpp";

// The folders whose sources run in the programs.
const char* const kSourceFolders[] = {"core",          "ranker-cli",    "dictionary-helper",
                                      "native-common", "native-engine", "native-vocabulary",
                                      "settings-cli",  "tools"};

// How a name must be followed to count: any use, a call with no break iterator of its own
// ("toTitle(nullptr, ...)", "toTitle()"), or an object made ("RegexMatcher m(...)", "new RegexMatcher").
enum class Use { any, withoutIterator, made };

// One kind of ICU first use and the spellings that reach it. A token is reported when one of
// `names` matches it and `use` holds for what surrounds it.
struct EntryPoint {
    const char* what;
    // A prototype may appear in the registry only inside the constructor's lines. Any other entry
    // point may appear anywhere in the registry. Neither kind may appear in any other file.
    bool prototype;  // made once for the process, in the constructor; else made per use by a member
    // Matched against a token's last part, or its last two parts joined by "::". For example,
    // icu::BreakIterator::createWordInstance offers "BreakIterator::createWordInstance", which
    // "BreakIterator::create*" matches.
    std::vector<std::string> names;  // qualified as far as ICU's namespace; "*" ends a prefix
    Use use = Use::any;
};

// Every ICU call that makes a service or first reads ICU's shared data behind it.
const EntryPoint kEntryPoints[] = {
    {"a break iterator", true, {"BreakIterator::create*", "ubrk_open*", "ubrk_safeClone", "ubrk_clone"}},
    {"a normaliser",
     true,
     {"Normalizer2::get*", "unorm2_get*", "Normalizer::*", "unorm_*", "u_getCombiningClass"}},
    {"a shared locale", true, {"Locale::get*", "uloc_getDefault", "uloc_setDefault"}},
    {"a case mapping with break iterators of its own", true, {"CaseMap::*", "ucasemap_open", "u_strToTitle"}},
    {"a case mapping with break iterators of its own", true, {"toTitle"}, Use::withoutIterator},
    {"a property set", true, {"UnicodeSet*", "uset_*", "u_getBinaryPropertySet", "u_getIntPropertyMap"}},
    {"another ICU service",
     true,
     {"Collator::create*",
      "RuleBasedCollator",
      "Transliterator::create*",
      "StringSearch",
      "DateFormat::create*",
      "NumberFormat::create*",
      "MessageFormat",
      "PluralRules::for*",
      "Calendar::create*",
      "TimeZone::create*",
      "LocaleDisplayNames::create*",
      "ucol_open*",
      "utrans_open*",
      "usearch_open*",
      "unum_open*",
      "udat_open*",
      "umsg_open*",
      "uplrules_open*",
      "ucal_open*",
      "uldn_open*",
      "uspoof_open*",
      "uidna_open*",
      "ucsdet_open*"}},
    {"the emoji properties",
     false,
     {"UCHAR_EMOJI*", "UCHAR_EXTENDED_PICTOGRAPHIC", "UCHAR_BASIC_EMOJI", "UCHAR_RGI_EMOJI*"}},
    {"a regular expression", false, {"RegexPattern::compile", "RegexPattern::matches", "uregex_open*"}},
    {"a regular expression", false, {"RegexMatcher"}, Use::made},
    {"locale data", false, {"getDisplay*", "uloc_getDisplay*", "ures_open*"}},
    {"a converter", false, {"ucnv_open*", "ucnv_safeClone"}},
};

// A trailing '*' makes `name` a prefix: only the characters before it are compared. "ubrk_open*"
// matches "ubrk_openRules" because both start with "ubrk_open". A token shorter than the prefix
// never matches, since compare sees fewer characters.
bool nameMatches(const std::string& name, const std::string& token) {
    if (!name.empty() && name.back() == '*')
        return token.compare(0, name.size() - 1, name, 0, name.size() - 1) == 0;
    return token == name;
}

// ASCII letters, digits and '_' only. Digits are included, so a number such as 1000 also becomes a
// token, one that no entry point names.
bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the quote at `at` opens a character literal ('a', u'a', u8'a') rather than separating digits.
bool opensCharacter(const std::string& source, size_t at) {
    // Steps back over an encoding prefix (u, U, L or u8). The quote opens a literal only when
    // nothing identifier-like comes before that prefix. In "1'000" the '1' precedes the quote, so
    // it is taken as a digit separator and the rest of the line stays code.
    size_t prefix = at;
    if (prefix > 0 && (source[prefix - 1] == 'u' || source[prefix - 1] == 'U' || source[prefix - 1] == 'L'))
        --prefix;
    else if (prefix > 1 && source.compare(prefix - 2, 2, "u8") == 0)
        prefix -= 2;
    return prefix == 0 || !isIdentifierChar(source[prefix - 1]);
}

// The source with comments and the insides of string and character literals blanked, lines kept.
std::string code(const std::string& source) {
    // Blanking writes into a copy while every test reads the untouched source. Newlines are never
    // blanked, so offsets and line numbers in the result match the original file.
    std::string out = source;
    const size_t n = out.size();
    const auto blank = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < n; ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    for (size_t i = 0; i < n;) {
        const char c = source[i];
        // The newline itself is kept, so the comment's line still ends where it did.
        if (c == '/' && i + 1 < n && source[i + 1] == '/') {
            const size_t end = source.find('\n', i);
            blank(i, end == std::string::npos ? n : end);
            i = end == std::string::npos ? n : end;
        } else if (c == '/' && i + 1 < n && source[i + 1] == '*') {
            const size_t end = source.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? n : end + 2;
            blank(i, stop);
            i = stop;
        } else if (c == '"' && i > 0 && source[i - 1] == 'R') {
            const size_t open = source.find('(', i);
            if (open == std::string::npos) break;
            const std::string close = ")" + source.substr(i + 1, open - i - 1) + "\"";
            const size_t end = source.find(close, open);
            const size_t stop = end == std::string::npos ? n : end + close.size();
            blank(i + 1, stop - 1);
            i = stop;
        } else if (c == '"' || (c == '\'' && opensCharacter(source, i))) {
            size_t k = i + 1;
            while (k < n && source[k] != c && source[k] != '\n') k += source[k] == '\\' ? 2 : 1;
            blank(i + 1, k);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// A possibly qualified name. `line` is the line where it starts, and `before`/`after` let usedAs
// look at the code on either side of it in the blanked text.
struct Token {
    std::vector<std::string> parts;  // "icu", "BreakIterator", "createWordInstance"
    size_t line;                     // from 0
    size_t before;                   // offset of its first character
    size_t after;                    // offset just past it
};

// What follows `at` once blanks (line ends too) are skipped.
size_t skipBlanks(const std::string& text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
    // Newlines count as blanks, so a call split over lines reads as one.
    return at;
}

// The names in `text`, "icu :: BreakIterator::\n createWordInstance" as one.
std::vector<Token> tokens(const std::string& text) {
    // Newlines passed one character at a time are counted below; those inside a multi-line token
    // are added after it is read. `line` therefore stays the line of each token's first character.
    std::vector<Token> out;
    size_t line = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\n') ++line;
        // A token starts only at an identifier character with no identifier character before it.
        // Together with jumping to token.after, each name is read once, from its first character.
        if (!isIdentifierChar(text[i]) || (i > 0 && isIdentifierChar(text[i - 1]))) {
            ++i;
            continue;
        }
        Token token{{}, line, i, i};
        // Reads one part, then looks past blanks for "::" followed by another name. "icu ::
        // BreakIterator::\n createWordInstance" gives the three parts icu, BreakIterator and
        // createWordInstance.
        for (size_t k = i;;) {
            const size_t start = k;
            while (k < text.size() && isIdentifierChar(text[k])) ++k;
            token.parts.push_back(text.substr(start, k - start));
            token.after = k;
            size_t m = skipBlanks(text, k);
            if (text.compare(m, 2, "::") != 0) break;
            m = skipBlanks(text, m + 2);
            // A "::" not followed by a name (as in "::~" or "::*") ends the token at the part
            // before it. In that case `after` stays at the end of that part.
            if (m >= text.size() || !isIdentifierChar(text[m])) break;
            k = m;
        }
        // Newlines between the parts of this token, which the loop above jumped over.
        line +=
            static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i),
                                           text.begin() + static_cast<std::ptrdiff_t>(token.after), '\n'));
        i = token.after;
        out.push_back(std::move(token));
    }
    return out;
}

bool usedAs(Use use, const std::string& text, const Token& token) {
    switch (use) {
        case Use::any:
            return true;
        // The name must be followed by '(' and then either ')' or ',' straight away, or a null
        // spelling and then ',' or ')'. "toTitle( 0 )" passes; "toTitle(words, ...)" stops at 'w'
        // and fails.
        case Use::withoutIterator: {
            size_t at = skipBlanks(text, token.after);
            if (at >= text.size() || text[at] != '(') return false;
            at = skipBlanks(text, at + 1);
            for (const char* none : {"nullptr", "NULL", "0"}) {
                const size_t length = std::string(none).size();
                // The null spelling must be a whole word, so "0x10" or "nullptrs" are read as
                // arguments, not as no iterator.
                if (text.compare(at, length, none) == 0 &&
                    (at + length >= text.size() || !isIdentifierChar(text[at + length]))) {
                    at = skipBlanks(text, at + length);
                    break;
                }
            }
            return at < text.size() && (text[at] == ',' || text[at] == ')');
        }
        // Made when "new" comes just before the name (blanks ignored), or when the name is
        // followed by an optional variable name and then '(' or '{'. "icu::RegexMatcher m("
        // passes; "std::unique_ptr<icu::RegexMatcher> m(" fails at '>'.
        case Use::made: {
            const size_t back = text.find_last_not_of(" \t\n", token.before == 0 ? 0 : token.before - 1);
            // back >= 2 keeps back - 2 inside the text.
            if (back != std::string::npos && back >= 2 && text.compare(back - 2, 3, "new") == 0) return true;
            size_t at = skipBlanks(text, token.after);
            if (at < text.size() && isIdentifierChar(text[at])) {
                while (at < text.size() && isIdentifierChar(text[at])) ++at;
                at = skipBlanks(text, at);
            }
            return at < text.size() && (text[at] == '(' || text[at] == '{');
        }
    }
    // Reached only for a Use value outside the three cases.
    return false;
}

// The entry points a token names, from its last two parts or its last one.
std::vector<const EntryPoint*> entryPointsOf(const std::string& text, const Token& token) {
    std::vector<const EntryPoint*> found;
    // For parts {icu, Locale, getRoot} the candidates are "getRoot" and "Locale::getRoot", and the
    // second matches "Locale::get*". In "language.getDisplayLanguage" the '.' is not part of the
    // token, so "getDisplayLanguage" alone matches "getDisplay*".
    std::vector<std::string> candidates = {token.parts.back()};
    if (token.parts.size() >= 2)
        candidates.push_back(token.parts[token.parts.size() - 2] + "::" + token.parts.back());
    for (const EntryPoint& entry : kEntryPoints) {
        bool named = false;
        for (const std::string& name : entry.names)
            for (const std::string& candidate : candidates) named = named || nameMatches(name, candidate);
        // One result per matching entry point, so a token that several entries name yields several
        // faults.
        if (named && usedAs(entry.use, text, token)) found.push_back(&entry);
    }
    return found;
}

// `lines` holds the raw text, so faults quote the line as written while scanning uses the blanked
// copy.
struct Source {
    fs::path relative;
    std::vector<std::string> lines;
};

// Folders that are not present are skipped, and only .h and .cpp files are read. Paths are kept
// relative to sourceRoot so they can be compared with registryFile.
std::vector<Source> programSources() {
    std::vector<Source> sources;
    for (const char* folder : kSourceFolders) {
        const fs::path top = sourceRoot / folder;
        if (!fs::is_directory(top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const fs::path& path = entry.path();
            if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp"))
                continue;
            Source source{fs::relative(path, sourceRoot), {}};
            std::ifstream in(path);
            std::string line;
            while (std::getline(in, line)) source.lines.push_back(line);
            sources.push_back(std::move(source));
        }
    }
    return sources;
}

// The lines [first, last) of the constructor's definition, from its name to the closing brace at
// the start of a line.
std::pair<size_t, size_t> constructorLines(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("IcuServices::IcuServices(", 0) != 0) continue;
        for (size_t j = i + 1; j < lines.size(); ++j)
            if (lines[j].rfind("}", 0) == 0) return {i, j + 1};
    }
    return {0, 0};
}

// One fault per line, for the failure message.
std::string joined(const std::vector<std::string>& faults) {
    std::string all;
    for (const std::string& fault : faults) all += fault + "\n";
    return all;
}

struct Findings {
    std::vector<std::string> faults;
    bool registrySeen = false;
    bool constructorSeen = false;
    // Set when a prototype is seen inside the constructor, which shows the reading finds the calls
    // the registry really makes rather than passing on an empty reading.
    bool constructorMakesPrototypes = false;  // the reading sees what it looks for
    // Counts the static, thread_local, call_once and once_flag tokens found in the registry.
    int staticsInRegistry = 0;
};

Findings inspect(const std::vector<Source>& sources) {
    Findings found;
    for (const Source& source : sources) {
        std::string whole;
        // Each line is joined with '\n' after it, so splitting the blanked text below gives back
        // exactly one entry per source line. Those entries share indexes with source.lines.
        for (const std::string& line : source.lines) whole += line + "\n";
        const std::string text = code(whole);
        std::vector<std::string> lines;
        // The text ends with '\n' whenever it is non-empty, so each find succeeds and the split
        // stops exactly at the end.
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        const bool registry = source.relative == registryFile;
        std::pair<size_t, size_t> constructor{0, 0};
        if (registry) {
            found.registrySeen = true;
            constructor = constructorLines(lines);
            found.constructorSeen = constructor.second > constructor.first;
        }
        for (const Token& token : tokens(text)) {
            // File and 1-based line, as a compiler would name it.
            const std::string where = source.relative.string() + ":" + std::to_string(token.line + 1) + " ";
            const std::string& last = token.parts.back();
            // Only the registry's guards are counted. A plain static is not a fault by itself; a
            // second one shows up only in the count that the first test compares with one.
            if (registry &&
                (last == "static" || last == "thread_local" || last == "call_once" || last == "once_flag")) {
                ++found.staticsInRegistry;
                if (last != "static")
                    found.faults.push_back(where + "makes a guard of its own (" + last + ")");
            }
            for (const EntryPoint* entry : entryPointsOf(text, token)) {
                // With no constructor found the range is {0, 0}, so nothing counts as inside.
                const bool inConstructor = token.line >= constructor.first && token.line < constructor.second;
                const std::string line = source.lines[token.line];
                if (registry && inConstructor && entry->prototype) found.constructorMakesPrototypes = true;
                // Outside the registry, every entry point is a fault. Inside it, only a prototype
                // made outside the constructor is; a converter opened per use by a member passes.
                if (!registry) {
                    found.faults.push_back(where + "makes " + entry->what + " outside IcuServices: " + line);
                } else if (entry->prototype && !inConstructor) {
                    found.faults.push_back(where + "makes " + entry->what +
                                           " outside the one constructor: " + line);
                }
            }
        }
    }
    return found;
}

// The registry and its constructor are asserted first. Otherwise a moved file or a renamed
// constructor would show up as a wave of "outside" faults instead of one plain failure.
TEST(IcuFirstUse, EveryServiceIsMadeInTheOnePlace) {
    const std::vector<Source> sources = programSources();
    ASSERT_FALSE(sources.empty()) << sourceRoot;
    const Findings found = inspect(sources);
    ASSERT_TRUE(found.registrySeen) << registryFile;
    ASSERT_TRUE(found.constructorSeen) << "no IcuServices::IcuServices() in " << registryFile;
    EXPECT_TRUE(found.constructorMakesPrototypes) << "no prototype seen made in the constructor";
    EXPECT_TRUE(found.faults.empty()) << joined(found.faults);
    // The one function-local static that guards every first use.
    EXPECT_EQ(found.staticsInRegistry, 1) << registryFile << " holds more than the one guard";
}

// The checks themselves, over small made-up sources: each way around the one place is seen.
TEST(IcuFirstUse, TheChecksSeeEveryWayAround) {
    // A constructor making two prototypes, a get() with the one static, and a member compiling a
    // pattern per use. That member is not a prototype, so this registry alone must give no faults.
    const std::vector<std::string> registry = {
        "IcuServices::IcuServices() : root_(icu::Locale::getRoot()) {",
        "    words_ = adopted(icu::BreakIterator::createWordInstance(root_, status), status);",
        "}",
        "const IcuServices& IcuServices::get() {",
        "    static const IcuServices* const services = new IcuServices();",
        "}",
        "std::unique_ptr<icu::RegexPattern> IcuServices::compile(const Text& p) const {",
        "    compiled.reset(icu::RegexPattern::compile(p, flags, parseError, status));",
        "}",
    };
    // The registry is always present, so its checks hold. The file under test is added only when
    // it has lines.
    const auto faultsWith = [&](const fs::path& file, const std::vector<std::string>& lines,
                                const std::vector<std::string>& registryLines) {
        std::vector<Source> sources = {{registryFile, registryLines}};
        if (!lines.empty()) sources.push_back({file, lines});
        return inspect(sources);
    };
    // The baseline: no faults and one static, against which each row's counts are set.
    const Findings clean = faultsWith({}, {}, registry);
    EXPECT_TRUE(clean.faults.empty()) << joined(clean.faults);
    EXPECT_EQ(clean.staticsInRegistry, 1);

    struct Row {
        const char* name;
        fs::path file;
        std::vector<std::string> lines;
        size_t faults;
    };
    // Each row expects a fault count. A thread_local outside the registry is not counted, so "a
    // word iterator per thread" gives just the one fault from createWordInstance. The bare
    // Locale("") there matches no "Locale::get*" name.
    const Row outside[] = {
        // Each way around the one place.
        {"a word iterator per thread",
         "core/platform/Text.cpp",
         {"    thread_local auto it = icu::BreakIterator::createWordInstance(icu::Locale(\"\"), status);"},
         1},
        {"a sentence iterator",
         "core/filters/Sentences.cpp",
         {"auto* s = BreakIterator::createSentenceInstance(locale, status);"},
         1},
        {"a normaliser of its own",
         "core/platform/Text.cpp",
         {"    static const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);"},
         1},
        {"a combining class from ICU's own normaliser",
         "core/filters/Marks.cpp",
         {"    return u_getCombiningClass(c) != 0;"},
         1},
        {"the root locale", "dictionary-helper/HunspellSpelling.cpp", {"    f(icu::Locale::getRoot());"}, 1},
        {"an emoji property",
         "core/emoji/EmojiCatalog.cpp",
         {"    return u_hasBinaryProperty(c, UCHAR_EMOJI);"},
         1},
        {"titles with ICU's own word breaks",
         "core/platform/Text.cpp",
         {"    out.toTitle(nullptr, IcuServices::get().root());"},
         1},
        {"titles in the default locale", "core/engine/Prompts.cpp", {"    out.toTitle( 0 );"}, 1},
        {"a pattern compiled directly",
         "core/filters/Normalisation.cpp",
         {"    auto* p = icu::RegexPattern::compile(u\"\\\\w+\"_t, 0, error, status);"},
         1},
        {"a matcher compiling its own pattern",
         "core/ranking/Scoring.cpp",
         {"    icu::RegexMatcher m(u\"a+\"_t, 0, status);"},
         1},
        {"a matcher made with new",
         "core/ranking/Scoring.cpp",
         {"    auto* m = new icu::RegexMatcher(p, 0, status);"},
         1},
        {"a collator", "core/ranking/Order.cpp", {"    icu::Collator::createInstance(locale, status);"}, 1},
        {"a transliterator",
         "core/autocorrect/Latin.cpp",
         {"    icu::Transliterator::createInstance(u\"Any-Latin\"_t, UTRANS_FORWARD, status);"},
         1},
        {"display names",
         "core/settings/AppSettings.cpp",
         {"    language.getDisplayLanguage(current, name);"},
         1},
        {"a converter", "dictionary-helper/HunspellSpelling.cpp", {"    ucnv_open(\"UTF-8\", &status);"}, 1},
        {"a property set",
         "core/filters/ShownText.cpp",
         {"    icu::UnicodeSet marks(u\"[:Mn:]\"_t, status);"},
         1},
        {"a call split over lines",
         "core/platform/Text.cpp",
         {"    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::",
          "        createWordInstance(root, status));"},
         1},
        {"a call after a raw string holding //",
         "core/filters/Urls.cpp",
         {"    Regex r(R\"(https?://)\"); auto* it = icu::BreakIterator::createWordInstance(l, s);"},
         1},
        {"a call after a quote character",
         "ranker-cli/Json.cpp",
         {"    if (c == u'\"') n = icu::Normalizer2::getNFCInstance(status);"},
         1},
        // What only looks like one.
        {"a comment", "core/platform/Text.cpp", {"// ICU's u_getCombiningClass makes a first use"}, 0},
        {"a block comment",
         "core/platform/Text.cpp",
         {"/* not BreakIterator::createWordInstance,", "   nor ucnv_open */ int x = 1'000;"},
         0},
        {"a message naming one",
         "dictionary-helper/Errors.cpp",
         {"    throw Error(\"ucnv_open failed\");"},
         0},
        {"a matcher from a compiled pattern",
         "core/platform/Regex.cpp",
         {"    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));"},
         0},
        {"titles with the toolkit's word breaks",
         "core/platform/Text.cpp",
         {"    out.toTitle(words, IcuServices::get().root(), 0);"},
         0},
        {"a locale's own language",
         "core/settings/AppSettings.cpp",
         {"    std::string code = current.getLanguage();"},
         0},
    };
    for (const Row& row : outside) {
        const Findings found = faultsWith(row.file, row.lines, registry);
        EXPECT_EQ(found.faults.size(), row.faults) << row.name << "\n" << joined(found.faults);
    }

    // Inside the registry: a prototype made outside the constructor, or a guard of its own.
    struct RegistryRow {
        const char* name;
        std::vector<std::string> extra;
        size_t faults;
        int statics;
    };
    // The base registry has one static, so each row's expected statics include it. Three
    // getNF*Instance statics give three faults, for normalisers made outside the constructor, and
    // four statics. A static holding no ICU call is no fault but raises the count to two.
    const RegistryRow inside[] = {
        {"a copy made afresh instead of cloned",
         {"std::unique_ptr<icu::BreakIterator> IcuServices::wordBreaks() const {",
          "    return adopted(icu::BreakIterator::createWordInstance(root_, status), status);", "}"},
         1,
         1},
        {"three separate statics",
         {"const icu::Normalizer2* nfd() {",
          "    static const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);", "}",
          "const icu::Normalizer2* nfc() {",
          "    static const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);", "}",
          "const icu::Normalizer2* nfkd() {",
          "    static const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);", "}"},
         3,
         4},
        {"a static holding no ICU call", {"int counter() {", "    static int n = 0;", "}"}, 0, 2},
        {"a once flag", {"std::once_flag warmed;"}, 1, 2},
        {"a thread's own copy", {"void f() {", "    thread_local auto w = wordBreaks_->clone();", "}"}, 1, 2},
        {"a converter opened per use by a member",
         {"void g() {", "    ucnv_open(name, &status);", "}"},
         0,
         1},
    };
    for (const RegistryRow& row : inside) {
        std::vector<std::string> lines = registry;
        // The extra lines come after the constructor's closing brace, so everything in them counts
        // as outside the constructor.
        lines.insert(lines.end(), row.extra.begin(), row.extra.end());
        const Findings found = faultsWith({}, {}, lines);
        EXPECT_EQ(found.faults.size(), row.faults) << row.name << "\n" << joined(found.faults);
        EXPECT_EQ(found.staticsInRegistry, row.statics) << row.name;
    }
}

}  // namespace
}  // namespace jorvalen
