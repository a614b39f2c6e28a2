// Small builders for test texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace jorvalen::testing {

/// A text from UTF-8 bytes.
inline Text u(const std::string& utf8) { return text::fromUtf8(utf8); }

/// `piece` repeated and cut to exactly `bytes` bytes.
inline std::string repeated(const std::string& piece, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    out.resize(bytes);
    return out;
}

/// `piece` written `count` times, as bytes.
inline std::string repeatedTimes(const std::string& piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

/// `piece` written `times` times.
inline Text repeatedText(const Text& piece, int times) {
    Text out;
    for (int i = 0; i < times; ++i) out.append(piece);
    return out;
}

/// The UTF-8 `piece` written `times` times.
inline Text repeatedText(const char* piece, int times) {
    return repeatedText(u(piece), times);
}

/// No text: no language pinned or found, no answer.
inline const std::optional<Text> none = std::nullopt;

/// The texts of a text's word-break ranges, as UTF-8.
inline std::vector<std::string> wordsOf(const Text& t) {
    std::vector<std::string> out;
    for (const TextRange& r : text::wordRanges(t)) out.push_back(text::toUtf8(Text(t, r.start, r.length)));
    return out;
}

}  // namespace jorvalen::testing
