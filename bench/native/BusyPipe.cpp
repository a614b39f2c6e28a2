// The floor under the engine's pipes for a request that keeps the host waiting: a child that
// reads a request through the engine's own streams, stays busy on its CPU for as long as it is
// told (as the engine is while it decodes), then answers. Its round trip less the busy time is
// what the system charges for the two wake-ups after a long wait, which a bare echo does not pay.
// Request: u32 busy microseconds, u32 payload bytes, u32 reply bytes, then the payload.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "NativeStreams.h"

int main() {
    jorvalen::native::InputStream input(STDIN_FILENO);
    jorvalen::native::OutputStream output(STDOUT_FILENO);
    std::vector<unsigned char> payload;
    std::vector<unsigned char> reply;
    for (;;) {
        uint32_t busyMicroseconds = 0;
        uint32_t payloadBytes = 0;
        uint32_t replyBytes = 0;
        if (!input.readValue(busyMicroseconds) || !input.readValue(payloadBytes) ||
            !input.readValue(replyBytes)) {
            return 0;
        }
        payload.resize(payloadBytes);
        if (!input.read(payload.data(), payload.size())) return 1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(busyMicroseconds);
        while (std::chrono::steady_clock::now() < until) {
        }
        reply.assign(replyBytes, 1);
        if (!output.write(reply.data(), reply.size()) || !output.flush()) return 1;
    }
}
