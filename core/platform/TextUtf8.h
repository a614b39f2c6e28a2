// The edges of the core's text: UTF-8 in and out, and offsets from outside made safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/TextTypes.h"

namespace jorvalen::text {

/// Decodes UTF-8; every invalid sequence becomes U+FFFD.
Text fromUtf8(std::string_view utf8);
/// Encodes as UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(const Text& text);
/// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool isValidUtf8(std::string_view utf8);
/// True when the text holds no unpaired surrogate.
bool isWellFormed(const Text& text);
/// Bytes of the UTF-8 form `toUtf8` writes (an unpaired surrogate counts as U+FFFD, 3 bytes),
/// counted without encoding.
size_t utf8Length(const Text& text);

/// Turns UTF-8 that arrives in pieces (a model's tokens, which may hold part of a character) into
/// whole characters: a sequence still incomplete at the end of what has come is held back until
/// its last byte comes; bytes that can never complete a character become U+FFFD, one for each
/// maximal invalid subpart.
class Utf8Accumulator {
  public:
    /// The characters that are whole once `bytes` is added, as well-formed UTF-8 ("" while a
    /// character is still incomplete).
    std::string push(std::string_view bytes);
    /// The end of the input: U+FFFD for a held incomplete sequence, else "". Nothing is held after.
    std::string finish();
    /// True while an incomplete sequence waits for its last bytes.
    bool holding() const { return !held_.empty(); }

  private:
    std::string held_;
};

/// `bytes` on their own as well-formed UTF-8: every invalid or incomplete sequence becomes U+FFFD.
std::string wellFormedUtf8(std::string_view bytes);

/// A UTF-16 offset from outside (a host's caret) made safe to cut at: clamped into
/// [0, text length] and moved back to the start of a surrogate pair it would split.
int32_t clampToScalarBoundary(const Text& text, int64_t offset);
/// The length of `text` without a lone first half of a surrogate pair at its very end (a stream cut
/// inside a character, which the next piece may complete); the whole length otherwise.
int32_t lengthBeforeUnfinishedPair(const Text& text);

}  // namespace jorvalen::text
