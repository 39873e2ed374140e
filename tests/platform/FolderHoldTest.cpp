// A folder held between processes: alone or shared, and the removal of a holder's own files.

#include "Lumapak/Platform/FolderHold.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Lumapak::Platform::FolderHold;

FolderHold OpenHold(const fs::path& folder) {
    std::error_code error;
    FolderHold hold = FolderHold::Open(folder, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(hold.IsOpen());
    return hold;
}

// Two holds of one folder stand for two processes: the lock belongs to each open folder.
TEST(FolderHoldTest, AloneExcludesEveryOtherHoldAndSharedOnlyAlone) {
    VkzTest::TempDir dir;
    FolderHold first = OpenHold(dir.Path());
    FolderHold second = OpenHold(dir.Path());
    EXPECT_TRUE(first.TryHoldAlone());
    EXPECT_FALSE(second.TryHoldAlone());
    // Held alone becomes shared, and then another may share it but not have it alone.
    EXPECT_FALSE(first.HoldShared());
    EXPECT_FALSE(second.HoldShared());
    FolderHold third = OpenHold(dir.Path());
    EXPECT_FALSE(third.TryHoldAlone());
    // A hold's lock goes with it.
    first = FolderHold();
    second = FolderHold();
    EXPECT_TRUE(third.TryHoldAlone());
}

TEST(FolderHoldTest, OnlyTheHoldersOwnRegularFilesAreRemoved) {
    VkzTest::TempDir dir;
    VkzTest::WriteFile(dir / "index.tmp", "x");
    fs::create_directory(dir / "folder.tmp");
    FolderHold hold = OpenHold(dir.Path());
    struct Case {
        const char* name;
        bool remains;
    };
    const Case cases[] = {{"index.tmp", false}, {"folder.tmp", true}, {"missing.tmp", false}};
    for (const auto& c : cases) {
        hold.RemoveOwnFile(c.name);
        EXPECT_EQ(fs::exists(dir / c.name), c.remains) << c.name;
    }
}

TEST(FolderHoldTest, AMissingFolderIsNotOpened) {
    VkzTest::TempDir dir;
    std::error_code error;
    const FolderHold hold = FolderHold::Open(dir / "missing", error);
    EXPECT_FALSE(hold.IsOpen());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

} // namespace
