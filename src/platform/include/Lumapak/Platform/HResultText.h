#pragma once
// How an HRESULT (or another 32-bit Windows status code) is written in messages and logs.

#include <cstdint>
#include <cstdio>
#include <string>

namespace Lumapak::Platform {

// "0x" and the code's eight upper-case hexadecimal digits, as Windows writes an HRESULT
// ("0x80040154"); a negative code shows its unsigned 32-bit value.
inline std::string HResultHex(std::int32_t code) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    return text;
}

} // namespace Lumapak::Platform
