// Feeds arbitrary bytes to the helper's request reader and lookup loop, as a broken or hostile
// ranker could send them. Every input must end in a reply stream or a HelperError, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DictionaryServer.h"

namespace {

using jorvalen::DictionaryHelper::HelperError;
using jorvalen::DictionaryHelper::SpellChecker;
using jorvalen::DictionaryHelper::SpellCheckerFactory;

// Knows every word of even length; checking stays cheap so the fuzzer spends its time reading.
class EvenChecker : public SpellChecker {
  public:
    bool check(std::string_view utf8Text) override { return utf8Text.size() % 2 == 0; }
};

class TwoLanguages : public SpellCheckerFactory {
  public:
    std::vector<std::string> supportedLanguages(std::size_t limit) override {
        std::vector<std::string> tags{"en-US", "sq-AL"};
        if (tags.size() > limit) tags.resize(limit);
        return tags;
    }
    bool isSupported(const std::string& tag) override { return tag == "en-US" || tag == "sq-AL"; }
    std::unique_ptr<SpellChecker> createSpellChecker(const std::string&) override {
        return std::make_unique<EvenChecker>();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // fmemopen refuses an empty buffer; an empty request stream is an orderly end anyway.
    if (size == 0) return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::FILE* input = ::fmemopen(bytes.data(), bytes.size(), "rb");
    std::FILE* output = std::fopen("/dev/null", "wb");
    if (input && output) {
        TwoLanguages factory;
        try {
            jorvalen::DictionaryHelper::serve(factory, input, output);
        } catch (const HelperError&) {
            // A refused request ends the helper: the expected outcome for most inputs.
        }
    }
    if (input) std::fclose(input);
    if (output) std::fclose(output);
    return 0;
}
