// An upgrade listing (Repository::List with UpgradeOnly) of 1,000 fake uninstall entries against
// the generated 10,000-package schema 2 catalogue: 600 entries whose key is a catalogue product
// code (pass 2), 200 with a catalogue package's name and publisher (pass 3) and 200 that match
// nothing. Version data and manifests are in the source file cache, so nothing is downloaded; each
// iteration reads the inventory, the index and the cache afresh, as every listing does. Reports
// the median of the iterations.

#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/Repository.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "BenchSandbox.h"
#include "FakeRegistry.h"
#include "IndexFixture.h"

#include "Lumapak/Platform/Registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Vestrel::Tamsel::Core;
using VkzTest::IndexFixture::Catalog;

namespace {

constexpr const char* kUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

void Write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// The product code the fixture gives packages whose rowid is a multiple of 5.
std::string ProductCode(std::int64_t rowid) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "{%08llx-0000-4000-8000-%012llx}",
                  static_cast<unsigned long long>(rowid * 2654435761ull % 0xFFFFFFFFull),
                  static_cast<unsigned long long>(rowid));
    return buffer;
}

struct Fixture {
    std::filesystem::path root = VkzBench::SandboxRoot() / "listing-root";
    std::shared_ptr<VkzTest::FakeRegistry> registry;

    Fixture() {
        const Catalog catalog = Catalog::Generate({1, 10000});
        const SourceRecord source("main", SourceKind::PreIndexed, "https://main.example.invalid", "Main.Id");
        const auto index = SourceStoreManager::SourceStateDir(source, root, false) / "index.db";
        std::filesystem::create_directories(index.parent_path());
        catalog.WriteSchema2(index);
        for (const auto& [path, bytes] : catalog.ServedFiles()) {
            const auto kind = path.starts_with("packages/") ? PreIndexedSource::CacheKindV2PackageVersionData
                                                            : PreIndexedSource::CacheKindV2Manifest;
            Write(PreIndexedSource::CachedSourceFilePath(kind, source, path, root), bytes);
        }
        std::string fixture;
        const auto& packages = catalog.Packages();
        for (int i = 0; i < 1000; ++i) {
            std::string key;
            std::string name;
            std::string publisher = "Nobody";
            if (i < 600) {
                key = ProductCode(5 * (i + 1));
                name = packages[static_cast<std::size_t>(5 * (i + 1) - 1)].Name + " Setup";
            } else if (i < 800) {
                const auto& package = packages[static_cast<std::size_t>(7 * i + 1)];
                key = "named-" + std::to_string(i);
                name = package.Name;
                publisher = package.Publisher;
            } else {
                key = "local-" + std::to_string(i);
                name = "Local Tool " + std::to_string(i);
            }
            fixture += std::string("[") + kUninstall + "\\" + key + "]\nDisplayName=sz:" + name +
                       "\nDisplayVersion=sz:0.1\nPublisher=sz:" + publisher + "\n";
        }
        registry = VkzTest::FakeRegistry::FromText(fixture);
    }
};

void BM_ListUpgrades(benchmark::State& state) {
    static const Fixture fixture;
    Lumapak::Platform::ScopedRegistryOverride registry(fixture.registry);
    RepositoryOptions options;
    options.AppRoot = fixture.root.string();
    const auto repository = Repository::Open(options);
    repository->Store().Sources = MakeList<SourceRecord>(
        {SourceRecord("main", SourceKind::PreIndexed, "https://main.example.invalid", "Main.Id")});
    ListQuery query;
    query.UpgradeOnly = true;
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto response = repository->List(query);
        rows = response.Matches->size();
        benchmark::DoNotOptimize(rows);
    }
    if (rows == 0) {
        throw std::runtime_error("the listing found no upgrade");
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListUpgrades)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
