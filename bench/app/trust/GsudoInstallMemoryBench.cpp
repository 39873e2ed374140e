// Peak memory growth of a gsudo installation of a 60 MiB release archive (a 16 MiB helper and a
// 44 MiB payload, stored, of random bytes) from a loopback release service in a process of its own,
// so that only the installation's own memory counts. The run ends at the helper's signature check,
// which this unsigned helper fails: download, archive hash and extraction, the steps that stream,
// have all run by then. Goal: the peak grows by less than 8 MiB.

#include "BenchSandbox.h"
#include "LoopbackHttp.h"
#include "PeakMemory.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Security/Sha256.h"
#include "Lumapak/Platform/FileSystem.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

#include <benchmark/benchmark.h>

#include <zip.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace VKZ::UpdateManager::Trust;
namespace fs = std::filesystem;

constexpr double kGoalMegabytes = 8.0;

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::uint64_t value = random();
        std::memcpy(bytes.data() + at, &value, 8);
    }
    return bytes;
}

// The release archive, written to `path`; gives its SHA-256 in hexadecimal.
std::string WriteArchive(const fs::path& path) {
    const std::string helper = RandomBytes(16u << 20, 1);
    const std::string payload = RandomBytes(44u << 20, 2);
    const std::string license = "MIT License\n";
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    for (const auto& [name, data] : {std::pair<const char*, const std::string*>{"x64/gsudo.exe", &helper},
                                     {"payload/data.bin", &payload},
                                     {"LICENSE.txt", &license}}) {
        const zip_int64_t index =
            zip_file_add(archive, name, zip_source_buffer(archive, data->data(), data->size(), 0), ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    zip_close(archive);
    std::string bytes;
    Lumapak::Platform::ReadWholeFile(path, bytes);
    return Lumapak::Core::Security::Sha256::HexLower(Lumapak::Core::Security::Sha256::Of(bytes));
}

// A child process serving the archive at every path; gives its pid and port.
std::pair<pid_t, int> StartService(const fs::path& archive) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        return {-1, 0};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        std::string bytes;
        Lumapak::Platform::ReadWholeFile(archive, bytes);
        const std::string answer = VkzTest::Http::Response(200, "OK", bytes);
        VkzTest::Http::LoopbackServer server([&](const VkzTest::Http::Request&) { return answer; }, 64,
                                             std::chrono::seconds(600));
        const int port = server.Port();
        (void)!::write(pipe[1], &port, sizeof port);
        ::pause();
        ::_exit(0);
    }
    ::close(pipe[1]);
    int port = 0;
    if (pid < 0 || ::read(pipe[0], &port, sizeof port) != sizeof port) {
        port = 0;
    }
    ::close(pipe[0]);
    return {pid, port};
}

// One installation up to the helper's check; whether it got there.
bool InstallUpToTheSignatureCheck(const GsudoUpdateOffer& offer) {
    bool verifying = false;
    GsudoUpdates::SetStepObserver([&](std::string_view step) { verifying = verifying || step == "verify"; });
    try {
        GsudoUpdates::InstallVerified(offer, {});
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
    GsudoUpdates::SetStepObserver({});
    return verifying;
}

void BM_GsudoInstallPeakMemoryGrowth(benchmark::State& state) {
    const fs::path root = VkzBench::SandboxRoot() / "gsudo-memory";
    fs::create_directories(root / "data");
    const fs::path archive = root / "release.zip";
    const std::string digest = WriteArchive(archive);
    const auto size = static_cast<std::int64_t>(fs::file_size(archive));
    const auto [service, port] = StartService(archive);
    if (port == 0) {
        state.SkipWithError("the release service did not start");
        return;
    }
    Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(root / "data");
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    GsudoSources sources{origin + "/latest", origin + "/download/", origin + "/raw/", "gsudo publisher"};
    ScopedGsudoSourcesOverride inEffect(sources);
    const GsudoUpdateOffer offer{"2.7.0", sources.DownloadLocation + "v2.7.0/gsudo.portable.zip", digest, size};

    // One installation in a process that has not installed before: its one-time costs (the
    // transport's set-up, the allocator's arenas) count too, and nothing left by an earlier run hides
    // what this one holds.
    bool reached = false;
    double growth = 0;
    for (auto _ : state) {
        VkzBench::ResetPeakMemory();
        const double before = VkzBench::PeakMemoryMegabytes();
        reached = InstallUpToTheSignatureCheck(offer);
        growth = VkzBench::PeakMemoryMegabytes() - before;
    }
    ::kill(service, SIGKILL);
    ::waitpid(service, nullptr, 0);
    Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt);
    if (!reached) {
        state.SkipWithError("the installation did not reach the signature check");
        return;
    }
    state.counters["archive_MiB"] = static_cast<double>(size) / (1 << 20);
    state.counters["peak_growth_MiB"] = growth;
    state.counters["goal_MiB"] = kGoalMegabytes;
    state.counters["growth_to_goal"] = growth / kGoalMegabytes;
}
BENCHMARK(BM_GsudoInstallPeakMemoryGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
