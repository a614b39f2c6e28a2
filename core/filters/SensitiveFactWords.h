// Words of the sensitive-fact rules, lowercase and without diacritics. Included by
// SensitiveFacts.cpp only.
#pragma once

#include <array>

namespace jorvalen::SuggestionFilters::sensitive_words {

// Verbs that introduce the value: "is", "equals" and Albanian "është", "kushton".
constexpr std::array<const char16_t*, 4> kCopulas = {u"is", u"equals", u"eshte", u"kushton"};

// Nouns for values only the user knows.
constexpr std::array<const char16_t*, 7> kPrivateValueWords = {u"number",   u"numri",    u"numer", u"pin",
                                                               u"passcode", u"password", u"kodi"};

// Nouns for amounts the model would have to invent.
constexpr std::array<const char16_t*, 9> kFactualAmounts = {
    u"total", u"totali", u"balance", u"bilanci", u"amount", u"shuma", u"price", u"cmimi", u"cost"};

}  // namespace jorvalen::SuggestionFilters::sensitive_words
