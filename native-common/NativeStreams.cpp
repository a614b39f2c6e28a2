/*
 * Carries the slow paths of the buffered streams: a read the buffer cannot satisfy refills it from
 * the descriptor, and a write that does not fit flushes it first. Reads and writes retry on EINTR,
 * and once a write fails the output stays failed, with later bytes dropped.
 */
#include "NativeStreams.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace jorvalen::native {

bool InputStream::fill() {
    // Emptied first, so a false return leaves nothing buffered; end of input (a read of 0) and any
    // error but EINTR both give false.
    position_ = 0;
    end_ = 0;
    for (;;) {
        ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got > 0) {
            end_ = static_cast<std::size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

bool InputStream::waitForInput(int milliseconds) {
    if (position_ < end_) return true;
    pollfd input{fd_, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&input, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    // A failed poll counts as input: the read that follows tells what it is.
    return ready != 0;
}

bool InputStream::readSlow(unsigned char* data, std::size_t size) {
    while (size > 0) {
        // With 4 bytes buffered and 10 asked, it takes 4, refills, then takes 6; on failure the
        // bytes already copied stay in `data`.
        if (position_ == end_ && !fill()) return false;
        std::size_t take = std::min(size, end_ - position_);
        std::memcpy(data, buffer_.data() + position_, take);
        position_ += take;
        data += take;
        size -= take;
    }
    return true;
}

bool OutputStream::writeAll(const unsigned char* data, std::size_t size) {
    while (size > 0 && !failed_) {
        ssize_t put = ::write(fd_, data, size);
        if (put < 0 && errno == EINTR) continue;
        // A write that puts nothing counts as failure, which ends the loop.
        if (put <= 0) {
            failed_ = true;
            break;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return !failed_;
}

bool OutputStream::writeSlow(const unsigned char* data, std::size_t size) {
    if (!flush()) return false;
    // Flushed first so the bytes keep their order; data at least as large as the buffer goes
    // straight out.
    if (size >= buffer_.size()) return writeAll(data, size);
    std::memcpy(buffer_.data(), data, size);
    used_ = size;
    return !failed_;
}

bool OutputStream::flush() {
    if (used_ > 0 && !failed_) writeAll(buffer_.data(), used_);
    used_ = 0;
    return !failed_;
}

}  // namespace jorvalen::native
