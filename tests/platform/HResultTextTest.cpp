/*
 * Runs a table of signed 32-bit codes through HResultHex, so that no minus sign shows and leading
 * zeros stay: -1 gives 0xFFFFFFFF and 1 gives 0x00000001.
 */
#include "Lumapak/Platform/HResultText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(HResultHex, WritesEightUpperCaseDigitsOfTheUnsignedValue) {
    const struct {
        std::int32_t code;
        const char* text;
    } cases[] = {
        {static_cast<std::int32_t>(0x80040154u), "0x80040154"},
        {static_cast<std::int32_t>(0x8A15002Bu), "0x8A15002B"},
        {0, "0x00000000"},
        {1, "0x00000001"},
        {-1, "0xFFFFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lumapak::Platform::HResultHex(c.code), c.text);
    }
}

} // namespace
