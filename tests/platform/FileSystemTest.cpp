/*
 * Runs the file system calls on real files in temporary folders: removal below a root, new files,
 * reads at offsets, moves, atomic writes, appends and final paths. Many of the calls return a
 * std::error_code, so EXPECT_FALSE around them means success and EXPECT_TRUE means some error,
 * whichever it is. An atomic write goes through a temporary file beside its target, and a
 * process's first such write to a folder also sweeps out what ended writers left there. The tests
 * of that sweep therefore depend on whether files are planted before or after the first write.
 * Where a second writer is needed it is a child process, steered through channels or a file named
 * "stop".
 */
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "TestSupport.h"
#include "WriterStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lumapak::Platform;
using VkzTest::ReadFile;
using VkzTest::TempDir;
using VkzTest::WriteFile;

namespace {

TEST(FileSystem, RemoveFileBeneathRemovesOnlyAFileBelowTheRoot) {
    TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / "sub");
    fs::create_directories(dir / "outside");
    WriteFile(dir / "outside" / "victim", "V");
    WriteFile(root / "plain", "P");
    struct Case {
        const char* why;
        fs::path file;
        std::errc error;
    };
    // The second path begins with the root's own text, root/../outside/victim, so comparing
    // prefixes alone would accept it. Its target exists, so a wrong removal would show in the
    // checks after the loop.
    const Case cases[] = {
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
    EXPECT_TRUE(fs::is_directory(root / "sub"));

    // The counterpart to the refusals: a call that refused everything would pass the loop above
    // but fails here.
    WriteFile(root / "sub" / "real", "R");
    EXPECT_FALSE(RemoveFileBeneath(root, root / "sub" / "real"));
    EXPECT_FALSE(fs::exists(root / "sub" / "real"));
}

TEST(FileSystem, RemoveFileBeneathNeverFollowsALinkBelowTheRoot) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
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
    // The two links fail differently. One met on the way to the file stops the walk with the link
    // error, while one in the last place is refused as not being a plain file, with the same code
    // as a folder.
    const Case cases[] = {
        {"a linked folder on the way", root / "linked" / "victim", std::errc::too_many_symbolic_link_levels},
        {"the file is a link", root / "sub" / "link", std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(RemoveFileBeneath(root, c.file), c.error);
    }
    // Neither end of a link may be touched: the file outside stays, and so does the link that was
    // named for removal.
    EXPECT_TRUE(fs::exists(dir / "outside" / "victim"));
    EXPECT_TRUE(fs::is_symlink(root / "sub" / "link"));

    // The root itself may be reached through a link.
    fs::create_directory_symlink(root, dir / "alias");
    // Root and file are both spelled through the alias, so the file still lies beneath the root as
    // given. The ban on links covers the part below the root.
    EXPECT_FALSE(RemoveFileBeneath(dir / "alias", dir / "alias" / "plain"));
    EXPECT_FALSE(fs::exists(root / "plain"));
}

// A download's file is made new: neither an existing file nor a link placed at its name is written.
TEST(FileSystem, ANewFileIsWrittenOnlyWhereNothingWasBefore) {
    TempDir dir;
    WriteFile(dir / "taken", "old");
    {
        std::error_code error;
        const NewFile file = NewFile::Create(dir / "taken", error);
        EXPECT_EQ(error, std::errc::file_exists);
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(ReadFile(dir / "taken"), "old");

    std::error_code error;
    NewFile file = NewFile::Create(dir / "fresh", error);
    ASSERT_FALSE(error);
    // Two writes show that each goes on where the last one ended instead of starting over.
    EXPECT_FALSE(file.Write("one "));
    EXPECT_FALSE(file.Write("two"));
    // Close has an error code of its own, so a failure that shows up only then is caught before
    // the content is compared.
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(ReadFile(dir / "fresh"), "one two");
}

TEST(FileSystem, ANewFileIsNeverWrittenThroughALink) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    TempDir dir;
    WriteFile(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link");
    std::error_code error;
    // The link's name counts as taken, so the answer is the same file_exists as for an ordinary
    // file, and the target's content shows that nothing went through.
    const NewFile file = NewFile::Create(dir / "link", error);
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFile(dir / "target"), "kept");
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
    // With ten bytes in the file, five asked for at offset 8 give the two that are left, "89".
    // Offset 10, just at the end, and offset 40, well past it, give a count of zero and no error.
    const struct {
        std::uint64_t Offset;
        std::size_t Length;
        std::string Expected;
    } cases[] = {{0, 4, "0123"}, {6, 4, "6789"}, {8, 5, "89"}, {10, 3, ""}, {40, 3, ""}};
    for (const auto& c : cases) {
        // The buffer is filled with NULs and cut to the returned count before comparing. A count
        // that is too high fails: 5 instead of 2 at offset 8 would compare "89" plus three NULs.
        std::string out(c.Length, '\0');
        const std::size_t got = file.ReadAt(c.Offset, out.data(), out.size(), error);
        EXPECT_FALSE(error) << c.Offset;
        EXPECT_EQ(out.substr(0, got), c.Expected) << c.Offset;
    }

    fs::create_directory(dir / "folder");
    // A folder is an invalid argument here, whereas ReadWholeFile answers is_a_directory for one.
    const struct {
        const char* Name;
        std::errc Expected;
    } refused[] = {{"folder", std::errc::invalid_argument}, {"missing", std::errc::no_such_file_or_directory}};
    for (const auto& r : refused) {
        const ReadOnlyFile other = ReadOnlyFile::Open(dir / r.Name, error);
        EXPECT_EQ(error, r.Expected) << r.Name;
        EXPECT_FALSE(other.IsOpen()) << r.Name;
    }
}

TEST(FileSystem, AReadOnlyFileRefusesALink) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    TempDir dir;
    WriteFile(dir / "data", "0123456789");
    fs::create_symlink(dir / "data", dir / "link");
    std::error_code error;
    // The link leads to a good regular file, so the refusal can come only from the link itself.
    const ReadOnlyFile file = ReadOnlyFile::Open(dir / "link", error);
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(file.IsOpen());
}

TEST(FileSystem, MoveWithoutReplaceRefusesAnExistingTarget) {
    TempDir dir;
    WriteFile(dir / "a", "A");
    WriteFile(dir / "b", "B");
    // The last argument allows replacing. When it is false and the target exists, both files must
    // keep their content.
    EXPECT_EQ(MoveFile(dir / "a", dir / "b", false), std::errc::file_exists);
    EXPECT_EQ(ReadFile(dir / "a"), "A");
    EXPECT_EQ(ReadFile(dir / "b"), "B");
    EXPECT_FALSE(MoveFile(dir / "a", dir / "c", false));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(ReadFile(dir / "c"), "A");
    // The content "A" has gone from a to c and now replaces "B", so reading "A" from b proves the
    // replacement.
    EXPECT_FALSE(MoveFile(dir / "c", dir / "b", true));
    EXPECT_EQ(ReadFile(dir / "b"), "A");
    EXPECT_TRUE(MoveFile(dir / "missing", dir / "d", false));
}

TEST(FileSystem, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    // The old content is longer on purpose: writing "new" over it in place without truncating
    // would leave "new content that is longer".
    WriteFile(dir / "state.json", "old content that is longer");
    EXPECT_FALSE(WriteFileAtomically(dir / "state.json", "new"));
    EXPECT_EQ(ReadFile(dir / "state.json"), "new");
    EXPECT_FALSE(WriteFileAtomically(dir / "fresh.json", ""));
    EXPECT_EQ(ReadFile(dir / "fresh.json"), "");
    std::size_t count = 0;
    // The iterator also lists names that start with a dot, so a temporary file left behind would
    // raise the count above the two targets.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
    // A missing parent folder is an error; the write does not create it.
    EXPECT_TRUE(WriteFileAtomically(dir / "no-such-folder" / "x", "y"));
}

// A write whose final rename fails reports it and takes its temporary file away again: the folder
// holds what it held before.
TEST(FileSystem, AtomicWriteWhoseRenameFailsLeavesTheFolderAsItWas) {
    TempDir dir;
    // The file inside makes state.json a folder that is not empty, which a file cannot be renamed
    // over. The write thus fails at its last step, when its temporary file already exists.
    WriteFile(dir / "state.json" / "inside", "kept");
    const auto error = WriteFileAtomically(dir / "state.json", "new");
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_EQ(ReadFile(dir / "state.json" / "inside"), "kept");
    std::vector<std::string> names;
    // The walk goes into state.json too, so a temporary file left at either level would appear in
    // the list. The names are sorted because the iteration order is unspecified.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        names.push_back(fs::relative(entry.path(), dir.Path()).generic_string());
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
    // These take the names of this process's own temporary files with numbers 0 to 99. As the
    // sweep has already run, they stay in place, and the next write has to succeed beside them.
    for (int n = 0; n < 100; ++n) {
        WriteFile(dir / (".state.json." + std::to_string(CurrentProcessId()) + "." + std::to_string(n) + ".tmp"),
                  "left");
    }
    EXPECT_FALSE(WriteFileAtomically(dir / "state.json", "new"));
    EXPECT_EQ(ReadFile(dir / "state.json"), "new");
}

// Builds the name the sweep looks for: a dot, the target, the process id, a number and "tmp". For
// state.json, 123 and 0 that is .state.json.123.0.tmp. It must keep to the form
// WriteFileAtomically uses, or the sweep tests would plant files that the sweep passes over.
fs::path WriterTemporary(const TempDir& dir, std::string_view target, std::int64_t pid, int n = 0) {
    return dir / ("." + std::string(target) + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp");
}

// Writers killed before their rename leave their temporary files; the next write to the folder
// removes them, whatever target they were for, even when a live process now has the writer's id.
TEST(FileSystem, AtomicWriteRemovesTemporaryFilesOfEndedWriters) {
    TempDir dir;
    VkzTest::ForkedChild writer([&] {
        // This runs in the child, so CurrentProcessId is the child's id and the name matches the
        // one built from writer.Pid() below.
        if (!VkzTest::HoldAsWriter(WriterTemporary(dir, "state.json", CurrentProcessId()))) {
            return 1;
        }
        VkzTest::EndAsKilled();
    });
    const auto crashed = WriterTemporary(dir, "state.json", writer.Pid());
    // 137 is the usual status for an end by signal 9. Waiting also makes sure that the writer is
    // gone before the sweep judges its file.
    ASSERT_EQ(writer.Wait(), 128 + 9);
    ASSERT_TRUE(fs::exists(crashed));
    // Left by an earlier process that had this test's id.
    const auto reused = WriterTemporary(dir, "other.json", CurrentProcessId(), 7);
    WriteFile(reused, "old");
    WriteFile(dir / "other.json", "kept");

    // This process's first atomic write to the folder, and so the one that sweeps. It must come
    // after both leftovers are planted.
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
        if (!VkzTest::HoldAsWriter(WriterTemporary(dir, "state.json", CurrentProcessId()))) {
            return 1;
        }
        ready.Send();
        release.Receive();
        return 0;
    });
    // The writer ends however the test ends (a failing check raises), so its wait never hangs.
    struct Release {
        // Being declared after writer, this object is destroyed before it, so the message is sent
        // before the child object's destructor runs.
        VkzTest::Channel& channel;
        ~Release() { channel.Send(); }
    } releaseAtEnd{release};
    // Without this wait the sweep could run before the child holds its temporary file, and the
    // test would prove nothing.
    ready.Receive();
    const auto live = WriterTemporary(dir, "state.json", writer.Pid());

    // Each name misses the form in one place: no leading dot, no number, a letter in the number or
    // the process id, something after "tmp", capitals, no target, or an empty process id.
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
    const bool links = !VkzTest::RunningUnderWine(); // wine cannot make symbolic links
    if (links) {
        WriteFile(dir / "linked", "target of a link");
        fs::create_symlink(dir / "linked", WriterTemporary(dir, "link.json", 123));
    }
    // The name has the exact form, so it is being a folder that must spare it, together with its
    // content.
    fs::create_directory(WriterTemporary(dir, "folder.json", 123));
    WriteFile(WriterTemporary(dir, "folder.json", 123) / "inside", "x");

    // The target is unrelated to the planted names, as the sweep goes by the form of a name and
    // not by the file being written.
    EXPECT_FALSE(WriteFileAtomically(dir / "other.json", "x"));

    std::string content;
    ASSERT_FALSE(ReadWholeFile(live, content));
    EXPECT_EQ(content, "partial");
    for (const char* name : lookalikes) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
    if (links) {
        EXPECT_TRUE(fs::is_symlink(WriterTemporary(dir, "link.json", 123)));
        EXPECT_EQ(ReadFile(dir / "linked"), "target of a link");
    }
    EXPECT_TRUE(fs::exists(WriterTemporary(dir, "folder.json", 123) / "inside"));
}

// Writes of one process while other processes make their first write to the folder, and so
// sweep it: no sweep takes the temporary file of a write in progress. The writer goes on until
// the sweeps are done, so every sweep meets it writing.
TEST(FileSystem, SweepsNeverTakeTheFileOfAWriteInProgress) {
    TempDir dir;
    // The number at the end tells one write from the next, and the long run of x makes a cut-off
    // file show.
    const auto payload = [](int i) { return std::string(4096, 'x') + std::to_string(i); };
    VkzTest::ForkedChild busy([&] {
        int i = 0;
        // The upper bound ends the child even if the stop file never appears.
        for (; i < 100000 && !fs::exists(dir / "stop"); ++i) {
            if (WriteFileAtomically(dir / "busy.json", payload(i))) {
                return 1;
            }
        }
        // The loop leaves i one past the last write: after three writes i is 3 and the file holds
        // payload(2). The parent makes the stop file only once busy.json exists, so at least one
        // write has been made and the number is not negative.
        return WriteFileAtomically(dir / "busy.count", std::to_string(i - 1)) ? 1 : 0;
    });
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return fs::exists(dir / "busy.json"); }));
    for (int sweeps = 0; sweeps < 40; ++sweeps) {
        // A new process each time, because a process sweeps a folder only once. The parent itself
        // makes no atomic write here, so a forked child does not start with the folder already
        // marked as swept.
        VkzTest::ForkedChild sweeper([&] { return WriteFileAtomically(dir / "sweeper.json", "s") ? 1 : 0; });
        ASSERT_EQ(sweeper.Wait(), 0);
    }
    WriteFile(dir / "stop", "");
    EXPECT_EQ(busy.Wait(), 0);
    // Read only after the child has ended, when the content and the recorded number can no longer
    // change. A write that lost its temporary file would have ended the child with 1.
    EXPECT_EQ(ReadFile(dir / "busy.json"), payload(std::stoi(ReadFile(dir / "busy.count"))));
}

// A reader of the target meets the old content or the new one, never an error, however the
// writes of another process fall between its reads.
TEST(FileSystem, AtomicWritesNeverStopAReaderOfTheTarget) {
    TempDir dir;
    // Two contents take turns, so the reader can judge what it gets without knowing how far the
    // writer has come.
    const auto payload = [](int i) { return "content " + std::to_string(i % 2); };
    // The target exists before the first read, so even a missing file counts as a failure.
    WriteFile(dir / "shared.json", payload(0));
    VkzTest::ForkedChild writer([&] {
        for (int i = 0; i < 100000 && !fs::exists(dir / "stop"); ++i) {
            if (WriteFileAtomically(dir / "shared.json", payload(i))) {
                return 1;
            }
        }
        return 0;
    });
    int failures = 0;
    std::string last;
    // Failures are counted and checked after the loop, so the stop file is written and the child
    // waited for even when reads go wrong.
    for (int read = 0; read < 3000; ++read) {
        std::string content;
        if (auto error = ReadWholeFile(dir / "shared.json", content)) {
            ++failures;
            last = error.message();
        } else if (content != payload(0) && content != payload(1)) {
            ++failures;
            last = "read \"" + content + "\"";
        }
    }
    WriteFile(dir / "stop", "");
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_EQ(failures, 0) << last;
}

TEST(FileSystem, AppendCreatesAndExtends) {
    TempDir dir;
    // The line ends are given as bytes and must come back as such, with no text conversion on the
    // way.
    EXPECT_FALSE(AppendToFile(dir / "log", "one\r\n"));
    EXPECT_FALSE(AppendToFile(dir / "log", "two\r\n"));
    EXPECT_EQ(ReadFile(dir / "log"), "one\r\ntwo\r\n");
    // As with the atomic write, a missing parent folder is not created.
    EXPECT_TRUE(AppendToFile(dir / "missing" / "log", "x"));
}

// The final path names the folder itself, whichever spelling led to it.
TEST(FileSystem, FinalPathNamesFoldersOnly) {
    TempDir dir;
    fs::create_directories(dir / "real" / "inner");
    WriteFile(dir / "real" / "file", "x");
    const auto inner = GetFinalPath(dir / "real" / ".." / "real" / "inner");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner, GetFinalPath(dir / "real" / "inner"));
    // Only the last two names are compared, as the folders above them may be spelled differently
    // once resolved.
    const fs::path named = PathFromUtf8(*inner);
    EXPECT_EQ(named.filename(), "inner") << *inner;
    EXPECT_EQ(named.parent_path().filename(), "real") << *inner;
    EXPECT_EQ(GetFinalPath(dir / "missing"), std::nullopt);
    EXPECT_EQ(GetFinalPath(dir / "real" / "file"), std::nullopt);
}

TEST(FileSystem, FinalPathResolvesLinksOfFolders) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    TempDir dir;
    fs::create_directories(dir / "real" / "inner");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const auto inner = GetFinalPath(dir / "link" / "inner");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner, GetFinalPath(dir / "real" / "inner"));
    // Searches the whole path, so the temporary folder's own path must not contain "link" either.
    EXPECT_EQ(inner->find("link"), std::string::npos) << *inner;
    // real and link lie side by side, so ".." after link leads to the same folder whether it is
    // resolved by text or through the link's target.
    EXPECT_EQ(GetFinalPath(dir / "link" / ".." / "link"), GetFinalPath(dir / "real"));
}

TEST(FileSystem, ReadWholeFileGivesEveryByteOrTheCause) {
    TempDir dir;
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats, NUL and line
        // ends among them. A read that stops at a NUL or converts line ends would give different
        // content.
        big[i] = static_cast<char>(i * 7);
    }
    WriteFile(dir.Path() / "big", big);
    // The old text shows that a read replaces the string instead of adding to it.
    std::string content = "stale";
    EXPECT_FALSE(ReadWholeFile(dir.Path() / "big", content));
    EXPECT_EQ(content, big);

    content = "stale";
    // A failed read must empty the string too, so that a caller cannot take old content for the
    // file's.
    EXPECT_EQ(ReadWholeFile(dir.Path() / "missing", content), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(content.empty());

    content = "stale";
    EXPECT_EQ(ReadWholeFile(dir.Path(), content), std::errc::is_a_directory);
    EXPECT_TRUE(content.empty());
}

} // namespace
