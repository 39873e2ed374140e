#include "Lumapak/Platform/FileSystem.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace Lumapak::Platform;
using VkzTest::ReadFile;
using VkzTest::TempDir;
using VkzTest::WriteFile;

namespace {

TEST(FileSystem, MoveWithoutReplaceRefusesAnExistingTarget) {
    TempDir dir;
    WriteFile(dir / "a", "A");
    WriteFile(dir / "b", "B");
    EXPECT_EQ(MoveFile(dir / "a", dir / "b", false), std::errc::file_exists);
    EXPECT_EQ(ReadFile(dir / "a"), "A");
    EXPECT_EQ(ReadFile(dir / "b"), "B");
    EXPECT_FALSE(MoveFile(dir / "a", dir / "c", false));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(ReadFile(dir / "c"), "A");
    EXPECT_FALSE(MoveFile(dir / "c", dir / "b", true));
    EXPECT_EQ(ReadFile(dir / "b"), "A");
    EXPECT_TRUE(MoveFile(dir / "missing", dir / "d", false));
}

TEST(FileSystem, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    WriteFile(dir / "state.json", "old content that is longer");
    EXPECT_FALSE(WriteFileAtomically(dir / "state.json", "new"));
    EXPECT_EQ(ReadFile(dir / "state.json"), "new");
    EXPECT_FALSE(WriteFileAtomically(dir / "fresh.json", ""));
    EXPECT_EQ(ReadFile(dir / "fresh.json"), "");
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(WriteFileAtomically(dir / "no-such-folder" / "x", "y"));
}

// Temporary files left by an earlier process of the same id (one that died before its rename)
// never make a write fail.
TEST(FileSystem, AtomicWriteGoesAroundTemporaryFilesLeftBehind) {
    TempDir dir;
    for (int n = 0; n < 100; ++n) {
        WriteFile(dir / (".state.json." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp"), "left");
    }
    EXPECT_FALSE(WriteFileAtomically(dir / "state.json", "new"));
    EXPECT_EQ(ReadFile(dir / "state.json"), "new");
}

TEST(FileSystem, AppendCreatesAndExtends) {
    TempDir dir;
    EXPECT_FALSE(AppendToFile(dir / "log", "one\r\n"));
    EXPECT_FALSE(AppendToFile(dir / "log", "two\r\n"));
    EXPECT_EQ(ReadFile(dir / "log"), "one\r\ntwo\r\n");
    EXPECT_TRUE(AppendToFile(dir / "missing" / "log", "x"));
}

TEST(FileSystem, FinalPathResolvesLinksOfFoldersOnly) {
    TempDir dir;
    fs::create_directories(dir / "real" / "inner");
    fs::create_directory_symlink(dir / "real", dir / "link");
    WriteFile(dir / "real" / "file", "x");
    const auto real = fs::canonical(dir / "real");
    EXPECT_EQ(GetFinalPath(dir / "link" / "inner"), (real / "inner").string());
    EXPECT_EQ(GetFinalPath(dir / "link" / ".." / "link"), real.string());
    EXPECT_EQ(GetFinalPath(dir / "missing"), std::nullopt);
    EXPECT_EQ(GetFinalPath(dir / "real" / "file"), std::nullopt);
    EXPECT_EQ(GetFinalPathWithVolumeGuid(dir / "real"), std::nullopt);
}

TEST(FileSystem, ReadWholeFileGivesEveryByteOrTheCause) {
    TempDir dir;
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7);
    }
    WriteFile(dir.Path() / "big", big);
    std::string content = "stale";
    EXPECT_FALSE(ReadWholeFile(dir.Path() / "big", content));
    EXPECT_EQ(content, big);

    content = "stale";
    EXPECT_EQ(ReadWholeFile(dir.Path() / "missing", content), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(content.empty());

    content = "stale";
    EXPECT_EQ(ReadWholeFile(dir.Path(), content), std::errc::is_a_directory);
    EXPECT_TRUE(content.empty());
}

} // namespace
