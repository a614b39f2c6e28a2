#include "StartChecks.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "DynamicLibrary.h"
#include "HostChannels.h"
#include "LlamaEntryPoints.h"
#include "LlamaRuntime.h"

namespace jorvalen::host {

namespace {

// A GGUF file opens with its magic, a 32-bit version, then the 64-bit counts of tensors and of
// metadata entries; the metadata and the tensor descriptions follow.
constexpr char kGgufMagic[] = {'G', 'G', 'U', 'F'};
constexpr uint64_t kGgufVersionAt = 4;
constexpr uint64_t kGgufTensorCountAt = 8;
constexpr uint64_t kGgufEntryCountAt = 16;
constexpr uint64_t kGgufHeaderBytes = 24;
// ggml compares every tensor name with every earlier one, and llama.cpp's load looks each tensor
// up by name: the time grows with the square of the count (on a busy machine, 8,192 tensors take
// ggml 0.3 s and the helpers' load a second more; 16,384 take 3 s and 6 s). The largest real
// models hold a few thousand.
constexpr uint64_t kMostTensors = 8192;
// ggml compares every key with every earlier one too (4,096 take it 0.05 s, 16,384 a second). Real
// models hold some tens of entries: a vocabulary's token list is one, however long.
constexpr uint64_t kMostEntries = 4096;
// ggml is told the file is this much longer than it is, so that a fixed-size field the file ends
// inside is asked for, and the end is seen, instead of refused unread.
constexpr uint64_t kLongestFieldBytes = 8;
// The metadata (a vocabulary runs to a few megabytes) is read in pieces of this size.
constexpr std::size_t kReadChunkBytes = 1 << 20;
// Reads smaller than this are served from a buffer of this size read ahead.
constexpr std::size_t kReadAheadBytes = 1 << 16;

static_assert(std::endian::native == std::endian::little, "GGUF fields are read in place");

// The model file, opened once: the header and ggml's reading go through its one descriptor. Small
// reads are served from a buffer read ahead (ggml asks for one field at a time). Whether a read
// met the end of the file or failed is kept.
class GgufFile {
  public:
    GgufFile() = default;
    GgufFile(const GgufFile&) = delete;
    GgufFile& operator=(const GgufFile&) = delete;
    ~GgufFile() {
        if (fd >= 0) ::close(fd);
    }

    int fd = -1;
    uint64_t size = 0;
    bool reachedEnd = false;
    int failed = 0;  // errno of a read that failed

    /// Reads up to `length` bytes at `offset`; fewer only at the end of the file or on a failure.
    std::size_t read(void* output, uint64_t offset, std::size_t length) {
        if (length >= kReadAheadBytes) return readDirect(output, offset, length);
        if (offset < aheadAt_ || offset + length > aheadAt_ + ahead_.size()) {
            ahead_.resize(kReadAheadBytes);
            aheadAt_ = offset;
            ahead_.resize(readDirect(ahead_.data(), offset, ahead_.size(), false));
        }
        const uint64_t from = offset - aheadAt_;
        const std::size_t got = static_cast<std::size_t>(std::min<uint64_t>(length, ahead_.size() - from));
        std::memcpy(output, ahead_.data() + from, got);
        if (got < length && failed == 0) reachedEnd = true;
        return got;
    }

  private:
    std::size_t readDirect(void* output, uint64_t offset, std::size_t length, bool seesEnd = true) {
        std::size_t got = 0;
        while (got < length) {
            const ssize_t read = ::pread(fd, static_cast<char*>(output) + got, length - got,
                                         static_cast<off_t>(offset + got));
            if (read < 0 && errno == EINTR) continue;
            if (read < 0) failed = errno;
            if (read <= 0) break;
            got += static_cast<std::size_t>(read);
        }
        if (seesEnd && got < length && failed == 0) reachedEnd = true;
        return got;
    }

    std::vector<char> ahead_;
    uint64_t aheadAt_ = 0;
};

std::size_t readForGgml(void* userdata, void* output, uint64_t offset, std::size_t length) {
    return static_cast<GgufFile*>(userdata)->read(output, offset, length);
}

// ggml's reasons that mean the file ended before what it announces: a length longer than what is
// left, refused unread (with this reason for a text, with none before its closing line for an
// array), or the data's start past the end.
bool meansCutShort(const std::string& reason) {
    return reason.rfind("failed to read", 0) == 0 || reason.rfind("failed to seek", 0) == 0 ||
           reason.find("exceeds remaining file size") != std::string::npos;
}

// 8192 as "8,192".
std::string withThousands(uint64_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

template <typename Number>
Number littleEndian(const char* bytes) {
    Number value{};
    std::memcpy(&value, bytes, sizeof value);
    return value;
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
    if (::stat(path.c_str(), &info) != 0) return {{}, systemCause(errno)};
    if (S_ISDIR(info.st_mode)) return {{}, "is a folder"};
    if (!S_ISREG(info.st_mode)) return {{}, "is not a regular file"};
    if (info.st_size == 0) return {{}, "is empty"};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {{}, "cannot be read: " + systemCause(errno)};
    Head head;
    head.bytes.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = ::read(fd, head.bytes.data() + got, size - got);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) {
            head.problem = "cannot be read: " + systemCause(errno);
            break;
        }
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    ::close(fd);
    head.bytes.resize(got);
    return head;
}

// The machine the helpers run on: a library for another one is left to the loader to refuse.
#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#else
#error "name this machine's ELF machine type"
#endif

// What the headers of a 64-bit little-endian ELF file of this machine tell without running any of
// its code: whether the file holds every byte they place in it, and which of `wanted` its dynamic
// symbol table defines. `told` is false for another class or machine, or a file that cannot be
// read: the loader then has the last word.
struct ElfLook {
    bool told = false;
    bool cutShort = false;
    // None when there is no dynamic symbol table to read (a stripped section table).
    std::optional<std::vector<std::string>> exported;
};

ElfLook lookAtElf(const std::string& path, std::span<const char* const> wanted) {
    ElfLook look;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return look;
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
    // The end of `count` entries of `entryBytes` from `at`, saturated so that an absurd count is
    // past any file.
    auto endOf = [](uint64_t at, uint64_t count, uint64_t entryBytes) {
        const uint64_t bytes = count > UINT64_MAX / entryBytes ? UINT64_MAX : count * entryBytes;
        return at > UINT64_MAX - bytes ? UINT64_MAX : at + bytes;
    };
    Elf64_Ehdr header{};
    unsigned char ident[EI_NIDENT]{};
    if (!sized || !readAt(0, ident, sizeof ident) || ident[EI_CLASS] != ELFCLASS64 ||
        ident[EI_DATA] != ELFDATA2LSB) {
        ::close(fd);
        return look;
    }
    if (!readAt(0, &header, sizeof header)) {
        // The class is known, so the header's size is too.
        look.told = true;
        look.cutShort = true;
        ::close(fd);
        return look;
    }
    if (header.e_machine != kHostMachine) {
        ::close(fd);
        return look;
    }
    look.told = true;
    uint64_t needed = sizeof header;
    if (header.e_phnum > 0 && header.e_phentsize == sizeof(Elf64_Phdr)) {
        needed = std::max(needed, endOf(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr)));
        std::vector<Elf64_Phdr> segments(header.e_phnum);
        if (readAt(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr)))
            for (const Elf64_Phdr& segment : segments)
                if (segment.p_filesz > 0)
                    needed = std::max(needed, endOf(segment.p_offset, 1, segment.p_filesz));
    }
    std::vector<Elf64_Shdr> sections;
    if (header.e_shnum > 0 && header.e_shentsize == sizeof(Elf64_Shdr)) {
        needed = std::max(needed, endOf(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr)));
        sections.resize(header.e_shnum);
        if (!readAt(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) sections.clear();
        for (const Elf64_Shdr& section : sections)
            if (section.sh_type != SHT_NOBITS && section.sh_size > 0)
                needed = std::max(needed, endOf(section.sh_offset, 1, section.sh_size));
    }
    look.cutShort = needed > size;
    for (const Elf64_Shdr& symbols : look.cutShort ? std::vector<Elf64_Shdr>() : sections) {
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= sections.size()) continue;
        const Elf64_Shdr& names = sections[symbols.sh_link];
        if (names.sh_type == SHT_NOBITS) break;
        std::string table(names.sh_size, '\0');
        std::vector<Elf64_Sym> entries(symbols.sh_size / sizeof(Elf64_Sym));
        if (!readAt(names.sh_offset, table.data(), table.size()) ||
            !readAt(symbols.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Sym)))
            break;
        look.exported.emplace();
        for (const Elf64_Sym& entry : entries) {
            if (entry.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(entry.st_info) != STT_FUNC ||
                entry.st_name >= table.size())
                continue;
            const std::string_view name(table.c_str() + entry.st_name);
            for (const char* one : wanted)
                if (name == one) look.exported->emplace_back(name);
        }
        break;
    }
    ::close(fd);
    return look;
}

// Why `path` cannot be opened for writing (a pipe without a reader, a file its user may write but
// not read is fine); none when it can.
std::optional<std::string> writeOnlyProblem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return systemCause(errno);
    ::close(fd);
    return std::nullopt;
}

bool startsWith(const std::string& bytes, const char (&magic)[4]) {
    return bytes.size() >= sizeof magic && std::memcmp(bytes.data(), magic, sizeof magic) == 0;
}

}  // namespace

std::unique_ptr<GgufReading> GgufReading::open(const std::string& ggmlBase, std::string& why) {
    std::unique_ptr<native::DynamicLibrary> library = native::DynamicLibrary::open(ggmlBase, &why);
    if (!library) return nullptr;
    std::unique_ptr<GgufReading> reading(new GgufReading);
    if (!library->bind(reading->init_, "gguf_init_from_callback") ||
        !library->bind(reading->free_, "gguf_free") ||
        !library->bind(reading->dataOffset_, "gguf_get_data_offset") ||
        !library->bind(reading->tensorCount_, "gguf_get_n_tensors") ||
        !library->bind(reading->tensorOffset_, "gguf_get_tensor_offset") ||
        !library->bind(reading->tensorSize_, "gguf_get_tensor_size")) {
        why = "it lacks ggml's GGUF reading (gguf_init_from_callback ...)";
        return nullptr;
    }
    // ggml says why it refuses a file only in its log, which must not reach the driver's output.
    native::keepLibraryErrors(*library);
    reading->library_ = std::move(library);
    return reading;
}

GgufReading::~GgufReading() = default;

std::string ggmlBaseBeside(const std::string& llamaLibrary) {
    const std::size_t slash = llamaLibrary.rfind('/');
    return (slash == std::string::npos ? std::string(".")
                                       : llamaLibrary.substr(0, std::max<std::size_t>(slash, 1))) +
           "/libggml-base.so";
}

namespace {

const std::string kCutShort = "a GGUF file cut short";

std::string notValid(const std::string& reason) {
    return "not a valid GGUF file: " + reason;
}

}  // namespace

std::optional<std::string> modelFileProblem(const std::string& path, const GgufReading& gguf) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return systemCause(errno);
    if (S_ISDIR(info.st_mode)) return "is a folder";
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    GgufFile file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0) return "cannot be read: " + systemCause(errno);
    // From here on the file is the one opened, whatever happens to the path.
    if (::fstat(file.fd, &info) != 0) return "cannot be read: " + systemCause(errno);
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    if (info.st_size == 0) return "is empty";
    file.size = static_cast<uint64_t>(info.st_size);

    char header[kGgufHeaderBytes] = {};
    const std::size_t got = file.read(header, 0, sizeof header);
    if (file.failed) return "cannot be read: " + systemCause(file.failed);
    if (got < sizeof kGgufMagic || std::memcmp(header, kGgufMagic, sizeof kGgufMagic) != 0) return "not a GGUF file";
    if (got < kGgufHeaderBytes) return kCutShort;
    const auto version = littleEndian<uint32_t>(header + kGgufVersionAt);
    // Version 1 is no longer read, and a later one not yet.
    if (version < 2 || version > GGUF_VERSION)
        return "GGUF version " + std::to_string(version) + ", which llama.cpp does not read";
    // Counts far past any real model's are refused before ggml makes room for or compares them.
    const auto tensorCount = littleEndian<uint64_t>(header + kGgufTensorCountAt);
    if (tensorCount > kMostTensors)
        return "holds " + withThousands(tensorCount) + " tensors; the driver takes at most " +
               withThousands(kMostTensors) + " (real models have a few thousand)";
    const auto entryCount = littleEndian<uint64_t>(header + kGgufEntryCountAt);
    if (entryCount > kMostEntries)
        return "holds " + withThousands(entryCount) + " metadata entries; the driver takes at most " +
               withThousands(kMostEntries) + " (real models have some tens)";

    // The whole structure as llama.cpp will read it, so a partial download is named as one rather
    // than met by the helpers as a model they cannot load.
    file.reachedEnd = false;
    native::takeLibraryErrorLines();
    gguf_context* context = gguf.init_(readForGgml, &file, kReadChunkBytes, file.size + kLongestFieldBytes,
                                       gguf_init_params{true, nullptr});
    if (context == nullptr) {
        const std::vector<std::string> reasons = native::takeLibraryErrorLines();
        if (file.failed) return "cannot be read: " + systemCause(file.failed);
        // The first line is the cause; the ones after it say that reading stopped.
        const std::string reason = reasons.empty() ? std::string("ggml gives no reason") : reasons.front();
        if (file.reachedEnd || meansCutShort(reason)) return kCutShort;
        return notValid(reason);
    }
    // ggml has checked that each tensor's data follow the one before: the last one's must end in
    // the file.
    std::optional<std::string> problem;
    const int64_t tensors = gguf.tensorCount_(context);
    if (tensors == 0) {
        // llama.cpp's vocabulary files: the helpers would read the vocabulary and only then fail.
        problem = "holds a vocabulary but no weights";
    } else {
        const uint64_t dataAt = gguf.dataOffset_(context);
        const uint64_t lastAt = gguf.tensorOffset_(context, tensors - 1);
        const uint64_t lastBytes = gguf.tensorSize_(context, tensors - 1);
        if (dataAt > file.size || lastAt > file.size - dataAt || lastBytes > file.size - dataAt - lastAt)
            problem = kCutShort;
    }
    gguf.free_(context);
    return problem;
}

std::optional<std::string> libraryFileProblem(const std::string& path) {
    const Head head = readHead(path, sizeof kElfMagic);
    if (head.problem) return head.problem;
    if (!startsWith(head.bytes, kElfMagic)) return "not a shared library";
    // A library that loads but is not llama.cpp would fail in the helpers as a model they cannot
    // load, and one cut short would end them with a bus error: its headers tell, without running
    // any of its code.
    const ElfLook look = lookAtElf(path, native::llamaEntryPoints);
    if (!look.told) return std::nullopt;
    if (look.cutShort) return "a shared library cut short";
    if (!look.exported) return std::nullopt;
    std::string missing;
    for (const char* name : native::llamaEntryPoints) {
        if (std::find(look.exported->begin(), look.exported->end(), name) == look.exported->end())
            missing += std::string(missing.empty() ? "" : ", ") + name;
    }
    if (look.exported->empty()) return "not llama.cpp (it exports none of llama.cpp's functions)";
    if (!missing.empty())
        return "lacks llama.cpp functions the helpers call (" + missing + "): another llama.cpp version?";
    return std::nullopt;
}

std::optional<std::string> sharedLibraryProblem(const std::string& path) {
    const Head head = readHead(path, sizeof kElfMagic);
    if (head.problem) return head.problem;
    if (!startsWith(head.bytes, kElfMagic)) return "not a shared library";
    const ElfLook look = lookAtElf(path, {});
    if (look.told && look.cutShort) return "a shared library cut short";
    return std::nullopt;
}

std::optional<std::string> outputFileProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "is a folder";
        // Opened without truncating: what the file holds stays until the driver writes it.
        if (!S_ISREG(info.st_mode)) return writeOnlyProblem(path);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return errno == EACCES ? writeOnlyProblem(path) : systemCause(errno);
        // Opening is not writing (a file of the kernel's, a full disk): the first byte is written
        // back in place, or one byte taken back at once when the file is empty.
        std::optional<std::string> problem;
        {
            char first = 0;
            const ssize_t read = ::pread(fd, &first, 1, 0);
            if (read < 0 || ::pwrite(fd, &first, 1, 0) != 1) {
                problem = "cannot be written: " + systemCause(errno);
            } else if (read == 0 && ::ftruncate(fd, 0) != 0) {
                problem = "cannot be written: " + systemCause(errno);
            }
        }
        ::close(fd);
        return problem;
    }
    if (errno != ENOENT) return systemCause(errno);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Only a link whose target is missing exists without a status.
        if (errno == EEXIST) return "is a link to a missing file";
        if (errno != ENOENT) return systemCause(errno);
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
    if (::write(fd, "", 1) != 1) problem = "cannot be written: " + systemCause(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return problem;
}

std::optional<std::string> writeWholeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return "cannot be written: " + systemCause(errno);
    std::string_view left = text;
    std::optional<std::string> problem;
    while (!left.empty() && !problem) {
        const ssize_t put = ::write(fd, left.data(), left.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            problem = "cannot be written: " + systemCause(put < 0 ? errno : EIO);
            break;
        }
        left.remove_prefix(static_cast<std::size_t>(put));
    }
    if (::close(fd) != 0 && !problem && errno != EINTR) problem = "cannot be written: " + systemCause(errno);
    return problem;
}

namespace {

// `path` with its links followed as far as they lead, also to a target that is not there yet.
std::filesystem::path followed(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path at = fs::absolute(path, error);
    // As the kernel's own bound on links in a row.
    for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(at, error)); ++links) {
        const fs::path target = fs::read_symlink(at, error);
        if (error) break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    const fs::path canonical = fs::weakly_canonical(at, error);
    return error ? at.lexically_normal() : canonical;
}

}  // namespace

bool sameFile(const std::string& first, const std::string& second) {
    struct stat one {};
    struct stat other {};
    if (::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0)
        return S_ISREG(one.st_mode) && one.st_dev == other.st_dev && one.st_ino == other.st_ino;
    return followed(first) == followed(second);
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
