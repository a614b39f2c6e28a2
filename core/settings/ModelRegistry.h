// The catalogue of language models a front end offers: built-in, legacy and imported entries, the
// models folder that holds their files, and a recommendation by the machine's memory. Nothing here
// downloads, verifies or deletes a model file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace jorvalen {

/// One catalogue entry.
struct ModelInfo {
    /// The installed file is id + ".gguf" in the models folder.
    Text id;
    Text displayName;
    /// Family and size; for an imported model the source file's name.
    std::optional<Text> technicalLabel;
    std::int64_t sizeBytes = 0;
    /// Catalogue entries: the download address; imported entries: the local path of the user's file.
    std::string url;
    /// The expected SHA-256 of the download (built-in entries only); nothing here checks it.
    std::optional<std::string> sha256;
    std::optional<std::string> licenseURL;
    bool recommended = false;

    /// All fields equal; ids compare under canonical equivalence, case-sensitively.
    bool operator==(const ModelInfo& other) const;
    /// The size in decimal gigabytes ("6.22 GB") or, below one gigabyte, megabytes ("807.4 MB").
    Text sizeDescription() const;
};

/// The catalogue. Safe from any thread.
class ModelRegistry {
  public:
    /// "gemma-4-E4B-base-Q6_K"
    static const Text& gemma4E4BID();
    /// "gemma-4-E2B-base-Q6_K"
    static const Text& gemma4E2BID();
    /// The built-in models' licence address.
    static const std::string& gemma4License();

    /// A registry whose imported entries are read from the models folder now.
    ModelRegistry();
    /// The process-wide registry, made at the first call.
    static ModelRegistry& shared();

    /// Imported, then built-in, then legacy entries.
    std::vector<ModelInfo> all() const;
    /// Imported and built-in entries, then the legacy entries that are installed.
    std::vector<ModelInfo> pickable() const;
    /// True when a regular file (after following links) is at `localURL(model)`; false when there is
    /// no models folder.
    bool isInstalled(const ModelInfo& model) const;
    /// The models folder + id + ".gguf"; empty when there is no models folder.
    std::filesystem::path localURL(const ModelInfo& model) const;
    /// The recommended entry ("gemma-4-E4B-base-Q6_K").
    ModelInfo defaultModel() const;
    /// The entry this machine's memory suits that is installed; else the first installed entry; else
    /// the entry it suits.
    ModelInfo hardwareRecommendedModel() const;
    /// The first entry whose id equals `id` exactly, or none.
    std::optional<ModelInfo> model(const Text& id) const;
    /// The first installed entry, or none.
    std::optional<ModelInfo> firstInstalled() const;
    /// True when an imported entry has the id of `model`.
    bool isImported(const ModelInfo& model) const;
    /// Links the user's model file into the models folder as "imported-" + its stem + ".gguf" (an
    /// existing link is left as it is) and lists it. Refused, with `error` set, when the stem is
    /// empty, "." or "..", holds a control character (C0, DEL, C1) or is not valid UTF-8, when the
    /// id is a catalogue id, when `source` is not a regular file, when there is no models folder, or
    /// when the link cannot be made. The
    /// entry returned describes `source` even when an entry of that id was listed already.
    std::optional<ModelInfo> registerImported(const std::filesystem::path& source,
                                              std::string* error = nullptr);

    /// The user data folder + "/jorvalen/models", resolved at every call. Not created here: only
    /// `registerImported` makes it (user-only), so reading the catalogue leaves the user's folders as
    /// they are. Empty when the user has no absolute home folder (and no absolute $XDG_DATA_HOME):
    /// then nothing is installed and nothing can be imported.
    static std::filesystem::path modelsDirectory();

  private:
    void loadImportedFromDisk();

    mutable std::mutex lock_;
    std::vector<ModelInfo> imported_;
    const std::vector<ModelInfo> builtIn_;
    const std::vector<ModelInfo> legacy_;
};

}  // namespace jorvalen
