// GGUF files written byte by byte, sound or damaged at will: the host driver's check and its
// benchmark read the same files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jorvalen::testing::gguf {

/// `value` in little-endian bytes.
template <typename Number>
std::string le(Number value) {
    std::string out;
    auto bits = static_cast<uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(Number); ++i, bits >>= 8)
        out.push_back(static_cast<char>(bits & 0xFF));
    return out;
}

/// A GGUF string: its 64-bit length, then its bytes.
inline std::string text(const std::string& bytes) {
    return le<uint64_t>(bytes.size()) + bytes;
}

constexpr uint32_t kUint32 = 4;
constexpr uint32_t kString = 8;
constexpr uint32_t kArray = 9;

/// A metadata entry of one text value.
inline std::string textEntry(const std::string& key, const std::string& value) {
    return text(key) + le(kString) + text(value);
}

/// A metadata entry of one 32-bit unsigned value.
inline std::string numberEntry(const std::string& key, uint32_t value) {
    return text(key) + le(kUint32) + le(value);
}

struct Tensor {
    std::vector<int64_t> dimensions;
    uint32_t type = 0;  // F32
    uint64_t offset = 0;
    std::optional<std::string> name = std::nullopt;  // t0, t1 ... by its place when none
};

/// The shape of a file: its header's fields, the metadata entries as given (each already
/// encoded), the tensor descriptions, padding to `alignment`, then `dataBytes` bytes of data.
struct File {
    std::vector<std::string> entries;
    std::vector<Tensor> tensors;
    uint64_t dataBytes = 0;
    uint32_t version = 3;
    uint64_t alignment = 32;
    std::optional<uint64_t> announcedTensors = std::nullopt;  // as many as there are when none
    std::optional<uint64_t> announcedEntries = std::nullopt;  // as many as there are when none
};

/// The file's bytes.
inline std::string bytes(const File& file) {
    std::string out = "GGUF" + le(file.version) +
                      le<uint64_t>(file.announcedTensors.value_or(file.tensors.size())) +
                      le<uint64_t>(file.announcedEntries.value_or(file.entries.size()));
    for (const std::string& entry : file.entries) out += entry;
    for (const Tensor& tensor : file.tensors) {
        out += text(tensor.name.value_or("t" + std::to_string(&tensor - file.tensors.data()))) +
               le<uint32_t>(static_cast<uint32_t>(tensor.dimensions.size()));
        for (int64_t size : tensor.dimensions) out += le(size);
        out += le(tensor.type) + le(tensor.offset);
    }
    out.append((file.alignment - out.size() % file.alignment) % file.alignment, '\0');
    out.append(file.dataBytes, '\x01');
    return out;
}

/// A sound file of `count` tensors of four floats each, named as a model's layers are.
inline File manyTensors(uint64_t count) {
    File file;
    for (uint64_t i = 0; i < count; ++i)
        file.tensors.push_back(
            {{4}, 0, 32 * i, "blk." + std::to_string(i / 10) + ".ffn_" + std::to_string(i % 10) + ".weight"});
    // The last tensor's 16 bytes end the file, unpadded.
    file.dataBytes = count == 0 ? 0 : 32 * count - 16;
    return file;
}

/// A sound file of `count` small metadata entries and one tensor.
inline File manyEntries(uint64_t count) {
    File file;
    for (uint64_t i = 0; i < count; ++i)
        file.entries.push_back(numberEntry("k" + std::to_string(i), static_cast<uint32_t>(i)));
    file.tensors.push_back({{4}, 0, 0});
    file.dataBytes = 16;
    return file;
}

}  // namespace jorvalen::testing::gguf
