// The byte protocol "JVDICT01" between the ranker's dictionary client and jorvalen-dictionary:
// a header (magic, tag count, length-prefixed tags), then one lookup request and one reply byte
// at a time. Integers are unsigned 32-bit little-endian; texts are UTF-8 without terminator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Environment.h"

namespace jorvalen::DictionaryProtocol {

/// Opens the helper's header, once per stream.
inline constexpr std::string_view magic = "JVDICT01";
/// Most tags a header may carry.
inline constexpr uint32_t maxLanguages = 128;
/// Most UTF-8 bytes of a header tag and of each text of a request.
inline constexpr uint32_t maxTextBytes = 1024;

/// First byte of each request.
inline constexpr unsigned char commandQuit = 0;
inline constexpr unsigned char commandLookup = 1;

/// The one-byte reply to a lookup.
inline constexpr unsigned char replyMisspelled = 0;
inline constexpr unsigned char replyCorrect = 1;
inline constexpr unsigned char replyUnsupported = 2;

/// The helper's exit codes.
enum class ExitCode : int {
    normal = 0,        ///< end of input or command 0; or the ranker's process has ended
    error = 1,         ///< any failure while serving
    badArguments = 2,  ///< the command line is not one process id
    unavailable = 3,   ///< the ranker's process cannot be watched
    watchdog = 4,      ///< start-up or one lookup took longer than the watchdog allows
};

/// Start-up and each lookup may take this long before the helper's watchdog ends it.
inline constexpr uint64_t watchdogMilliseconds = 10000;

/// Names the helper's folder of dictionaries in place of Debian's (tests, a user's own pairs).
inline constexpr const char* folderVariable = "JORVALEN_DICTIONARY_DIR";

/// The folder whose .aff/.dic pairs the helper serves: folderVariable when set and not empty, else
/// Debian's (where its hunspell-* and myspell-* packages put them).
inline std::string dictionaryFolder() {
    const std::optional<std::string> folder = platform::environment(folderVariable);
    return folder && !folder->empty() ? *folder : std::string("/usr/share/hunspell");
}

/// Appends `value` as four little-endian bytes.
inline void appendNumber(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

/// Assembles four little-endian bytes.
inline uint32_t numberFrom(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace jorvalen::DictionaryProtocol
