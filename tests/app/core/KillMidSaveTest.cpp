#include "VKZ/UpdateManager/Core/StateStore.h"

#include "Lumapak/Platform/FileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include <signal.h>

namespace {

using namespace VKZ::UpdateManager::Core;

// A state of the largest size the history allows, its logs marked with `mark`.
WorkspaceState BigState(char mark) {
    WorkspaceState state;
    for (int i = 0; i < 500; ++i) {
        HistoryEntry entry;
        entry.Id = Guid::NewGuid();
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
    return VkzTest::kUnderAddressSanitizer ? 60 : 300;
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
        started.Receive();
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ASSERT_EQ(::kill(child.Pid(), SIGKILL), 0);
        ASSERT_EQ(child.Wait(), 128 + SIGKILL);
        WorkspaceState loaded;
        ASSERT_NO_THROW(loaded = store.Load()) << "after kill " << kill;
        ASSERT_TRUE(loaded == first || loaded == second) << "after kill " << kill;
        killedWhileSaving += loaded.UpdateTime == "B" ? 1 : 0;
    }
    std::printf("%d kills, none left an unreadable file (%d ended on the second document)\n", kills, killedWhileSaving);
}

} // namespace
