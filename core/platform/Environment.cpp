#include "platform/Environment.h"

#include <cstdlib>

namespace jorvalen::platform {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string currentLocaleIdentifier() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = environment(name);
        if (!value || value->empty()) continue;
        std::string id = value->substr(0, value->find_first_of(".@"));
        if (id.empty() || id == "C" || id == "POSIX") return "en_US_POSIX";
        return id;
    }
    return "en_US_POSIX";
}

}  // namespace jorvalen::platform
