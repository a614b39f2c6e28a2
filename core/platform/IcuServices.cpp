/*
 * Builds one character and one word break iterator for the root locale on first use and hands out
 * clones, so each caller gets an iterator of its own; a prototype that failed to build stays null
 * and so does every copy. It also looks up display language names and opens converters owned by a
 * deleter that calls ucnv_close.
 */
#include "platform/IcuServices.h"

namespace jorvalen {
namespace {

std::unique_ptr<icu::BreakIterator> adopted(icu::BreakIterator* made, UErrorCode status) {
    std::unique_ptr<icu::BreakIterator> owned(made);
    // A failed status discards whatever ICU returned, leaving the member null.
    if (U_FAILURE(status)) owned.reset();
    return owned;
}

}  // namespace

const IcuServices& IcuServices::get() {
    static const IcuServices* const services = new IcuServices();
    return *services;
}

IcuServices::IcuServices() {
    UErrorCode status = U_ZERO_ERROR;
    characterBreaks_ =
        adopted(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status), status);
    // Reset because ICU functions return at once when status already holds a failure, which would
    // leave the word iterator null.
    status = U_ZERO_ERROR;
    wordBreaks_ = adopted(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status), status);
}

std::unique_ptr<icu::BreakIterator> IcuServices::characterBreaks() const {
    return std::unique_ptr<icu::BreakIterator>(characterBreaks_ ? characterBreaks_->clone() : nullptr);
}

std::unique_ptr<icu::BreakIterator> IcuServices::wordBreaks() const {
    return std::unique_ptr<icu::BreakIterator>(wordBreaks_ ? wordBreaks_->clone() : nullptr);
}

icu::UnicodeString IcuServices::languageName(const icu::Locale& language,
                                             const icu::Locale& displayLocale) const {
    icu::UnicodeString name;
    language.getDisplayLanguage(displayLocale, name);
    return name;
}

void IcuServices::ConverterCloser::operator()(UConverter* converter) const {
    ucnv_close(converter);
}

IcuServices::Converter IcuServices::openConverter(const char* name, UErrorCode& status) const {
    Converter converter(ucnv_open(name, &status));
    // As with the iterators, a failure yields null and the caller reads the reason from status.
    if (U_FAILURE(status)) converter.reset();
    return converter;
}

}  // namespace jorvalen
