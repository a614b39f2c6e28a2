// What the thread checker's build leaves to the other builds, asked at the tests it skips.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "support/HangGuard.h"

namespace jorvalen::testing {

/// Whether a test over the real vocabulary of `family` ("llama-bpe" or "llama_bpe") is left to the
/// other builds here: the byte-level vocabularies of 100,000 to 262,144 pieces take minutes under
/// the thread checker and meet no thread that the same test on a smaller family of their tokenizer
/// kind does not.
inline bool largeVocabularyUnderThreadChecker(std::string_view family) {
    if (!underThreadChecker) return false;
    std::string name(family);
    std::replace(name.begin(), name.end(), '_', '-');
    for (const char* large :
         {"aquila", "command-r", "deepseek-llm", "gemma-4", "llama-bpe", "qwen2", "qwen35"}) {
        if (name == large) return true;
    }
    return false;
}

/// The reason a skipped test gives for a large vocabulary.
inline constexpr const char* kLargeVocabularySkip =
    "a large vocabulary takes minutes under the thread checker; the other builds run it";

}  // namespace jorvalen::testing
