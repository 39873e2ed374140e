/*
 * Checks that a value in a flow-local slot belongs to the running flow of control and not to the
 * thread. A scope sets one slot and puts the earlier value back when it ends, a task takes over
 * the values its starter had, and a captured context can replay them later. The tests share two
 * file-level slots, so each has to leave them at their defaults, false and "none", for the next.
 */
#include "Lumapak/Core/Runtime/FlowContext.h"
#include "Lumapak/Core/Runtime/Task.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <string>

using namespace Lumapak::Core::Runtime;
namespace Runtime = Lumapak::Core::Runtime;
using namespace std::chrono_literals;

namespace {
FlowLocal<bool> gListingOnly(false);
FlowLocal<std::string> gTracker("none");
} // namespace

TEST(FlowContext, ScopesRestoreOnlyTheirOwnSlot) {
    EXPECT_FALSE(gListingOnly.Get());
    {
        FlowScope outer(gListingOnly, true);
        {
            FlowScope tracker(gTracker, std::string("inner"));
            // With a scope on the other slot in between, leaving this block has to undo two slots
            // separately: gListingOnly goes from false back to true, gTracker from "inner" to
            // "none".
            FlowScope nested(gListingOnly, false);
            EXPECT_FALSE(gListingOnly.Get());
            EXPECT_EQ(gTracker.Get(), "inner");
        }
        EXPECT_TRUE(gListingOnly.Get());
        EXPECT_EQ(gTracker.Get(), "none");
    }
    EXPECT_FALSE(gListingOnly.Get());
}

TEST(FlowContext, StartedTasksSeeTheStartersValues) {
    FlowScope scope(gTracker, std::string("starter"));
    auto seen = Runtime::Run([] { return gTracker.Get(); });
    auto seenByContinuation = CompletedTask().Then([](const Task<void>&) { return gTracker.Get(); });
    EXPECT_EQ(seen.Get(), "starter");
    EXPECT_EQ(seenByContinuation.Get(), "starter");
    // Plain threads are their own flow.
    EXPECT_EQ(std::async(std::launch::async, [] { return gTracker.Get(); }).get(), "none");
}

TEST(FlowContext, ChangesInATaskNeverFlowBackNorToSiblings) {
    FlowScope scope(gTracker, std::string("root"));
    std::promise<void> firstSet;
    std::promise<void> secondChecked;
    auto secondCheckedFuture = secondChecked.get_future().share();
    auto first = Runtime::Run([&] {
        FlowScope inner(gTracker, std::string("first"));
        // The two promises force an overlap: the sibling reads the slot after this value is set
        // and before this scope ends.
        firstSet.set_value();
        secondCheckedFuture.wait_for(10s); // stays inside its scope while the sibling looks
        return gTracker.Get();
    });
    auto second = Runtime::Run([&, firstSetFuture = firstSet.get_future().share()] {
        firstSetFuture.wait_for(10s);
        const auto value = gTracker.Get();
        secondChecked.set_value();
        return value;
    });
    EXPECT_EQ(second.Get(), "root");
    EXPECT_EQ(first.Get(), "first");
    EXPECT_EQ(gTracker.Get(), "root");

    // A value set inside a task without restoring it still stays inside.
    std::optional<FlowScope<std::string>> scopeLeft;
    auto leaky = Runtime::Run([&] {
        // The scope object lives in the test body, so the end of the task's lambda does not end
        // the scope.
        scopeLeft.emplace(gTracker, std::string("leaked"));
        return gTracker.Get();
    });
    EXPECT_EQ(leaky.Get(), "leaked");
    EXPECT_EQ(Runtime::Run([] { return gTracker.Get(); }).Get(), "root");
    EXPECT_EQ(gTracker.Get(), "root");
    // Ended in a task of its own, whose flow throws the restored value away.
    Runtime::Run([&] { scopeLeft.reset(); }).Wait();
    EXPECT_EQ(gTracker.Get(), "root");
}

TEST(FlowContext, CapturedContextIsASnapshot) {
    FlowContext captured;
    {
        FlowScope scope(gListingOnly, true);
        captured = FlowContext::Current();
    }
    EXPECT_FALSE(gListingOnly.Get());
    EXPECT_TRUE(captured.Run([] { return gListingOnly.Get(); }));
    EXPECT_FALSE(gListingOnly.Get());
    // A default-constructed context carries no set values, so the slot reads as its default.
    EXPECT_FALSE(FlowContext().Run([] { return gListingOnly.Get(); }));
}
