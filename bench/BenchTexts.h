// Shared inputs of the benchmarks.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dictionary/PortableDictionary.h"
#include "platform/Text.h"

namespace jorvalen::bench {

/// `piece` repeated and cut to exactly `bytes` bytes.
inline std::string repeated(const std::string& piece, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    out.resize(bytes);
    return out;
}

/// About 300 characters of ordinary prose before the caret, up to "we can go over the ".
inline const char* const kSampleProse =
    "Thanks again for meeting with us on Tuesday. We went through the notes from the workshop and "
    "agreed that the next release should focus on the onboarding flow, since most of the feedback "
    "was about the first few minutes in the app. I will share a draft of the plan with the team by "
    "Friday, and we can go over the ";

/// One adversarial input, named for the benchmark's label.
struct Hostile {
    const char* name;
    Text text;
};

/// An in-process dictionary that knows exactly the given words, in every language it offers.
class KnownWords : public PortableDictionaryProvider {
  public:
    KnownWords(std::vector<Text> languages, std::initializer_list<const char*> words)
        : languages_(std::move(languages)) {
        for (const char* w : words) words_.insert(text::fromUtf8(w));
    }
    std::vector<Text> languages() override { return languages_; }
    std::optional<bool> contains(const Text& word, const Text&) override { return words_.count(word) > 0; }

  private:
    std::vector<Text> languages_;
    std::set<Text> words_;
};

}  // namespace jorvalen::bench
