// Arbitrary input, split into lines, through the request handler: no crash, and every line that
// needs a reply gets exactly one line of valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "RequestLoop.h"
#include "dictionary/PortableDictionary.h"
#include "platform/OutputChannel.h"

namespace {

// Counts the lines and checks that each is JSON.
class CheckingOutput final : public jorvalen::platform::LineOutput {
  public:
    bool writeLine(std::string_view line) override {
        if (!nlohmann::json::accept(line)) std::abort();
        ++lines;
        return true;
    }
    std::size_t lines = 0;
};

// A dictionary in memory, so the fuzzer never starts a helper process.
class WordListDictionary final : public jorvalen::PortableDictionaryProvider {
  public:
    std::vector<jorvalen::Text> languages() override {
        return {jorvalen::Text(u"en-US"), jorvalen::Text(u"sq-AL")};
    }
    std::optional<bool> contains(const jorvalen::Text& word, const jorvalen::Text&) override {
        return word == jorvalen::Text(u"hello");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool installed = [] {
        jorvalen::PortableDictionary::install(std::make_shared<WordListDictionary>());
        return true;
    }();
    (void)installed;

    CheckingOutput output;
    jorvalen::ranker::RequestLoop loop(output);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t before = output.lines;
        loop.handleLine(line);
        // No operation of this build answers with silence.
        if (output.lines != before + 1) std::abort();
        start = end + 1;
    }
    return 0;
}
