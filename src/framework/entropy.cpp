/*
 * Fetches 16 random bytes from the kernel and spells such bytes as hex; a failed draw is reported
 * in the result's error field.
 */
#include "framework/entropy.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace velmora::framework {

EntropyResult draw_entropy_16() {
    EntropyResult result;
    size_t filled = 0;
    while (filled < result.bytes.size()) {
        // A short read leaves a remainder: after 10 bytes, the next pass asks for 6.
        ssize_t n = getrandom(result.bytes.data() + filled, result.bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = std::string("getrandom: ") + std::strerror(errno);
            return result;
        }
        filled += static_cast<size_t>(n);
    }
    return result;
}

std::string to_hex(const std::array<uint8_t, 16>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (uint8_t b : bytes) {
        // High nibble first: 0x3f becomes "3f".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace velmora::framework
