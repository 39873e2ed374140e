#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Logging::SecretRedaction;

namespace {

void RegisterSecrets() {
    static const bool done = [] {
        for (int i = 0; i < 50; ++i) {
            SecretRedaction::Register("secret-" + std::to_string(i) + "-p@ss word");
        }
        return true;
    }();
    (void)done;
}

std::string Line200() {
    std::string line = "Running choco upgrade --proxy-user=someone --no-progress --limit-output for package ";
    while (line.size() < 200) {
        line += "contoso.tool ";
    }
    line.resize(200);
    return line;
}

void BM_Redact200CharLineWith50Secrets(benchmark::State& state) {
    RegisterSecrets();
    const std::string line = Line200();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SecretRedaction::Redact(line));
    }
}
BENCHMARK(BM_Redact200CharLineWith50Secrets);

void BM_Redact200CharLineWith50SecretsOneMatch(benchmark::State& state) {
    RegisterSecrets();
    std::string line = Line200();
    line.replace(100, 27, "secret-17-p%40ss%20word ...");
    for (auto _ : state) {
        benchmark::DoNotOptimize(SecretRedaction::Redact(line));
    }
}
BENCHMARK(BM_Redact200CharLineWith50SecretsOneMatch);

void BM_LoggerAppend(benchmark::State& state) {
    RegisterSecrets();
    const std::string line = Line200();
    for (auto _ : state) {
        Logger::Info(line);
    }
}
BENCHMARK(BM_LoggerAppend);

} // namespace
