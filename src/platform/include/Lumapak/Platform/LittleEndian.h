#pragma once
// Little-endian numbers in bytes read from a file (executable images, icons, certificate tables).

#include <cstddef>
#include <cstdint>
#include <span>

namespace Lumapak::Platform {

// The 16-bit value whose low byte is data[at]; the caller has checked that data[at + 1] exists.
inline std::uint16_t ReadU16LE(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

// The 32-bit value whose low byte is data[at]; the caller has checked that data[at + 3] exists.
inline std::uint32_t ReadU32LE(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
           (static_cast<std::uint32_t>(data[at + 2]) << 16) | (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

} // namespace Lumapak::Platform
