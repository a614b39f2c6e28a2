// The built host driver and the generated model its tests run it on.
#pragma once

#include <string>

namespace jorvalen::testing {

inline const std::string driverPath = std::string(JORVALEN_BIN_DIR) + "/jorvalen-host-driver";
inline const std::string testModel = std::string(JORVALEN_BUILD_DIR) + "/models/jorvalen-test.gguf";

}  // namespace jorvalen::testing
