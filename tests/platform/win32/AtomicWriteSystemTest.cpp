// Windows's side of the atomic replace: a reader of the file (sharing deletion, as the platform's
// readers do) neither keeps a writer from replacing it nor is turned away while one does.

#include "Lumapak/Platform/FileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

namespace {

using Lumapak::Platform::ReadWholeFile;
using Lumapak::Platform::WriteFileAtomically;

TEST(AtomicWriteSystemTest, ReadersAndAWriterOfOneFileDoNotTurnEachOtherAway) {
    VkzTest::TempDir dir;
    const auto file = dir / "state.json";
    const std::string first(100000, 'a');
    const std::string second(100000, 'b');
    ASSERT_FALSE(WriteFileAtomically(file, first));

    std::atomic<bool> done{false};
    std::error_code readFailure;
    std::string torn;
    std::thread reader([&] {
        while (!done.load()) {
            std::string content;
            if (const auto error = ReadWholeFile(file, content)) {
                readFailure = error;
                return;
            }
            if (content != first && content != second) {
                torn = content.substr(0, 40);
                return;
            }
        }
    });
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        if (WriteFileAtomically(file, i % 2 == 0 ? second : first)) {
            ++refused;
        }
    }
    done.store(true);
    reader.join();
    EXPECT_FALSE(readFailure) << "a reader was turned away: " << readFailure.message();
    EXPECT_EQ(torn, "") << "a reader saw part of a write";
    // Windows replaces a file held open by a reader (POSIX semantics); wine knows only the classic
    // rename, which refuses such a target.
    if (!VkzTest::RunningUnderWine()) {
        EXPECT_EQ(refused, 0);
    }
}

} // namespace
