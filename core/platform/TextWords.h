// Word ranges as the root locale's word breaks find them.
#pragma once

#include <vector>

#include "platform/TextTypes.h"

namespace jorvalen::text {

/// The words of `text` as the root locale's word breaks find them (letters, numbers, kana and
/// ideographs; spaces and punctuation between them are not words), so a script written without
/// spaces is split into its words too.
std::vector<TextRange> wordRanges(const Text& text);

}  // namespace jorvalen::text
