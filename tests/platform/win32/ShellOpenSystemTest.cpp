// Opening a file through the Windows shell: the shell's start becomes a process of this layer,
// whose end and exit code are told as for a child of its own, and the shell's refusal is an error.

#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/ShellOpen.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <windows.h>

namespace {

using namespace Lumapak::Platform;

TEST(ShellOpenSystem, AProgramStartsThroughTheShellAndItsEndIsTold) {
    VKZ_SKIP_UNDER_WINE("wine's shell starts its desktop process on the first shell start, which inherits the "
                        "case's output and holds it open until every other wine process has ended");
    const auto process = ShellOpen(PathFromUtf8(VKZ_PROCESS_CHILD_PROGRAM));
    ASSERT_TRUE(process);
    EXPECT_GT(process->Id(), 0);
    EXPECT_TRUE(process->WaitForExit(std::chrono::seconds(30)));
    EXPECT_TRUE(process->HasExited());
    EXPECT_EQ(process->ExitCode(), 0);
}

// A document type of the test's own whose open verb runs the child with an exit code: the shell
// starts what the file's type names, where a plain process start refuses a file that is no program.
class DocumentType {
public:
    DocumentType() {
        const std::wstring program = std::filesystem::absolute(PathFromUtf8(VKZ_PROCESS_CHILD_PROGRAM)).native();
        Set(L".vkzshelltest", L"VkzShellTest.Document");
        Set(L"VkzShellTest.Document\\shell\\open\\command", L"\"" + program + L"\" exit 7");
    }
    ~DocumentType() {
        RegDeleteTreeW(Root(), (Prefix() + L".vkzshelltest").c_str());
        RegDeleteTreeW(Root(), (Prefix() + L"VkzShellTest.Document").c_str());
    }
    DocumentType(const DocumentType&) = delete;
    DocumentType& operator=(const DocumentType&) = delete;

private:
    // The user's own classes; wine's shell reads the merged view only, whose writes go to the
    // machine's classes there (wine runs as an administrator).
    static HKEY Root() { return VkzTest::RunningUnderWine() ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER; }
    static std::wstring Prefix() { return VkzTest::RunningUnderWine() ? L"" : L"Software\\Classes\\"; }
    static void Set(const wchar_t* path, const std::wstring& value) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(Root(), (Prefix() + path).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
};

TEST(ShellOpenSystem, ADocumentRunsTheProgramItsTypeNames) {
    VKZ_SKIP_UNDER_WINE("wine's shell starts its desktop process on the first shell start, which inherits the "
                        "case's output and holds it open until every other wine process has ended");
    const DocumentType type;
    VkzTest::TempDir folder;
    VkzTest::WriteFile(folder / "note.vkzshelltest", "text");
    const auto process = ShellOpen(folder / "note.vkzshelltest");
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->WaitForExit(std::chrono::seconds(30)));
    EXPECT_EQ(process->ExitCode(), 7);
}

TEST(ShellOpenSystem, AFileThatIsNotThereIsTheShellsRefusal) {
    VKZ_SKIP_UNDER_WINE("wine's shell starts its desktop process on the first shell start, which inherits the "
                        "case's output and holds it open until every other wine process has ended");
    VkzTest::TempDir folder;
    EXPECT_THROW(ShellOpen(folder / "missing.exe"), std::system_error);
}

} // namespace
