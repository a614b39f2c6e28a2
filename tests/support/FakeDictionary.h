// An in-memory dictionary provider for tests: installs itself process-wide while alive and
// records every lookup it answers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "dictionary/PortableDictionary.h"

namespace jorvalen::testing {

class FakeDictionaryProvider : public PortableDictionaryProvider {
public:
    std::vector<Text> tags;
    std::map<Text, std::set<Text>> words;  // tag -> known words (exact, case-sensitive)
    std::vector<std::pair<Text, Text>> lookups;  // (word, tag) in order asked

    std::vector<Text> languages() override { return tags; }
    std::optional<bool> contains(const Text& word, const Text& language) override {
        lookups.emplace_back(word, language);
        auto it = words.find(language);
        if (it == words.end()) return std::nullopt;
        return it->second.count(word) > 0;
    }
};

/// Installs a fake dictionary for the lifetime of the guard; removes every provider after.
class ScopedFakeDictionary {
public:
    explicit ScopedFakeDictionary(std::map<Text, std::set<Text>> wordsByTag)
        : provider_(std::make_shared<FakeDictionaryProvider>()) {
        for (auto& [tag, set] : wordsByTag) provider_->tags.push_back(tag);
        provider_->words = std::move(wordsByTag);
        PortableDictionary::install(provider_);
    }
    ~ScopedFakeDictionary() { PortableDictionary::install(nullptr); }
    FakeDictionaryProvider& provider() { return *provider_; }

private:
    std::shared_ptr<FakeDictionaryProvider> provider_;
};

/// No dictionary at all for the lifetime of the guard.
class ScopedNoDictionary {
public:
    ScopedNoDictionary() { PortableDictionary::install(nullptr); }
    ~ScopedNoDictionary() { PortableDictionary::install(nullptr); }
};

}  // namespace jorvalen::testing
