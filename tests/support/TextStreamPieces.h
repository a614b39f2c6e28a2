// Reads a text stream to its end.
#pragma once

#include <vector>

#include "generation/InferenceBackend.h"

namespace jorvalen::testing {

/// Every piece the stream gives until it ends.
inline std::vector<Text> drain(TextStream& stream) {
    std::vector<Text> pieces;
    while (auto piece = stream.next()) pieces.push_back(*piece);
    return pieces;
}

}  // namespace jorvalen::testing
