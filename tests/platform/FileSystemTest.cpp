#include "Lumapak/Platform/FileSystem.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Lumapak::Platform;
using VkzTest::ReadFile;
using VkzTest::TempDir;
using VkzTest::WriteFile;

namespace {

TEST(FileSystem, RemoveFileBeneathNeverFollowsALinkBelowTheRoot) {
    TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / "sub");
    fs::create_directories(dir / "outside");
    WriteFile(dir / "outside" / "victim", "V");
    fs::create_directory_symlink(dir / "outside", root / "linked");
    fs::create_symlink(dir / "outside" / "victim", root / "sub" / "link");
    WriteFile(root / "plain", "P");
    struct Case {
        const char* why;
        fs::path file;
        std::errc error;
    };
    const Case cases[] = {
        {"a linked folder on the way", root / "linked" / "victim", std::errc::too_many_symbolic_link_levels},
        {"the file is a link", root / "sub" / "link", std::errc::invalid_argument},
        {"a folder", root / "sub", std::errc::invalid_argument},
        {"outside the root", root / ".." / "outside" / "victim", std::errc::invalid_argument},
        {"the root itself", root, std::errc::invalid_argument},
        {"missing", root / "sub" / "gone", std::errc::no_such_file_or_directory},
        {"a file on the way", root / "plain" / "x", std::errc::not_a_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(RemoveFileBeneath(root, c.file), c.error);
    }
    EXPECT_TRUE(fs::exists(dir / "outside" / "victim"));
    EXPECT_TRUE(fs::is_symlink(root / "sub" / "link"));

    WriteFile(root / "sub" / "real", "R");
    EXPECT_FALSE(RemoveFileBeneath(root, root / "sub" / "real"));
    EXPECT_FALSE(fs::exists(root / "sub" / "real"));
    // The root itself may be reached through a link.
    fs::create_directory_symlink(root, dir / "alias");
    EXPECT_FALSE(RemoveFileBeneath(dir / "alias", dir / "alias" / "plain"));
    EXPECT_FALSE(fs::exists(root / "plain"));
}

// A download's file is made new: neither an existing file nor a link placed at its name is written.
TEST(FileSystem, ANewFileIsWrittenOnlyWhereNothingWasBefore) {
    TempDir dir;
    WriteFile(dir / "taken", "old");
    WriteFile(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link");
    for (const char* name : {"taken", "link"}) {
        std::error_code error;
        const NewFile file = NewFile::Create(dir / name, error);
        EXPECT_EQ(error, std::errc::file_exists) << name;
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(ReadFile(dir / "taken"), "old");
    EXPECT_EQ(ReadFile(dir / "target"), "kept");

    std::error_code error;
    NewFile file = NewFile::Create(dir / "fresh", error);
    ASSERT_FALSE(error);
    EXPECT_FALSE(file.Write("one "));
    EXPECT_FALSE(file.Write("two"));
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(ReadFile(dir / "fresh"), "one two");
    EXPECT_EQ(fs::status(dir / "fresh").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A file for every reader (an extracted index other users read) keeps 0644 less the umask.
TEST(FileSystem, ANewFileForEveryoneIsReadableByAll) {
    TempDir dir;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    std::error_code error;
    NewFile file = NewFile::Create(dir / "shared", error, FileReaders::Everyone);
    ASSERT_FALSE(error);
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(fs::status(dir / "shared").permissions() & fs::perms::all, fs::perms(0644 & ~mask));
}

// An archive is read where its bytes lie: any offset, a short count at the end, nothing past it,
// and only a regular file at the name itself.
TEST(FileSystem, AReadOnlyFileReadsAtOffsetsOfARegularFileOnly) {
    TempDir dir;
    WriteFile(dir / "data", "0123456789");
    std::error_code error;
    const ReadOnlyFile file = ReadOnlyFile::Open(dir / "data", error);
    ASSERT_FALSE(error);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 10u);
    const struct {
        std::uint64_t Offset;
        std::size_t Length;
        std::string Expected;
    } cases[] = {{0, 4, "0123"}, {6, 4, "6789"}, {8, 5, "89"}, {10, 3, ""}, {40, 3, ""}};
    for (const auto& c : cases) {
        std::string out(c.Length, '\0');
        const std::size_t got = file.ReadAt(c.Offset, out.data(), out.size(), error);
        EXPECT_FALSE(error) << c.Offset;
        EXPECT_EQ(out.substr(0, got), c.Expected) << c.Offset;
    }

    fs::create_symlink(dir / "data", dir / "link");
    fs::create_directory(dir / "folder");
    const struct {
        const char* Name;
        std::errc Expected;
    } refused[] = {{"link", std::errc::too_many_symbolic_link_levels},
                   {"folder", std::errc::invalid_argument},
                   {"missing", std::errc::no_such_file_or_directory}};
    for (const auto& r : refused) {
        const ReadOnlyFile other = ReadOnlyFile::Open(dir / r.Name, error);
        EXPECT_EQ(error, r.Expected) << r.Name;
        EXPECT_FALSE(other.IsOpen()) << r.Name;
    }
}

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

// A write whose final rename fails reports it and takes its temporary file away again: the folder
// holds what it held before.
TEST(FileSystem, AtomicWriteWhoseRenameFailsLeavesTheFolderAsItWas) {
    TempDir dir;
    WriteFile(dir / "state.json" / "inside", "kept");
    const auto error = WriteFileAtomically(dir / "state.json", "new");
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_EQ(ReadFile(dir / "state.json" / "inside"), "kept");
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        names.push_back(fs::relative(entry.path(), dir.Path()).string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"state.json", "state.json/inside"}));
}
// Temporary files left by an earlier process of the same id (one that died before its rename)
// never make a write fail.
TEST(FileSystem, AtomicWriteGoesAroundTemporaryFilesLeftBehind) {
    TempDir dir;
    // After the folder's first write, which clears what earlier processes left.
    EXPECT_FALSE(WriteFileAtomically(dir / "state.json", "first"));
    for (int n = 0; n < 100; ++n) {
        WriteFile(dir / (".state.json." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp"), "left");
    }
    EXPECT_FALSE(WriteFileAtomically(dir / "state.json", "new"));
    EXPECT_EQ(ReadFile(dir / "state.json"), "new");
}

// A temporary file as a writer holds it while writing: created and locked, in a forked process.
int HoldAsWriter(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, "partial", 7) != 7) {
        return 1;
    }
    return 0;
}

fs::path WriterTemporary(const TempDir& dir, std::string_view target, int pid, int n = 0) {
    return dir / ("." + std::string(target) + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp");
}

// Writers killed before their rename leave their temporary files; the next write to the folder
// removes them, whatever target they were for, even when a live process now has the writer's id.
TEST(FileSystem, AtomicWriteRemovesTemporaryFilesOfEndedWriters) {
    TempDir dir;
    VkzTest::ForkedChild writer([&] {
        if (HoldAsWriter(WriterTemporary(dir, "state.json", ::getpid())) != 0) {
            return 1;
        }
        ::raise(SIGKILL);
        return 2;
    });
    const auto crashed = WriterTemporary(dir, "state.json", writer.Pid());
    ASSERT_EQ(writer.Wait(), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(crashed));
    // Left by an earlier process that had this test's id.
    const auto reused = WriterTemporary(dir, "other.json", ::getpid(), 7);
    WriteFile(reused, "old");
    WriteFile(dir / "other.json", "kept");

    EXPECT_FALSE(WriteFileAtomically(dir / "state.json", "new"));
    EXPECT_FALSE(fs::exists(crashed));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_EQ(ReadFile(dir / "state.json"), "new");
    EXPECT_EQ(ReadFile(dir / "other.json"), "kept");

    // The folder is looked through once per process, not on every write.
    WriteFile(reused, "old");
    EXPECT_FALSE(WriteFileAtomically(dir / "state.json", "newer"));
    EXPECT_TRUE(fs::exists(reused));
}

TEST(FileSystem, AtomicWriteLeavesFilesBeingWrittenAndLookalikes) {
    TempDir dir;
    VkzTest::Channel ready;
    VkzTest::Channel release;
    VkzTest::ForkedChild writer([&] {
        if (HoldAsWriter(WriterTemporary(dir, "state.json", ::getpid())) != 0) {
            return 1;
        }
        ready.Send();
        release.Receive();
        return 0;
    });
    // The writer ends however the test ends (a failing check raises), so its wait never hangs.
    struct Release {
        VkzTest::Channel& channel;
        ~Release() { channel.Send(); }
    } releaseAtEnd{release};
    ready.Receive();
    const auto live = WriterTemporary(dir, "state.json", writer.Pid());

    const char* lookalikes[] = {
        "state.json.123.0.tmp",
        ".state.json.123.tmp",
        ".state.json.123.x.tmp",
        ".state.json.12a.0.tmp",
        ".state.json.123.0.tmp.bak",
        ".state.json.123.0.TMP",
        ".123.0.tmp",
        ".state.json.123.0.tmp~",
        ".state.json..0.tmp",
    };
    for (const char* name : lookalikes) {
        WriteFile(dir / name, "other");
    }
    WriteFile(dir / "linked", "target of a link");
    fs::create_symlink(dir / "linked", WriterTemporary(dir, "link.json", 123));
    fs::create_directory(WriterTemporary(dir, "folder.json", 123));
    WriteFile(WriterTemporary(dir, "folder.json", 123) / "inside", "x");
    ASSERT_EQ(::mkfifo(WriterTemporary(dir, "fifo.json", 123).c_str(), 0644), 0);
    // Only root can make a file of another user; the others' files are their own to clear.
    const auto foreign = WriterTemporary(dir, "foreign.json", 123);
    WriteFile(foreign, "another user's");
    const bool foreignMade = ::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;

    EXPECT_FALSE(WriteFileAtomically(dir / "other.json", "x"));

    ASSERT_TRUE(fs::exists(live));
    EXPECT_EQ(ReadFile(live), "partial");
    for (const char* name : lookalikes) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
    EXPECT_TRUE(fs::is_symlink(WriterTemporary(dir, "link.json", 123)));
    EXPECT_EQ(ReadFile(dir / "linked"), "target of a link");
    EXPECT_TRUE(fs::exists(WriterTemporary(dir, "folder.json", 123) / "inside"));
    EXPECT_TRUE(fs::is_fifo(WriterTemporary(dir, "fifo.json", 123)));
    if (foreignMade) {
        EXPECT_TRUE(fs::exists(foreign));
    }
}

// Writes of one process while other processes make their first write to the folder, and so
// sweep it: no sweep takes the temporary file of a write in progress.
TEST(FileSystem, SweepsNeverTakeTheFileOfAWriteInProgress) {
    TempDir dir;
    VkzTest::ForkedChild busy([&] {
        for (int i = 0; i < 200; ++i) {
            if (WriteFileAtomically(dir / "busy.json", std::string(4096, 'x') + std::to_string(i))) {
                return 1;
            }
        }
        return 0;
    });
    for (int sweeps = 0; sweeps < 300 && VkzTest::IsProcessRunning(busy.Pid()); ++sweeps) {
        VkzTest::ForkedChild sweeper([&] { return WriteFileAtomically(dir / "sweeper.json", "s") ? 1 : 0; });
        ASSERT_EQ(sweeper.Wait(), 0);
    }
    EXPECT_EQ(busy.Wait(), 0);
    EXPECT_EQ(ReadFile(dir / "busy.json"), std::string(4096, 'x') + "199");
}

TEST(FileSystem, AppendCreatesAndExtends) {
    TempDir dir;
    EXPECT_FALSE(AppendToFile(dir / "log", "one\r\n"));
    EXPECT_FALSE(AppendToFile(dir / "log", "two\r\n"));
    EXPECT_EQ(ReadFile(dir / "log"), "one\r\ntwo\r\n");
    EXPECT_TRUE(AppendToFile(dir / "missing" / "log", "x"));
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
TEST(FileSystem, CreatedFilesAndFoldersAreTheUsersAlone) {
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
