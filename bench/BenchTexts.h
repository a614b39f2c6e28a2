// Shared inputs of the benchmarks.
#pragma once

#include <string>

#include "platform/Text.h"

namespace jorvalen::bench {

/// `piece` repeated and cut to exactly `bytes` bytes.
inline std::string repeated(const std::string& piece, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    out.resize(bytes);
    return out;
}

/// About 300 characters of ordinary prose before the caret, up to "we can go over the ".
inline const char* const kSampleProse =
    "Thanks again for meeting with us on Tuesday. We went through the notes from the workshop and "
    "agreed that the next release should focus on the onboarding flow, since most of the feedback "
    "was about the first few minutes in the app. I will share a draft of the plan with the team by "
    "Friday, and we can go over the ";

/// One adversarial input, named for the benchmark's label.
struct Hostile {
    const char* name;
    Text text;
};

}  // namespace jorvalen::bench
