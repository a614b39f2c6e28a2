/*
 * Each line and its line feed are built in a reused buffer and written with a loop of write calls,
 * all under one lock, so lines from several threads never mix. The first failed write sets
 * failed_, and no later call writes.
 */
#include "platform/OutputChannel.h"

#include <unistd.h>

#include <cerrno>

namespace jorvalen::platform {

bool OutputChannel::writeLine(std::string_view line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (failed_) return false;
    buffer_.assign(line);
    buffer_.push_back('\n');
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            // An interrupted write is retried. Any other error ends the channel for good.
            if (errno == EINTR) continue;
            failed_ = true;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // A large reply should not pin its memory for the rest of the run.
    if (buffer_.capacity() > kKeptBufferBytes) std::string().swap(buffer_);
    return true;
}

void OutputChannel::close() {
    std::lock_guard<std::mutex> guard(lock_);
    failed_ = true;
}

}  // namespace jorvalen::platform
