// Readable gtest failure messages for texts: found by argument-dependent lookup.
#pragma once

#include <ostream>

#include "platform/Text.h"

namespace U_ICU_NAMESPACE {
inline void PrintTo(const UnicodeString& s, std::ostream* os) { *os << '"' << jorvalen::text::toUtf8(s) << '"'; }
}  // namespace U_ICU_NAMESPACE
