// Openings of an answer to a yes/no question, lowercase with the ASCII apostrophe. Included by
// RejectPredicates.cpp only.
#pragma once

#include <array>

namespace jorvalen::SuggestionFilters::answer_words {

// A first word that answers by itself.
constexpr std::array<const char16_t*, 12> kAnswerOpeners = {
    u"yes", u"yeah",    u"yep",    u"yup",        u"no",         u"nope",
    u"nah", u"correct", u"indeed", u"absolutely", u"definitely", u"exactly"};

// Two- and three-word openings that answer.
constexpr std::array<const char16_t*, 16> kAnswerPairs = {
    u"it does",  u"it is",      u"it isn't",     u"it doesn't",     u"it was",     u"they do",
    u"they are", u"they don't", u"that's right", u"that's correct", u"i think so", u"i believe so",
    u"i do",     u"i don't",    u"i am",         u"i'm not"};

}  // namespace jorvalen::SuggestionFilters::answer_words
