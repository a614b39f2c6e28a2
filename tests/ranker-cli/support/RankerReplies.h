// Replies of the ranker program that several tests expect.
#pragma once

#include <string>

namespace jorvalen::testing {

/// The reply to a line that cannot be answered: nothing ranked, nothing dropped.
inline const std::string kFailure = R"({"ranked":[],"dropped":[]})";
/// The reply to an emoji request for ":smi".
inline const std::string kSmile = R"({"trigger":"smi","candidates":["😄","😏"]})";

}  // namespace jorvalen::testing
