// The user's standard folders and the machine's memory, with test pins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace jorvalen::platform {

/// $XDG_CONFIG_HOME when it is an absolute path, else the home folder + "/.config"; empty when
/// there is no home folder. The home folder is $HOME when it is an absolute path, else the account's
/// home (passwd) when that is one; a relative or empty value is ignored.
std::filesystem::path userConfigFolder();
/// $XDG_DATA_HOME when it is an absolute path, else the home folder + "/.local/share"; empty when
/// there is no home folder.
std::filesystem::path userDataFolder();

/// Creates `folder` and every missing folder above it, user-only (0700). True when it exists as a
/// folder afterwards (also when it existed before; existing folders keep their permissions). Made by
/// root inside a folder of another user, a folder is given to that user and their group.
bool createPrivateFolders(const std::filesystem::path& folder);

/// The machine's physical memory in bytes (sysconf); a `PinnedPhysicalMemory` wins.
std::int64_t physicalMemoryBytes();

/// Pins the physical memory size for the lifetime of the object, in this process only. For tests.
class PinnedPhysicalMemory {
  public:
    explicit PinnedPhysicalMemory(std::int64_t bytes);
    ~PinnedPhysicalMemory();
    PinnedPhysicalMemory(const PinnedPhysicalMemory&) = delete;
    PinnedPhysicalMemory& operator=(const PinnedPhysicalMemory&) = delete;

  private:
    std::optional<std::int64_t> previous_;
};

/// Pins the home folder of the user's account entry (none: no entry, or one without a folder) for
/// the lifetime of the object, in this process only. For tests.
class PinnedAccountHome {
  public:
    explicit PinnedAccountHome(std::optional<std::string> home);
    ~PinnedAccountHome();
    PinnedAccountHome(const PinnedAccountHome&) = delete;
    PinnedAccountHome& operator=(const PinnedAccountHome&) = delete;

  private:
    std::optional<std::optional<std::string>> previous_;
};

}  // namespace jorvalen::platform
