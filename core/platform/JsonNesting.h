// A linear look at how deep a JSON text nests, taken before a recursive parser sees it.
#pragma once

#include <string_view>

namespace jorvalen::platform {

/// True when some array or object of `json` opens more than `limit` levels deep. Brackets inside
/// strings (escapes included) are not counted; the text need not be valid JSON. One pass.
bool nestsDeeperThan(std::string_view json, int limit);

}  // namespace jorvalen::platform
