// Spell checking with Hunspell over the .aff/.dic pairs of one folder. A pair "en_US.aff" and
// "en_US.dic" is the tag "en-US".
#pragma once

#include <chrono>
#include <string>

#include "DictionaryServer.h"

namespace jorvalen::DictionaryHelper {

class HunspellFactory : public SpellCheckerFactory {
  public:
    /// `checkDelay` holds every check back that long (tests of the watchdog only).
    explicit HunspellFactory(std::string folder, std::chrono::milliseconds checkDelay = {});

    /// Tags of the folder's complete pairs, in file-name order; a missing folder has none.
    std::vector<std::string> supportedLanguages(std::size_t limit) override;
    /// True when the tag is made of ASCII letters, digits, "-" and "_" and both files exist.
    bool isSupported(const std::string& tag) override;
    std::unique_ptr<SpellChecker> createSpellChecker(const std::string& tag) override;

  private:
    std::string folder_;
    std::chrono::milliseconds checkDelay_;
};

}  // namespace jorvalen::DictionaryHelper
