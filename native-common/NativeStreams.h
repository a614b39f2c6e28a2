// Buffered binary streams over the helpers' standard input and output. A read returns as soon
// as the bytes it asks for have arrived, so a request is checked field by field as it comes in,
// and a clean end of input is told apart from a short read.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace jorvalen::native {

static_assert(std::endian::native == std::endian::little, "the wire format is little-endian");

class InputStream {
  public:
    explicit InputStream(int fd, std::size_t bufferSize = 1 << 16) : fd_(fd), buffer_(bufferSize) {}

    /// Reads exactly `size` bytes; false when the input ends or fails first.
    bool read(void* data, std::size_t size) {
        if (size == 0) return true;
        if (end_ - position_ >= size) {
            std::memcpy(data, buffer_.data() + position_, size);
            position_ += size;
            return true;
        }
        return readSlow(static_cast<unsigned char*>(data), size);
    }

    /// One little-endian value (integer or IEEE float) of the wire; false on a short read.
    template <class T>
    bool readValue(T& value) {
        return read(&value, sizeof value);
    }

    /// The next byte, or -1 when the input has ended or failed.
    int readByte() {
        unsigned char byte = 0;
        return read(&byte, 1) ? byte : -1;
    }

    /// True when input is buffered or arrives (or the input ends) within `milliseconds`.
    bool waitForInput(int milliseconds);

  private:
    bool readSlow(unsigned char* data, std::size_t size);
    // Waits for more input; false at end of input or on an error.
    bool fill();

    int fd_;
    std::vector<unsigned char> buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
};

class OutputStream {
  public:
    explicit OutputStream(int fd, std::size_t bufferSize = 1 << 16) : fd_(fd), buffer_(bufferSize) {}

    /// Buffers the bytes; false once the output has failed (the bytes are then dropped).
    bool write(const void* data, std::size_t size) {
        if (size == 0) return !failed_;
        if (buffer_.size() - used_ >= size) {
            std::memcpy(buffer_.data() + used_, data, size);
            used_ += size;
            return !failed_;
        }
        return writeSlow(static_cast<const unsigned char*>(data), size);
    }

    /// One value in the wire's little-endian form.
    template <class T>
    bool writeValue(T value) {
        return write(&value, sizeof value);
    }

    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }

    /// Hands everything buffered to the descriptor; false when any write so far has failed.
    bool flush();

  private:
    bool writeSlow(const unsigned char* data, std::size_t size);
    bool writeAll(const unsigned char* data, std::size_t size);

    int fd_;
    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace jorvalen::native
