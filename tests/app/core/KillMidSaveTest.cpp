#include "VKZ/UpdateManager/Core/StateStore.h"

#include "ChildKill.h"
#include "Lumapak/Platform/FileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace VKZ::UpdateManager::Core;

// A state of the largest size the history allows, its logs marked with `mark`.
WorkspaceState BigState(char mark) {
    WorkspaceState state;
    for (int i = 0; i < 500; ++i) {
        HistoryEntry entry;
        // Fixed, not random: a Windows child builds the states again and must meet the same ones.
        char id[37];
        std::snprintf(id, sizeof id, "%c0000000-0000-4000-8000-%012d", mark == 'A' ? 'a' : 'b', i);
        entry.Id = Guid::Parse(id).value();
        entry.PackageId = "Paket." + std::to_string(i);
        entry.Log = std::string(600, mark) + "\r\n\u00dcberpr\u00fcft";
        state.AppendHistory(std::move(entry));
    }
    state.UpdateTime = std::string(1, mark);
    return state;
}

int KillCount() {
    if (const char* text = std::getenv("VKZ_KILL_SAVE_COUNT")) {
        return std::atoi(text);
    }
    // Each child of a Windows run is the test program started anew, which takes far longer.
    return VkzTest::kUnderAddressSanitizer || VkzTest::RunningUnderWine() ? 60 : 300;
}

// A child saves the two states in turn as fast as it can and is killed at a random moment; after
// each kill the file must load and hold one of the two whole documents.
TEST(StateStoreKillTest, KilledSaveLeavesTheOldOrTheNewDocument) {
    VkzTest::TempDir temp;
    const StateStore store(temp.Path());
    const auto first = BigState('A');
    const auto second = BigState('B');
    // The parent stays single-threaded (it forks): the first file is written without the pool.
    ASSERT_FALSE(Lumapak::Platform::WriteFileAtomically(store.StatePath(), StateStore::SerializeState(first)));

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayMicroseconds(0, 8000);
    const int kills = KillCount();
    int killedWhileSaving = 0;
    for (int kill = 0; kill < kills; ++kill) {
        VkzTest::Channel started;
        VkzTest::ForkedChild child([&] {
            StateStore childStore(temp.Path());
            auto monitor = std::make_shared<WorkspaceStateMonitor>(first);
            started.Send();
            for (int round = 0;; ++round) {
                *monitor->Lock() = round % 2 == 0 ? second : first;
                childStore.SaveAsync(monitor).Get();
            }
            return 0;
        });
        if (child.Pid() <= 0) {
            continue; // a Windows stand-in replaying an earlier round: that child was the parent's
        }
        started.Receive();
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        VkzTest::KillChild(child.Pid());
        ASSERT_EQ(child.Wait(), 128 + 9);
        WorkspaceState loaded;
        ASSERT_NO_THROW(loaded = store.Load()) << "after kill " << kill;
        ASSERT_TRUE(loaded == first || loaded == second) << "after kill " << kill;
        killedWhileSaving += loaded.UpdateTime == "B" ? 1 : 0;
    }
    std::printf("%d kills, none left an unreadable file (%d ended on the second document)\n", kills, killedWhileSaving);
}

} // namespace
