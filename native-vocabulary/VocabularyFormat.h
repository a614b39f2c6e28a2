// The dump "JVVOCAB1" that jorvalen-vocabulary writes: magic, token count (u32), chat template,
// then one record per token id in ascending order: piece, special piece, flag byte. Strings are a
// u32 byte length and the bytes, without terminator; integers little-endian.
#pragma once

#include <cstdint>
#include <string_view>

namespace jorvalen::VocabularyFormat {

/// Opens the dump.
inline constexpr std::string_view magic = "JVVOCAB1";
/// Largest vocabulary the dump carries.
inline constexpr int32_t maxTokenCount = 2'000'000;

/// Bits of a record's flag byte.
inline constexpr unsigned char flagEndOfGeneration = 1;
inline constexpr unsigned char flagControl = 2;

}  // namespace jorvalen::VocabularyFormat
