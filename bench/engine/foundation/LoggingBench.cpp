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

// The log writes into the scratch folder: keep it, and every other per-user folder, in a
// throw-away folder instead of the real user's.
struct Sandbox {
    fs::path root;
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "vkz-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root = pattern;
        for (const char* name : {"tmp", "data", "home", "run"}) {
            fs::create_directories(root / name);
        }
        fs::permissions(root / "run", fs::perms::owner_all);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("LC_ALL", "C", 1);
    }
    ~Sandbox() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};
const Sandbox gSandbox;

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
