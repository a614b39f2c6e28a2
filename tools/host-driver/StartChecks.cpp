#include "StartChecks.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace jorvalen::host {

namespace {

// The system's words for an errno, in the lowercase of the driver's other messages.
std::string causeOf(int error) {
    switch (error) {
        case ENOENT:
            return "no such file";
        case EISDIR:
            return "is a folder";
        case ENOTDIR:
            return "a part of its path is not a folder";
        default:
            break;
    }
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// A GGUF file opens with its magic, a 32-bit version, then the 64-bit counts of tensors and of
// metadata entries, little-endian; the metadata entries, the tensor descriptions and, aligned, the
// tensor data follow.
constexpr char kGgufMagic[] = {'G', 'G', 'U', 'F'};
constexpr std::size_t kGgufTensorCountAt = 8;
constexpr std::size_t kGgufHeaderBytes = 24;
// The versions llama.cpp reads: 2 and 3 share this layout (1 had 32-bit counts).
constexpr uint32_t kOldestGgufVersion = 2;
constexpr uint32_t kNewestGgufVersion = 3;
// Metadata value types, and the size of each fixed-size one (0: not fixed).
constexpr uint32_t kGgufString = 8;
constexpr uint32_t kGgufArray = 9;
constexpr uint32_t kGgufUint32 = 4;
constexpr std::size_t kGgufValueBytes[] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
// The data is aligned to this unless "general.alignment" says otherwise.
constexpr uint64_t kDefaultGgufAlignment = 32;
constexpr std::string_view kGgufAlignmentKey = "general.alignment";
// The fewest bytes a string, a metadata entry (empty key, type, a one-byte value) and a tensor
// description (empty name, no dimension, type, offset) take: bounds on what a count can announce.
constexpr uint64_t kStringLengthBytes = 8;
constexpr uint64_t kSmallestEntryBytes = kStringLengthBytes + 4 + 1;
constexpr uint64_t kSmallestTensorBytes = kStringLengthBytes + 4 + 4 + 8;
// Tensors have at most this many dimensions.
constexpr uint32_t kMaxTensorDimensions = 4;

// A tensor type's storage: `blockBytes` bytes hold `blockElements` elements; 0 for the types whose
// support was removed. Index: ggml's type number. Types newer than this table are not sized.
struct TensorType {
    uint32_t blockElements;
    uint32_t blockBytes;
};
constexpr TensorType kTensorTypes[] = {
    {1, 4},    {1, 2},    {32, 18},   {32, 20},   {0, 0},     {0, 0},     {32, 22},   {32, 24},  {32, 34},
    {32, 36},  {256, 84}, {256, 110}, {256, 144}, {256, 176}, {256, 210}, {256, 292}, {256, 66}, {256, 74},
    {256, 98}, {256, 50}, {32, 18},   {256, 110}, {256, 82},  {256, 136}, {1, 1},     {1, 2},    {1, 4},
    {1, 8},    {1, 8},    {256, 56},  {1, 2},     {0, 0},     {0, 0},     {0, 0},     {256, 54}, {256, 66},
    {0, 0},    {0, 0},    {0, 0},     {32, 17},   {64, 36},   {128, 18},  {64, 18},
};

// Reads a GGUF file's metadata front to back through a buffer, and tells when the file ends before
// what it announces.
class GgufReader {
  public:
    GgufReader(int fd, uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}

    struct CutShort {};
    struct Invalid {
        std::string why;
    };

    uint64_t position() const { return position_; }

    template <typename Number>
    Number number() {
        unsigned char bytes[sizeof(Number)];
        read(bytes, sizeof bytes);
        uint64_t value = 0;
        for (std::size_t i = sizeof bytes; i-- > 0;) value = (value << 8) | bytes[i];
        return static_cast<Number>(value);
    }

    // A string (its length, then its bytes), passed over.
    void string() { skip(number<uint64_t>()); }

    // A string, read: true when it is `expected`.
    bool stringIs(std::string_view expected) {
        const uint64_t length = number<uint64_t>();
        if (length != expected.size()) {
            skip(length);
            return false;
        }
        std::string text(expected.size(), '\0');
        read(text.data(), text.size());
        return text == expected;
    }

    // Fails at once when `count` items of at least `bytes` bytes each cannot fit in what is left.
    void atLeast(uint64_t count, uint64_t bytes) const {
        if (count > (fileSize_ - position_) / bytes) throw CutShort{};
    }

    void skip(uint64_t bytes) {
        if (bytes > fileSize_ - position_) throw CutShort{};
        position_ += bytes;
    }

    // One metadata value of `type`, passed over; the alignment when it is one.
    void value(uint32_t type, bool alignment, uint64_t& alignmentValue) {
        if (alignment && type == kGgufUint32) {
            alignmentValue = number<uint32_t>();
        } else if (type == kGgufString) {
            string();
        } else if (type == kGgufArray) {
            const uint32_t elementType = number<uint32_t>();
            const uint64_t count = number<uint64_t>();
            if (elementType == kGgufArray) throw Invalid{"an array of arrays"};
            if (elementType == kGgufString) {
                atLeast(count, kStringLengthBytes);
                for (uint64_t i = 0; i < count; ++i) string();
            } else if (elementType < std::size(kGgufValueBytes)) {
                if (count > (fileSize_ - position_) / kGgufValueBytes[elementType]) throw CutShort{};
                skip(count * kGgufValueBytes[elementType]);
            } else {
                throw Invalid{"a value of unknown type " + std::to_string(elementType)};
            }
        } else if (type < std::size(kGgufValueBytes)) {
            skip(kGgufValueBytes[type]);
        } else {
            throw Invalid{"a value of unknown type " + std::to_string(type)};
        }
    }

  private:
    void read(void* data, std::size_t size) {
        if (size > fileSize_ - position_) throw CutShort{};
        auto* out = static_cast<unsigned char*>(data);
        while (size > 0) {
            if (position_ < bufferAt_ || position_ >= bufferAt_ + buffer_.size()) fill();
            const std::size_t offset = static_cast<std::size_t>(position_ - bufferAt_);
            const std::size_t take = std::min(size, buffer_.size() - offset);
            std::memcpy(out, buffer_.data() + offset, take);
            out += take;
            size -= take;
            position_ += take;
        }
    }

    void fill() {
        buffer_.resize(kReadChunk);
        std::size_t got = 0;
        while (got < buffer_.size()) {
            const ssize_t read =
                ::pread(fd_, buffer_.data() + got, buffer_.size() - got, static_cast<off_t>(position_ + got));
            if (read < 0 && errno == EINTR) continue;
            if (read < 0) throw Invalid{"cannot be read: " + causeOf(errno)};
            if (read == 0) break;
            got += static_cast<std::size_t>(read);
        }
        // The file shrank since its size was taken: what is missing is missing.
        if (got == 0) throw CutShort{};
        buffer_.resize(got);
        bufferAt_ = position_;
    }

    // Metadata is read in pieces of this size; a vocabulary runs to a few megabytes.
    static constexpr std::size_t kReadChunk = 1 << 20;

    int fd_;
    uint64_t fileSize_;
    uint64_t position_ = 0;
    std::vector<unsigned char> buffer_;
    uint64_t bufferAt_ = 0;
};

// The bytes of a tensor of `type` with `elements` elements whose rows hold `rowElements`; none when
// the type is newer than the table or the size does not fit 64 bits.
std::optional<uint64_t> tensorBytes(uint32_t type, uint64_t elements, uint64_t rowElements) {
    if (type >= std::size(kTensorTypes)) return std::nullopt;
    const TensorType& storage = kTensorTypes[type];
    if (storage.blockElements == 0 || rowElements % storage.blockElements != 0) return std::nullopt;
    const uint64_t blocks = elements / storage.blockElements;
    if (blocks > std::numeric_limits<uint64_t>::max() / storage.blockBytes) return std::nullopt;
    return blocks * storage.blockBytes;
}

// What is wrong with the GGUF structure of an open file of `fileSize` bytes: its header, its
// metadata, its tensor descriptions and whether the tensor data they announce lies within the file.
std::optional<std::string> ggufStructureProblem(int fd, uint64_t fileSize) {
    GgufReader reader(fd, fileSize);
    try {
        reader.skip(sizeof kGgufMagic);
        const auto version = reader.number<uint32_t>();
        const auto tensors = reader.number<uint64_t>();
        const auto entries = reader.number<uint64_t>();
        if (version < kOldestGgufVersion || version > kNewestGgufVersion)
            return "GGUF version " + std::to_string(version) + ", which llama.cpp does not read";
        uint64_t alignment = kDefaultGgufAlignment;
        reader.atLeast(entries, kSmallestEntryBytes);
        for (uint64_t i = 0; i < entries; ++i) {
            const bool isAlignment = reader.stringIs(kGgufAlignmentKey);
            reader.value(reader.number<uint32_t>(), isAlignment, alignment);
        }
        if (alignment == 0 || (alignment & (alignment - 1)) != 0)
            return "not a valid GGUF file: its alignment " + std::to_string(alignment) +
                   " is not a power of 2";
        uint64_t dataNeeded = 0;
        reader.atLeast(tensors, kSmallestTensorBytes);
        for (uint64_t i = 0; i < tensors; ++i) {
            reader.string();
            const auto dimensions = reader.number<uint32_t>();
            if (dimensions > kMaxTensorDimensions)
                return "not a valid GGUF file: a tensor of " + std::to_string(dimensions) + " dimensions";
            uint64_t elements = 1;
            uint64_t rowElements = 1;
            bool fits = true;
            for (uint32_t d = 0; d < dimensions; ++d) {
                const auto size = reader.number<int64_t>();
                if (size < 0) return std::string("not a valid GGUF file: a tensor of negative size");
                const auto extent = static_cast<uint64_t>(size);
                if (d == 0) rowElements = extent;
                if (extent != 0 && elements > std::numeric_limits<uint64_t>::max() / extent) fits = false;
                elements *= extent;
            }
            const auto type = reader.number<uint32_t>();
            const auto offset = reader.number<uint64_t>();
            if (!fits) return std::string("not a valid GGUF file: a tensor too large to address");
            // A type newer than the table counts one byte: the data must at least begin in the file.
            const uint64_t bytes = elements == 0 ? 0 : tensorBytes(type, elements, rowElements).value_or(1);
            if (offset > std::numeric_limits<uint64_t>::max() - bytes) return "a GGUF file cut short";
            dataNeeded = std::max(dataNeeded, offset + bytes);
        }
        const uint64_t dataStart = (reader.position() + alignment - 1) / alignment * alignment;
        if (tensors > 0 && (dataStart > fileSize || dataNeeded > fileSize - dataStart))
            return "a GGUF file cut short";
    } catch (const GgufReader::CutShort&) {
        return "a GGUF file cut short";
    } catch (const GgufReader::Invalid& invalid) {
        return invalid.why.rfind("cannot be read", 0) == 0 ? invalid.why
                                                           : "not a valid GGUF file: " + invalid.why;
    }
    return std::nullopt;
}

// Every ELF file, shared libraries among them, opens with these four bytes.
constexpr char kElfMagic[] = {'\x7f', 'E', 'L', 'F'};

// The first bytes of a regular file, up to `size`; or why it has none to read.
struct Head {
    std::string bytes;
    std::optional<std::string> problem;
};

Head readHead(const std::string& path, std::size_t size) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {{}, causeOf(errno)};
    if (S_ISDIR(info.st_mode)) return {{}, "is a folder"};
    if (!S_ISREG(info.st_mode)) return {{}, "is not a regular file"};
    if (info.st_size == 0) return {{}, "is empty"};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {{}, "cannot be read: " + causeOf(errno)};
    Head head;
    head.bytes.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = ::read(fd, head.bytes.data() + got, size - got);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) {
            head.problem = "cannot be read: " + causeOf(errno);
            break;
        }
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    ::close(fd);
    head.bytes.resize(got);
    return head;
}

// The llama.cpp functions the engine and the vocabulary helper bind by name.
constexpr const char* kLlamaEntryPoints[] = {
    "llama_backend_init",
    "llama_model_default_params",
    "llama_model_load_from_file",
    "llama_model_free",
    "llama_free",
    "llama_context_default_params",
    "llama_init_from_model",
    "llama_model_get_vocab",
    "llama_vocab_n_tokens",
    "llama_tokenize",
    "llama_get_memory",
    "llama_memory_seq_rm",
    "llama_memory_clear",
    "llama_batch_init",
    "llama_batch_free",
    "llama_decode",
    "llama_get_logits_ith",
    "llama_token_to_piece",
    "llama_vocab_is_eog",
    "llama_vocab_is_control",
    "llama_model_chat_template",
};

// Which of `wanted` the 64-bit little-endian ELF file at `path` defines in its dynamic symbol table.
// None when that cannot be told from its section headers (another class or machine, a stripped
// section table): the loader then has the last word.
template <std::size_t Count>
std::optional<std::vector<std::string>> exportedFunctions(const std::string& path,
                                                          const char* const (&wanted)[Count]) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    const bool sized = ::fstat(fd, &info) == 0;
    const auto size = static_cast<uint64_t>(sized ? info.st_size : 0);
    // Reads `bytes` at `at` when they lie within the file.
    auto readAt = [&](uint64_t at, void* out, uint64_t bytes) {
        if (at > size || bytes > size - at) return false;
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t read =
                ::pread(fd, static_cast<char*>(out) + got, bytes - got, static_cast<off_t>(at + got));
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) return false;
            got += static_cast<std::size_t>(read);
        }
        return true;
    };
    std::optional<std::vector<std::string>> found;
    Elf64_Ehdr header{};
    if (sized && readAt(0, &header, sizeof header) && header.e_ident[EI_CLASS] == ELFCLASS64 &&
        header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_shentsize == sizeof(Elf64_Shdr)) {
        std::vector<Elf64_Shdr> sections(header.e_shnum);
        if (readAt(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
            for (const Elf64_Shdr& symbols : sections) {
                if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= sections.size()) continue;
                const Elf64_Shdr& names = sections[symbols.sh_link];
                if (names.sh_size > size || symbols.sh_size > size) break;
                std::string table(names.sh_size, '\0');
                std::vector<Elf64_Sym> entries(symbols.sh_size / sizeof(Elf64_Sym));
                if (!readAt(names.sh_offset, table.data(), table.size()) ||
                    !readAt(symbols.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Sym)))
                    break;
                found.emplace();
                for (const Elf64_Sym& entry : entries) {
                    if (entry.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(entry.st_info) != STT_FUNC ||
                        entry.st_name >= table.size())
                        continue;
                    const std::string_view name(table.c_str() + entry.st_name);
                    for (const char* one : wanted)
                        if (name == one) found->emplace_back(name);
                }
                break;
            }
        }
    }
    ::close(fd);
    return found;
}

// Why `path` cannot be opened for writing (a pipe without a reader, a file its user may write but
// not read is fine); none when it can.
std::optional<std::string> writeOnlyProblem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return causeOf(errno);
    ::close(fd);
    return std::nullopt;
}

bool startsWith(const std::string& bytes, const char (&magic)[4]) {
    return bytes.size() >= sizeof magic && std::memcmp(bytes.data(), magic, sizeof magic) == 0;
}

}  // namespace

std::optional<std::string> modelFileProblem(const std::string& path) {
    const Head head = readHead(path, kGgufHeaderBytes);
    if (head.problem) return head.problem;
    if (!startsWith(head.bytes, kGgufMagic)) return "not a GGUF file";
    if (head.bytes.size() < kGgufHeaderBytes) return "a GGUF file cut short";
    // The whole structure, so a partial download is named as one rather than met by llama.cpp as
    // a model it cannot load.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot be read: " + causeOf(errno);
    struct stat info {};
    std::optional<std::string> problem;
    if (::fstat(fd, &info) != 0) {
        problem = "cannot be read: " + causeOf(errno);
    } else {
        problem = ggufStructureProblem(fd, static_cast<uint64_t>(info.st_size));
    }
    ::close(fd);
    if (problem) return problem;
    uint64_t tensors = 0;
    for (std::size_t i = 8; i-- > 0;)
        tensors = (tensors << 8) | static_cast<unsigned char>(head.bytes[kGgufTensorCountAt + i]);
    // llama.cpp's vocabulary files: the helpers would read the vocabulary and only then fail.
    if (tensors == 0) return "holds a vocabulary but no weights";
    return std::nullopt;
}

std::optional<std::string> libraryFileProblem(const std::string& path) {
    const Head head = readHead(path, sizeof kElfMagic);
    if (head.problem) return head.problem;
    if (!startsWith(head.bytes, kElfMagic)) return "not a shared library";
    // A library that loads but is not llama.cpp would fail in the helpers as a model they cannot
    // load: its exports tell, without running any of its code.
    const std::optional<std::vector<std::string>> exported = exportedFunctions(path, kLlamaEntryPoints);
    if (!exported) return std::nullopt;
    std::string missing;
    for (const char* name : kLlamaEntryPoints) {
        if (std::find(exported->begin(), exported->end(), name) == exported->end())
            missing += std::string(missing.empty() ? "" : ", ") + name;
    }
    if (exported->empty()) return "not llama.cpp (it exports none of llama.cpp's functions)";
    if (!missing.empty())
        return "lacks llama.cpp functions the helpers call (" + missing + "): another llama.cpp version?";
    return std::nullopt;
}

std::optional<std::string> libraryLoadProblem(const std::string& path) {
    // As the helpers load it, so the loader gives the reason they met.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return why != nullptr ? std::string(why) : std::string("the loader gives no reason");
    }
    ::dlclose(handle);
    return std::nullopt;
}

std::optional<std::string> outputFileProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "is a folder";
        // Opened without truncating: what the file holds stays until the driver writes it.
        if (!S_ISREG(info.st_mode)) return writeOnlyProblem(path);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return errno == EACCES ? writeOnlyProblem(path) : causeOf(errno);
        // Opening is not writing (a file of the kernel's, a full disk): the first byte is written
        // back in place, or one byte taken back at once when the file is empty.
        std::optional<std::string> problem;
        {
            char first = 0;
            const ssize_t read = ::pread(fd, &first, 1, 0);
            if (read < 0 || ::pwrite(fd, &first, 1, 0) != 1) {
                problem = "cannot be written: " + causeOf(errno);
            } else if (read == 0 && ::ftruncate(fd, 0) != 0) {
                problem = "cannot be written: " + causeOf(errno);
            }
        }
        ::close(fd);
        return problem;
    }
    if (errno != ENOENT) return causeOf(errno);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Only a link whose target is missing exists without a status.
        if (errno == EEXIST) return "is a link to a missing file";
        if (errno != ENOENT) return causeOf(errno);
        // The folder may be there and still take no new file (one of the kernel's).
        const std::size_t slash = path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
        struct stat folderInfo {};
        return ::stat(folder.c_str(), &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode)
                   ? std::string("cannot be made in its folder")
                   : std::string("no such folder");
    }
    std::optional<std::string> problem;
    if (::write(fd, "", 1) != 1) problem = "cannot be written: " + causeOf(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return problem;
}

std::string modelIdentifier(const std::string& modelPath) {
    const std::size_t slash = modelPath.rfind('/');
    return slash == std::string::npos ? modelPath : modelPath.substr(slash + 1);
}

const char* kindName(CompletionEngine::ModelKind kind) {
    switch (kind) {
        case CompletionEngine::ModelKind::gemmaInstruct:
            return "gemmaInstruct";
        case CompletionEngine::ModelKind::qwenInstruct:
            return "qwenInstruct";
        case CompletionEngine::ModelKind::llamaInstruct:
            return "llamaInstruct";
        case CompletionEngine::ModelKind::base:
            break;
    }
    return "base";
}

}  // namespace jorvalen::host
