// Any bytes as a hand-edited settings file: the check and the store read it, and every setting is
// read through it. No crash, no hang, and no read changes the folder: the file stays byte for byte
// where it was and nothing is made beside it. The check, the store and the JSON library agree on
// what is JSON (but for a NUL outside a text, which the library alone takes for the end), and every
// fault the library finds is worded for a person: the check's account of a file is the store's.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/JsonSyntax.h"
#include "platform/SystemLog.h"
#include "settings/AppSettings.h"
#include "settings/FileSettingsStore.h"
#include "settings/SettingsFileFormat.h"
#include "settings/SettingsKeys.h"

namespace {

namespace fs = std::filesystem;

fs::path& folderPath() {
    static fs::path folder;
    return folder;
}

void removeScratchFolder() {
    std::error_code ignored;
    fs::remove_all(folderPath(), ignored);
}

// One folder for the whole run, removed when the fuzzer exits.
const fs::path& scratchFolder() {
    if (folderPath().empty()) {
        std::string pattern = (fs::temp_directory_path() / "jorvalen-settings-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folderPath() = pattern;
        std::atexit(removeScratchFolder);
    }
    return folderPath();
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

// The one file in `folder` is `file`, holding `bytes`.
bool leftAlone(const fs::path& folder, const fs::path& file, std::string_view bytes) {
    std::error_code ignored;
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        (void)entry;
        ++entries;
    }
    return entries == 1 && contentsOf(file) == bytes;
}

// What the JSON library makes of the bytes, within the nesting a settings file may have. The
// library takes a NUL outside a text for the end of the text; a file holding one is damaged. (A NUL
// inside a text the library refuses itself.)
bool libraryReadsJson(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) return false;
    bool deeper = false;
    const nlohmann::json::parser_callback_t nesting = [&](int depth, nlohmann::json::parse_event_t event,
                                                          nlohmann::json&) {
        // `depth` counts the levels around the array or object that opens.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= jorvalen::SettingsFileFormat::kMaxNesting)
            deeper = true;
        // Nothing below a level past the limit is kept, so a hostile input stays cheap.
        return !deeper;
    };
    const bool read = !nlohmann::json::parse(bytes, nesting, /*allow_exceptions=*/false).is_discarded();
    return read && !deeper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Made per input: lines kept across inputs would look like a leak to the fuzzer, and slow it.
    const jorvalen::platform::CapturedSystemLog quiet;
    const fs::path folder = scratchFolder();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) fs::remove_all(entry.path(), ignored);
    const fs::path file = folder / "settings.json";

    writeFile(file, bytes);
    const std::vector<jorvalen::SettingsKeys::Finding> findings = jorvalen::SettingsKeys::check(bytes);
    for (const auto& finding : findings)
        if (finding.line > 0 && (finding.column == 0 || finding.line > size + 1)) std::abort();
    if (contentsOf(file) != bytes) std::abort();
    const jorvalen::platform::JsonOutline outline =
        jorvalen::platform::outlineJson(bytes, jorvalen::SettingsFileFormat::kMaxNesting);
    if (outline.fault.has_value() == libraryReadsJson(bytes)) std::abort();
    // The wording guards: every fault the library finds is worded, where it stands.
    if (outline.fault && (outline.fault->offset > size || outline.fault->message.empty() ||
                          outline.fault->message == jorvalen::platform::kUnwordedFault))
        std::abort();

    // The store is made before the file, so an unreadable file is settled without the real pause.
    fs::remove(file);
    auto store = std::make_shared<jorvalen::FileSettingsStore>(file, std::chrono::nanoseconds(0));
    store->setSettlePauseForTesting([] {});
    writeFile(file, bytes);
    const jorvalen::AppSettings settings(store);
    for (const jorvalen::SettingsKeys::Key& key : jorvalen::SettingsKeys::all()) {
        (void)key.shown(settings);
        (void)jorvalen::SettingsKeys::plain(key, settings);
    }
    if (!leftAlone(folder, file, bytes)) std::abort();
    // The check calls a file unreadable exactly when the store cannot read it.
    const bool unreadable =
        std::any_of(findings.begin(), findings.end(), [](const auto& finding) { return finding.wholeFile; });
    if (unreadable != store->readFault().has_value()) std::abort();
    return 0;
}
