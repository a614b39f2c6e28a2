// The one owner of the ICU services the system uses. ICU makes its shared data (break rules and
// dictionaries, normalisation data, locale and property data, the regular expressions' sets) on
// first use behind once-guards the thread checker cannot see into: two threads making their first
// word iterator at once look like a race, and a thread that comes later reads what another made
// without an ordering the checker sees. So every such first use is made here, in one constructor
// behind one function-local static, and every service is reached through that object: a later use
// on any thread is ordered after the guard it passed. Break iterators are not shareable, so each
// user gets a copy of the one prototype; normalisers and the root locale are shared as they are.
// No other file calls an ICU factory (tests/layout/IcuFirstUse_test.cpp checks it).
#pragma once

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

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

    /// The shared canonical decomposition normaliser; null when ICU's data lacks it.
    const icu::Normalizer2* nfd() const { return nfd_; }
    /// The shared canonical composition normaliser; null when ICU's data lacks it.
    const icu::Normalizer2* nfc() const { return nfc_; }
    /// The shared compatibility decomposition normaliser; null when ICU's data lacks it.
    const icu::Normalizer2* nfkd() const { return nfkd_; }

    /// The root locale.
    const icu::Locale& root() const { return root_; }

    /// The emoji properties a character class is decided on.
    enum class EmojiProperty { emoji, presentation, modifierBase };
    /// Whether `c` has the emoji property `which`; false for a negative `c`.
    bool hasEmojiProperty(UChar32 c, EmojiProperty which) const;

    /// Compiles a regular expression (ICU syntax and flags); null when it does not compile.
    std::unique_ptr<icu::RegexPattern> compile(const icu::UnicodeString& pattern, uint32_t flags) const;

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
    const icu::Normalizer2* nfd_ = nullptr;
    const icu::Normalizer2* nfc_ = nullptr;
    const icu::Normalizer2* nfkd_ = nullptr;
    icu::Locale root_;
    // A pattern can name a property whose data no earlier pattern loaded: compiles take turns.
    mutable std::mutex compiling_;
};

}  // namespace jorvalen
