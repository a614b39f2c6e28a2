// The words a settings file gets where a NUL byte stands in it, as a crash while saving leaves one,
// and the files the settings store keeps aside as unreadable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace jorvalen::testing {

inline const std::string kNulDamage =
    "a NUL byte (U+0000), which no JSON text holds: the file is damaged from here on, as a crash while "
    "saving can leave it";

// The files beside `file` that the settings store kept aside as unreadable.
inline std::vector<std::filesystem::path> keptAsideFiles(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0)
            aside.push_back(entry.path());
    return aside;
}

}  // namespace jorvalen::testing
