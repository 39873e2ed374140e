// The update listing of 300 installed packages against one v2 feed (batched GetUpdates() queries)
// from a loopback server, against the floor of the same requests made by the HTTP client alone, in
// the same run; the goal is a ratio of the two medians of at most 2. NuGetV2UpdatesAgainstTheFloor
// runs both in each iteration (its time the listing's) and prints the ratio as the counter "ratio",
// with the floor's time as "floor_ms".
//
//   managers_bench --benchmark_filter=NuGetV2Updates --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true

#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGet.h"
#include "Lumapak/PackageEngine/NuGet/BaseNuGetDetailsHelper.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include "BenchSandbox.h"
#include "LoopbackHttp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace PE = Lumapak::PackageEngine;
namespace Http = VkzTest::Http;
namespace Net = Lumapak::Core::Net;

// A static loopback server, reached through TheFeed, answers every request of the listing and of
// the floor. The listing goes through a BenchManager whose installed packages are made in memory,
// while the floor fetches addresses that FloorUrls builds from the same ids, version and base
// address. Both sides must keep agreeing on those three, or the ratio compares different work. The
// manager and the addresses are prepared before each timing loop, so their cost stays out of the
// results.
constexpr int kInstalled = 300;

// The ids hold only letters, digits and dots, which lets Answer copy them from the request address
// into XML without decoding or escaping.
std::string PackageId(int number) { return "Bench.Package.Number" + std::to_string(number); }

// Every GetUpdates() query is answered with one entry per id it names, each offering 2.0.0.
class Feed {
public:
    // The handler captures nothing and Answer is static, so answering a request needs no state of
    // the Feed object.
    Feed() : server_([](const Http::Request& request) { return Answer(request); }, 1 << 30, std::chrono::hours(2)) {}
    std::string Url(const std::string& path) const { return server_.Url(path); }

private:
    // Works on the still encoded request target: the ids lie between the two markers, and a target
    // lacking either one gets a 404.
    static std::optional<std::string> Answer(const Http::Request& request) {
        const auto from = request.Target.find("packageIds=%27");
        const auto to = request.Target.find("%27&versions=");
        if (from == std::string::npos || to == std::string::npos) {
            return Http::Response(404, "Not Found", "");
        }
        std::string body = R"(<?xml version="1.0" encoding="utf-8"?><feed xmlns="http://www.w3.org/2005/Atom" )"
                           R"(xmlns:d="http://schemas.microsoft.com/ado/2007/08/dataservices" )"
                           R"(xmlns:m="http://schemas.microsoft.com/ado/2007/08/dataservices/metadata">)";
        // 14 is the length of "packageIds=%27". For "packageIds=%27A%7cB%27&versions=" from is 0
        // and to is 19, so the 5 characters "A%7cB" are cut out and split into A and B. The
        // separator is matched as written, in lower case.
        const auto ids = request.Target.substr(from + 14, to - from - 14);
        for (const auto& id : Lumapak::Core::Text::Split(ids, std::string_view("%7c"))) {
            body += "<entry><id>https://feed.test/api/v2/Packages(Id='" + id +
                    "',Version='2.0.0')</id><title type=\"text\">" + id +
                    "</title><summary type=\"text\">A package of the benchmark.</summary>"
                    "<updated>2024-05-01T10:00:00Z</updated><author><name>Bench</name></author>"
                    "<content type=\"application/zip\" src=\"https://feed.test/api/v2/package/" +
                    id + "/2.0.0\"/><m:properties><d:Id>" + id +
                    "</d:Id><d:Version>2.0.0</d:Version><d:Description>A package of the benchmark, with a "
                    "description of ordinary length.</d:Description><d:Published m:type=\"Edm.DateTime\">"
                    "2024-05-01T10:00:00</d:Published><d:PackageSize m:type=\"Edm.Int64\">123456</d:PackageSize>"
                    "<d:Dependencies>Dep:[1.0.0, ):net8.0</d:Dependencies></m:properties></entry>";
        }
        return Http::Response(200, "OK", body + "</feed>", {{"Content-Type", "application/atom+xml"}});
    }

    Http::LoopbackServer server_;
};

// The server starts on the first call and is shared by all the benchmarks until the program ends.
Feed& TheFeed() {
    static Feed feed;
    return feed;
}

class BenchManager final : public PE::NuGet::BaseNuGet {
public:
    explicit BenchManager(const std::string& address) {
        PE::Managers::ManagerProperties properties;
        properties.Id = "v2bench";
        properties.Name = "V2Bench";
        properties.ExecutableName = "true";
        // Must be set before the next line, which copies this pointer so that the default source
        // and the one known source are the same object.
        properties.DefaultSource = std::make_shared<PE::Managers::ManagerSource>(*this, "feed", address);
        properties.KnownSources = {properties.DefaultSource};
        SetProperties(properties);
        PE::Managers::ManagerCapabilities capabilities;
        capabilities.SupportsCustomVersions = true;
        capabilities.SupportsCustomPackageIcons = true;
        capabilities.CanListDependencies = true;
        SetCapabilities(capabilities);
        SetDetailsHelper(std::make_shared<PE::NuGet::BaseNuGetDetailsHelper>(*this));
    }
    // Kept out of the constructor because shared_from_this() throws std::bad_weak_ptr until a
    // shared_ptr owns the manager. Call it once: a second call would append the same 300 packages
    // again.
    void Fill() {
        for (int number = 0; number < kInstalled; ++number) {
            installed_.push_back(std::make_shared<PE::Packages::Package>(PackageId(number), PackageId(number), "1.0.0",
                                                                         "1.0.0", Properties().DefaultSource,
                                                                         shared_from_this()));
        }
    }
    using BaseNuGet::GetAvailableUpdates_UnSafe;

protected:
    // Reports a fixed path as found, so the benchmark does not depend on an installed package
    // tool.
    void LoadManagerExecutableFile(bool& found, std::filesystem::path& path, std::string&) override {
        found = true;
        path = "/bin/true";
    }
    void LoadManagerVersion(std::string& version) override { version = "1.0"; }
    std::vector<std::filesystem::path> FindCandidateExecutableFiles() override { return {"/bin/true"}; }
    // Hands out the list made by Fill, so no process run for listing packages enters the measured
    // time.
    PE::Interfaces::PackageList GetInstalledPackagesOfTool() override { return installed_; }

private:
    PE::Interfaces::PackageList installed_;
};

std::shared_ptr<BenchManager> NewManager() {
    auto manager = std::make_shared<BenchManager>(TheFeed().Url("/api/v2"));
    manager->Fill();
    manager->Initialize();
    return manager;
}

// One listing; false when it did not find every update.
bool ListUpdates(BenchManager& manager) {
    const auto updates = manager.GetAvailableUpdates_UnSafe();
    benchmark::DoNotOptimize(updates.data());
    // Compares the count alone, so a surplus fails like a shortfall; ids and versions are not
    // looked at.
    return updates.size() == kInstalled;
}

// The pairs repeat what Fill installs. UpdateUrls decides how they are batched into addresses, so
// a change there moves the floor too.
std::vector<std::string> FloorUrls() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int number = 0; number < kInstalled; ++number) {
        pairs.emplace_back(PackageId(number), "1.0.0");
    }
    return PE::NuGet::NuGetV2Feed::UpdateUrls(TheFeed().Url("/api/v2"), pairs, false, false);
}

// The floor: the same GetUpdates() addresses, fetched on one client and read as text.
void FetchAsText(const std::vector<std::string>& urls) {
    // The client is built inside the timed call, so its set-up counts towards the floor in every
    // iteration.
    Net::HttpClient client(Lumapak::Core::CoreTools::GenericHttpClientParameters());
    std::size_t read = 0;
    for (const auto& url : urls) {
        // The requests run one after another; summing the sizes gives DoNotOptimize a value that
        // depends on every body read.
        read += client.Get(*Net::Uri::TryCreate(url, Net::UriKind::Absolute)).ReadAsString().size();
    }
    benchmark::DoNotOptimize(read);
}

double SecondsOf(const auto& run) {
    // steady_clock cannot be set back, so a change of the system time does not distort the span.
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void NuGetV2Updates(benchmark::State& state) {
    const auto manager = NewManager();
    for (auto _ : state) {
        if (!ListUpdates(*manager)) {
            state.SkipWithError("the update listing failed");
            // SkipWithError does not leave the loop by itself, hence the return.
            return;
        }
    }
}
BENCHMARK(NuGetV2Updates)->Unit(benchmark::kMillisecond);

void NuGetV2UpdatesFloor(benchmark::State& state) {
    const auto urls = FloorUrls();
    for (auto _ : state) {
        FetchAsText(urls);
    }
}
BENCHMARK(NuGetV2UpdatesFloor)->Unit(benchmark::kMillisecond);

// Both in each iteration, so the ratio compares runs made under the same load of the machine.
void NuGetV2UpdatesAgainstTheFloor(benchmark::State& state) {
    const auto manager = NewManager();
    const auto urls = FloorUrls();
    double listing = 0;
    double floor = 0;
    bool floorFirst = false;
    for (auto _ : state) {
        // Turn about, so neither run always finds the caches and the heap as the other left them.
        floorFirst = !floorFirst;
        // The flag is flipped before use: the floor leads in the first iteration, the listing in
        // the second, and so on.
        if (floorFirst) {
            floor += SecondsOf([&] { FetchAsText(urls); });
        }
        bool listed = false;
        const double own = SecondsOf([&] { listed = ListUpdates(*manager); });
        if (!floorFirst) {
            floor += SecondsOf([&] { FetchAsText(urls); });
        }
        // Checked only after both runs; a failure returns before any counter is set, so no ratio
        // appears for a broken listing.
        if (!listed) {
            state.SkipWithError("the update listing failed");
            return;
        }
        // UseManualTime() below makes this the reported time, which leaves the floor's share out
        // of it.
        state.SetIterationTime(own);
        listing += own;
    }
    // Guards the division. Both sums cover the same iterations, so 1.2 s of listing over 0.8 s of
    // floor gives 1.5 without averaging first.
    if (floor > 0) {
        // kAvgIterations divides by the iteration count: 0.9 s over 3 iterations is 900 / 3 = 300
        // ms.
        state.counters["floor_ms"] = benchmark::Counter(floor * 1000, benchmark::Counter::kAvgIterations);
        state.counters["ratio"] = listing / floor;
    }
}
BENCHMARK(NuGetV2UpdatesAgainstTheFloor)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
