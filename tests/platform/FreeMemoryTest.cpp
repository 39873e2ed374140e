#include "Lumapak/Platform/FreeMemory.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using Lumapak::Platform::ReleaseFreeHeapMemory;

// Blocks freed between blocks still in use (a finished burst of work below what it keeps) are
// given back, and what is kept is untouched.
TEST(FreeMemory, GivesBackTheFreeBlocksBetweenTheKeptOnes) {
    VKZ_SKIP_UNDER_WINE("its heap compaction gives nothing back and says so");
    VKZ_SKIP_UNDER_ASAN("its allocator, not the C library's heap, holds the freed blocks");
    constexpr std::size_t BlockSize = 32 * 1024; // below the size the heap maps on its own
    std::vector<std::unique_ptr<char[]>> burst;
    std::vector<std::unique_ptr<char[]>> kept;
    for (int i = 0; i < 256; ++i) {
        burst.push_back(std::make_unique<char[]>(BlockSize));
        std::fill_n(burst.back().get(), BlockSize, 'x');
        if (i % 64 == 63) {
            kept.push_back(std::make_unique<char[]>(64));
            std::fill_n(kept.back().get(), 64, static_cast<char>('a' + kept.size()));
        }
    }
    burst.clear();

    EXPECT_TRUE(ReleaseFreeHeapMemory());

    for (std::size_t i = 0; i < kept.size(); ++i) {
        const char expected = static_cast<char>('a' + i + 1);
        EXPECT_TRUE(std::all_of(kept[i].get(), kept[i].get() + 64, [&](char c) { return c == expected; })) << i;
    }
    // The freed room is used again.
    auto again = std::make_unique<char[]>(BlockSize);
    std::fill_n(again.get(), BlockSize, 'y');
    EXPECT_EQ(again[BlockSize - 1], 'y');
}

} // namespace
