// Process environment and user locale.
#pragma once

#include <optional>
#include <string>

namespace jorvalen::platform {

/// The variable's value, or none when unset.
std::optional<std::string> environment(const char* name);

/// The user's current locale identifier ("en_US", "sq_AL"), from LC_ALL, LC_MESSAGES or LANG with
/// the codeset and modifier dropped; "en_US_POSIX" for the C/POSIX locale or when none is set.
std::string currentLocaleIdentifier();

}  // namespace jorvalen::platform
