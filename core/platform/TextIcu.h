// The ICU objects that several files of the text toolkit share; for core/platform/Text*.cpp only.
#pragma once

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>

namespace jorvalen::text {

/// ICU's canonical decomposition normaliser; null when its data is missing.
inline const icu::Normalizer2* nfd() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
}
/// ICU's canonical composition normaliser; null when its data is missing.
inline const icu::Normalizer2* nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
}
/// ICU's compatibility decomposition normaliser; null when its data is missing.
inline const icu::Normalizer2* nfkd() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
}

/// This thread's word break iterator (TextWords.cpp); null when ICU's data lacks it.
icu::BreakIterator* threadWordBreaks();

}  // namespace jorvalen::text
