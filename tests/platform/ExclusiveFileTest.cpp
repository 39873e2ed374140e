#include "Lumapak/Platform/ExclusiveFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;
using Lumapak::Platform::ExclusiveFile;
using VkzTest::Channel;
using VkzTest::ForkedChild;
using VkzTest::ReadFile;
using VkzTest::TempDir;
using VkzTest::WriteFile;

namespace {

constexpr auto kBusy = std::errc::resource_unavailable_try_again;

ExclusiveFile OpenOrFail(const fs::path& file) {
    std::error_code error;
    ExclusiveFile handle = ExclusiveFile::Open(file, error);
    if (error || !handle.IsOpen()) {
        throw std::runtime_error("cannot take " + file.string() + ": " + error.message());
    }
    return handle;
}

std::error_code OpenError(const fs::path& file) {
    std::error_code error;
    const ExclusiveFile handle = ExclusiveFile::Open(file, error);
    EXPECT_EQ(handle.IsOpen(), !error);
    return error;
}

// Two opens in one process exclude each other, which a per-process lock (fcntl F_SETLK, shared by
// every descriptor of the process) would not do; closing, or moving away and destroying, lets go.
TEST(ExclusiveFile, SecondOpenInTheSameProcessIsRefusedUntilTheFirstLetsGo) {
    TempDir dir;
    const fs::path file = dir / "session.lock";
    ExclusiveFile first = OpenOrFail(file);
    EXPECT_EQ(OpenError(file), kBusy);
    EXPECT_EQ(OpenError(file), kBusy);
    first.Close();
    EXPECT_FALSE(first.IsOpen());
    {
        ExclusiveFile second = OpenOrFail(file);
        ExclusiveFile moved = std::move(second);
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(OpenError(file), kBusy);
    }
    EXPECT_FALSE(OpenError(file));
}

TEST(ExclusiveFile, HeldAgainstOtherProcessesUntilItLetsGoOrDies) {
    TempDir dir;
    const fs::path file = dir / "session.lock";
    Channel held;
    Channel release;
    ForkedChild holder([&] {
        ExclusiveFile handle = OpenOrFail(file);
        held.Send();
        release.Receive();
        handle.Close();
        held.Send();
        release.Receive();
        return 0;
    });
    held.Receive();
    EXPECT_EQ(OpenError(file), kBusy);
    release.Send();
    held.Receive();
    EXPECT_FALSE(OpenError(file));
    release.Send();
    EXPECT_EQ(holder.Wait(), 0);
}

// A child started while this process holds the file (on Linux a fork, which shares the open and
// its lock) still cannot open the file again.
TEST(ExclusiveFile, AChildStartedWhileTheFileIsHeldCannotTakeIt) {
    TempDir dir;
    const fs::path file = dir / "session.lock";
    // The parent's hold; a Windows stand-in of the child, which replays the case, meets it taken.
    std::error_code error;
    const ExclusiveFile mine = ExclusiveFile::Open(file, error);
    ForkedChild other([&] { return OpenError(file) == kBusy ? 0 : 1; });
    ASSERT_FALSE(error) << error.message();
    EXPECT_TRUE(mine.IsOpen());
    EXPECT_EQ(other.Wait(), 0);
}

// A holder that ends without closing leaves the file free.
TEST(ExclusiveFile, AHolderThatDiesLeavesTheFileFree) {
    TempDir dir;
    const fs::path file = dir / "session.lock";
    Channel held;
    ForkedChild dying([&]() -> int {
        ExclusiveFile handle = OpenOrFail(file);
        held.Send();
        std::_Exit(0);
    });
    held.Receive();
    EXPECT_EQ(dying.Wait(), 0);
    EXPECT_FALSE(OpenError(file));
}

TEST(ExclusiveFile, CreatesAMissingFileEmptyAndKeepsAnExistingOneUnchanged) {
    TempDir dir;
    { ExclusiveFile fresh = OpenOrFail(dir / "new.lock"); }
    EXPECT_TRUE(fs::is_regular_file(dir / "new.lock"));
    EXPECT_EQ(ReadFile(dir / "new.lock"), "");

    WriteFile(dir / "old.lock", "left by an earlier run");
    { ExclusiveFile reused = OpenOrFail(dir / "old.lock"); }
    EXPECT_EQ(ReadFile(dir / "old.lock"), "left by an earlier run");

    EXPECT_EQ(OpenError(dir / "no-such-folder" / "x.lock"), std::errc::no_such_file_or_directory);
}

// A link at the file's place, to an existing file or to none, is refused and its target neither
// created nor locked.
TEST(ExclusiveFile, DoesNotFollowALinkAtTheFilesPlace) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    TempDir dir;
    WriteFile(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "to-existing.lock");
    fs::create_symlink(dir / "absent", dir / "to-missing.lock");
    EXPECT_EQ(OpenError(dir / "to-existing.lock"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(OpenError(dir / "to-missing.lock"), std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "absent")));
    EXPECT_EQ(ReadFile(dir / "target"), "kept");
    EXPECT_FALSE(OpenError(dir / "target"));
}

} // namespace
