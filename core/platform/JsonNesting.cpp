/*
 * Scans the text once, counting open arrays and objects outside strings, and stops at the first
 * one that opens past `limit`.
 */
#include "platform/JsonNesting.h"

namespace jorvalen::platform {

bool nestsDeeperThan(std::string_view json, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t at = 0; at < json.size(); ++at) {
        const char c = json[at];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped byte, so an escaped quote never ends the string.
                ++at;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With limit 1, "[[" returns true at the second bracket.
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace jorvalen::platform
