/*
 * Exercises the exclusive hold on a workspace folder, from one process and from several.
 * TryAcquire turns an attempt into an Outcome and releases at once a lease it gets, so a probe
 * leaves the folder as free or as busy as it was. Where the order between processes matters,
 * Channel messages set it: the holder reports its lease, the parent probes, and only then may the
 * holder end. The lock file's content is checked too, because its existence alone does not mean
 * that the workspace is taken.
 */
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/ExclusiveFile.h"
#include "TestSupport.h"
#include "WorkspaceLeaseCases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Lumapak::Core::AccessError;
using Lumapak::Core::IoError;
using Lumapak::Core::WorkspaceBusyException;
using VKZ::UpdateManager::Core::WorkspaceLease;
using VkzTest::Channel;
using VkzTest::ForkedChild;
using VkzTest::ReadFile;
using VkzTest::TempDir;
using VkzTest::WriteFile;

using namespace WorkspaceLeaseCases;

namespace {

TEST(WorkspaceLease, TheBusyFailureIsAnInputOutputErrorWithTheFixedMessage) {
    EXPECT_EQ(WorkspaceLease::BusyMessage,
              "Dieser VKZ-Arbeitsbereich ist belegt. Wenn VKZ gerade startet oder ein CLI-Befehl läuft, versuche es "
              "gleich erneut. Verwende App und CLI aus demselben Paket und derselben Windows-Sitzung.");
    TempDir dir;
    const WorkspaceLease held = WorkspaceLease::Acquire(dir.Path());
    // EXPECT_THROW also accepts derived types, so this shows that a handler for IoError catches
    // the busy failure. The first lease must still be alive here, or the call would succeed.
    EXPECT_THROW(WorkspaceLease::Acquire(dir.Path()), IoError);
}

// Within one process a second lease is refused too, until the first is disposed or destroyed; the
// lock file outlives every lease, empty.
TEST(WorkspaceLease, SecondAcquireInTheSameProcessIsBusyUntilTheFirstIsReleased) {
    TempDir dir;
    const fs::path workspace = dir / "data" / "VKZ";
    const fs::path lockFile = workspace / ".workspace-session.lock";
    WorkspaceLease first = WorkspaceLease::Acquire(workspace);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_TRUE(fs::is_regular_file(lockFile));
    EXPECT_EQ(TryAcquire(workspace), Busy);
    // Asked twice because a refused attempt must not drop the first lease's hold when it cleans up
    // after itself; if it did, this second attempt would give Taken.
    EXPECT_EQ(TryAcquire(workspace), Busy);

    first.Dispose();
    EXPECT_FALSE(first.IsHeld());
    // Disposing again must do nothing, since an explicit Dispose is later followed by the
    // destructor as well.
    first.Dispose();
    EXPECT_EQ(ReadFile(lockFile), "");
    {
        WorkspaceLease second = WorkspaceLease::Acquire(workspace);
        // The hold travels with the move. At the end of the block `moved` is destroyed first and
        // frees the folder, then `second`, which no longer holds anything.
        WorkspaceLease moved = std::move(second);
        EXPECT_FALSE(second.IsHeld());
        EXPECT_EQ(TryAcquire(workspace), Busy);
    }
    EXPECT_EQ(TryAcquire(workspace), Taken);
    EXPECT_EQ(ReadFile(lockFile), "");
}

TEST(WorkspaceLease, AnEarlierRunsLockFileIsReusedUnchanged) {
    TempDir dir;
    // Recognisable content lets the last check tell reuse of the file from truncating or replacing
    // it.
    WriteFile(dir / ".workspace-session.lock", "left by an earlier run");
    {
        const WorkspaceLease lease = WorkspaceLease::Acquire(dir.Path());
        EXPECT_EQ(TryAcquire(dir.Path()), Busy);
    }
    EXPECT_EQ(ReadFile(dir / ".workspace-session.lock"), "left by an earlier run");
}

TEST(WorkspaceLease, AnotherProcessIsBusyWhileTheLeaseIsHeld) {
    TempDir dir;
    // The parent's lease; a Windows stand-in of the child, which replays the case, meets it taken.
    std::optional<WorkspaceLease> mine;
    try {
        mine.emplace(WorkspaceLease::Acquire(dir.Path()));
    } catch (const WorkspaceBusyException&) {
    }
    ForkedChild other([&] { return static_cast<int>(TryAcquire(dir.Path())); });
    ASSERT_TRUE(mine);
    EXPECT_EQ(other.Wait(), Busy);
}

// A holder that ends without disposing leaves the workspace free.
TEST(WorkspaceLease, AHolderThatEndsWithoutDisposingLeavesTheWorkspaceFree) {
    TempDir dir;
    Channel held;
    Channel release;
    ForkedChild holder([&]() -> int {
        WorkspaceLease lease = WorkspaceLease::Acquire(dir.Path());
        held.Send();
        release.Receive();
        // _Exit runs no destructors, so `lease` is never released by its own code and the system
        // has to free the lock when the process ends.
        std::_Exit(0);
    });
    held.Receive();
    EXPECT_EQ(TryAcquire(dir.Path()), Busy);
    release.Send();
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(TryAcquire(dir.Path()), Taken);
}

TEST(WorkspaceLease, OfProgramsStartedTogetherExactlyOneGetsTheLease) {
    TempDir dir;
    const fs::path workspace = dir / "VKZ";
    constexpr int kPrograms = 4;
    Channel start;
    Channel answers;
    Channel release;
    std::vector<std::unique_ptr<ForkedChild>> programs;
    for (int n = 0; n < kPrograms; ++n) {
        programs.push_back(std::make_unique<ForkedChild>([&] {
            // The start messages are sent after the loop, so all the programs exist before the
            // first of them tries.
            start.Receive();
            try {
                WorkspaceLease lease = WorkspaceLease::Acquire(workspace);
                answers.Send('+');
                // The winner keeps its lease until told to go. If it ended at once, a slower
                // program could acquire after it and a second '+' would arrive without any
                // overlap.
                release.Receive();
            } catch (const WorkspaceBusyException&) {
                answers.Send('-');
            }
            return 0;
        }));
    }
    for (int n = 0; n < kPrograms; ++n) {
        start.Send();
    }
    int taken = 0;
    for (int n = 0; n < kPrograms; ++n) {
        taken += answers.Receive() == '+' ? 1 : 0;
    }
    EXPECT_EQ(taken, 1);
    // One message goes out for each '+', so even a wrong count of 2 would let both holders end and
    // the waits below return.
    for (int n = 0; n < taken; ++n) {
        release.Send();
    }
    for (auto& program : programs) {
        EXPECT_EQ(program->Wait(), 0);
    }
}

// Failures of the file system are the busy failure: a file where the folder should be, and a link at
// the lock file's place, which is never followed, so its target is neither created nor held.
TEST(WorkspaceLease, InputOutputFailuresAreBusy) {
    TempDir dir;
    WriteFile(dir / "file", "");
    for (const fs::path& workspace : {dir / "file", dir / "file" / "VKZ"}) {
        SCOPED_TRACE(workspace);
        EXPECT_EQ(TryAcquire(workspace), Busy);
    }
}

TEST(WorkspaceLease, InputOutputFailuresAreBusyAndALinkIsNotFollowed) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    TempDir dir;
    WriteFile(dir / "file", "");
    fs::create_directories(dir / "linked");
    WriteFile(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "linked" / ".workspace-session.lock");
    fs::create_directories(dir / "dangling");
    fs::create_symlink(dir / "absent", dir / "dangling" / ".workspace-session.lock");

    for (const fs::path& workspace : {dir / "file", dir / "file" / "VKZ", dir / "linked", dir / "dangling"}) {
        SCOPED_TRACE(workspace);
        EXPECT_EQ(TryAcquire(workspace), Busy);
    }
    EXPECT_EQ(ReadFile(dir / "target"), "kept");
    // symlink_status looks at the entry itself, so anything created through the dangling link
    // would be noticed here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "absent")));
    std::error_code error;
    // An exclusive open succeeds only if no attempt left a hold on the target through the link.
    const auto target = Lumapak::Platform::ExclusiveFile::Open(dir / "target", error);
    EXPECT_FALSE(error) << error.message();
}

} // namespace
