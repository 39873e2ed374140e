// The Linux facts of a file held alone: a denied access right under the file's permission bits.
#include "Lumapak/Platform/ExclusiveFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using Lumapak::Platform::ExclusiveFile;
using VkzTest::ForkedChild;
using VkzTest::TempDir;
using VkzTest::WriteFile;

namespace {

std::error_code OpenError(const fs::path& file) {
    std::error_code error;
    const ExclusiveFile handle = ExclusiveFile::Open(file, error);
    EXPECT_EQ(handle.IsOpen(), !error);
    return error;
}

// A file that may not be opened for writing answers permission_denied, never the busy answer.
TEST(ExclusiveFileLinux, ADeniedAccessRightIsReportedAsSuch) {
    TempDir dir;
    const fs::path file = dir / "read-only.lock";
    WriteFile(file, "");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ForkedChild child([&] {
        if (!VkzTest::DropFileAccessOverride()) {
            return 2;
        }
        return OpenError(file) == std::errc::permission_denied ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(), 0);
}

} // namespace
