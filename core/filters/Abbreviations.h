// Words whose full stop may not end a sentence, lowercase and without the stop.
// Included by Truncation.cpp only.
#pragma once

namespace jorvalen::abbreviation_tables {

// A full stop after one of these never ends a sentence.
inline constexpr const char16_t* kSentenceSafe[] = {
    u"mr", u"mrs",    u"ms",   u"dr",  u"prof", u"sr",  u"jr", u"mt",  u"vs",  u"etc", u"eg",
    u"ie", u"approx", u"dept", u"est", u"inc",  u"ltd", u"co", u"fig", u"vol", u"pp",  u"al",
};

// An abbreviation only when a number follows ("No. 5").
inline constexpr const char16_t* kNeedingDigit[] = {u"no"};

// An abbreviation only when an uppercase character follows ("St. Louis").
inline constexpr const char16_t* kNeedingProperNoun[] = {u"st"};

// No word above is longer than this, so longer letter runs need no lookup.
inline constexpr int kLongestWord = 6;

}  // namespace jorvalen::abbreviation_tables
