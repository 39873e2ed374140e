#pragma once
// What the command pipe's tests on both sides build their cases from: raw frames and the text of a
// failure.

#include "Lumapak/Core/Errors.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace VkzTest {

// A frame as it goes over the pipe: the length as given (little-endian, signed 32-bit), then the
// body, so a test can announce a length its body does not have.
inline std::string Frame(std::int32_t length, std::string_view body) {
    std::string frame(4, '\0');
    const auto raw = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i) {
        frame[static_cast<std::size_t>(i)] = static_cast<char>((raw >> (8 * i)) & 0xFF);
    }
    return frame + std::string(body);
}

inline std::string Frame(std::string_view body) { return Frame(static_cast<std::int32_t>(body.size()), body); }

// "TypeName: message" of what f raises, or "no failure".
template <class F> std::string ErrorMessage(F&& f) {
    try {
        f();
    } catch (const std::exception& error) {
        return Lumapak::Core::DescribeException(error);
    }
    return "no failure";
}

} // namespace VkzTest
