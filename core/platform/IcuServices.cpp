#include "platform/IcuServices.h"

#include <unicode/uchar.h>

namespace jorvalen {
namespace {

// Words of every script the word breaks split with a dictionary (Thai, Lao, Khmer, Burmese,
// Chinese and Japanese): the first such word loads that script's engine for the whole process.
constexpr char16_t kDictionaryScripts[] =
    u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 \u0E9E\u0EB2\u0EAA\u0EB2\u0EA5\u0EB2\u0EA7 "
    u"\u1797\u17B6\u179F\u17B6\u1781\u17D2\u1798\u17C2\u179A \u1019\u103C\u1014\u103A\u1019\u102C "
    u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3067\u3059 \u4E2D\u6587\u53E5\u5B50";

// The regular expressions' shared sets (word, space, digit classes, \b) and the general category
// data the rules' patterns name, loaded by compiling one pattern that uses each.
constexpr char16_t kWarmUpPattern[] = u"\\b[\\p{L}\\p{N}]\\w\\s\\d\\S\\W\\D\\x{2014}(?<![\\p{L}])";

std::unique_ptr<icu::BreakIterator> adopted(icu::BreakIterator* made, UErrorCode status) {
    std::unique_ptr<icu::BreakIterator> owned(made);
    if (U_FAILURE(status)) owned.reset();
    return owned;
}

const icu::Normalizer2* checked(const icu::Normalizer2* normaliser, UErrorCode status) {
    return U_SUCCESS(status) ? normaliser : nullptr;
}

UProperty propertyOf(IcuServices::EmojiProperty which) {
    switch (which) {
        case IcuServices::EmojiProperty::emoji:
            return UCHAR_EMOJI;
        case IcuServices::EmojiProperty::presentation:
            return UCHAR_EMOJI_PRESENTATION;
        case IcuServices::EmojiProperty::modifierBase:
            return UCHAR_EMOJI_MODIFIER_BASE;
    }
    return UCHAR_EMOJI;
}

}  // namespace

const IcuServices& IcuServices::get() {
    static const IcuServices* const services = new IcuServices();
    return *services;
}

IcuServices::IcuServices() : root_(icu::Locale::getRoot()) {
    UErrorCode status = U_ZERO_ERROR;
    characterBreaks_ = adopted(icu::BreakIterator::createCharacterInstance(root_, status), status);
    status = U_ZERO_ERROR;
    wordBreaks_ = adopted(icu::BreakIterator::createWordInstance(root_, status), status);
    if (wordBreaks_) {
        // A copy walks the words: the prototype keeps no text of its own.
        const icu::UnicodeString sample(kDictionaryScripts);
        std::unique_ptr<icu::BreakIterator> walker(wordBreaks_->clone());
        walker->setText(sample);
        while (walker->next() != icu::BreakIterator::DONE) {
        }
    }

    status = U_ZERO_ERROR;
    nfd_ = checked(icu::Normalizer2::getNFDInstance(status), status);
    status = U_ZERO_ERROR;
    nfc_ = checked(icu::Normalizer2::getNFCInstance(status), status);
    status = U_ZERO_ERROR;
    nfkd_ = checked(icu::Normalizer2::getNFKDInstance(status), status);

    // The emoji properties are data of their own, loaded by the first question about any of them.
    (void)u_hasBinaryProperty(0x1F600, UCHAR_EMOJI);

    UParseError parseError;
    status = U_ZERO_ERROR;
    delete icu::RegexPattern::compile(icu::UnicodeString(kWarmUpPattern), UREGEX_CASE_INSENSITIVE, parseError,
                                      status);

    // Locale display data and the converters' alias table, each first read here.
    icu::UnicodeString name;
    icu::Locale("en").getDisplayLanguage(root_, name);
    status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("ISO-8859-1", &status);
    if (U_SUCCESS(status)) ucnv_close(converter);
}

std::unique_ptr<icu::BreakIterator> IcuServices::characterBreaks() const {
    return std::unique_ptr<icu::BreakIterator>(characterBreaks_ ? characterBreaks_->clone() : nullptr);
}

std::unique_ptr<icu::BreakIterator> IcuServices::wordBreaks() const {
    return std::unique_ptr<icu::BreakIterator>(wordBreaks_ ? wordBreaks_->clone() : nullptr);
}

bool IcuServices::hasEmojiProperty(UChar32 c, EmojiProperty which) const {
    return c >= 0 && u_hasBinaryProperty(c, propertyOf(which));
}

std::unique_ptr<icu::RegexPattern> IcuServices::compile(const icu::UnicodeString& pattern,
                                                        uint32_t flags) const {
    UParseError parseError;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled;
    {
        const std::lock_guard<std::mutex> turn(compiling_);
        compiled.reset(icu::RegexPattern::compile(pattern, flags, parseError, status));
    }
    if (U_FAILURE(status)) compiled.reset();
    return compiled;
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
    if (U_FAILURE(status)) converter.reset();
    return converter;
}

}  // namespace jorvalen
