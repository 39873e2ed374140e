/*
 * Checks that handles of one name exclude each other within a process, between faked login
 * sessions and between forked processes. Handles come from OpenOrFail and are tried with
 * TryLockFor, whose time limit turns a held mutex into false instead of an endless wait. The
 * forked case keeps its steps in order with two channels: one reports what the holder did, the
 * other lets it go on. The last test fixes how a name becomes a lock file path.
 */
#include "Lumapak/Platform/NamedMutex.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Lumapak::Platform::NamedMutex;
using VkzTest::Channel;
using VkzTest::ForkedChild;

namespace {

// Throws on failure because gtest's fatal assertions cannot be used in a function that returns a
// value.
NamedMutex OpenOrFail(std::string_view name) {
    std::error_code error;
    auto mutex = NamedMutex::Open(name, error);
    if (!mutex) {
        throw std::runtime_error("cannot open the mutex: " + error.message());
    }
    return std::move(*mutex);
}

TEST(NamedMutex, TwoHandlesOfOneNameExcludeEachOther) {
    NamedMutex first = OpenOrFail("Test.Mutex");
    NamedMutex second = OpenOrFail("Test.Mutex");
    NamedMutex other = OpenOrFail("Test.Other");
    ASSERT_TRUE(first.TryLockFor(0ms));
    EXPECT_FALSE(second.TryLockFor(20ms));
    // Another name is another mutex, so it can be taken while the first is held.
    EXPECT_TRUE(other.TryLockFor(0ms));
    first.Unlock();
    EXPECT_TRUE(second.TryLockFor(0ms));
}

TEST(NamedMutex, ALocalNameIsTheLoginSessionsAndAnyOtherTheUsers) {
    struct Case {
        const char* name;
        bool seenFromAnotherSession;
    };
    for (const Case& c : {Case{"Local\\Test.Session", false}, Case{"Test.Session", true}}) {
        Lumapak::Platform::SetFakeSessionId(7);
        NamedMutex first = OpenOrFail(c.name);
        ASSERT_TRUE(first.TryLockFor(0ms)) << c.name;
        Lumapak::Platform::SetFakeSessionId(8);
        NamedMutex other = OpenOrFail(c.name);
        Lumapak::Platform::SetFakeSessionId(7);
        NamedMutex same = OpenOrFail(c.name);
        // All three handles are open by now, so the session that counts is the one set when each
        // was opened: 7 for first and same, 8 for other.
        Lumapak::Platform::SetFakeSessionId(std::nullopt);
        // For the Local name the handle from session 8 is a different mutex and gets its lock; for
        // the plain name it is the same one and is refused.
        EXPECT_EQ(other.TryLockFor(0ms), !c.seenFromAnotherSession) << c.name;
        EXPECT_FALSE(same.TryLockFor(0ms)) << c.name;
    }
}

TEST(NamedMutex, ReleasedWhenTheHandleGoesAway) {
    NamedMutex waiter = OpenOrFail("Test.Scope");
    {
        NamedMutex holder = OpenOrFail("Test.Scope");
        ASSERT_TRUE(holder.TryLockFor(0ms));
        EXPECT_FALSE(waiter.TryLockFor(0ms));
    }
    EXPECT_TRUE(waiter.TryLockFor(0ms));
}

TEST(NamedMutex, HeldByAnotherProcessUntilItLetsGoOrDies) {
    Channel locked;
    Channel release;
    ForkedChild holder([&] {
        NamedMutex mutex = OpenOrFail("Test.Cross");
        if (!mutex.TryLockFor(1s)) {
            return 2;
        }
        locked.Send();
        release.Receive();
        mutex.Unlock();
        // Sent after the unlock while the child stays alive until the second release, so the
        // parent's next lock proves that Unlock freed the mutex and not the end of the process.
        locked.Send();
        release.Receive();
        return 0;
    });
    NamedMutex mutex = OpenOrFail("Test.Cross");
    locked.Receive();
    EXPECT_FALSE(mutex.TryLockFor(50ms));
    release.Send();
    locked.Receive();
    EXPECT_TRUE(mutex.TryLockFor(0ms));
    // Let go again so that the next child can take it.
    mutex.Unlock();
    release.Send();
    EXPECT_EQ(holder.Wait(), 0);

    // A holder that ends without letting go leaves the mutex free (abandoned counts as taken).
    ForkedChild dying([&] {
        NamedMutex m = OpenOrFail("Test.Cross");
        if (!m.TryLockFor(1s)) {
            return 2;
        }
        locked.Send();
        ::_exit(0);
    });
    locked.Receive();
    // Waiting for the child's end comes first, since its lock is only sure to be gone then.
    EXPECT_EQ(dying.Wait(), 0);
    EXPECT_TRUE(mutex.TryLockFor(0ms));
}

TEST(NamedMutex, LockFileNameIsSafe) {
    EXPECT_EQ(NamedMutex::LockFilePath("/run/u", "Morvane.Log.alice"), "/run/u/Morvane.Log.alice.lock");
    // Backslash, slash and space each become an underscore while dots stay, so no separator is
    // left that could lead out of the folder.
    EXPECT_EQ(NamedMutex::LockFilePath("/run/u", "Global\\a/../b c"), "/run/u/Global_a_.._b_c.lock");
    // A name of dots alone gets an underscore in front, and an empty name becomes just the
    // underscore, before .lock is added.
    EXPECT_EQ(NamedMutex::LockFilePath("/run/u", ".."), "/run/u/_...lock");
    EXPECT_EQ(NamedMutex::LockFilePath("/run/u", ""), "/run/u/_.lock");
}

} // namespace
