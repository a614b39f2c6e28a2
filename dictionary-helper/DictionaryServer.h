// The helper's side of "JVDICT01": writes the header, then answers one lookup at a time until
// end of input or command 0. The spell checking itself sits behind SpellCheckerFactory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jorvalen::DictionaryHelper {

/// A failure while serving; the helper ends with exit code 1. The message is fixed and lowercase.
class HelperError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// One language's checker.
class SpellChecker {
  public:
    virtual ~SpellChecker() = default;
    /// True when no word of `utf8Text` (valid UTF-8, no U+0000) is misspelled.
    virtual bool check(std::string_view utf8Text) = 0;
};

/// The platform's spell checking.
class SpellCheckerFactory {
  public:
    virtual ~SpellCheckerFactory() = default;
    /// The supported tags in the platform's order, at most `limit` of them. Throws HelperError.
    virtual std::vector<std::string> supportedLanguages(std::size_t limit) = 0;
    /// Whether a checker can be made for `tag` (compared exactly, letter case included).
    virtual bool isSupported(const std::string& tag) = 0;
    /// A checker for a supported tag. Throws HelperError.
    virtual std::unique_ptr<SpellChecker> createSpellChecker(const std::string& tag) = 0;
};

/// Serves the protocol over `input` and `output`. Returns on end of input or command 0; throws
/// HelperError on every failure, without writing a reply for the failed request.
void serve(SpellCheckerFactory& factory, std::FILE* input, std::FILE* output);

}  // namespace jorvalen::DictionaryHelper
