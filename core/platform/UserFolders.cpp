#include "platform/UserFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Environment.h"

namespace jorvalen::platform {
namespace {

namespace fs = std::filesystem;

// Standard folders hold the user's private files.
constexpr mode_t kPrivateFolderMode = 0700;

std::mutex pinMutex;
std::optional<std::int64_t> pinnedMemory;
std::optional<std::optional<std::string>> pinnedAccountHome;

std::optional<std::string> accountHome() {
    {
        std::lock_guard lock(pinMutex);
        if (pinnedAccountHome) return *pinnedAccountHome;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

// $HOME, else the account's home; only an absolute path counts, since a relative one would put the
// user's files under whatever folder the program was started in.
fs::path homeFolder() {
    if (const std::optional<std::string> home = environment("HOME"); home && fs::path(*home).is_absolute())
        return *home;
    if (const std::optional<std::string> home = accountHome(); home && fs::path(*home).is_absolute())
        return *home;
    return {};
}

// A base folder from `variable`; a relative or empty value is ignored, as the base folders demand.
fs::path baseFolder(const char* variable, const char* underHome) {
    if (const std::optional<std::string> value = environment(variable); value && !value->empty()) {
        const fs::path path(*value);
        if (path.is_absolute()) return path;
    }
    const fs::path home = homeFolder();
    if (home.empty()) return {};
    return home / underHome;
}

// A folder root made in another user's folder (root with the user's home) is that user's, or they
// could not use it. Opened without following a link: the folder above is the user's to change.
void giveToOwnerAbove(const fs::path& made, const fs::path& above) {
    if (::geteuid() != 0) return;
    struct stat owner {};
    if (::stat(above.empty() ? "." : above.c_str(), &owner) != 0 || owner.st_uid == 0) return;
    const int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fchown(fd, owner.st_uid, owner.st_gid);
    ::close(fd);
}

}  // namespace

fs::path userConfigFolder() {
    return baseFolder("XDG_CONFIG_HOME", ".config");
}

fs::path userDataFolder() {
    return baseFolder("XDG_DATA_HOME", ".local/share");
}

bool createPrivateFolders(const fs::path& folder) {
    if (folder.empty()) return false;
    fs::path partial;
    for (const fs::path& part : folder) {
        const fs::path above = partial;
        partial /= part;
        if (::mkdir(partial.c_str(), kPrivateFolderMode) == 0) {
            giveToOwnerAbove(partial, above);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::int64_t physicalMemoryBytes() {
    {
        std::lock_guard lock(pinMutex);
        if (pinnedMemory) return *pinnedMemory;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::int64_t>(pages) * static_cast<std::int64_t>(pageSize);
}

PinnedPhysicalMemory::PinnedPhysicalMemory(std::int64_t bytes) {
    std::lock_guard lock(pinMutex);
    previous_ = pinnedMemory;
    pinnedMemory = bytes;
}

PinnedPhysicalMemory::~PinnedPhysicalMemory() {
    std::lock_guard lock(pinMutex);
    pinnedMemory = previous_;
}

PinnedAccountHome::PinnedAccountHome(std::optional<std::string> home) {
    std::lock_guard lock(pinMutex);
    previous_ = std::move(pinnedAccountHome);
    pinnedAccountHome.emplace(std::move(home));
}

PinnedAccountHome::~PinnedAccountHome() {
    std::lock_guard lock(pinMutex);
    pinnedAccountHome = std::move(previous_);
}

}  // namespace jorvalen::platform
