#include "StartChecks.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace jorvalen::host {

namespace {

// A GGUF file opens with its magic, a 32-bit version, then the 64-bit counts of tensors and of
// metadata entries, little-endian.
constexpr char kGgufMagic[] = {'G', 'G', 'U', 'F'};
constexpr std::size_t kGgufTensorCountAt = 8;
constexpr std::size_t kGgufHeaderBytes = 24;
// Every ELF file, shared libraries among them, opens with these four bytes.
constexpr char kElfMagic[] = {'\x7f', 'E', 'L', 'F'};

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

bool startsWith(const std::string& bytes, const char (&magic)[4]) {
    return bytes.size() >= sizeof magic && std::memcmp(bytes.data(), magic, sizeof magic) == 0;
}

}  // namespace

std::optional<std::string> modelFileProblem(const std::string& path) {
    const Head head = readHead(path, kGgufHeaderBytes);
    if (head.problem) return head.problem;
    if (!startsWith(head.bytes, kGgufMagic)) return "not a GGUF file";
    if (head.bytes.size() < kGgufHeaderBytes) return "a GGUF file cut short";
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
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return causeOf(errno);
        ::close(fd);
        return std::nullopt;
    }
    if (errno != ENOENT) return causeOf(errno);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == ENOENT ? std::string("no such folder") : causeOf(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return std::nullopt;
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
