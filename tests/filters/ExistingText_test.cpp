/*
 * Checks that an ExistingText built once from a field gives the same isRepeatedBy and trimEcho
 * answers as the per-call repeatsExistingText and trimEchoOfExistingText. It compares every field
 * against every suggestion, then pins three exact results.
 */
#include <gtest/gtest.h>

#include "filters/SuggestionFilters.h"
#include "support/FakeDictionary.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

using namespace SuggestionFilters;

// The field prepared once answers exactly as the per-call forms do.
TEST(ExistingText, AnswersAsTheLongForms) {
    // Both forms run under the same no-dictionary scope, so any difference between them comes from
    // preparing the field once.
    testing::ScopedNoDictionary noDictionary;
    const Text fields[] = {u""_t, u"We met at the old station. Then we left"_t,
                           u"Café au lait, s'il vous plaît"_t, u"a a a a a a a a"_t,
                           // U+0D4E binds the blank after it: a probe may hold two blanks in a row.
                           u"ab\u0D4E\nthe old station"_t};
    // The suggestions mix leading blanks and a tab, case changes, a decomposed accent, an empty
    // text and a probe with two blanks in a row, so the two forms are compared on each shape.
    const Text suggestions[] = {u" at the old station"_t,
                                u" we went home"_t,
                                u"the old station again"_t,
                                u"au lait"_t,
                                u" a a a"_t,
                                u""_t,
                                u"abc"_t,
                                u" café au lait s'il"_t,
                                u"ab\u0D4E  the old sta"_t,
                                u"\tTHE OLD station"_t,
                                u"Cafe\u0301 au lait, s'il"_t,
                                u" we met At The old"_t,
                                u" hello STATION. Then we"_t,
                                u" hello, Then we left"_t};
    for (const Text& field : fields) {
        const ExistingText prepared(field);
        for (const Text& suggestion : suggestions) {
            // Each failure prints the field and the suggestion as UTF-8, so the failing pair can
            // be found among the 5 × 14 = 70 combinations.
            EXPECT_EQ(prepared.isRepeatedBy(suggestion), repeatsExistingText(suggestion, field))
                << text::toUtf8(field) << " | " << text::toUtf8(suggestion);
            EXPECT_EQ(prepared.trimEcho(suggestion), trimEchoOfExistingText(suggestion, field))
                << text::toUtf8(field) << " | " << text::toUtf8(suggestion);
        }
    }
    EXPECT_TRUE(ExistingText(fields[1]).isRepeatedBy(u" at the old station"_t));
    // The tail " at the old station" echoes the field, so trimEcho cuts it and leaves " home".
    EXPECT_EQ(ExistingText(fields[1]).trimEcho(u" home at the old station"_t), u" home"_t);
    // The whole probe echoes the fifth field, including its two blanks, so nothing is left.
    EXPECT_EQ(ExistingText(fields[4]).trimEcho(u"ab\u0D4E  the old sta"_t), u""_t);
}

}  // namespace
}  // namespace jorvalen
