// Small builders for test texts.
#pragma once

#include <string>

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

/// `piece` written `times` times.
inline Text repeatedText(const Text& piece, int times) {
    Text out;
    for (int i = 0; i < times; ++i) out.append(piece);
    return out;
}

}  // namespace jorvalen::testing
