// The model catalogue over temporary XDG folders: installed, imported, dangling and refused files,
// and the recommendation by memory.
#include "settings/ModelRegistry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "platform/Environment.h"
#include "platform/UserFolders.h"
#include "support/ScratchFolder.h"
#include "support/TextPrinting.h"

namespace jorvalen {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::writeFile;

// One gibibyte is 2^30 = 1073741824 bytes. The recommendation cases build memory sizes from it, so
// 12 * kGibibyte is 12884901888 bytes, and one byte less falls on the other side of the boundary
// those cases probe.
constexpr std::int64_t kGibibyte = std::int64_t{1} << 30;

// A temporary data folder as the user's, with its models folder.
struct Catalogue {
    // Members are initialised in declaration order, so the scratch folder exists before the next
    // two members build paths from it. XDG_DATA_HOME is pointed at its "data" subfolder when a
    // Catalogue is built, which is why each test makes its Catalogue before any ModelRegistry.
    ScratchFolder home;
    platform::PinnedEnvironment data{"XDG_DATA_HOME", (home / "data").string()};
    // This is the folder the registry is expected to use. modelsDirectory() is compared against
    // it, and every installed or linked file is looked for here.
    fs::path models = home / "data" / "jorvalen" / "models";

    // Creates the models folder on demand and writes a tiny regular file named <id>.gguf. The
    // contents are arbitrary; the tests show that a file of that name and kind is enough to count
    // as installed.
    void install(const char* id) {
        fs::create_directories(models);
        writeFile(models / (std::string(id) + ".gguf"), "model");
    }
    // Writes a file under "downloads", outside the models folder, and returns its path as an
    // import source. The default contents matter only where a test checks sizeBytes.
    fs::path userFile(const std::string& name, const std::string& bytes = "GGUF....") {
        fs::create_directories(home / "downloads");
        writeFile(home / "downloads" / name, bytes);
        return home / "downloads" / name;
    }
};

// Turns each entry's Text id into UTF-8, so lists compare with std::string vectors and print
// readably when an expectation fails.
std::vector<std::string> ids(const std::vector<ModelInfo>& models) {
    std::vector<std::string> out;
    for (const ModelInfo& m : models) out.push_back(text::toUtf8(m.id));
    return out;
}

// Together these are the catalogue in the order all() returns it when nothing is imported. The 2 +
// 8 = 10 entries are the baseline behind the counts 10u, 11u, 12u and 10u + kRounds below.
const std::vector<std::string> kBuiltIn = {"gemma-4-E4B-base-Q6_K", "gemma-4-E2B-base-Q6_K"};
const std::vector<std::string> kLegacy = {"gemma-3n-E4B-it-Q4_K_M", "gemma-3n-E4B-it-UD-Q5_K_XL",
                                          "gemma-3n-E2B-it-Q4_K_M", "qwen3-1.7b-base-Q4_K_M",
                                          "qwen3-4b-base-Q4_K_M",   "gemma-3-1b-pt-Q4_K_M",
                                          "gemma-3-1b-it-Q4_K_M",   "gemma-3-4b-it-Q4_K_M"};

TEST(ModelRegistry, CatalogueEntries) {
    Catalogue c;
    const ModelRegistry registry;
    std::vector<std::string> expected = kBuiltIn;
    expected.insert(expected.end(), kLegacy.begin(), kLegacy.end());
    const std::vector<ModelInfo> all = registry.all();
    EXPECT_EQ(ids(all), expected);
    int recommended = 0;
    for (const ModelInfo& m : all) {
        recommended += m.recommended;
        // Only the gemma-4 entries carry a hash, and each hash is 64 characters long, the length
        // of a SHA-256 digest written in hex.
        EXPECT_EQ(m.sha256.has_value(), m.id.startsWith(u"gemma-4"_t)) << text::toUtf8(m.id);
        if (m.sha256) {
            EXPECT_EQ(m.sha256->size(), 64u);
        }
        EXPECT_TRUE(m.licenseURL.has_value());
        EXPECT_EQ(m.url.rfind("https://", 0), 0u) << m.url;
    }
    // Exactly one entry in the whole catalogue is flagged as recommended.
    EXPECT_EQ(recommended, 1);
    const ModelInfo& first = all[0];
    EXPECT_EQ(first.displayName, u"Balanced"_t);
    EXPECT_EQ(first.technicalLabel, u"Built on Gemma 4 \u00B7 E4B"_t);
    EXPECT_EQ(first.sizeBytes, 6217244992);
    EXPECT_EQ(first.licenseURL, ModelRegistry::gemma4License());
    // Index 3 is kLegacy[1], after the two built-ins. Index 5 below is kLegacy[3], the 1.7B Qwen
    // base model.
    EXPECT_EQ(all[3].technicalLabel, u"Built on Gemma 3n \u00B7 E4B Instruct \u00B7 Q5_K_XL"_t);
    EXPECT_EQ(all[5].displayName, u"Compact (Qwen Base)"_t);
    EXPECT_EQ(all[5].sizeBytes, 1153433600);
    EXPECT_NE(
        all[5].url.find("/Qwen3-1.7B-Base-i1-GGUF/resolve/main/Qwen3-1.7B-Base.i1-Q4_K_M.gguf?download=true"),
        std::string::npos);
    EXPECT_EQ(registry.defaultModel().id, u"gemma-4-E4B-base-Q6_K"_t);
    EXPECT_EQ(ModelRegistry::gemma4E2BID(), u"gemma-4-E2B-base-Q6_K"_t);
}

// Large sizes show in decimal gigabytes with two decimals: 6217244992 bytes / 1e9 = 6.217… shows
// as "6.22 GB". A model under a gigabyte shows in megabytes with one decimal.
TEST(ModelRegistry, SizeDescriptionsUseGigabytesOrMegabytes) {
    Catalogue c;
    const ModelRegistry registry;
    EXPECT_EQ(registry.model(u"gemma-4-E4B-base-Q6_K"_t)->sizeDescription(), u"6.22 GB"_t);
    EXPECT_EQ(registry.model(u"gemma-3-1b-pt-Q4_K_M"_t)->sizeDescription(), u"807.4 MB"_t);
}

// Lookup matches the id exactly. A different letter case, a prefix of an id, or an empty Text all
// find nothing.
TEST(ModelRegistry, ModelByIdIsExactUpToCanonicalEquivalence) {
    Catalogue c;
    const ModelRegistry registry;
    EXPECT_TRUE(registry.model(u"qwen3-4b-base-Q4_K_M"_t));
    EXPECT_FALSE(registry.model(u"QWEN3-4B-BASE-Q4_K_M"_t));
    EXPECT_FALSE(registry.model(u"qwen3-4b-base"_t));
    EXPECT_FALSE(registry.model(Text()));
}

// With no files present, pickable() still offers both built-ins, and nothing counts as installed.
TEST(ModelRegistry, InstalledFilesDecidePickableAndFirstInstalled) {
    Catalogue c;
    const ModelRegistry registry;
    EXPECT_EQ(ids(registry.pickable()), kBuiltIn);
    EXPECT_FALSE(registry.firstInstalled());
    EXPECT_FALSE(registry.isInstalled(*registry.model(u"gemma-4-E2B-base-Q6_K"_t)));
    EXPECT_EQ(registry.localURL(*registry.model(u"gemma-4-E2B-base-Q6_K"_t)),
              c.models / "gemma-4-E2B-base-Q6_K.gguf");
    EXPECT_EQ(ModelRegistry::modelsDirectory(), c.models);
    // Asking for paths, lists and install state creates nothing on disk, not even the parent of
    // the models folder.
    EXPECT_FALSE(fs::exists(c.models.parent_path())) << "looking at the catalogue makes no folder";
    // Installed in the reverse of catalogue order, on purpose.
    c.install("gemma-3-1b-it-Q4_K_M");
    c.install("qwen3-4b-base-Q4_K_M");
    // Installed legacy models follow the built-ins in catalogue order, not in install order:
    // qwen3-4b comes before gemma-3-1b-it because kLegacy lists it first. firstInstalled below
    // follows the same order.
    EXPECT_EQ(
        ids(registry.pickable()),
        (std::vector<std::string>{kBuiltIn[0], kBuiltIn[1], "qwen3-4b-base-Q4_K_M", "gemma-3-1b-it-Q4_K_M"}));
    EXPECT_EQ(registry.firstInstalled()->id, u"qwen3-4b-base-Q4_K_M"_t);
    EXPECT_EQ(registry.localURL(*registry.model(u"qwen3-4b-base-Q4_K_M"_t)),
              c.models / "qwen3-4b-base-Q4_K_M.gguf");
    // A dangling link or a folder under the name is no installed model.
    fs::create_symlink(c.home / "gone.gguf", c.models / "gemma-4-E2B-base-Q6_K.gguf");
    fs::create_directories(c.models / "gemma-4-E4B-base-Q6_K.gguf");
    // The dangling link and the folder both carry exactly the expected file name, so install state
    // must depend on the kind of the resolved entry, not on the name alone.
    EXPECT_FALSE(registry.isInstalled(*registry.model(u"gemma-4-E2B-base-Q6_K"_t)));
    EXPECT_FALSE(registry.isInstalled(*registry.model(u"gemma-4-E4B-base-Q6_K"_t)));
}

// The rule traced by the cases: 12 GiB or more favours E4B, anything less (including 0 for unknown
// memory) favours E2B. An installed file beats memory: a single installed candidate wins, even a
// legacy one on a 64 GiB machine. Memory decides again only when both built-ins are installed.
TEST(ModelRegistry, RecommendationFollowsMemoryAndInstalledFiles) {
    struct Case {
        const char* what;
        std::int64_t memory;
        std::vector<const char*> installed;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"12 GiB, nothing installed", 12 * kGibibyte, {}, u"gemma-4-E4B-base-Q6_K"},
        {"a byte less, nothing installed", 12 * kGibibyte - 1, {}, u"gemma-4-E2B-base-Q6_K"},
        {"12 GiB, only the small one", 12 * kGibibyte, {"gemma-4-E2B-base-Q6_K"}, u"gemma-4-E2B-base-Q6_K"},
        {"small machine, only the large one",
         12 * kGibibyte - 1,
         {"gemma-4-E4B-base-Q6_K"},
         u"gemma-4-E4B-base-Q6_K"},
        {"small machine, both",
         8 * kGibibyte,
         {"gemma-4-E4B-base-Q6_K", "gemma-4-E2B-base-Q6_K"},
         u"gemma-4-E2B-base-Q6_K"},
        {"large machine, a legacy file", 64 * kGibibyte, {"gemma-3-1b-it-Q4_K_M"}, u"gemma-3-1b-it-Q4_K_M"},
        {"no memory known", 0, {}, u"gemma-4-E2B-base-Q6_K"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A fresh Catalogue per case, so files installed in one case cannot leak into the next.
        Catalogue c;
        platform::PinnedPhysicalMemory memory(test.memory);
        const ModelRegistry registry;
        // Files are installed after the registry is built, so the recommendation must look at the
        // disk when it is asked, not when the registry is made.
        for (const char* id : test.installed) c.install(id);
        EXPECT_EQ(registry.hardwareRecommendedModel().id, Text(test.expected));
    }
}

TEST(ModelRegistry, ImportLinksTheFileAndListsItFirst) {
    Catalogue c;
    ModelRegistry registry;
    // The name has several dots, so it shows which one ends the stem. The 1234 bytes make
    // sizeBytes checkable.
    const fs::path source = c.userFile("My Model v1.2.final.gguf", std::string(1234, 'x'));
    std::string error;
    const std::optional<ModelInfo> model = registry.registerImported(source, &error);
    ASSERT_TRUE(model) << error;
    struct stat info {};
    ASSERT_EQ(::stat(c.models.c_str(), &info), 0) << "an import makes the folder";
    // The folder an import creates is private to the owner: only the permission bits are compared,
    // and they must be exactly 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The id is "imported-" plus the name without its last extension: "My Model v1.2.final.gguf"
    // loses only ".gguf", and the inner dots and spaces stay.
    EXPECT_EQ(model->id, u"imported-My Model v1.2.final"_t);
    EXPECT_EQ(model->displayName, u"Imported model"_t);
    EXPECT_EQ(model->technicalLabel, u"My Model v1.2.final.gguf"_t);
    EXPECT_EQ(model->sizeBytes, 1234);
    EXPECT_EQ(model->url, source.string());
    // An import carries no hash, no licence link and never the recommended flag.
    EXPECT_FALSE(model->sha256 || model->licenseURL || model->recommended);
    const fs::path link = c.models / "imported-My Model v1.2.final.gguf";
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), source);
    EXPECT_TRUE(registry.isImported(*model));
    EXPECT_TRUE(registry.isInstalled(*model));
    // Imported entries come before the catalogue, both in all() and in pickable(), and count as
    // the first installed model. The default model stays the built-in one.
    EXPECT_EQ(ids(registry.all()).front(), "imported-My Model v1.2.final");
    EXPECT_EQ(ids(registry.pickable()).front(), "imported-My Model v1.2.final");
    EXPECT_EQ(registry.firstInstalled()->id, model->id);
    EXPECT_EQ(registry.defaultModel().id, u"gemma-4-E4B-base-Q6_K"_t);

    // Twice: one entry, one link.
    ASSERT_TRUE(registry.registerImported(source));
    // 10 catalogue entries plus one import: the repeat neither duplicates the entry nor fails.
    EXPECT_EQ(registry.all().size(), 11u);

    // Another file of the same stem: the first link and entry stay; the answer describes the new file.
    fs::create_directories(c.home / "other");
    writeFile(c.home / "other" / "My Model v1.2.final.gguf", "yy");
    const std::optional<ModelInfo> second =
        registry.registerImported(c.home / "other" / "My Model v1.2.final.gguf");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->url, (c.home / "other" / "My Model v1.2.final.gguf").string());
    // The returned ModelInfo describes the new file (its path and its 2 bytes), while the registry
    // keeps the first entry, and the link still points at the first source.
    EXPECT_EQ(second->sizeBytes, 2);
    EXPECT_EQ(fs::read_symlink(link), source);
    EXPECT_EQ(registry.all().front().url, source.string());

    // A file without an extension keeps its whole name.
    EXPECT_EQ(registry.registerImported(c.userFile("plainmodel"))->id, u"imported-plainmodel"_t);

    // After a restart the entries come back from the folder, the first file again.
    const ModelRegistry restarted;
    const std::vector<std::string> after = ids(restarted.all());
    // 12 = 10 catalogue entries + "My Model v1.2.final" + "plainmodel". The restarted registry
    // rebuilds them by reading the links, and the size comes through the link from the 1234-byte
    // source.
    EXPECT_EQ(after.size(), 12u);
    EXPECT_EQ(restarted.model(u"imported-My Model v1.2.final"_t)->url, source.string());
    EXPECT_EQ(restarted.model(u"imported-My Model v1.2.final"_t)->sizeBytes, 1234);
}

TEST(ModelRegistry, RelativeSourcesAreLinkedByTheirFullPath) {
    Catalogue c;
    ModelRegistry registry;
    c.userFile("rel.gguf");
    const fs::path before = fs::current_path();
    // The import gets a path relative to this working folder, so the link it makes must not keep
    // that relative form.
    fs::current_path(c.home / "downloads");
    const std::optional<ModelInfo> model = registry.registerImported("rel.gguf");
    // The working folder is restored before the ASSERT, because a failing ASSERT returns at once
    // and would otherwise leave every later test in the wrong folder.
    fs::current_path(before);
    ASSERT_TRUE(model);
    // A relative target "rel.gguf" would resolve against the models folder and dangle. Counting as
    // installed shows the link holds the source's absolute path.
    EXPECT_TRUE(registry.isInstalled(*model)) << "the link resolves from the models folder";
}

TEST(ModelRegistry, RefusedImports) {
    Catalogue c;
    ModelRegistry registry;
    fs::create_directories(c.home / "downloads" / "folder.gguf");
    fs::create_symlink(c.home / "missing.gguf", c.home / "downloads" / "dangling.gguf");
    struct Case {
        const char* what;
        fs::path source;
    };
    const Case cases[] = {
        {"no such file", c.home / "downloads" / "missing.gguf"},
        {"a folder", c.home / "downloads" / "folder.gguf"},
        {"a dangling link", c.home / "downloads" / "dangling.gguf"},
        {"dot-dot stem", c.userFile("...gguf")},
        {"empty stem", c.home / "downloads" / ""},
        {"a line feed", c.userFile("evil\nname.gguf")},
        {"an escape", c.userFile("evil\x1b[31m.gguf")},
        {"a C1 control", c.userFile("evil\xc2\x85.gguf")},
        {"not UTF-8", c.userFile("caf\xe9.gguf")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::string error;
        EXPECT_FALSE(registry.registerImported(test.source, &error));
        EXPECT_FALSE(error.empty());
    }
    // After nine refusals the catalogue still has its 10 entries. Each refusal above also had to
    // fill in the error text.
    EXPECT_EQ(registry.all().size(), 10u);
    EXPECT_FALSE(fs::exists(c.models)) << "a refused import makes no folder";
}

TEST(ModelRegistry, NamesOfEveryScriptAreImported) {
    Catalogue c;
    ModelRegistry registry;
    // Format characters (a zero-width non-joiner, a soft hyphen) and bytes that would be C1 controls
    // on their own (the 0x9C of "М") are part of ordinary names.
    for (const char* stem : {"مدل\u200Cفارسی", "soft\u00ADhyphen", "Përshëndetje", "Модель", "😀 model",
                             "cafe\u0301", "joiner\u200Dx", "bom\uFEFFx"}) {
        SCOPED_TRACE(stem);
        std::string error;
        const std::optional<ModelInfo> model =
            registry.registerImported(c.userFile(std::string(stem) + ".gguf"), &error);
        ASSERT_TRUE(model) << error;
        EXPECT_EQ(model->id, text::fromUtf8(std::string("imported-") + stem));
        EXPECT_TRUE(
            fs::is_symlink(fs::symlink_status(c.models / ("imported-" + std::string(stem) + ".gguf"))));
    }
}

TEST(ModelRegistry, TwoImportsOfOneNewFileBothSucceed) {
    Catalogue c;
    ModelRegistry registry;
    // A single round rarely lands both calls inside each other's window. A hundred rounds, each
    // with its own new file, make the overlap likely.
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path source = c.userFile("race " + std::to_string(round) + ".gguf");
        std::string errors[2];
        bool imported[2] = {false, false};
        // The latch needs both threads to arrive, so their two imports start together.
        std::latch start(2);
        {
            // std::jthread joins when it is destroyed. Closing this block waits for both threads,
            // so imported and errors are read only after both calls have returned.
            std::vector<std::jthread> threads;
            for (int t = 0; t < 2; ++t) {
                threads.emplace_back([&, t] {
                    start.arrive_and_wait();
                    imported[t] = registry.registerImported(source, &errors[t]).has_value();
                });
            }
        }
        ASSERT_TRUE(imported[0] && imported[1]) << round << ": " << errors[0] << errors[1];
        EXPECT_EQ(fs::read_symlink(c.models / ("imported-race " + std::to_string(round) + ".gguf")), source);
    }
    // Two imports per file still give one entry per file: 10 + 100 entries.
    EXPECT_EQ(registry.all().size(), 10u + kRounds) << "one entry per file";
}

TEST(ModelRegistry, WithoutAHomeThereIsNoModelsFolder) {
    ScratchFolder working;
    // Files a working folder may hold, which must not count as installed or imported.
    writeFile(working / "gemma-4-E2B-base-Q6_K.gguf", "model");
    writeFile(working / "imported-stray.gguf", "model");
    fs::create_directories(working / "downloads");
    writeFile(working / "downloads" / "mine.gguf", "GGUF");
    const fs::path before = fs::current_path();
    fs::current_path(working.path());
    {
        // HOME is made relative, XDG_DATA_HOME is removed and the account has no home folder, so
        // no absolute models folder can be derived.
        platform::PinnedEnvironment home("HOME", "relative/home");
        platform::PinnedEnvironment data("XDG_DATA_HOME", std::nullopt);
        platform::PinnedAccountHome account(std::nullopt);
        // 8 GiB is under the 12 GiB boundary, so E2B is expected even with nothing installed.
        platform::PinnedPhysicalMemory memory(8 * kGibibyte);
        ModelRegistry registry;
        // An empty path stands for "no models folder". localURL gives the same empty path rather
        // than a path resolved against the working folder.
        EXPECT_EQ(ModelRegistry::modelsDirectory(), fs::path());
        EXPECT_EQ(registry.all().size(), 10u) << "the stray file is no imported model";
        const ModelInfo small = *registry.model(u"gemma-4-E2B-base-Q6_K"_t);
        EXPECT_FALSE(registry.isInstalled(small));
        EXPECT_EQ(registry.localURL(small), fs::path());
        EXPECT_FALSE(registry.firstInstalled());
        EXPECT_EQ(registry.hardwareRecommendedModel().id, u"gemma-4-E2B-base-Q6_K"_t);
        std::string error;
        EXPECT_FALSE(registry.registerImported(working / "downloads" / "mine.gguf", &error));
        EXPECT_EQ(error, "there is no models folder: the user has no home folder");
    }
    // Restored after the block, once the pinned values above have gone out of scope.
    fs::current_path(before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(working.path())) names.push_back(entry.path().filename());
    // directory_iterator gives no order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"downloads", "gemma-4-E2B-base-Q6_K.gguf", "imported-stray.gguf"}))
        << "nothing was made in the working folder";
}

// Only names with the exact lowercase "imported-" prefix and the exact lowercase ".gguf" ending
// are read back. A link, a plain file and a dangling link each qualify.
TEST(ModelRegistry, StartupReadsOnlyExactImportedNames) {
    Catalogue c;
    fs::create_directories(c.models);
    const fs::path source = c.userFile("linked.gguf", "1234567");
    fs::create_symlink(source, c.models / "imported-linked.gguf");
    writeFile(c.models / "imported-plain.gguf", "12345");
    fs::create_symlink(c.home / "gone.gguf", c.models / "imported-dangling.gguf");
    for (const char* ignored : {"imported-upper.GGUF", "Imported-case.gguf", "other.gguf", "imported-x.bin"})
        writeFile(c.models / ignored, "x");
    const ModelRegistry registry;
    std::vector<std::string> imported = ids(registry.all());
    // Imported entries come first, so dropping the last 10 (the catalogue) keeps only them. They
    // are sorted because the folder scan has no set order.
    imported.resize(imported.size() - 10);
    std::sort(imported.begin(), imported.end());
    EXPECT_EQ(imported, (std::vector<std::string>{"imported-dangling", "imported-linked", "imported-plain"}));
    // A link reports its target as url and the target's size (7 bytes). A plain file reports its
    // own path in the models folder and its own 5 bytes.
    EXPECT_EQ(registry.model(u"imported-linked"_t)->url, source.string());
    EXPECT_EQ(registry.model(u"imported-linked"_t)->sizeBytes, 7);
    EXPECT_EQ(registry.model(u"imported-plain"_t)->url, (c.models / "imported-plain.gguf").string());
    EXPECT_EQ(registry.model(u"imported-plain"_t)->sizeBytes, 5);
    const ModelInfo dangling = *registry.model(u"imported-dangling"_t);
    // A dangling link is still listed, with size 0, but does not count as installed.
    EXPECT_EQ(dangling.sizeBytes, 0);
    EXPECT_FALSE(registry.isInstalled(dangling));
    EXPECT_TRUE(registry.isInstalled(*registry.model(u"imported-linked"_t)));
}

}  // namespace
}  // namespace jorvalen
