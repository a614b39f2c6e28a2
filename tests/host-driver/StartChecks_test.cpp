// What the host driver checks before any helper starts: a model file's whole GGUF structure (a
// partial download is named as one wherever it was cut) and whether a library is llama.cpp at all.
#include "StartChecks.h"

#include <dlfcn.h>
#include <elf.h>
#include <ggml.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/HangGuard.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using jorvalen::host::libraryFileProblem;
using jorvalen::testing::ScratchFolder;

const std::string kCutShort = "a GGUF file cut short";

// The check as the driver makes it, with the ggml that comes with the test's llama.cpp.
std::optional<std::string> modelFileProblem(const std::string& path) {
    static const std::unique_ptr<jorvalen::host::GgufReading> gguf = [] {
        std::string why;
        auto reading = jorvalen::host::GgufReading::open(JORVALEN_GGML_BASE_LIBRARY, why);
        EXPECT_NE(reading, nullptr) << why;
        return reading;
    }();
    if (!gguf) return "no ggml";
    return jorvalen::host::modelFileProblem(path, *gguf);
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GGUF pieces, little-endian.
template <typename Number>
std::string le(Number value) {
    std::string out;
    auto bits = static_cast<uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(Number); ++i, bits >>= 8)
        out.push_back(static_cast<char>(bits & 0xFF));
    return out;
}
std::string ggufString(const std::string& text) {
    return le<uint64_t>(text.size()) + text;
}

constexpr uint32_t kUint32 = 4;
constexpr uint32_t kString = 8;
constexpr uint32_t kArray = 9;

struct Tensor {
    std::vector<int64_t> dimensions;
    uint32_t type = 0;  // F32
    uint64_t offset = 0;
    std::optional<std::string> name = std::nullopt;  // t0, t1 ... by its place when none
};

// A GGUF file: header, the metadata entries as given (each already encoded), the tensor
// descriptions, padding to `alignment`, then `dataBytes` bytes of tensor data. The header
// announces `announced` tensors when given, else as many as there are.
std::string gguf(const std::vector<std::string>& entries, const std::vector<Tensor>& tensors,
                 uint64_t dataBytes, uint32_t version = 3, uint64_t alignment = 32,
                 std::optional<uint64_t> announced = std::nullopt) {
    std::string out = "GGUF" + le(version) + le<uint64_t>(announced.value_or(tensors.size())) +
                      le<uint64_t>(entries.size());
    for (const std::string& entry : entries) out += entry;
    for (const Tensor& tensor : tensors) {
        out += ggufString(tensor.name.value_or("t" + std::to_string(&tensor - tensors.data()))) +
               le<uint32_t>(static_cast<uint32_t>(tensor.dimensions.size()));
        for (int64_t size : tensor.dimensions) out += le(size);
        out += le(tensor.type) + le(tensor.offset);
    }
    out.append((alignment - out.size() % alignment) % alignment, '\0');
    out.append(dataBytes, '\x01');
    return out;
}

std::string textEntry(const std::string& key, const std::string& value) {
    return ggufString(key) + le(kString) + ggufString(value);
}

// Every length of the file from its full size down: one descriptor, shortened step by step.
class Shortened {
  public:
    Shortened(const ScratchFolder& scratch, const std::string& name, const std::string& bytes)
        : path_(scratch.write(name, bytes)), size_(bytes.size()) {}
    std::optional<std::string> problemAt(uint64_t length) {
        EXPECT_LE(length, size_) << "lengths go down only";
        size_ = length;
        EXPECT_EQ(::truncate(path_.c_str(), static_cast<off_t>(length)), 0);
        return modelFileProblem(path_);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    uint64_t size_;
};

TEST(StartChecks, ModelCutShortAnywhereIsNamed) {
    if (jorvalen::testing::underThreadChecker) {
        GTEST_SKIP() << "one thread over a model cut at thousands of places takes minutes under the thread "
                        "checker; the other builds run it";
    }
    ScratchFolder scratch;
    for (const char* model : {"jorvalen-test.gguf", "jorvalen-test-no-template.gguf"}) {
        SCOPED_TRACE(model);
        const std::string bytes = fileBytes(std::string(JORVALEN_BUILD_DIR) + "/models/" + model);
        ASSERT_GT(bytes.size(), 100000u);
        EXPECT_EQ(modelFileProblem(scratch.write("whole.gguf", bytes)), std::nullopt);
        EXPECT_EQ(modelFileProblem(scratch.write("longer.gguf", bytes + "trailing")), std::nullopt);

        // Down from the last byte of the weights, through the tensor descriptions and the
        // vocabulary, to the end of the fixed header: every byte of the first entries, every 23rd
        // through the vocabulary (a stride prime to every field's size), and a spread over the rest.
        std::set<uint64_t, std::greater<>> lengths;
        for (uint64_t cut = 1; cut <= 16; ++cut) lengths.insert(bytes.size() - cut);
        for (uint64_t length = bytes.size() - 1; length > 24; length -= std::min<uint64_t>(length - 24, 997))
            lengths.insert(length);
        for (uint64_t length = 24; length < 400; ++length) lengths.insert(length);
        for (uint64_t length = 400; length < 20000; length += 23) lengths.insert(length);
        Shortened cut(scratch, "cut.gguf", bytes);
        for (uint64_t length : lengths) EXPECT_EQ(cut.problemAt(length), kCutShort) << "cut at " << length;
    }
}

TEST(StartChecks, RealModelFilesPass) {
    // The families' vocabulary files carry no weights, and are said to; nothing else is wrong with them.
    int vocabularies = 0;
    for (const auto& entry : fs::directory_iterator(JORVALEN_VOCABULARY_MODELS_DIR)) {
        if (entry.path().extension() != ".gguf") continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(modelFileProblem(entry.path().string()), "holds a vocabulary but no weights");
        ++vocabularies;
    }
    EXPECT_GT(vocabularies, 0);
    const std::string timing = std::string(JORVALEN_BUILD_DIR) + "/models/jorvalen-timing-150k.gguf";
    EXPECT_EQ(modelFileProblem(timing), std::nullopt);

    // A vocabulary file cut inside its token list is cut short before it is anything else.
    ScratchFolder scratch;
    const std::string llama =
        fileBytes(std::string(JORVALEN_VOCABULARY_MODELS_DIR) + "/ggml-vocab-llama-bpe.gguf");
    ASSERT_GT(llama.size(), 1000u);
    EXPECT_EQ(modelFileProblem(scratch.write("vocab.gguf", llama.substr(0, llama.size() / 2))), kCutShort);
}

// What ggml refuses is named with ggml's reason; a structure that runs past the end of the file
// is cut short, wherever it ends.
TEST(StartChecks, BrokenStructuresAreNamed) {
    ScratchFolder scratch;
    const std::string name = textEntry("general.name", "mod\xC3\xABl \xF0\x9F\x98\x80");
    const Tensor fourFloats{{4}, 0, 0};
    // ggml places each tensor's data at the previous one's end, padded to the alignment.
    const Tensor fourMore{{4}, 0, 32};
    const std::string invalid = "not a valid GGUF file: ";
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"sound", gguf({name}, {fourFloats}, 16), std::nullopt},
        {"data one byte short", gguf({name}, {fourFloats}, 15), kCutShort},
        {"version 2 reads", gguf({name}, {fourFloats}, 16, 2), std::nullopt},
        {"version 1", gguf({name}, {fourFloats}, 16, 1), "GGUF version 1, which llama.cpp does not read"},
        {"version 4", gguf({name}, {fourFloats}, 16, 4), "GGUF version 4, which llama.cpp does not read"},
        {"alignment 64 moves the data",
         gguf({ggufString("general.alignment") + le(kUint32) + le<uint32_t>(64)}, {fourFloats}, 16, 3, 64),
         std::nullopt},
        {"alignment 64, data placed at 32",
         gguf({ggufString("general.alignment") + le(kUint32) + le<uint32_t>(64)}, {fourFloats}, 16, 3, 32),
         kCutShort},
        {"alignment 3",
         gguf({ggufString("general.alignment") + le(kUint32) + le<uint32_t>(3)}, {fourFloats}, 16),
         invalid + "alignment 3 is not a power of 2"},
        {"a value of unknown type",
         gguf({ggufString("k") + le<uint32_t>(13) + le<uint32_t>(0)}, {fourFloats}, 16),
         invalid + "key 'k' has invalid GGUF type 13"},
        {"an array of arrays",
         gguf({ggufString("k") + le(kArray) + le(kArray) + le<uint64_t>(0)}, {fourFloats}, 16),
         invalid + "key 'k' has invalid GGUF type 9"},
        {"an array announcing more strings than the file holds",
         gguf({ggufString("k") + le(kArray) + le(kString) + le<uint64_t>(uint64_t{1} << 62)}, {fourFloats},
              16),
         kCutShort},
        {"a key longer than the file, within ggml's bound",
         gguf({le<uint64_t>(uint64_t{1} << 20)}, {fourFloats}, 16), kCutShort},
        {"a key beyond ggml's bound", gguf({le<uint64_t>(uint64_t{1} << 40)}, {fourFloats}, 16),
         invalid + "string length 1099511627776 exceeds maximum 1073741824"},
        {"five dimensions", gguf({name}, {{{1, 1, 1, 1, 1}, 0, 0}}, 4),
         invalid + "tensor 't0' has invalid number of dimensions: 5 > 4"},
        {"a negative size", gguf({name}, {{{-4}, 0, 0}}, 16),
         invalid + "tensor 't0' dimension 0 has invalid number of elements: -4 < 0"},
        {"a second tensor past the end", gguf({name}, {fourFloats, fourMore}, 32 + 15), kCutShort},
        {"two tensors in place", gguf({name}, {fourFloats, fourMore}, 32 + 16), std::nullopt},
        {"a second tensor where the first one's data is", gguf({name}, {fourFloats, {{4}, 0, 16}}, 32),
         invalid + "tensor 't1' has offset 16, expected 32"},
        {"an offset at the end of the range", gguf({name}, {{{4}, 0, UINT64_MAX - 8}}, 16),
         invalid + "tensor 't0' has offset 18446744073709551607, expected 0"},
        {"a type newer than ggml's list", gguf({name}, {{{4}, 200, 0}}, 16),
         invalid + "tensor 't0' has invalid ggml type 200. should be in [0, " +
             std::to_string(GGML_TYPE_COUNT) + ")"},
        // Each name once, as ggml reads it: up to its first NUL, shorter than 64 bytes.
        {"two tensors of one name",
         gguf({name}, {{{4}, 0, 0, "blk.0.ë"}, {{4}, 0, 32, "blk.0.ë"}}, 32 + 16),
         invalid + "duplicate tensor name 'blk.0.ë' for tensors 0 and 1"},
        {"names alike up to a NUL", gguf({name}, {{{4}, 0, 0, std::string("a\0b", 3)}, {{4}, 0, 32, std::string("a\0c", 3)}}, 48),
         invalid + "duplicate tensor name 'a' for tensors 0 and 1"},
        {"names in any script", gguf({name}, {{{4}, 0, 0, "ëмя模型😀"}, {{4}, 0, 32, "e\xCC\x88"}}, 48), std::nullopt},
        {"a name of 63 bytes", gguf({name}, {{{4}, 0, 0, std::string(63, 'n')}}, 16), std::nullopt},
        {"a name of 64 bytes", gguf({name}, {{{4}, 0, 0, std::string(64, 'n')}}, 16),
         invalid + "tensor name 0 is too long: 64 >= 64"},
        {"a line break in a name stays off the line", gguf({name}, {{{4}, 0, 0, "x\ny"}, {{-1}, 0, 0}}, 16),
         invalid + "tensor 't1' dimension 0 has invalid number of elements: -1 < 0"},
        {"a line break in a name that is named", gguf({name}, {{{-1}, 0, 0, "x\ny\t"}}, 16),
         invalid + "tensor 'x?y?' dimension 0 has invalid number of elements: -1 < 0"},
        {"a row of a block type not whole", gguf({name}, {{{16}, 2, 0}}, 18),
         invalid + "tensor 't0' of type 2 (q4_0) has 16 elements per row, not a multiple of block size (32)"},
        {"more elements than 64 bits count", gguf({name}, {{{int64_t{1} << 62, 2}, 0, 0}}, 16),
         invalid + "total number of elements in tensor 't0' with shape (4611686018427387904, 2, 1, 1) is >= " +
             std::to_string(INT64_MAX)},
        {"no elements", gguf({name}, {{{0, 4}, 0, 0}, fourFloats}, 16), std::nullopt},
        // A count of descriptions the file does not hold: one more, or one the file never could.
        {"one description fewer than announced",
         gguf({name}, {fourFloats}, 0, 3, 32, 2).substr(0, 24 + name.size() + 8 + 2 + 4 + 8 + 4 + 8), kCutShort},
        {"a count no file holds", gguf({name}, {fourFloats}, 16, 3, 32, uint64_t{1} << 60), kCutShort},
        {"a count past 63 bits", gguf({name}, {fourFloats}, 16, 3, 32, UINT64_MAX), kCutShort},
        {"the descriptions end the file", gguf({name}, {fourFloats}, 0).substr(0, 24 + name.size() + 8 + 2 + 4 + 8 + 4 + 8),
         kCutShort},
        // ggml refuses a value longer than what is left without reading it: still cut short.
        {"a text value longer than the file", gguf({ggufString("k") + le(kString) + le<uint64_t>(1 << 20)}, {fourFloats}, 16),
         kCutShort},
        {"an array of numbers longer than the file",
         gguf({ggufString("k") + le(kArray) + le(kUint32) + le<uint64_t>(1 << 20)}, {fourFloats}, 16), kCutShort},
        {"an array of numbers that fits", gguf({ggufString("k") + le(kArray) + le(kUint32) + le<uint64_t>(2) + le<uint32_t>(1) + le<uint32_t>(2)}, {fourFloats}, 16),
         std::nullopt},
        {"a key twice", gguf({name, name}, {fourFloats}, 16), invalid + "duplicate key 'general.name' for tensors 0 and 1"},
        // The file ends inside a tensor's description: inside its type, or right before it.
        {"cut inside a tensor's type",
         gguf({name}, {fourFloats}, 0).substr(0, 24 + name.size() + 8 + 2 + 4 + 8 + 2), kCutShort},
        {"cut before a tensor's type",
         gguf({name}, {fourFloats}, 0).substr(0, 24 + name.size() + 8 + 2 + 4 + 8), kCutShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(modelFileProblem(scratch.write("model.gguf", c.bytes)), c.problem);
    }
}

// Tens of thousands of tensors, as the largest models carry: each name is kept once, and a name
// repeated far from its first use is still found.
TEST(StartChecks, ManyTensorsAreRead) {
    ScratchFolder scratch;
    std::vector<Tensor> tensors;
    constexpr uint64_t kCount = 20000;
    for (uint64_t i = 0; i < kCount; ++i) tensors.push_back({{4}, 0, 32 * i, "blk." + std::to_string(i) + ".w"});
    EXPECT_EQ(modelFileProblem(scratch.write("many.gguf", gguf({}, tensors, 32 * kCount - 16))), std::nullopt);
    EXPECT_EQ(modelFileProblem(scratch.write("many.gguf", gguf({}, tensors, 32 * kCount - 17))), kCutShort);
    tensors.back().name = "blk.0.w";
    EXPECT_EQ(modelFileProblem(scratch.write("many.gguf", gguf({}, tensors, 32 * kCount - 16))),
              "not a valid GGUF file: duplicate tensor name 'blk.0.w' for tensors 0 and 19999");
}

// The sizes the check computes are ggml's own: for every type ggml still reads, one block of it is
// complete with its last byte and cut short without.
TEST(StartChecks, TensorSizesAreGgmlsOwn) {
    void* ggml = ::dlopen(JORVALEN_GGML_BASE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(ggml, nullptr) << ::dlerror();
    using BlockSize = int64_t (*)(int);
    using TypeSize = size_t (*)(int);
    const auto blockSize = reinterpret_cast<BlockSize>(::dlsym(ggml, "ggml_blck_size"));
    const auto typeSize = reinterpret_cast<TypeSize>(::dlsym(ggml, "ggml_type_size"));
    ASSERT_TRUE(blockSize && typeSize);
    ScratchFolder scratch;
    int checked = 0;
    for (int type = 0; type < GGML_TYPE_COUNT; ++type) {
        const int64_t elements = blockSize(type);
        if (elements <= 0) continue;  // removed from ggml
        SCOPED_TRACE(type);
        // Two rows of two blocks each.
        const uint64_t bytes = 4 * typeSize(type);
        const Tensor tensor{{2 * elements, 2}, static_cast<uint32_t>(type), 0};
        EXPECT_EQ(modelFileProblem(scratch.write("t.gguf", gguf({}, {tensor}, bytes))), std::nullopt);
        EXPECT_EQ(modelFileProblem(scratch.write("t.gguf", gguf({}, {tensor}, bytes - 1))), kCutShort);
        ++checked;
    }
    EXPECT_GT(checked, 30);
    ::dlclose(ggml);
}

// A 64-bit little-endian ELF header for `machine` whose section table of `sections` entries
// starts at `sectionsAt`.
std::string elfHeader(uint16_t machine, uint64_t sectionsAt = 0, uint16_t sections = 0) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = machine;
    header.e_ehsize = sizeof header;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shoff = sectionsAt;
    header.e_shnum = sections;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

TEST(StartChecks, LibraryThatIsNotLlamaIsNamed) {
    ScratchFolder scratch;
    const std::string llama = fileBytes(JORVALEN_LLAMA_LIBRARY);
    ASSERT_FALSE(llama.empty());
    // Another version of llama.cpp: one function it binds renamed.
    std::string renamed = llama;
    const std::string decode = std::string("\0llama_decode\0", 14);
    const std::size_t at = renamed.find(decode);
    ASSERT_NE(at, std::string::npos);
    renamed[at + decode.size() - 2] = 'x';
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"llama.cpp", JORVALEN_LLAMA_LIBRARY, std::nullopt},
        {"ggml beside it", JORVALEN_GGML_BASE_LIBRARY,
         "not llama.cpp (it exports none of llama.cpp's functions)"},
        {"another version", scratch.write("libllama-other.so", renamed),
         "lacks llama.cpp functions the helpers call (llama_decode): another llama.cpp version?"},
        {"a 32-bit library is left to the loader",
         scratch.write("lib32.so", "\177ELF\x01\x01" + std::string(58, '\0')), std::nullopt},
        {"no section table is left to the loader", scratch.write("stripped.so", elfHeader(EM_X86_64)),
         std::nullopt},
        {"a library for another processor is left to the loader",
         scratch.write("libother.so", elfHeader(EM_AARCH64, 1 << 20, 3)), std::nullopt},
        {"a section table past the end", scratch.write("libtable.so", elfHeader(EM_X86_64, 64, 2)),
         "a shared library cut short"},
        {"cut inside its ELF header", scratch.write("libheader.so", llama.substr(0, 40)),
         "a shared library cut short"},
        {"cut inside its program headers", scratch.write("libsegments.so", llama.substr(0, 200)),
         "a shared library cut short"},
        {"cut in the middle", scratch.write("libhalf.so", llama.substr(0, llama.size() / 2)),
         "a shared library cut short"},
        {"one byte short", scratch.write("libshort.so", llama.substr(0, llama.size() - 1)),
         "a shared library cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(libraryFileProblem(c.path), c.problem);
    }
}

}  // namespace
