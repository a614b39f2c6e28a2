#include "platform/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace jorvalen::platform {
namespace {

// Used when the system does not say how large a passwd buffer should be.
constexpr long kDefaultPasswdBuffer = 4096;
// An entry larger than this is not a real account; give up instead of growing without end.
constexpr std::size_t kMaxPasswdBuffer = 1 << 20;

std::mutex pinMutex;
std::optional<Text> pinned;

Text fullNameFromPasswd() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(suggested > 0 ? suggested : kDefaultPasswdBuffer));
    passwd entry{};
    passwd* found = nullptr;
    while (true) {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kMaxPasswdBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_gecos == nullptr) return Text();
        break;
    }
    // GECOS holds "full name,office,phone,..."; only the first field is the name.
    std::string_view gecos(found->pw_gecos);
    return text::fromUtf8(gecos.substr(0, gecos.find(',')));
}

}  // namespace

Text userFullName() {
    {
        std::lock_guard lock(pinMutex);
        if (pinned) return *pinned;
    }
    return fullNameFromPasswd();
}

PinnedUserFullName::PinnedUserFullName(Text fullName) {
    std::lock_guard lock(pinMutex);
    previous_ = std::move(pinned);
    pinned = std::move(fullName);
}

PinnedUserFullName::~PinnedUserFullName() {
    std::lock_guard lock(pinMutex);
    pinned = std::move(previous_);
}

}  // namespace jorvalen::platform
