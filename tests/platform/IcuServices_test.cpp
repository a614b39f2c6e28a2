/*
 * Tests the ICU-backed text services in several ways. Twelve first uses are made at once from
 * eight threads, with their answers checked. Break iterators from IcuServices are walked side by
 * side to show each keeps its own text and place. Language names are given in a display language,
 * and converters are opened by name, with failure reported through the status code.
 */
#include "platform/IcuServices.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/Regex.h"
#include "platform/Text.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using testing::wordsOf;

// Eight threads making the first use of every ICU service the toolkit offers at once, each thread
// starting with another one. Run alone, as the test runner runs each test, these are the process's
// first uses: ICU makes its data behind guards of its own, which the thread checker cannot see into
// and is told to leave to ICU (its suppressions file); a race in the toolkit's own code around them
// is still reported. The answers are checked too.
TEST(IcuServices, EightThreadsMakingEveryFirstUseAtOnceAgree) {
    using W = std::vector<std::string>;
    // Each use returns true when its answer is right; a false is recorded as the use's index.
    const std::function<bool()> uses[] = {
        [] {
            // The apostrophe in t'i stays inside the word, while the comma and question mark yield
            // no words.
            return wordsOf(text::fromUtf8("Mirëdita, si je? t'i")) == W{"Mirëdita", "si", "je", "t'i"};
        },
        [] { return wordsOf(text::fromUtf8("ภาษาไทยง่าย")).size() >= 2; },
        [] { return wordsOf(text::fromUtf8("日本語の文章です")).size() >= 3; },
        [] {
            // Every word gets a capital first letter, including the non-ASCII ë.
            return text::capitalizedWords(text::fromUtf8("ëndërr e ditës")) ==
                   text::fromUtf8("Ëndërr E Ditës");
        },
        [] { return text::graphemeCount(text::fromUtf8("👩‍👩‍👧 ë̈ 🇽🇰")) == 5; },
        [] { return text::isEmojiPresentation(0x1F600) && !text::isEmoji(u'a'); },
        [] { return text::withoutDiacritics(text::fromUtf8("Çka është")) == u"Cka eshte"_t; },
        [] { return text::lowercased(u"I\u0130"_t, "tr") == u"\u0131i"_t; },
        [] {
            const Regex han(u"\\p{Han}+"_t);
            // The range is in UTF-16 units: "abc " takes 4, and the two Han characters one unit
            // each, giving {4, 2}.
            return han.find(text::fromUtf8("abc 漢字 d")) == TextRange{4, 2};
        },
        [] {
            const Regex cyrillic(u"\\p{Script=Cyrillic}+"_t, UREGEX_CASE_INSENSITIVE);
            return cyrillic.matchesWhole(text::fromUtf8("Привет"));
        },
        [] {
            return IcuServices::get().languageName(icu::Locale("sq"), icu::Locale("sq")) ==
                   text::fromUtf8("shqip");
        },
        [] {
            UErrorCode status = U_ZERO_ERROR;
            return IcuServices::get().openConverter("ISO-8859-1", status) != nullptr;
        },
    };
    constexpr size_t kThreads = 8;
    // The latch holds every thread until all eight have arrived, so the first uses overlap.
    std::latch start(kThreads);
    std::vector<std::string> failed(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (size_t k = 0; k < std::size(uses); ++k) {
                // Thread t begins at use t and wraps around, so the eight threads start on eight
                // different uses; thread 5 at step 9, for instance, runs use (5 + 9) % 12 = 2.
                const size_t use = (t + k) % std::size(uses);
                // Each thread writes only its own string, so recording failures needs no lock.
                if (!uses[use]()) failed[t] += " " + std::to_string(use);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(failed[t], "") << "thread " << t << " disagreed on uses";
}

// Each copy keeps its own text and place: two walked in turn do not disturb each other.
TEST(IcuServices, EachCopyWalksItsOwnText) {
    const IcuServices& icu = IcuServices::get();
    struct Row {
        const char* name;
        std::function<std::unique_ptr<icu::BreakIterator>()> make;
        Text first;
        Text second;
        std::vector<int32_t> firstBounds;
        std::vector<int32_t> secondBounds;
    };
    // Bounds are UTF-16 offsets. ë with its added combining mark takes 2 units as one character,
    // the flag is two surrogate pairs (4 units) and \r\n forms one break. In the words row, the
    // space and the comma each stand as a segment of their own.
    const Row rows[] = {
        {"characters",
         [&] { return icu.characterBreaks(); },
         text::fromUtf8("ë̈a"),
         text::fromUtf8("🇽🇰\r\n"),
         {0, 2, 3},
         {0, 4, 6}},
        {"words",
         [&] { return icu.wordBreaks(); },
         text::fromUtf8("si je"),
         text::fromUtf8("привет, мир"),
         {0, 2, 3, 5},
         {0, 6, 7, 8, 11}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<icu::BreakIterator> a = row.make();
        std::unique_ptr<icu::BreakIterator> b = row.make();
        ASSERT_TRUE(a && b);
        // Two calls of the factory must give two objects, not one shared iterator.
        ASSERT_NE(a.get(), b.get());
        a->setText(row.first);
        b->setText(row.second);
        std::vector<int32_t> seenA = {a->first()};
        std::vector<int32_t> seenB = {b->first()};
        // The two iterators advance in turn, so state shared between them would show as wrong
        // bounds. The loop runs until both report DONE, and a DONE is not recorded.
        for (bool more = true; more;) {
            const int32_t nextA = a->next();
            const int32_t nextB = b->next();
            if (nextA != icu::BreakIterator::DONE) seenA.push_back(nextA);
            if (nextB != icu::BreakIterator::DONE) seenB.push_back(nextB);
            more = nextA != icu::BreakIterator::DONE || nextB != icu::BreakIterator::DONE;
        }
        EXPECT_EQ(seenA, row.firstBounds);
        EXPECT_EQ(seenB, row.secondBounds);
    }
}

// For a language with no known name, the code itself comes back, as the zz row shows.
TEST(IcuServices, LanguageNamesInTheDisplayLanguage) {
    struct Row {
        const char* language;
        const char* display;
        const char* expected;
    };
    const Row rows[] = {
        {"sq", "en", "Albanian"}, {"sq", "sq", "shqip"},    {"en", "sq", "anglisht"},
        {"ru", "ru", "русский"},  {"ja", "en", "Japanese"}, {"zz", "en", "zz"},  // no name: the code
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text::toUtf8(
                      IcuServices::get().languageName(icu::Locale(row.language), icu::Locale(row.display))),
                  row.expected)
            << row.language << " in " << row.display;
    }
}

TEST(IcuServices, ConvertersByName) {
    for (const char* known : {"ISO-8859-1", "UTF-8", "windows-1251", "ISCII,version=0"}) {
        UErrorCode status = U_ZERO_ERROR;
        EXPECT_NE(IcuServices::get().openConverter(known, status), nullptr) << known;
        EXPECT_TRUE(U_SUCCESS(status)) << known;
    }
    UErrorCode status = U_ZERO_ERROR;
    // An unknown name gives no converter and a failing status.
    EXPECT_EQ(IcuServices::get().openConverter("no-such-charset", status), nullptr);
    EXPECT_TRUE(U_FAILURE(status));
}

}  // namespace
}  // namespace jorvalen
