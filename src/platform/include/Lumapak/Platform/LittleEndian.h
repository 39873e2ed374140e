#pragma once
// Little-endian numbers in bytes of a file (executable images, icons, certificate tables, ZIP records).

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

// The 64-bit value whose low byte is data[at]; the caller has checked that data[at + 7] exists.
inline std::uint64_t ReadU64LE(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint64_t>(ReadU32LE(data, at)) |
           (static_cast<std::uint64_t>(ReadU32LE(data, at + 4)) << 32);
}

// Writes the low `width` bytes of `value` at data[at], low byte first; the caller has checked that
// data[at + width - 1] exists.
inline void WriteLE(std::span<std::uint8_t> data, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        data[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

} // namespace Lumapak::Platform
