#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::framework {

// Fills 16 bytes from the operating system's entropy source; the error text otherwise.
struct EntropyResult {
    std::array<uint8_t, 16> bytes{};
    std::optional<std::string> error;
};
EntropyResult draw_entropy_16();

// Lower-case hex of the bytes.
std::string to_hex(const std::array<uint8_t, 16>& bytes);

}  // namespace velmora::framework
