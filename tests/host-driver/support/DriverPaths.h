// The built host driver, the generated model its tests run it on, and what a loaded machine adds
// to the driver's standard error.
#pragma once

#include <sstream>
#include <string>

#include "dictionary/PortableDictionary.h"

namespace jorvalen::testing {

inline const std::string driverPath = std::string(JORVALEN_BIN_DIR) + "/jorvalen-host-driver";
inline const std::string testModel = std::string(JORVALEN_BUILD_DIR) + "/models/jorvalen-test.gguf";

/// `errors` without the notices of a dictionary lookup that outlived the helper's reply limit on a
/// loaded machine: the cause and the "available again" that follows it. What a test compares
/// whole is the driver's own lines, not the machine's speed.
inline std::string withoutLookupStalls(const std::string& errors) {
    std::istringstream lines(errors);
    std::string kept;
    bool stalled = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(PortableDictionary::unavailableNotice) != std::string::npos &&
            line.find(" did not answer a lookup within ") != std::string::npos) {
            stalled = true;
            continue;
        }
        if (stalled && line.find(PortableDictionary::availableAgainNotice) != std::string::npos) {
            stalled = false;
            continue;
        }
        kept += line + (lines.eof() ? "" : "\n");
    }
    return kept;
}

}  // namespace jorvalen::testing
