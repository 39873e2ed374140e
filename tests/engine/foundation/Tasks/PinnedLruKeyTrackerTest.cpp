/*
 * Drives the tracker through scripted operations, then through its callbacks, then with arguments
 * it must refuse. The scripted test replays each script on a fresh tracker of capacity two,
 * comparing what every step evicts and, at the end, the recency order. The callback test uses
 * capacity one, so its second key pushes out the first at once and shows in which order action,
 * eviction and nested pin run. The last test checks that a refusal leaves nothing behind.
 */
#include "Lumapak/Core/Tasks/PinnedLruKeyTracker.h"
#include "Lumapak/Core/Errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lumapak::Core;
using Lumapak::Core::Tasks::PinnedLruKeyTracker;
using Keys = std::vector<std::string>;

namespace {

enum class Op { Touch, Pin, Refresh, Clear };

struct Step {
    Op op;
    std::string key;
    Keys evicted; // what a Touch reports
};

struct Script {
    std::string name;
    std::vector<Step> steps;
    Keys finalOrder; // newest first
};

} // namespace

// Pins free room as well as protect keys. In "pinning a tracked key", a and b fill the tracker;
// pinning a leaves b alone, so c still fits, d evicts b, and e evicts c, which ends in e, d.
TEST(PinnedLruKeyTracker, OperationsEvictTheOldestUnpinnedKeys) {
    const Op T = Op::Touch, P = Op::Pin, R = Op::Refresh, C = Op::Clear;
    const std::vector<Script> scripts = {
        {"the oldest key goes", {{T, "a", {}}, {T, "b", {}}, {T, "c", {"a"}}}, {"c", "b"}},
        {"touching a known key makes it the newest",
         {{T, "a", {}}, {T, "b", {}}, {T, "a", {}}, {T, "c", {"b"}}},
         {"c", "a"}},
        {"a pinned key is never added",
         {{P, "x", {}}, {T, "a", {}}, {T, "b", {}}, {T, "x", {}}, {T, "c", {"a"}}},
         {"c", "b"}},
        {"pinning a tracked key takes it out of the order",
         {{T, "a", {}}, {T, "b", {}}, {P, "a", {}}, {T, "c", {}}, {T, "d", {"b"}}, {T, "e", {"c"}}},
         {"e", "d"}},
        {"refreshing an unknown key adds nothing",
         {{R, "a", {}}, {T, "b", {}}, {T, "c", {}}, {T, "d", {"b"}}},
         {"d", "c"}},
        {"refreshing a known key makes it the newest",
         {{T, "a", {}}, {T, "b", {}}, {R, "a", {}}, {T, "c", {"b"}}},
         {"c", "a"}},
        {"refreshing a pinned key does not track it",
         {{P, "a", {}}, {R, "a", {}}, {T, "b", {}}, {T, "c", {}}},
         {"c", "b"}},
        {"clearing forgets pins and order",
         {{P, "a", {}}, {T, "b", {}}, {C, "", {}}, {T, "a", {}}, {T, "b", {}}, {T, "c", {"a"}}},
         {"c", "b"}},
    };
    for (const auto& script : scripts) {
        PinnedLruKeyTracker<std::string> tracker(2);
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            const auto& step = script.steps[i];
            // Starts empty and is assigned by Touch alone, so Pin, Refresh and Clear steps compare
            // an empty list with the empty one in their script.
            Keys evicted;
            switch (step.op) {
            case Op::Touch: evicted = tracker.Touch(step.key); break;
            case Op::Pin: tracker.Pin(step.key); break;
            case Op::Refresh: tracker.Refresh(step.key); break;
            case Op::Clear: tracker.Clear(); break;
            }
            EXPECT_EQ(evicted, step.evicted) << script.name << ", step " << i;
        }
        EXPECT_EQ(tracker.RecencyOrder(), script.finalOrder) << script.name;
    }
}

TEST(PinnedLruKeyTracker, CallbacksRunUnderTheLockInOrderAndMayUseTheTracker) {
    PinnedLruKeyTracker<int> tracker(1);
    std::vector<std::string> calls;
    // Key 1 fits, so its evict callback must stay silent: "evict 1" may first appear after "action
    // 2".
    tracker.Touch(
        1, [&] { calls.push_back("action 1"); }, [&](int key) { calls.push_back("evict " + std::to_string(key)); });
    // The evict callback pins the evicted key again: the lock is re-entrant.
    tracker.Touch(
        2, [&] { calls.push_back("action 2"); },
        [&](int key) {
            calls.push_back("evict " + std::to_string(key));
            tracker.Pin(key, [&] { calls.push_back("pinned " + std::to_string(key)); });
        });
    // The callback sees the tracker already cleared: the pin on key 1 is gone, so IsPinned gives
    // false, which to_string prints as 0.
    tracker.Clear([&] { calls.push_back("cleared, 1 pinned: " + std::to_string(tracker.IsPinned(1))); });

    EXPECT_THAT(calls, testing::ElementsAre("action 1", "action 2", "evict 1", "pinned 1", "cleared, 1 pinned: 0"));
}

TEST(PinnedLruKeyTracker, RejectsBadCapacityAndMissingEvictAction) {
    for (int capacity : {0, -1}) {
        try {
            PinnedLruKeyTracker<int> tracker(capacity);
            ADD_FAILURE() << capacity << " accepted";
        } catch (const ArgumentError& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr("capacity")) << capacity;
        }
    }
    PinnedLruKeyTracker<int> tracker(1);
    bool ran = false;
    try {
        // Key 1 would fit, so no eviction is due, yet the missing evict callback is refused. That
        // must happen before the action runs and before the key is stored, as the two checks after
        // the catch show.
        tracker.Touch(1, [&] { ran = true; }, {});
        ADD_FAILURE() << "no evict action accepted";
    } catch (const ArgumentError& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("evict"));
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(tracker.RecencyOrder().empty());
}
