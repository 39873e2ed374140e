// The workspace lease under Linux permission bits: a denied access right.
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/ExclusiveFile.h"
#include "TestSupport.h"
#include "WorkspaceLeaseCases.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Lumapak::Core::AccessError;
using Lumapak::Core::IoError;
using Lumapak::Core::WorkspaceBusyException;
using VKZ::UpdateManager::Core::WorkspaceLease;
using VkzTest::ForkedChild;
using VkzTest::TempDir;
using VkzTest::WriteFile;

using namespace WorkspaceLeaseCases;

namespace {

// A denied access right is no input/output failure: its own error reaches the caller unchanged.
TEST(WorkspaceLeaseLinux, ADeniedAccessRightPassesThroughUnchanged) {
    TempDir dir;
    fs::create_directories(dir / "ro-lock");
    WriteFile(dir / "ro-lock" / ".workspace-session.lock", "");
    // Mode 0444 keeps the existing lock file readable but not writable, so this case rests on the
    // lease asking for more than read access.
    ASSERT_EQ(::chmod((dir / "ro-lock" / ".workspace-session.lock").c_str(), 0444), 0);
    fs::create_directories(dir / "ro-parent");
    // Mode 0555 forbids new entries, so the missing VKZ folder below cannot be created, and the
    // expected message names that folder instead of a lock file inside it.
    ASSERT_EQ(::chmod((dir / "ro-parent").c_str(), 0555), 0);

    const struct {
        fs::path workspace;
        fs::path denied;
    } cases[] = {
        {dir / "ro-lock", dir / "ro-lock" / ".workspace-session.lock"},
        {dir / "ro-parent" / "VKZ", dir / "ro-parent" / "VKZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workspace);
        const std::string message = "Access to the path '" + c.denied.string() + "' is denied.";
        // The override is dropped in the child, which leaves the parent's own rights alone. Exit
        // code 2 lies outside Outcome, so a drop that fails shows up as a mismatch and cannot pass
        // for Denied.
        ForkedChild child(
            [&] { return VkzTest::DropFileAccessOverride() ? static_cast<int>(TryAcquire(c.workspace, message)) : 2; });
        EXPECT_EQ(child.Wait(), Denied);
    }
}

} // namespace
