// The current user's account details from the system's user database, with a test pin.
#pragma once

#include <optional>

#include "platform/Text.h"

namespace jorvalen::platform {

/// The current user's full name: the name field of the passwd entry (its GECOS text up to the
/// first comma), untrimmed; "" when there is no entry or no name. A `PinnedUserFullName` wins.
Text userFullName();

/// Pins the full name for the lifetime of the object, in this process only. Pins nest; the newest
/// wins. For tests.
class PinnedUserFullName {
  public:
    explicit PinnedUserFullName(Text fullName);
    ~PinnedUserFullName();
    PinnedUserFullName(const PinnedUserFullName&) = delete;
    PinnedUserFullName& operator=(const PinnedUserFullName&) = delete;

  private:
    std::optional<Text> previous_;
};

}  // namespace jorvalen::platform
