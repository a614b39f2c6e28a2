// Fresh random identifiers.
#pragma once

#include <string>

namespace jorvalen::platform {

/// A new random (version 4) UUID in its 36-character text form, lowercase hexadecimal digits.
/// Safe to call from any thread.
std::string randomUuid();

}  // namespace jorvalen::platform
