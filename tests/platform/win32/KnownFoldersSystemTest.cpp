// Windows's facts of the user's private folders: named by the user's security identifier and made
// with an access list of their own, full control for the user alone, inherited by nothing above.

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

namespace fs = std::filesystem;
using namespace Lumapak::Platform;

// The folder's access list in its text form ("D:P(A;...)"), or "" when it cannot be read.
std::string AccessListOf(const fs::path& folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    wchar_t* text = nullptr;
    std::string sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        sddl = PathToUtf8(fs::path(text));
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sddl;
}

TEST(PrivateFolderInSystem, MakesAFolderForTheUserAloneAndRefusesAFileInItsPlace) {
    VkzTest::TempDir dir;
    const auto sid = CurrentUserSid();
    ASSERT_TRUE(sid);
    std::error_code error;
    const fs::path folder = PrivateFolderIn(dir / "deep" / "parent", "p-", error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(folder, dir / "deep" / "parent" / PathFromUtf8("p-" + *sid));
    EXPECT_TRUE(fs::is_directory(folder));
    // wine keeps no access list given at creation: it answers its default one.
    if (!VkzTest::RunningUnderWine()) {
        EXPECT_EQ(AccessListOf(folder), "D:P(A;OICI;FA;;;" + *sid + ")");
    }

    // Found again: the same folder, still accepted.
    EXPECT_EQ(PrivateFolderIn(dir / "deep" / "parent", "p-", error), folder);
    EXPECT_FALSE(error) << error.message();

    fs::create_directories(dir / "taken");
    VkzTest::WriteFile(dir / "taken" / PathFromUtf8("p-" + *sid), "x");
    EXPECT_EQ(PrivateFolderIn(dir / "taken", "p-", error), fs::path());
    EXPECT_EQ(error, std::errc::permission_denied);
    EXPECT_EQ(PrivateFolderIn("relative", "p-", error), fs::path());
    EXPECT_EQ(error, std::errc::invalid_argument);
}

// The runtime folder is the temporary folder's private one: Windows has no system runtime folder.
TEST(PrivateFolderInSystem, TheRuntimeFolderIsTheTemporaryFoldersPrivateOne) {
    std::error_code error;
    const fs::path runtime = UserRuntimeDirectory(error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(runtime, GetKnownFolder(KnownFolder::Temp) / PathFromUtf8("vkz-runtime-" + CurrentUserSid().value()));
}

} // namespace
