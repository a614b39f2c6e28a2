// The user's settings: typed properties over the per-user settings store, read and written directly
// under their "jv." keys, each with a fixed default.
#pragma once

#include <memory>

#include "platform/Text.h"
#include "settings/SettingsStore.h"

namespace jorvalen {

/// The settings object. It keeps no cache: every read asks the store, every write goes straight to
/// it, and a key that holds no value (or one of another type) reads as the property's default.
class AppSettings {
  public:
    /// A settings object over `store`. Makes no write.
    explicit AppSettings(std::shared_ptr<SettingsStore> store);

    /// The process-wide object over the user's settings store, made at the first call.
    static AppSettings& shared();

    /// The store this object reads and writes.
    SettingsStore& store() const { return *store_; }

    /// The user's writing instructions ("jv.userPrompt"). The default prompt when the key is absent,
    /// or when the stored text equals the default prompt with its everyday line removed; otherwise
    /// the stored text. Reading never writes.
    Text userPrompt() const;
    /// Stores `prompt` unchanged, also when it equals the default prompt.
    void setUserPrompt(const Text& prompt);

    /// The default writing instructions for the current user and locale, built anew at every call
    /// from `defaultPromptUserName` and `defaultPromptLanguageName`. Safe from any thread.
    static Text defaultPrompt();
    /// The everyday-replies sentence of the default prompt, copied once at the first call.
    static const Text& everydayLine();

    /// The current user's full name without whitespace and newlines at either end; "" when none.
    static Text defaultPromptUserName();
    /// The current locale's own name of its language (English when it has no language), each word
    /// capitalised; "English" when the locale has no name for it.
    static Text defaultPromptLanguageName();

  private:
    std::shared_ptr<SettingsStore> store_;
};

}  // namespace jorvalen
