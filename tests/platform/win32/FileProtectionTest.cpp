// Windows's facts of an entry: its owner, whether its access list lets others change it, and
// whether it is a reparse point. The access lists are set on real files, so the cases need a
// system that keeps what is set (wine derives every file's security from its Unix owner and mode,
// whatever is set: those cases are skipped there).

#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <windows.h>

#include <sddl.h>

namespace fs = std::filesystem;
using Lumapak::Platform::FileProtection;
using Lumapak::Platform::IsAdministratorOnly;
using Lumapak::Platform::QueryFileProtection;

namespace {

// Sets the owner and the (protected) access list `sddl` on `path`; whether the system keeps them.
bool SetSecurity(const fs::path& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR wanted = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &wanted, nullptr)) {
        return false;
    }
    const SECURITY_INFORMATION what =
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    const bool set = SetFileSecurityW(path.c_str(), what, wanted) != FALSE;
    LocalFree(wanted);
    if (!set) {
        return false;
    }
    DWORD needed = 0;
    GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::string buffer(needed, '\0');
    if (needed == 0 || !GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         buffer.data(), needed, &needed)) {
        return false;
    }
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            buffer.data(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return false;
    }
    const std::wstring kept(text);
    LocalFree(text);
    // The owner is what tells a kept descriptor from a derived one.
    const std::wstring owner(sddl, std::wstring_view(sddl).find(L"D:"));
    return kept.rfind(owner, 0) == 0;
}

} // namespace

TEST(FileProtection, ReadsOwnerAccessListAndReparsePointsWithoutFollowingThem) {
    VkzTest::TempDir dir;
    struct Case {
        const char* name;
        bool folder;
        const wchar_t* sddl;
        FileProtection expected;
    };
    const Case cases[] = {
        {"admin", false, L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)", {false, 0, false}},
        {"system", false, L"O:SYD:P(A;;FA;;;SY)(A;;0x1200a9;;;WD)", {false, 0, false}},
        {"installer",
         false,
         L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
         L"D:P(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)",
         {false, 0, false}},
        {"usersWrite", false, L"O:BAD:P(A;;FA;;;BA)(A;;FW;;;BU)", {false, 0, true}},
        {"usersAppend", false, L"O:BAD:P(A;;FA;;;BA)(A;;0x4;;;AU)", {false, 0, true}},
        {"everyoneChangesAccess", false, L"O:BAD:P(A;;FA;;;BA)(A;;WD;;;WD)", {false, 0, true}},
        {"everyoneDeletes", false, L"O:BAD:P(A;;FA;;;BA)(A;;SD;;;WD)", {false, 0, true}},
        // A denial does not cancel a grant here: the answer errs on the safe side.
        {"deniedAndGranted", false, L"O:BAD:P(A;;FA;;;BA)(D;;FW;;;BU)(A;;FW;;;BU)", {false, 0, true}},
        {"inheritOnly", true, L"O:BAD:P(A;;FA;;;BA)(A;OICIIO;FA;;;BU)", {false, 0, false}},
        {"ownerRights", false, L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;OW)", {false, 0, false}},
        // Users may add subfolders to a folder (as to the system's root) but no files.
        {"folderSubfolders", true, L"O:BAD:P(A;;FA;;;BA)(A;;0x4;;;AU)", {false, 0, false}},
        {"folderFiles", true, L"O:BAD:P(A;;FA;;;BA)(A;;0x2;;;AU)", {false, 0, true}},
        {"foreign", false, L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)", {false, 1001, false}},
        {"foreignShared",
         false,
         L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;BA)(A;;FW;;;S-1-5-21-1-2-3-1002)",
         {false, 1001, true}},
    };
    for (const auto& c : cases) {
        if (c.folder) {
            fs::create_directory(dir / c.name);
        } else {
            VkzTest::WriteFile(dir / c.name, "");
        }
        if (!SetSecurity(dir / c.name, c.sddl)) {
            if (VkzTest::RunningUnderWine()) {
                GTEST_SKIP() << "wine: keeps no security descriptor set on a file";
            }
            FAIL() << c.name << ": the descriptor was not set";
        }
        std::error_code error;
        const auto protection = QueryFileProtection(dir / c.name, error);
        ASSERT_TRUE(protection) << c.name << ": " << error.message();
        EXPECT_EQ(*protection, c.expected) << c.name;
    }
}

TEST(FileProtection, AnOwnFileIsNoLinkAndAMissingOneAnError) {
    VkzTest::TempDir dir;
    VkzTest::WriteFile(dir / "own", "");
    std::error_code error;
    const auto protection = QueryFileProtection(dir / "own", error);
    ASSERT_TRUE(protection) << error.message();
    EXPECT_FALSE(protection->IsLink);
    // The user's own, or (for an elevated administrator) the administrators group's.
    const std::string sid = Lumapak::Platform::CurrentUserSid().value_or("?");
    const std::string rid = sid.substr(sid.rfind('-') + 1);
    EXPECT_TRUE(protection->OwnerId == 0 || std::to_string(protection->OwnerId) == rid) << protection->OwnerId;

    EXPECT_FALSE(QueryFileProtection(dir / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(FileProtection, TheSystemFolderIsAdministratorOnlyAndATemporaryFolderNot) {
    if (VkzTest::RunningUnderWine()) {
        GTEST_SKIP() << "wine: every file belongs to the Unix user that runs it";
    }
    wchar_t system[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_TRUE(IsAdministratorOnly(fs::path(system) / L"kernel32.dll"));
    VkzTest::TempDir dir;
    VkzTest::WriteFile(dir / "tool.exe", "");
    EXPECT_FALSE(IsAdministratorOnly(dir / "tool.exe"));
}
