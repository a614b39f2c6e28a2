/*
 * Maps language tags to Hunspell .aff/.dic pairs in one folder and wraps each loaded dictionary as
 * a `SpellChecker`. `supportedLanguages` lists the folder's complete pairs, turning "_" in each
 * stem into "-". `isSupported` and `createSpellChecker` resolve a tag back to a stem through
 * `stemFor`, which tries the direct spelling first and then scans the folder. Each checker
 * converts words to the dictionary's own encoding with an ICU converter set to stop on unmappable
 * characters, so such a word counts as misspelled.
 */
#include "HunspellSpelling.h"

#include <hunspell.h>
#include <strings.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/IcuServices.h"
#include "platform/Text.h"

namespace jorvalen::DictionaryHelper {
namespace {

// Only these characters ever reach a file name, so a tag cannot leave the folder.
bool isSafeStem(std::string_view stem) {
    // An empty stem is refused, because it would name the bare files ".aff" and ".dic".
    if (stem.empty()) return false;
    return std::all_of(stem.begin(), stem.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// Takes the tag by value and returns the edited copy: "en-US" becomes "en_US".
std::string stemOf(std::string tag) {
    std::replace(tag.begin(), tag.end(), '-', '_');
    return tag;
}

// The error_code overload returns false, instead of throwing, for a path that is missing or cannot
// be inspected.
bool isReadableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool hasPair(const std::string& folder, const std::string& stem) {
    const std::string base = (std::filesystem::path(folder) / stem).string();
    return isReadableFile(base + ".aff") && isReadableFile(base + ".dic");
}

// The stem of the pair a tag names. Most stems read as the tag with "-" as "_"; some keep a "-"
// of their own ("ca_ES-valencia"), and only a look at the folder finds those, the first in
// file-name order as in the header.
std::optional<std::string> stemFor(const std::string& folder, const std::string& tag) {
    // The tag is checked before it is used as a path, so "/" and ".." never reach the filesystem.
    if (!isSafeStem(tag)) return std::nullopt;
    const std::string direct = stemOf(tag);
    if (hasPair(folder, direct)) return direct;
    // Without a "-" in the tag, the direct stem was the only possible spelling.
    if (tag.find('-') == std::string::npos) return std::nullopt;
    std::optional<std::string> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // The scan stops quietly on an iteration error and returns whatever it has found so far.
    for (auto it = entries; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path& path = it->path();
        if (path.extension() != ".aff") continue;
        std::string stem = path.stem().string();
        std::string stemTag = stem;
        std::replace(stemTag.begin(), stemTag.end(), '_', '-');
        // Each "_" of a stem becomes "-" before comparing, so "ca_ES-valencia" and
        // "ca_ES_valencia" both match "ca-ES-valencia". The smaller stem with a complete pair wins
        // whatever the directory order; here "ca_ES-valencia" wins, since "-" sorts before "_".
        if (stemTag != tag || (found && *found <= stem) || !hasPair(folder, stem)) continue;
        found = std::move(stem);
    }
    return found;
}

// Hunspell spells two of its encodings in a way ICU does not know.
const char* converterName(const char* hunspellEncoding) {
    // Compared without regard to letter case.
    if (::strcasecmp(hunspellEncoding, "microsoft-cp1251") == 0) return "windows-1251";
    if (::strcasecmp(hunspellEncoding, "ISCII-DEVANAGARI") == 0) return "ISCII,version=0";
    return hunspellEncoding;
}

struct HunspellDeleter {
    void operator()(Hunhandle* handle) const { Hunspell_destroy(handle); }
};

// Hunspell checks one word in its dictionary's own encoding; the text is split into words first.
class HunspellChecker : public SpellChecker {
  public:
    HunspellChecker(std::unique_ptr<Hunhandle, HunspellDeleter> hunspell, IcuServices::Converter converter,
                    std::chrono::milliseconds delay)
        : hunspell_(std::move(hunspell)), converter_(std::move(converter)), delay_(delay) {}

    // The delay comes before any conversion or checking.
    bool check(std::string_view utf8Text) override {
        if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
        // Converts to UTF-16 so that `text::wordRanges` can split the text. Text with no words
        // checks as correct.
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
            icu::StringPiece(utf8Text.data(), static_cast<int32_t>(utf8Text.size())));
        for (const TextRange& word : text::wordRanges(text)) {
            if (!spell(text.getBuffer() + word.start, word.length)) return false;
        }
        return true;
    }

  private:
    // A word the dictionary's encoding cannot express is not in the dictionary.
    bool spell(const char16_t* word, int32_t length) {
        // Allows 4 bytes per UTF-16 unit plus one for the terminator: a 5-unit word gets 21 bytes.
        encoded_.resize(static_cast<std::size_t>(length) * 4 + 1);
        UErrorCode status = U_ZERO_ERROR;
        // Clears any state left by the previous conversion, including a failed one.
        ucnv_reset(converter_.get());
        int32_t size = ucnv_fromUChars(converter_.get(), encoded_.data(),
                                       static_cast<int32_t>(encoded_.size()), word, length, &status);
        // With the STOP callback, an unmappable character sets a failure status. A not-terminated
        // warning means no room was left for the NUL that `Hunspell_spell` needs. Both cases count
        // as misspelled.
        if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return false;
        // Trims the buffer to the converted bytes, so `c_str` ends right after them.
        encoded_.resize(static_cast<std::size_t>(size));
        return Hunspell_spell(hunspell_.get(), encoded_.c_str()) != 0;
    }

    std::unique_ptr<Hunhandle, HunspellDeleter> hunspell_;
    IcuServices::Converter converter_;
    std::chrono::milliseconds delay_;
    // Reused across calls to avoid allocating per word.
    std::string encoded_;
};

}  // namespace

HunspellFactory::HunspellFactory(std::string folder, std::chrono::milliseconds checkDelay)
    : folder_(std::move(folder)), checkDelay_(checkDelay) {}

std::vector<std::string> HunspellFactory::supportedLanguages(std::size_t limit) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder_, error);
    if (error) {
        // A missing folder lists no languages; any other error opening it throws.
        if (error == std::errc::no_such_file_or_directory) return {};
        throw HelperError("dictionary operation failed");
    }
    std::vector<std::string> stems;
    // An error from `increment` is caught at the top of the next turn, or after the loop.
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) throw HelperError("dictionary operation failed");
        const std::filesystem::path& path = it->path();
        if (path.extension() != ".aff") continue;
        std::string stem = path.stem().string();
        if (!isSafeStem(stem) || !isReadableFile(path) ||
            !isReadableFile(std::filesystem::path(folder_) / (stem + ".dic"))) {
            continue;
        }
        stems.push_back(std::move(stem));
    }
    if (error) throw HelperError("dictionary operation failed");
    // Sorted by stem before truncating, so `limit` keeps the first stems in byte order; the tags
    // are derived afterwards.
    std::sort(stems.begin(), stems.end());
    if (stems.size() > limit) stems.resize(limit);
    // "en_US" becomes "en-US" and "ca_ES-valencia" becomes "ca-ES-valencia", which `stemFor` can
    // map back.
    for (std::string& stem : stems) std::replace(stem.begin(), stem.end(), '_', '-');
    return stems;
}

bool HunspellFactory::isSupported(const std::string& tag) {
    // Hunspell given missing files makes a checker that rejects every word: look first.
    return stemFor(folder_, tag).has_value();
}

std::unique_ptr<SpellChecker> HunspellFactory::createSpellChecker(const std::string& tag) {
    // Resolves the stem again here instead of relying on an earlier `isSupported`, since the
    // folder may have changed in between.
    const std::optional<std::string> stem = stemFor(folder_, tag);
    if (!stem) throw HelperError("dictionary operation failed");
    const std::string base = (std::filesystem::path(folder_) / *stem).string();
    std::unique_ptr<Hunhandle, HunspellDeleter> hunspell(
        Hunspell_create((base + ".aff").c_str(), (base + ".dic").c_str()));
    if (!hunspell) throw HelperError("dictionary operation failed");

    UErrorCode status = U_ZERO_ERROR;
    IcuServices::Converter converter =
        IcuServices::get().openConverter(converterName(Hunspell_get_dic_encoding(hunspell.get())), status);
    if (U_FAILURE(status)) throw HelperError("dictionary operation failed");
    // Makes an unmappable character end the conversion with an error, rather than being replaced
    // by a substitute.
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) throw HelperError("dictionary operation failed");
    return std::make_unique<HunspellChecker>(std::move(hunspell), std::move(converter), checkDelay_);
}

}  // namespace jorvalen::DictionaryHelper
