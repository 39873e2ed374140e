// Queue throughput: 1,000 trivial queued operations started at once run to their end, at parallel
// limits 1 and 4. Waiting operations look at the queue every 100 ms on the real clock, so the
// figure is dominated by how many of them get through per poll.

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Operations::AbstractOperation;

namespace {

class TrivialOperation final : public AbstractOperation {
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

} // namespace
