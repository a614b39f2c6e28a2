// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace jorvalen::testing {

class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "jorvalen-settings-XXXXXX").string();
        // mkdtemp fills the six X's in pattern's own buffer with unique characters and makes the
        // folder, so path_ takes the filled-in name.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        // Errors are swallowed so that removing the folder and everything in it never throws from
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copies are deleted because a copy's destructor would remove the folder while the original
    // still uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // Truncating replaces any earlier content with exactly these bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files beside `file` that the settings store kept aside as unreadable.
inline std::vector<std::filesystem::path> keptAsideFiles(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> aside;
    // rfind at position 0 tests for a prefix, so for "settings.json" the entry
    // "settings.json.unreadable-1" matches. The directory iterator's order is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0)
            aside.push_back(entry.path());
    return aside;
}

}  // namespace jorvalen::testing
