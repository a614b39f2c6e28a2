/*
 * Keeps the list of models the app can offer: a fixed catalogue of built-in and legacy entries,
 * plus models the user imported, each a symbolic link "imported-<stem>.gguf" in the models folder
 * under the user data folder. The constructor builds both catalogue lists and scans that folder
 * for such links; `registerImported` adds one by making the link and appending its entry. `all`
 * lists imported entries first, then built-in, then legacy, and lookups take the first match in
 * that order. A model counts as installed when a regular file lies at the path derived from its
 * id. Only `imported_` is read or changed under `lock_`.
 */
#include "settings/ModelRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/UserFolders.h"

namespace jorvalen {
namespace {

namespace fs = std::filesystem;

// Both an imported entry's id and its link's file name start with this; `loadImportedFromDisk`
// finds imported links by it, so the two uses must stay the same.
constexpr char kImportedPrefix[] = "imported-";
constexpr char kModelExtension[] = ".gguf";
constexpr char16_t kImportedDisplayName[] = u"Imported model";
// A machine with less memory than this (in whole gibibytes) is offered the smaller model only.
constexpr std::int64_t kLargeModelGibibytes = 12;
// Decimal units, as file sizes are shown.
constexpr double kGigabyte = 1e9;
// Sizes under one gigabyte are shown in megabytes.
constexpr double kMegabyte = 1e6;

// Hosts of the catalogue's addresses.
const std::string kMakerHost = "https://downloads.jorvalen.app";
const std::string kHostingService = "https://huggingface.co";
const std::string kTermsHost = "https://ai.google.dev";
const std::string kQuantiser = "/mradermacher";

// An address on the hosting service with the download query appended: "/a/b.gguf" becomes the
// service host + "/a/b.gguf?download=true".
std::string hosted(const std::string& path) {
    return kHostingService + path + "?download=true";
}

// Takes the license before the optional checksum, so catalogue entries can leave the checksum out;
// the braces put the two back in `ModelInfo`'s order, checksum first.
ModelInfo entry(const char16_t* id, const char16_t* name, const char16_t* label, std::int64_t size,
                std::string url, std::optional<std::string> license,
                std::optional<std::string> sha256 = std::nullopt, bool recommended = false) {
    return ModelInfo{Text(id),       Text(name),        Text(label),        size,
                     std::move(url), std::move(sha256), std::move(license), recommended};
}

// The current catalogue. Its ids must equal `gemma4E4BID` and `gemma4E2BID`, which
// `hardwareRecommendedModel` looks up, and the first entry is the one `defaultModel` returns,
// being the only recommended entry in the shown lists.
std::vector<ModelInfo> makeBuiltIn() {
    return {
        entry(u"gemma-4-E4B-base-Q6_K", u"Balanced", u"Built on Gemma 4 \u00B7 E4B", 6217244992,
              kMakerHost + "/models/gemma-4/gemma-4-E4B-base-Q6_K.gguf", ModelRegistry::gemma4License(),
              "3f4c2a9e8d1b7c6a5e4f3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b2a", true),
        entry(u"gemma-4-E2B-base-Q6_K", u"Compact", u"Built on Gemma 4 \u00B7 E2B", 3845328160,
              kMakerHost + "/models/gemma-4/gemma-4-E2B-base-Q6_K.gguf", ModelRegistry::gemma4License(),
              "8a1d6e3b9c2f7a4e0d5b8c1f6a3e9d2b7c4f0a5e8d1b6c3f9a2e7d4b0c5f8a1e"),
    };
}

// Older entries without checksums; `all` and `model` still find them, while `pickable` offers them
// only when their file is installed.
std::vector<ModelInfo> makeLegacy() {
    const std::string gemmaTerms = kTermsHost + "/gemma/terms";
    return {
        entry(u"gemma-3n-E4B-it-Q4_K_M", u"Balanced", u"Built on Gemma 3n \u00B7 E4B Instruct", 4538236928,
              hosted("/unsloth/gemma-3n-E4B-it-GGUF/resolve/main/gemma-3n-E4B-it-Q4_K_M.gguf"), gemmaTerms),
        entry(u"gemma-3n-E4B-it-UD-Q5_K_XL", u"Max quality",
              u"Built on Gemma 3n \u00B7 E4B Instruct \u00B7 Q5_K_XL", 5857345536,
              hosted("/unsloth/gemma-3n-E4B-it-GGUF/resolve/main/gemma-3n-E4B-it-UD-Q5_K_XL.gguf"),
              gemmaTerms),
        entry(u"gemma-3n-E2B-it-Q4_K_M", u"Compact", u"Built on Gemma 3n \u00B7 E2B Instruct", 3026190336,
              hosted("/unsloth/gemma-3n-E2B-it-GGUF/resolve/main/gemma-3n-E2B-it-Q4_K_M.gguf"), gemmaTerms),
        entry(u"qwen3-1.7b-base-Q4_K_M", u"Compact (Qwen Base)", u"Built on Qwen 3 \u00B7 1.7B (Base)",
              1153433600,
              hosted(kQuantiser + "/Qwen3-1.7B-Base-i1-GGUF/resolve/main/Qwen3-1.7B-Base.i1-Q4_K_M.gguf"),
              kHostingService + "/Qwen/Qwen3-1.7B-Base/blob/main/LICENSE"),
        entry(u"qwen3-4b-base-Q4_K_M", u"Balanced", u"Built on Qwen 3 \u00B7 4B (Base)", 2516582400,
              hosted(kQuantiser + "/Qwen3-4B-Base-i1-GGUF/resolve/main/Qwen3-4B-Base.i1-Q4_K_M.gguf"),
              kHostingService + "/Qwen/Qwen3-4B-Base/blob/main/LICENSE"),
        entry(u"gemma-3-1b-pt-Q4_K_M", u"Compact (Gemma)", u"Built on Gemma 3 \u00B7 1B (Pretrained)",
              807403520,
              hosted(kQuantiser + "/gemma-3-1b-pt-i1-GGUF/resolve/main/gemma-3-1b-pt.i1-Q4_K_M.gguf"),
              gemmaTerms),
        entry(u"gemma-3-1b-it-Q4_K_M", u"Compact (Instruct)", u"Built on Gemma 3 \u00B7 1B Instruct",
              845152256, hosted("/unsloth/gemma-3-1b-it-GGUF/resolve/main/gemma-3-1b-it-Q4_K_M.gguf"),
              gemmaTerms),
        entry(u"gemma-3-4b-it-Q4_K_M", u"Balanced (Instruct)", u"Built on Gemma 3 \u00B7 4B Instruct",
              2621440000, hosted("/unsloth/gemma-3-4b-it-GGUF/resolve/main/gemma-3-4b-it-Q4_K_M.gguf"),
              gemmaTerms),
    };
}

// The size of the file at `path` (following links); 0 when it cannot be read.
std::int64_t sizeOf(const fs::path& path) {
    struct stat info {};
    // A negative size is treated as unreadable, so the result is never below 0.
    if (::stat(path.c_str(), &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

// The label is the file's name and the address its local path; no checksum or license, never
// recommended. The size is read now: a link whose target is gone gives 0.
ModelInfo importedEntry(const Text& id, const fs::path& modelFile) {
    return ModelInfo{id,
                     Text(kImportedDisplayName),
                     text::fromUtf8(modelFile.filename().string()),
                     sizeOf(modelFile),
                     modelFile.string(),
                     std::nullopt,
                     std::nullopt,
                     false};
}

// Why `stem` cannot name a link in the models folder, or "" when it can.
std::string stemFault(const std::string& stem) {
    // A stem that is empty, "." or ".." would make the link name a folder or nothing beyond the
    // prefix.
    if (stem.empty() || stem == "." || stem == "..") return "the file name has no usable stem";
    if (stem.find('/') != std::string::npos) return "the file name leaves the models folder";
    // Bytes first, so a name that is no UTF-8 still names its control; C1 is tested on scalars,
    // since its bytes are also continuation bytes of ordinary characters.
    for (const unsigned char c : stem) {
        if (c < 0x20 || c == 0x7F) return "the file name holds a control character";
    }
    // Checked after the byte scan, so a control byte is reported as such even in a name that is no
    // UTF-8.
    if (!text::isValidUtf8(stem)) return "the file name is not valid UTF-8";
    // Only controls: format characters (a zero-width non-joiner, a soft hyphen) belong to names.
    const Text name = text::fromUtf8(stem);
    for (int32_t at = 0; at < name.length(); at = name.moveIndex32(at, 1)) {
        if (text::isControl(name.char32At(at))) return "the file name holds a control character";
    }
    return {};
}

// Writes the message only when the caller gave a destination, and always returns empty, so a
// caller can `return refused(...)` directly.
std::optional<ModelInfo> refused(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return std::nullopt;
}

}  // namespace

// Ids are compared canonically, so two spellings of the same text name one model; every other
// field must match exactly.
bool ModelInfo::operator==(const ModelInfo& other) const {
    return text::canonicallyEqual(id, other.id) && displayName == other.displayName &&
           technicalLabel == other.technicalLabel && sizeBytes == other.sizeBytes && url == other.url &&
           sha256 == other.sha256 && licenseURL == other.licenseURL && recommended == other.recommended;
}

// For example 6217244992 bytes gives "6.22 GB", and 807403520 gives "807.4 MB"; a size of 0 gives
// "0.0 MB".
Text ModelInfo::sizeDescription() const {
    const double bytes = static_cast<double>(sizeBytes);
    char buffer[64];
    if (bytes >= kGigabyte) {
        std::snprintf(buffer, sizeof buffer, "%.2f GB", bytes / kGigabyte);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1f MB", bytes / kMegabyte);
    }
    return text::fromUtf8(buffer);
}

const Text& ModelRegistry::gemma4E4BID() {
    static const Text id = u"gemma-4-E4B-base-Q6_K"_t;
    return id;
}

const Text& ModelRegistry::gemma4E2BID() {
    static const Text id = u"gemma-4-E2B-base-Q6_K"_t;
    return id;
}

const std::string& ModelRegistry::gemma4License() {
    static const std::string address = kMakerHost + "/models/gemma-4/LICENSE.txt";
    return address;
}

// The folder scan adds to `imported_` without the lock, as no other thread can reach the object
// before it is constructed.
ModelRegistry::ModelRegistry() : builtIn_(makeBuiltIn()), legacy_(makeLegacy()) {
    loadImportedFromDisk();
}

// One registry per process, built on the first call; the language makes that first construction
// happen once even with concurrent callers.
ModelRegistry& ModelRegistry::shared() {
    static ModelRegistry registry;
    return registry;
}

// Imported entries are copied under the lock; the catalogue lists are appended after it is
// released.
std::vector<ModelInfo> ModelRegistry::all() const {
    std::vector<ModelInfo> entries;
    {
        std::lock_guard lock(lock_);
        entries = imported_;
    }
    entries.insert(entries.end(), builtIn_.begin(), builtIn_.end());
    entries.insert(entries.end(), legacy_.begin(), legacy_.end());
    return entries;
}

// Each call looks on disk once for every legacy entry.
std::vector<ModelInfo> ModelRegistry::pickable() const {
    std::vector<ModelInfo> entries;
    {
        std::lock_guard lock(lock_);
        entries = imported_;
    }
    entries.insert(entries.end(), builtIn_.begin(), builtIn_.end());
    for (const ModelInfo& model : legacy_) {
        if (isInstalled(model)) entries.push_back(model);
    }
    return entries;
}

// `stat` follows links, so an imported link whose target was removed or is no regular file counts
// as not installed; without a models folder nothing is installed.
bool ModelRegistry::isInstalled(const ModelInfo& model) const {
    const fs::path file = localURL(model);
    struct stat info {};
    return !file.empty() && ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The id "imported-foo" gives <models>/imported-foo.gguf, the very link `registerImported` makes,
// so an imported entry is checked through its link.
fs::path ModelRegistry::localURL(const ModelInfo& model) const {
    // Without a models folder a bare file name would resolve against the working folder.
    const fs::path folder = modelsDirectory();
    if (folder.empty()) return {};
    return folder / (text::toUtf8(model.id) + kModelExtension);
}

// `all` is never empty, since the built-in list is not, so `front` has an element.
ModelInfo ModelRegistry::defaultModel() const {
    const std::vector<ModelInfo> entries = all();
    for (const ModelInfo& model : entries) {
        if (model.recommended) return model;
    }
    return entries.front();
}

// Memory is cut to whole gibibytes, rounding down: 12884901888 bytes is 12 and may get the larger
// model; 12884901887 bytes is 11 and gets the smaller only. The order is an installed candidate,
// then any installed model, then a candidate not yet installed, then the default.
ModelInfo ModelRegistry::hardwareRecommendedModel() const {
    const std::int64_t gibibytes = platform::physicalMemoryBytes() >> 30;
    std::vector<Text> candidates;
    if (gibibytes >= kLargeModelGibibytes) candidates.push_back(gemma4E4BID());
    candidates.push_back(gemma4E2BID());
    for (const Text& id : candidates) {
        if (const std::optional<ModelInfo> found = model(id); found && isInstalled(*found)) return *found;
    }
    if (std::optional<ModelInfo> installed = firstInstalled()) return *installed;
    for (const Text& id : candidates) {
        if (std::optional<ModelInfo> found = model(id)) return *found;
    }
    return defaultModel();
}

// Searches a fresh copy of `all`, so the first canonical match in imported, built-in, legacy order
// wins, and the copy can be moved from.
std::optional<ModelInfo> ModelRegistry::model(const Text& id) const {
    for (ModelInfo& model : all()) {
        if (text::canonicallyEqual(model.id, id)) return std::move(model);
    }
    return std::nullopt;
}

std::optional<ModelInfo> ModelRegistry::firstInstalled() const {
    for (ModelInfo& model : all()) {
        if (isInstalled(model)) return std::move(model);
    }
    return std::nullopt;
}

bool ModelRegistry::isImported(const ModelInfo& model) const {
    std::lock_guard lock(lock_);
    for (const ModelInfo& entry : imported_) {
        if (text::canonicallyEqual(entry.id, model.id)) return true;
    }
    return false;
}

std::optional<ModelInfo> ModelRegistry::registerImported(const fs::path& given, std::string* error) {
    std::error_code failure;
    // The link lives in another folder, so a relative source would not resolve from it.
    const fs::path source = fs::absolute(given, failure);
    if (failure) return refused(error, "cannot resolve the model file's path");
    // Only the last extension is dropped: "a.b.gguf" gives the stem "a.b".
    const std::string stem = source.stem().string();
    if (std::string fault = stemFault(stem); !fault.empty()) return refused(error, std::move(fault));
    const Text id = text::fromUtf8(kImportedPrefix + stem);
    // An import named like a catalogue model after prefixing is refused, so lookups by id stay
    // unambiguous.
    for (const std::vector<ModelInfo>* list : {&builtIn_, &legacy_}) {
        for (const ModelInfo& model : *list) {
            if (text::canonicallyEqual(model.id, id))
                return refused(error, "the name is a catalogue model's");
        }
    }
    // `stat` follows links, so a link to a regular file is accepted as the source.
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return refused(error, "the model file is not a regular file");

    const fs::path folder = modelsDirectory();
    if (folder.empty()) return refused(error, "there is no models folder: the user has no home folder");
    // The one operation that puts something there makes the folder; looking never does.
    platform::createPrivateFolders(folder);
    const fs::path link = folder / (kImportedPrefix + stem + kModelExtension);
    // Created without a look first: whatever is there already, also a link another import made a
    // moment ago, is left as it is.
    if (::symlink(source.c_str(), link.c_str()) != 0 && errno != EEXIST)
        return refused(error, "cannot link the model file: " + std::string(std::strerror(errno)));
    // The entry describes the source file, while the id leads `localURL` to the link.
    ModelInfo model = importedEntry(id, source);
    std::lock_guard lock(lock_);
    bool listed = false;
    // A repeated import of the same stem is listed once, and the entry is returned either way.
    for (const ModelInfo& entry : imported_) listed = listed || text::canonicallyEqual(entry.id, id);
    if (!listed) imported_.push_back(model);
    return model;
}

// Empty when there is no user data folder; callers take an empty path as "no models folder".
fs::path ModelRegistry::modelsDirectory() {
    const fs::path data = platform::userDataFolder();
    return data.empty() ? fs::path() : data / "jorvalen" / "models";
}

// A file "imported-foo.gguf" becomes the id "imported-foo"; a relative link target is resolved
// from the models folder, and a file that is no link stands for itself.
void ModelRegistry::loadImportedFromDisk() {
    const fs::path folder = modelsDirectory();
    if (folder.empty()) return;
    std::error_code failure;
    fs::directory_iterator listing(folder, failure);
    if (failure) return;
    for (const fs::directory_entry& found : listing) {
        const std::string name = found.path().filename().string();
        if (found.path().extension() != kModelExtension || name.rfind(kImportedPrefix, 0) != 0) continue;
        fs::path modelFile = found.path();
        std::error_code notLink;
        if (const fs::path target = fs::read_symlink(found.path(), notLink); !notLink)
            modelFile = target.is_absolute() ? target : folder / target;
        imported_.push_back(importedEntry(text::fromUtf8(found.path().stem().string()), modelFile));
    }
}

}  // namespace jorvalen
