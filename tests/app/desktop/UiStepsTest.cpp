#include "UiSteps.h"

#include "TestSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Task.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <string>

namespace {

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::OperationCanceledError;
namespace Ui = VKZ::UpdateManager::Ui;

enum class Outcome { Value, Faulted, Canceled };

Outcome OutcomeOf(const Runtime::TaskBase& task) {
    return task.IsCanceled() ? Outcome::Canceled : task.IsFaulted() ? Outcome::Faulted : Outcome::Value;
}

Runtime::Task<int> Ended(Outcome outcome) {
    Runtime::TaskCompletionSource<int> source;
    switch (outcome) {
    case Outcome::Value: source.SetResult(7); break;
    case Outcome::Faulted: source.SetException(std::make_exception_ptr(InvalidOperationError("step failed"))); break;
    case Outcome::Canceled: source.SetCanceled(); break;
    }
    return source.GetTask();
}

bool Pump(const std::function<bool()>& condition) {
    return VkzTest::WaitUntil([&] {
        QApplication::processEvents();
        return condition();
    });
}

// How a step ends the chain: a cancellation stays a cancellation and a failure a failure, whether
// it comes from the task before (through Get), from the task the step gives, or from the step
// itself.
struct ChainCase {
    const char* name;
    Outcome before;
    std::function<Runtime::Task<int>(const Runtime::Task<int>&)> step;
    Outcome expected;
};

TEST(UiSteps, ThenEndsTheChainAsTheStepOrTheTaskBeforeEnded) {
    const auto readBefore = [](const Runtime::Task<int>& ended) { return Runtime::FromResult(ended.Get() + 1); };
    const ChainCase cases[] = {
        {"value read", Outcome::Value, readBefore, Outcome::Value},
        {"fault read", Outcome::Faulted, readBefore, Outcome::Faulted},
        {"cancellation read", Outcome::Canceled, readBefore, Outcome::Canceled},
        {"step gives a cancelled task", Outcome::Value, [](const auto&) { return Ended(Outcome::Canceled); },
         Outcome::Canceled},
        {"step gives a faulted task", Outcome::Value, [](const auto&) { return Ended(Outcome::Faulted); },
         Outcome::Faulted},
        {"step raises a cancellation", Outcome::Value,
         [](const auto&) -> Runtime::Task<int> { throw OperationCanceledError("cancelled"); }, Outcome::Canceled},
        {"step raises a failure", Outcome::Value,
         [](const auto&) -> Runtime::Task<int> { throw InvalidOperationError("refused"); }, Outcome::Faulted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QObject context;
        const auto chain = Ui::Then(Ended(c.before), &context, c.step);
        ASSERT_TRUE(Pump([&] { return chain.IsCompleted(); }));
        EXPECT_EQ(OutcomeOf(chain), c.expected);
        if (c.expected == Outcome::Faulted) {
            EXPECT_THROW(chain.Get(), InvalidOperationError) << "the failure keeps its own error";
        } else if (c.expected == Outcome::Value) {
            EXPECT_EQ(chain.Get(), 8);
        }
    }
}

TEST(UiSteps, AStepGivingNothingRunsOnTheContextsThreadAndEndsTheChainWhenItReturns) {
    QObject context;
    QThread* ranOn = nullptr;
    const auto chain = Ui::Then(Runtime::Run([] { return 1; }), &context, [&](const Runtime::Task<int>& ended) {
        ranOn = QThread::currentThread();
        EXPECT_EQ(ended.Get(), 1);
    });
    ASSERT_TRUE(Pump([&] { return chain.IsCompleted(); }));
    EXPECT_EQ(OutcomeOf(chain), Outcome::Value);
    EXPECT_EQ(ranOn, context.thread());

    const auto cancelled = Ui::Then(Ended(Outcome::Canceled), &context,
                                    [](const Runtime::Task<int>& ended) { static_cast<void>(ended.Get()); });
    ASSERT_TRUE(Pump([&] { return cancelled.IsCompleted(); }));
    EXPECT_EQ(OutcomeOf(cancelled), Outcome::Canceled);
}

TEST(UiSteps, AStepWhoseContextIsGoneNeverRuns) {
    auto context = std::make_unique<QObject>();
    Runtime::TaskCompletionSource<int> before;
    bool ran = false;
    const auto chain = Ui::Then(before.GetTask(), context.get(), [&](const Runtime::Task<int>&) { ran = true; });
    before.SetResult(1);
    context.reset();
    QApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(chain.IsCompleted()) << "nobody is left to hear the chain's end";
}

} // namespace
