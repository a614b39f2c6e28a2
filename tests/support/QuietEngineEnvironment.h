// Pins every environment variable the candidate search and phrase continuation read to unset, so
// the machine's environment cannot leak into a test.
#pragma once

#include <optional>

#include "platform/Environment.h"

namespace jorvalen::testing {

struct QuietEngineEnvironment {
    platform::PinnedEnvironment force{"JV_FORCE_KIND", std::nullopt};
    platform::PinnedEnvironment variant{"JV_BASE_PROMPT_VARIANT", std::nullopt};
    platform::PinnedEnvironment templateValue{"JV_BASE_PROMPT_TEMPLATE", std::nullopt};
    platform::PinnedEnvironment phrase{"JV_PHRASE_BRANCHES", std::nullopt};
    platform::PinnedEnvironment word{"JV_WORD_BRANCHES", std::nullopt};
    platform::PinnedEnvironment debug{"JV_DEBUG", std::nullopt};
    platform::PinnedEnvironment heal{"JV_TOKEN_HEAL", std::nullopt};
};

}  // namespace jorvalen::testing
