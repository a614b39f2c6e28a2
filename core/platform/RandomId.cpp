#include "platform/RandomId.h"

#include <cstdint>
#include <random>

namespace jorvalen::platform {

std::string randomUuid() {
    // One generator per thread, seeded from the system's entropy: no lock on the hot path.
    thread_local std::mt19937_64 generator([] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }());
    uint64_t high = generator();
    uint64_t low = generator();
    high = (high & ~uint64_t{0xF000}) | uint64_t{0x4000};          // version 4
    low = (low & ~(uint64_t{0xC} << 60)) | (uint64_t{0x8} << 60);  // RFC 4122 variant
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        const uint64_t word = i < 16 ? high : low;
        const int shift = 60 - 4 * (i % 16);
        out.push_back(kDigits[(word >> shift) & 0xF]);
    }
    return out;
}

}  // namespace jorvalen::platform
