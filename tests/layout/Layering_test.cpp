// The core's folders depend one way: engine -> ranking -> generation -> filters -> dictionary ->
// platform, with the settings between ranking and the engine, and autocorrect and emoji beside
// the filters. A header of a higher folder included by a lower one would close a circle once the
// higher folder calls down, so every include of the core is checked here; the folders above the
// filters reach them only through SuggestionFilters.h and WordHelpers.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace jorvalen {
namespace {

namespace fs = std::filesystem;

// Higher numbers may include lower ones and their own folder, never higher ones.
const std::map<std::string, int>& levels() {
    static const std::map<std::string, int> table = {
        {"platform", 0},   {"dictionary", 1}, {"filters", 2},  {"autocorrect", 2}, {"emoji", 2},
        {"generation", 3}, {"ranking", 4},    {"settings", 5}, {"engine", 6},
    };
    return table;
}

// What the filters give the folders above them; every other filters header is internal.
bool isPublicFiltersHeader(const std::string& target) {
    return target == "filters/SuggestionFilters.h" || target == "filters/WordHelpers.h";
}

// The target of a quoted include on `line` ("platform/Text.h"), or none.
std::optional<std::string> quotedInclude(const std::string& line) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || line[at] != '"') return std::nullopt;
    const size_t end = line.find('"', at + 1);
    if (end == std::string::npos) return std::nullopt;
    return line.substr(at + 1, end - at - 1);
}

const fs::path coreFolder = fs::path(JORVALEN_TEST_DATA_DIR) / ".." / ".." / "core";

TEST(Layering, NoCoreFolderIncludesAHigherOneOrAnUnknownOne) {
    ASSERT_TRUE(fs::is_directory(coreFolder)) << coreFolder;
    std::vector<std::string> faults;
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(coreFolder)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) continue;
        const std::string folder = fs::relative(path, coreFolder).begin()->string();
        const auto own = levels().find(folder);
        if (own == levels().end()) {
            faults.push_back(path.string() + ": a source outside the known folders");
            continue;
        }
        std::ifstream in(path);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::optional<std::string> included = quotedInclude(line);
            if (!included) continue;
            ++checked;
            const std::string& target = *included;
            const auto slash = target.find('/');
            const auto level =
                slash == std::string::npos ? levels().end() : levels().find(target.substr(0, slash));
            const std::string where = path.filename().string() + ":" + std::to_string(number) + " ";
            if (level == levels().end()) {
                faults.push_back(where + "includes \"" + target + "\", which names no core folder");
            } else if (level->second > own->second) {
                faults.push_back(where + "(" + folder + ") includes the higher \"" + target + "\"");
            } else if (level->first == "filters" && folder != "filters" && !isPublicFiltersHeader(target)) {
                faults.push_back(where + "(" + folder + ") includes the filters' internal \"" + target +
                                 "\"");
            }
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(faults.empty()) << [&] {
        std::string all;
        for (const std::string& fault : faults) all += fault + "\n";
        return all;
    }();
}

}  // namespace
}  // namespace jorvalen
