// Cost of an installation identity's storage key, which every package row computes once when it
// is built (so a listing of n packages pays it n times).

#include "Lumapak/PackageEngine/Packages/InstallationIdentity.h"

#include <benchmark/benchmark.h>

namespace {

using Lumapak::PackageEngine::Packages::InstallationContext;
using Lumapak::PackageEngine::Packages::InstallationIdentity;

void BM_StorageKeyAscii(benchmark::State& state) {
    const InstallationIdentity identity("winget", "https://cdn.winget.microsoft.com/cache",
                                        "microsoft.visualstudiocode",
                                        InstallationContext("user", "user:WS01\\alice", "", "", "", "x64"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(identity.StorageKey());
    }
}
BENCHMARK(BM_StorageKeyAscii);

void BM_StorageKeyNonAsciiWithPaths(benchmark::State& state) {
    const InstallationIdentity identity(
        "pip", "https://pypi.org/simple", "müller-äpfel-𝔘nicode",
        InstallationContext("machine", "user:WS01\\jörg",
                            "C:\\USERS\\JÖRG\\APPDATA\\LOCAL\\PROGRAMS\\PYTHON\\PYTHON.EXE", "D:\\PROJEKTE\\GRÖßE", "",
                            ""));
    for (auto _ : state) {
        benchmark::DoNotOptimize(identity.StorageKey());
    }
}
BENCHMARK(BM_StorageKeyNonAsciiWithPaths);

// The source part of Create: the URL reduced to scheme, host, port and path.
void BM_ReduceSourceUrl(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            InstallationIdentity::ReduceSourceUrl("https://user:secret@Example.COM:443/v3/index.json/?x=1#top"));
    }
}
BENCHMARK(BM_ReduceSourceUrl);

} // namespace
