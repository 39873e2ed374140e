// The workspace lease under Linux permission bits: a denied access right.
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/ExclusiveFile.h"
#include "TestSupport.h"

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

namespace {

// What one Acquire gave; the values are also the exit codes of forked children.
enum Outcome : int {
    Taken = 10, // the lease was held (and is released at once)
    Busy = 11, // WorkspaceBusyException with the lease's message and an IoError nested in it
    Denied = 12, // an AccessError of its own, nothing nested, with the expected message
    Other = 13, // anything else
};

bool HoldsNestedIoError(const std::exception& error) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (nested == nullptr || !nested->nested_ptr()) {
        return false;
    }
    try {
        nested->rethrow_nested();
    } catch (const IoError&) {
        return true;
    } catch (...) {
    }
    return false;
}

Outcome TryAcquire(const fs::path& directory, const std::string& deniedMessage = {}) {
    try {
        WorkspaceLease lease = WorkspaceLease::Acquire(directory);
        return lease.IsHeld() ? Taken : Other;
    } catch (const WorkspaceBusyException& error) {
        return error.what() == WorkspaceLease::BusyMessage && HoldsNestedIoError(error) ? Busy : Other;
    } catch (const AccessError& error) {
        const bool plain = dynamic_cast<const std::nested_exception*>(&error) == nullptr;
        return plain && error.what() == deniedMessage ? Denied : Other;
    } catch (...) {
        return Other;
    }
}

// A denied access right is no input/output failure: its own error reaches the caller unchanged.
TEST(WorkspaceLeaseLinux, ADeniedAccessRightPassesThroughUnchanged) {
    TempDir dir;
    fs::create_directories(dir / "ro-lock");
    WriteFile(dir / "ro-lock" / ".workspace-session.lock", "");
    ASSERT_EQ(::chmod((dir / "ro-lock" / ".workspace-session.lock").c_str(), 0444), 0);
    fs::create_directories(dir / "ro-parent");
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
        ForkedChild child(
            [&] { return VkzTest::DropFileAccessOverride() ? static_cast<int>(TryAcquire(c.workspace, message)) : 2; });
        EXPECT_EQ(child.Wait(), Denied);
    }
}

} // namespace
