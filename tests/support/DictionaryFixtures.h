// The dictionary fixtures and the lookup request bytes, for tests of the helper and its client.
#pragma once

#include <cstdint>
#include <string>

namespace jorvalen::testing {

/// The few words under tests/data/dictionary.
inline const std::string fixtureFolder = std::string(JORVALEN_TEST_DATA_DIR) + "/dictionary";

/// A length as the helper's pipe carries it: four bytes, least significant first. Written out
/// here rather than taken from the protocol code, so a fault there shows.
inline std::string wireNumber(uint32_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                       static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
}

/// One lookup request: its code, then the language and the word, each after its length.
inline std::string lookupRequest(const std::string& language, const std::string& word) {
    return "\x01" + wireNumber(static_cast<uint32_t>(language.size())) + language +
           wireNumber(static_cast<uint32_t>(word.size())) + word;
}

}  // namespace jorvalen::testing
