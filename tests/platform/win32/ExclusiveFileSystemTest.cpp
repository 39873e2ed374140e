// Windows's facts of a file held alone: the hold is an open that shares nothing, so it binds every
// opener of the file, and another's open of the file, whatever its sharing, makes the hold busy.

#include "Lumapak/Platform/ExclusiveFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

namespace fs = std::filesystem;
using Lumapak::Platform::ExclusiveFile;

// A plain open of the file with the given sharing; the handle, or null and the system's error.
struct PlainOpen {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    ~PlainOpen() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

void Open(PlainOpen& open, const fs::path& file, DWORD sharing) {
    open.handle =
        CreateFileW(file.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    open.error = open.handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
}

TEST(ExclusiveFileSystem, AHeldFileRefusesEveryOtherOpenAsASharingViolation) {
    VkzTest::TempDir dir;
    const fs::path file = dir / "session.lock";
    std::error_code error;
    ExclusiveFile held = ExclusiveFile::Open(file, error);
    ASSERT_FALSE(error) << error.message();
    for (const DWORD sharing : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
        PlainOpen other;
        Open(other, file, sharing);
        EXPECT_EQ(other.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "sharing " << sharing;
    }
    held.Close();
    PlainOpen after;
    Open(after, file, FILE_SHARE_READ);
    EXPECT_EQ(after.error, 0u);
}

// Whoever has the file open, through this call or not, makes the hold busy, never denied.
TEST(ExclusiveFileSystem, AnotherOpenOfTheFileMakesTheHoldBusy) {
    VkzTest::TempDir dir;
    const fs::path file = dir / "session.lock";
    VkzTest::WriteFile(file, "");
    for (const DWORD sharing :
         {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
        PlainOpen other;
        Open(other, file, sharing);
        ASSERT_EQ(other.error, 0u);
        std::error_code error;
        const ExclusiveFile held = ExclusiveFile::Open(file, error);
        EXPECT_EQ(error, std::errc::resource_unavailable_try_again) << "sharing " << sharing << ": " << error.message();
        EXPECT_FALSE(held.IsOpen());
    }
}

} // namespace
