// The byte protocol "JVENG003" between the host and jorvalen-engine: a handshake (magic and
// vocabulary size), then one command byte per request and one reply per command, in order.
// Integers are 32-bit little-endian; requests carry f32, replies f64; no padding anywhere.
#pragma once

#include <cstdint>
#include <string_view>

namespace jorvalen::EngineProtocol {

/// Opens the handshake, once per stream.
inline constexpr std::string_view magic = "JVENG003";

/// First byte of each request. End of input means quit as well.
inline constexpr unsigned char commandQuit = 0;
inline constexpr unsigned char commandTokenize = 1;
inline constexpr unsigned char commandEvaluate = 2;
inline constexpr unsigned char commandReset = 3;

/// Largest vocabulary the engine serves; ids and counts fit comfortably in i32.
inline constexpr int32_t maxVocabularySize = 2'000'000;
/// Most UTF-8 bytes of a tokenize text.
inline constexpr uint32_t maxTokenizeBytes = 1 << 20;
/// Tokens the tokenizer may return beyond one per byte (special tokens it adds).
inline constexpr uint32_t tokenizeSlack = 16;
/// Most prompt ids of an evaluate request: the context (2048) less room for a continuation.
inline constexpr uint32_t maxPromptTokens = 2016;
/// Most bias entries of an evaluate request: two per token of the largest vocabulary.
inline constexpr uint32_t maxBiasEntries = 4'000'000;
/// Most repeated ids an evaluate request may penalise.
inline constexpr uint32_t maxRepeatedTokens = 64;

/// The reply to reset.
inline constexpr int32_t resetDone = 1;

}  // namespace jorvalen::EngineProtocol
