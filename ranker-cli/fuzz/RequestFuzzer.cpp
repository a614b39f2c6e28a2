// Arbitrary input, split into lines, through the request handler: no crash, every line written is
// valid JSON, and every line that needs a reply gets exactly one from the loop itself. Searches
// answer with events from their own threads, so "beginSearch" and "searchReply" lines get at most
// one line from the loop (the failure reply when they cannot be read).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "JsonAdapter.h"
#include "RequestLoop.h"
#include "dictionary/PortableDictionary.h"
#include "platform/OutputChannel.h"

namespace {

// Checks that every line is JSON and counts the lines the loop's own thread writes.
class CheckingOutput final : public jorvalen::platform::LineOutput {
  public:
    bool writeLine(std::string_view line) override {
        if (!nlohmann::json::accept(line)) std::abort();
        std::lock_guard lock(mutex_);
        if (std::this_thread::get_id() == loopThread_) ++loopLines_;
        return true;
    }
    std::size_t loopLines() {
        std::lock_guard lock(mutex_);
        return loopLines_;
    }

  private:
    std::mutex mutex_;
    const std::thread::id loopThread_ = std::this_thread::get_id();
    std::size_t loopLines_ = 0;
};

// Whether the loop answers this line with events rather than a reply of its own.
bool answeredByEvents(std::string_view line) {
    const auto request =
        jorvalen::ranker::JsonAdapter::parse(jorvalen::ranker::JsonAdapter::repairedUtf8(std::string(line)));
    if (!request || !request->is_object()) return false;
    const auto operation = request->find("operation");
    if (operation == request->end() || !operation->is_string()) return false;
    const auto& name = operation->get_ref<const std::string&>();
    return name == "beginSearch" || name == "searchReply";
}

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
        const std::size_t before = output.loopLines();
        loop.handleLine(line);
        const std::size_t written = output.loopLines() - before;
        if (answeredByEvents(line) ? written > 1 : written != 1) std::abort();
        start = end + 1;
    }
    return 0;
}
