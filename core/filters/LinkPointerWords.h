// Words that point at what a link would have shown ('see below', 'shiko këtu'), lowercase.
// Included by Links.cpp only.
#pragma once

#include <array>

namespace jorvalen::SuggestionFilters::link_words {

// English and Albanian, the Albanian ones also without their diacritics.
constexpr std::array<const char16_t*, 10> kPointerWords = {u"here", u"there", u"below",  u"above",  u"këtu",
                                                           u"ketu", u"aty",   u"poshtë", u"poshte", u"lart"};

}  // namespace jorvalen::SuggestionFilters::link_words
