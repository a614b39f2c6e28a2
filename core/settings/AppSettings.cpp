#include "settings/AppSettings.h"

#include <unicode/locid.h>

#include <string>

#include "platform/Environment.h"
#include "platform/UserAccount.h"
#include "settings/DefaultPromptWording.h"

namespace jorvalen {
namespace {

// The language assumed for a locale that names none.
constexpr const char* kFallbackLanguageCode = "en";
// The name used when the locale cannot name the language.
constexpr char16_t kFallbackLanguageName[] = u"English";

namespace Key {
constexpr std::string_view userPrompt = "jv.userPrompt";
}  // namespace Key

}  // namespace

AppSettings::AppSettings(std::shared_ptr<SettingsStore> store) : store_(std::move(store)) {}

AppSettings& AppSettings::shared() {
    static AppSettings settings(std::make_shared<MemorySettingsStore>());
    return settings;
}

Text AppSettings::userPrompt() const {
    const std::optional<Text> stored = store_->text(Key::userPrompt);
    if (!stored) return defaultPrompt();
    const Text full = defaultPrompt();
    Text shortened = full;
    shortened.findAndReplace(everydayLine(), Text());
    return text::canonicallyEqual(*stored, shortened) ? full : *stored;
}

void AppSettings::setUserPrompt(const Text& prompt) {
    store_->set(Key::userPrompt, prompt);
}

Text AppSettings::defaultPrompt() {
    return DefaultPromptWording::compose(defaultPromptUserName(), defaultPromptLanguageName());
}

const Text& AppSettings::everydayLine() {
    static const Text line = DefaultPromptWording::everydayLine();
    return line;
}

Text AppSettings::defaultPromptUserName() {
    return text::trimWhitespaceAndNewlines(platform::userFullName());
}

Text AppSettings::defaultPromptLanguageName() {
    const icu::Locale current(platform::currentLocaleIdentifier().c_str());
    std::string code = current.isBogus() ? std::string() : std::string(current.getLanguage());
    if (code.empty()) code = kFallbackLanguageCode;
    Text name;
    icu::Locale(code.c_str()).getDisplayLanguage(current, name);
    // ICU hands back the code itself when it has no name for it.
    if (name.isEmpty() || name == Text(code.c_str(), -1, US_INV)) return Text(kFallbackLanguageName);
    return text::capitalizedWords(name);
}

}  // namespace jorvalen
