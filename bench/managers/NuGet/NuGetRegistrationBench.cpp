// Reading a registration index of 5,000 versions in 50 pages (none inlined) from a loopback feed,
// against the floor of fetching the same 51 documents with the HTTP client and parsing them with
// the plain JSON reader, in the same run; the goal is a ratio of the two medians of at most 1.2.
//
//   managers_bench --benchmark_filter=NuGetRegistration --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true

#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"

#include "BenchSandbox.h"
#include "LoopbackHttp.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <map>
#include <memory>
#include <string>

namespace {

using namespace Lumapak::PackageEngine::NuGet;
namespace Http = VkzTest::Http;
namespace Net = Lumapak::Core::Net;

constexpr int kPages = 50;
constexpr int kPerPage = 100;

class Feed {
public:
    Feed() : server_([this](const Http::Request& request) { return Answer(request); }, 1 << 30, std::chrono::hours(2)) {
        documents_["/v3/index.json"] = R"({"version":"3.0.0","resources":[{"@id":")" + server_.Url("/reg/") +
                                       R"(","@type":"RegistrationsBaseUrl/3.6.0"}]})";
        std::string index = R"({"count":50,"items":[)";
        for (int page = 0; page < kPages; ++page) {
            const std::string lower = std::to_string(page) + ".0.0";
            const std::string upper = std::to_string(page) + "." + std::to_string(kPerPage - 1) + ".0";
            const std::string path = "/reg/bench.package/page/" + lower + "/" + upper + ".json";
            index += (page ? "," : "") + std::string(R"({"@id":")") + server_.Url(path) + R"(","count":100,"lower":")" +
                     lower + R"(","upper":")" + upper + R"("})";
            std::string body = R"({"count":100,"lower":")" + lower + R"(","upper":")" + upper + R"(","items":[)";
            for (int leaf = 0; leaf < kPerPage; ++leaf) {
                const std::string version = std::to_string(page) + "." + std::to_string(leaf) + ".0";
                body +=
                    (leaf ? "," : "") + std::string(R"({"@id":"https://feed.test/reg/bench.package/)") + version +
                    R"(.json","catalogEntry":{"@id":"https://feed.test/catalog/)" + version +
                    R"(.json","id":"Bench.Package","version":")" + version +
                    R"(","authors":"Bench","description":"A package of the benchmark.","listed":true,)" +
                    R"json("dependencyGroups":[{"targetFramework":"net8.0","dependencies":[{"id":"Dep","range":"[1.0.0, )"}]}]},)json" +
                    R"("packageContent":"https://feed.test/flat/bench.package/)" + version +
                    R"(/bench.package.nupkg"})";
            }
            documents_[path] = body + "]}";
        }
        documents_["/reg/bench.package/index.json"] = index + "]}";
    }

    std::string Url(const std::string& path) const { return server_.Url(path); }
    const std::map<std::string, std::string>& Documents() const { return documents_; }

private:
    std::optional<std::string> Answer(const Http::Request& request) const {
        const auto found = documents_.find(request.Target);
        return found == documents_.end()
                   ? Http::Response(404, "Not Found", "")
                   : Http::Response(200, "OK", found->second, {{"Content-Type", "application/json"}});
    }

    std::map<std::string, std::string> documents_;
    Http::LoopbackServer server_;
};

Feed& TheFeed() {
    static Feed feed;
    return feed;
}

void NuGetRegistrationVersions(benchmark::State& state) {
    auto& feed = TheFeed();
    const auto index = NuGetV3ServiceIndex::Resolve(feed.Url("/v3/"));
    if (!index) {
        state.SkipWithError("no service index");
        return;
    }
    for (auto _ : state) {
        NuGetV3ClientCaches caches;
        ScopedNuGetV3ClientCachesOverride fresh(caches);
        bool failed = false;
        const auto versions = NuGetV3Client::GetRegistrationVersions(*index, "Bench.Package", std::nullopt, failed);
        if (failed || versions.size() != kPages * kPerPage) {
            state.SkipWithError("the registration walk failed");
            return;
        }
        benchmark::DoNotOptimize(versions.data());
    }
}
BENCHMARK(NuGetRegistrationVersions)->Unit(benchmark::kMillisecond);

// The floor: the same 51 requests, each on a client of its own, and the versions taken from the
// parsed pages with no records in between.
void NuGetRegistrationFloor(benchmark::State& state) {
    auto& feed = TheFeed();
    const auto get = [&](const std::string& url) {
        Net::HttpClient client(Lumapak::Core::CoreTools::GenericHttpClientParameters());
        return boost::json::parse(client.Get(*Net::Uri::TryCreate(url, Net::UriKind::Absolute)).ReadAsString());
    };
    for (auto _ : state) {
        std::vector<std::string> versions;
        const auto index = get(feed.Url("/reg/bench.package/index.json"));
        for (const auto& page : index.at("items").as_array()) {
            const auto document = get(std::string(page.at("@id").as_string()));
            for (const auto& leaf : document.at("items").as_array()) {
                versions.emplace_back(leaf.at("catalogEntry").at("version").as_string());
            }
        }
        if (versions.size() != kPages * kPerPage) {
            state.SkipWithError("the floor's walk failed");
            return;
        }
        benchmark::DoNotOptimize(versions.data());
    }
}
BENCHMARK(NuGetRegistrationFloor)->Unit(benchmark::kMillisecond);

} // namespace
