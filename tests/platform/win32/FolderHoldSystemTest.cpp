// Windows's extras of a folder hold: the held folder cannot be removed or renamed, and a link or
// junction is not held in place of its target.

#include "Lumapak/Platform/FolderHold.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Lumapak::Platform::FolderHold;

TEST(FolderHoldSystemTest, AHeldFolderStaysWhereItIs) {
    VkzTest::TempDir dir;
    fs::create_directory(dir / "held");
    std::error_code error;
    {
        const FolderHold hold = FolderHold::Open(dir / "held", error);
        ASSERT_FALSE(error) << error.message();
        fs::rename(dir / "held", dir / "moved", error);
        EXPECT_TRUE(error) << "renamed while held";
        EXPECT_TRUE(fs::exists(dir / "held"));
    }
    fs::rename(dir / "held", dir / "moved", error);
    EXPECT_FALSE(error) << error.message();
}

TEST(FolderHoldSystemTest, ALinkToAFolderIsNotHeld) {
    VkzTest::TempDir dir;
    fs::create_directory(dir / "target");
    std::error_code error;
    fs::create_directory_symlink(dir / "target", dir / "link", error);
    if (error) {
        if (VkzTest::RunningUnderWine()) {
            GTEST_SKIP() << "wine: makes no symbolic links";
        }
        FAIL() << "no link: " << error.message();
    }
    const FolderHold hold = FolderHold::Open(dir / "link", error);
    EXPECT_FALSE(hold.IsOpen());
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
}

} // namespace
