// The Linux facts of the file system calls: owners, permission bits, the umask and special files.
#include "Lumapak/Platform/FileSystem.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Lumapak::Platform;
using VkzTest::ReadFile;
using VkzTest::TempDir;
using VkzTest::WriteFile;

namespace {

// A file for every reader (an extracted index other users read) keeps 0644 less the umask.
TEST(FileSystemLinux, ANewFileForEveryoneIsReadableByAll) {
    TempDir dir;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    std::error_code error;
    NewFile file = NewFile::Create(dir / "shared", error, FileReaders::Everyone);
    ASSERT_FALSE(error);
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(fs::status(dir / "shared").permissions() & fs::perms::all, fs::perms(0644 & ~mask));
}

// A sweep of temporary files left by ended writers takes neither a special file of the form nor
// another user's.
TEST(FileSystemLinux, AtomicWriteLeavesFifosAndOtherUsersFiles) {
    TempDir dir;
    const auto temporary = [&](std::string_view target) { return dir / ("." + std::string(target) + ".123.0.tmp"); };
    ASSERT_EQ(::mkfifo(temporary("fifo.json").c_str(), 0644), 0);
    // Only root can make a file of another user; the others' files are their own to clear.
    const auto foreign = temporary("foreign.json");
    WriteFile(foreign, "another user's");
    const bool foreignMade = ::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;
    WriteFile(temporary("mine.json"), "left");

    EXPECT_FALSE(WriteFileAtomically(dir / "other.json", "x"));

    EXPECT_FALSE(fs::exists(temporary("mine.json"))) << "the sweep ran";
    EXPECT_TRUE(fs::is_fifo(temporary("fifo.json")));
    if (foreignMade) {
        EXPECT_TRUE(fs::exists(foreign));
    }
}

// The permission bits of a path, links not followed.
unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// What the calls here create is their user's alone, whatever the umask leaves: files 0600 and
// folders 0700, unless a machine-wide file is written for every reader. A file an atomic write
// replaces keeps its bits, and a folder that exists stays as it is.
TEST(FileSystemLinux, CreatedFilesAndFoldersAreTheUsersAlone) {
    TempDir dir;
    const auto umask = ::umask(0);
    ::umask(umask);
    struct Case {
        const char* name;
        std::function<std::error_code(const fs::path&)> create;
        unsigned mode;
    };
    const std::vector<Case> cases{
        {"atomic write", [](const fs::path& file) { return WriteFileAtomically(file, "x"); }, 0600},
        {"atomic write for every reader",
         [](const fs::path& file) { return WriteFileAtomically(file, "x", FileReaders::Everyone); }, 0644 & ~umask},
        {"empty file", [](const fs::path& file) { return CreateFileIfMissing(file); }, 0600},
        {"append", [](const fs::path& file) { return AppendToFile(file, "x"); }, 0600},
        {"new file",
         [](const fs::path& file) {
             std::error_code error;
             NewFile created = NewFile::Create(file, error);
             return error ? error : created.Close();
         },
         0600},
        {"append file",
         [](const fs::path& file) {
             std::error_code error;
             (void)AppendFile::Open(file, error);
             return error;
         },
         0600},
        {"folders",
         [](const fs::path& folder) {
             if (auto error = CreatePrivateFolders(folder / "b" / "c")) {
                 return error;
             }
             EXPECT_EQ(ModeOf(folder / "b"), 0700U) << "a parent made on the way";
             EXPECT_EQ(ModeOf(folder / "b" / "c"), 0700U);
             return CreatePrivateFolders(folder / "b" / "c");
         },
         0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        EXPECT_FALSE(c.create(path));
        EXPECT_EQ(ModeOf(path), c.mode);
    }

    WriteFile(dir / "shared.json", "old");
    ASSERT_EQ(::chmod((dir / "shared.json").c_str(), 0640), 0);
    EXPECT_FALSE(WriteFileAtomically(dir / "shared.json", "new"));
    EXPECT_EQ(ReadFile(dir / "shared.json"), "new");
    EXPECT_EQ(ModeOf(dir / "shared.json"), 0640U) << "the replaced file's bits are kept";

    fs::create_directories(dir / "existing");
    ASSERT_EQ(::chmod((dir / "existing").c_str(), 0755), 0);
    EXPECT_FALSE(CreatePrivateFolders(dir / "existing" / "new"));
    EXPECT_EQ(ModeOf(dir / "existing"), 0755U);
    EXPECT_EQ(ModeOf(dir / "existing" / "new"), 0700U);
    WriteFile(dir / "file", "");
    EXPECT_TRUE(CreatePrivateFolders(dir / "file" / "below")) << "a file in the way";
}

TEST(FileSystemLinux, FinalPathIsTheCanonicalPathWithoutAVolume) {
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

} // namespace
