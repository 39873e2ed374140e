// Queue throughput: 1,000 trivial queued operations started at once run to their end, at parallel
// limits 1 and 4. And the pool threads that 1,000 operations waiting behind a held one keep.

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Operations::AbstractOperation;

namespace {

class TrivialOperation : public AbstractOperation {
public:
    TrivialOperation() : AbstractOperation(true) {
        auto& m = Metadata();
        m.Title = "Trivial";
        m.Status = "Running trivial operation";
        m.OperationInformation = " ";
        m.SuccessTitle = "Done!";
        m.SuccessMessage = "Done!";
        m.FailureTitle = "Failed";
        m.FailureMessage = "The trivial operation failed";
    }

protected:
    Runtime::Task<OperationVeredict> PerformOperation() override {
        return Runtime::FromResult(OperationVeredict::Success);
    }
};

// Its attempt waits until Release().
class HeldOperation final : public TrivialOperation {
public:
    void Release() { released_.TrySetResult(); }

protected:
    Runtime::Task<OperationVeredict> PerformOperation() override {
        released_.GetTask().Wait();
        return Runtime::FromResult(OperationVeredict::Success);
    }

private:
    Runtime::TaskCompletionSource<void> released_;
};

constexpr int kOperations = 1000;

void BM_QueueThroughput(benchmark::State& state) {
    Settings::SetValue(Settings::K::ParallelOperationCount, std::to_string(state.range(0)));
    Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("en");
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<TrivialOperation>> operations;
        operations.reserve(kOperations);
        for (int i = 0; i < kOperations; ++i) {
            operations.push_back(std::make_shared<TrivialOperation>());
        }
        std::vector<Runtime::Task<void>> runs;
        runs.reserve(kOperations);
        state.ResumeTiming();
        for (const auto& operation : operations) {
            runs.push_back(operation->MainThread());
        }
        Runtime::WhenAll(runs).Wait();
        state.PauseTiming();
        for (const auto& operation : operations) {
            if (operation->Status() != AbstractOperation::OperationStatus::Succeeded) {
                state.SkipWithError("an operation did not succeed");
            }
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_QueueThroughput)
    ->ArgName("limit")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

// While 1,000 operations wait behind a held one, the pool's threads before they were started and
// once each has shown its position (or 30 s have passed: a pool busy with waits that poll may
// never start the last runs), and how many had shown it by then.
void BM_PoolThreadsWhileQueued(benchmark::State& state) {
    Settings::SetValue(Settings::K::ParallelOperationCount, "1");
    Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("en");
    auto& pool = Runtime::ThreadPool::Instance();
    for (auto _ : state) {
        auto held = std::make_shared<HeldOperation>();
        std::vector<std::shared_ptr<TrivialOperation>> operations;
        std::atomic<int> shown{0};
        std::vector<Runtime::EventSubscription> subscriptions;
        for (int i = 0; i < kOperations; ++i) {
            operations.push_back(std::make_shared<TrivialOperation>());
            subscriptions.push_back(operations.back()->LogLineAdded().Subscribe(
                [&shown, first = std::make_shared<std::atomic<bool>>(true)](
                    AbstractOperation* const&, const std::string& text, const AbstractOperation::LineType&) {
                    if (text.starts_with("Operation on queue") && first->exchange(false)) {
                        ++shown;
                    }
                }));
        }
        const auto before = pool.ThreadCount();
        std::vector<Runtime::Task<void>> runs{held->MainThread()};
        for (const auto& operation : operations) {
            runs.push_back(operation->MainThread());
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (shown.load() < kOperations && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.counters["threads_before"] = static_cast<double>(before);
        state.counters["threads_while_waiting"] = static_cast<double>(pool.ThreadCount());
        state.counters["waiting"] = shown.load();
        held->Release();
        Runtime::WhenAll(runs).Wait();
    }
}
BENCHMARK(BM_PoolThreadsWhileQueued)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
