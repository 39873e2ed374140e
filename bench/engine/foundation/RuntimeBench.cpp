// Round trips through the pool: what one Run + Get costs, and a chain of continuations.
#include "Lumapak/Core/Runtime/Task.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace Runtime = Lumapak::Core::Runtime;

static void BM_RunGetRoundTrip(benchmark::State& state) {
    int value = 0;
    for (auto _ : state) {
        value = Runtime::Run([value] { return value + 1; }).Get();
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_RunGetRoundTrip);

static void BM_ThenChain(benchmark::State& state) {
    for (auto _ : state) {
        auto task = Runtime::FromResult(0);
        for (int i = 0; i < 8; ++i) {
            task = task.Then([](const Runtime::Task<int>& t) { return t.Get() + 1; });
        }
        benchmark::DoNotOptimize(task.Get());
    }
}
BENCHMARK(BM_ThenChain);

// The floor of BM_ThenChain: eight hand-overs between pool threads, each job posting the next.
static void BM_PoolHandOverChain(benchmark::State& state) {
    for (auto _ : state) {
        Runtime::TaskCompletionSource<int> done;
        std::function<void(int)> hop = [&](int left) {
            if (left == 0) {
                done.SetResult(8);
                return;
            }
            Runtime::ThreadPool::Instance().Post([&hop, left] { hop(left - 1); });
        };
        Runtime::ThreadPool::Instance().Post([&hop] { hop(8); });
        benchmark::DoNotOptimize(done.GetTask().Get());
    }
}
BENCHMARK(BM_PoolHandOverChain);

static void BM_CompletionSourceSetGet(benchmark::State& state) {
    for (auto _ : state) {
        Runtime::TaskCompletionSource<int> source;
        source.SetResult(1);
        benchmark::DoNotOptimize(source.GetTask().Get());
    }
}
BENCHMARK(BM_CompletionSourceSetGet);
