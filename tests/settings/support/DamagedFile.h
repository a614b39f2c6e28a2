// The words a settings file gets where a NUL byte stands in it, as a crash while saving leaves one.
#pragma once

#include <string>

namespace jorvalen::testing {

inline const std::string kNulDamage =
    "a NUL byte (U+0000), which no JSON text holds: the file is damaged from here on, as a crash while "
    "saving can leave it";

}  // namespace jorvalen::testing
