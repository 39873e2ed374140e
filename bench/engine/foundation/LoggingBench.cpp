/*
 * Times the redaction of a 200-character line against 50 registered secrets, a whole Logger::Info
 * call, and the session log's append beside a bare write of a similar line. The line is the same
 * throughout, except where one secret is put into it. Secrets are registered once per process and
 * stay registered for the benchmarks that follow.
 */
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"

#include "Lumapak/Core/Text/Formats.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Logging::SecretRedaction;

namespace {

// The static's initialiser runs once, however often the library calls the benchmarks, so the same
// secrets are not registered again.
void RegisterSecrets() {
    static const bool done = [] {
        for (int i = 0; i < 50; ++i) {
            SecretRedaction::Register("secret-" + std::to_string(i) + "-p@ss word");
        }
        return true;
    }();
    (void)done;
}

// The opening text has 84 characters and each addition 13, so nine additions reach 201 and the
// resize cuts off the last space.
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
    // This is secret 17 in percent-encoded form, with "@" as %40 and the space as %20. The
    // replacement is 27 characters long, as is the part it replaces, so the line keeps its 200.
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

// The session log's own cost for one line (no redaction, no in-memory list)...
void BM_SessionLogAppend(benchmark::State& state) {
    const std::string line = Line200();
    for (auto _ : state) {
        Logger::AppendToSessionLog(line);
    }
}
BENCHMARK(BM_SessionLogAppend);

// ...and its floor: the same formatted line written through one kept-open append-mode descriptor.
void BM_SessionLogAppendFloor(benchmark::State& state) {
    // The file sits in the session log's own folder, so both benchmarks write to the same place.
    const fs::path path = Logger::SessionLogPath().parent_path() / "floor.log";
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        state.SkipWithError("cannot open the floor file");
        return;
    }
    // Formatted once before the loop, so the floor times the write alone.
    const std::string text =
        "[" + Lumapak::Core::Text::FormatLogTime(std::chrono::system_clock::now()) + "] " + Line200() + "\r\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
    }
    ::close(fd);
    // The file is opened for appending without truncation; removing it lets the next run start
    // from an empty one.
    fs::remove(path);
}
BENCHMARK(BM_SessionLogAppendFloor);

} // namespace
