// The ICU objects the toolkit copies or opens through one place: the break iterators' prototypes
// (a copy takes about 0.4 us, making one from the locale's rules 3-4 us: BreakIterators_bench), the
// language names, and the converters with their owner.
#pragma once

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>

namespace jorvalen {

class IcuServices {
  public:
    /// The services, made on the first call in the process; never destroyed, so a thread still
    /// running at exit keeps them.
    static const IcuServices& get();

    /// A copy of the root locale's character (grapheme cluster) break iterator for one user; null
    /// when ICU's data lacks it.
    std::unique_ptr<icu::BreakIterator> characterBreaks() const;
    /// A copy of the root locale's word break iterator for one user; null when ICU's data lacks it.
    std::unique_ptr<icu::BreakIterator> wordBreaks() const;

    /// The name of `language`'s language in `displayLocale`'s language ("shqip", "Albanian"); the
    /// language code itself when ICU's data has no name for it.
    icu::UnicodeString languageName(const icu::Locale& language, const icu::Locale& displayLocale) const;

    struct ConverterCloser {
        void operator()(UConverter* converter) const;
    };
    using Converter = std::unique_ptr<UConverter, ConverterCloser>;
    /// A converter for the charset ICU names `name` ("ISO-8859-1", "UTF-8"); null with `status`
    /// set when ICU does not know it.
    Converter openConverter(const char* name, UErrorCode& status) const;

    IcuServices(const IcuServices&) = delete;
    IcuServices& operator=(const IcuServices&) = delete;

  private:
    IcuServices();

    std::unique_ptr<icu::BreakIterator> characterBreaks_;
    std::unique_ptr<icu::BreakIterator> wordBreaks_;
};

}  // namespace jorvalen
