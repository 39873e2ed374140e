// Search of the generated 10,000-package catalogue on an open, warm connection over a fixed mix of
// 200 queries (substrings of two to eight characters, exact identifiers in lookup mode, tags,
// commands, monikers). Each run times every query on its own and reports the median and the 95th
// percentile; the schema 2 run also times its floor, the same SELECT prepared once and stepped
// into plain rows without match criteria, and reports the ratio of the medians. Goal: a schema 2
// median of at most 5 ms per query.

#include "Vestrel/Tamsel/Core/PreIndexedSource.h"

#include "BenchSandbox.h"
#include "IndexFixture.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using VkzTest::IndexFixture::Catalog;

namespace {

struct Mix {
    PackageQuery Query;
    SearchSemantics Mode = SearchSemantics::Search;
};

struct Fixture {
    Catalog catalog = Catalog::Generate({1, 10000});
    std::filesystem::path v2 = VkzBench::SandboxRoot() / "bench-v2.db";
    std::filesystem::path v1 = VkzBench::SandboxRoot() / "bench-v1.db";
    std::vector<Mix> queries;

    Fixture() {
        catalog.WriteSchema2(v2);
        catalog.WriteSchema1(v1);
        std::mt19937_64 rng(42);
        const auto& packages = catalog.Packages();
        std::uniform_int_distribution<std::size_t> pick(0, packages.size() - 1);
        std::uniform_int_distribution<int> length(2, 8);
        const auto withTags = [&] {
            for (;;) {
                const auto& p = packages[pick(rng)];
                if (!p.Tags.empty()) {
                    return p.Tags[pick(rng) % p.Tags.size()];
                }
            }
        };
        const auto withCommand = [&] {
            for (;;) {
                const auto& p = packages[pick(rng)];
                if (!p.Commands.empty()) {
                    return p.Commands.front();
                }
            }
        };
        const auto withMoniker = [&] {
            for (;;) {
                const auto& p = packages[pick(rng)];
                if (p.Moniker) {
                    return *p.Moniker;
                }
            }
        };
        for (int i = 0; i < 200; ++i) {
            Mix mix;
            const int kind = i % 20;
            if (kind < 8) {
                const auto& p = packages[pick(rng)];
                const std::string& from = (i % 2 == 0) ? p.Id : p.Name;
                const auto size = std::min<std::size_t>(static_cast<std::size_t>(length(rng)), from.size());
                const auto start = pick(rng) % (from.size() - size + 1);
                mix.Query.Query = from.substr(start, size);
            } else if (kind < 12) {
                mix.Query.Id = packages[pick(rng)].Id;
                mix.Mode = SearchSemantics::Lookup;
            } else if (kind < 15) {
                mix.Query.Tag = withTags();
            } else if (kind < 17) {
                mix.Query.Command = withCommand();
            } else {
                mix.Query.Moniker = withMoniker();
            }
            queries.push_back(std::move(mix));
        }
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[at];
}

// The floor: the search's own SELECT, prepared once, stepped into plain rows.
class FloorStatement {
public:
    FloorStatement(sqlite3* db, const Mix& mix) {
        where_ = PreIndexedSource::BuildWhere(PreIndexedSource::IndexSchema::V2, mix.Query, mix.Mode);
        const std::string sql = "SELECT rowid, id, name, moniker, latest_version, hash FROM packages WHERE " +
                                where_.Text + " LIMIT " +
                                std::to_string(PreIndexedSource::MaxResults(mix.Query, mix.Mode) + 1);
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
    }
    ~FloorStatement() { sqlite3_finalize(statement_); }
    FloorStatement(const FloorStatement&) = delete;
    FloorStatement& operator=(const FloorStatement&) = delete;

    std::size_t Run() {
        sqlite3_reset(statement_);
        for (std::size_t i = 0; i < where_.Parameters.size(); ++i) {
            sqlite3_bind_text(statement_, static_cast<int>(i + 1), where_.Parameters[i].c_str(), -1, SQLITE_TRANSIENT);
        }
        struct Row {
            std::int64_t RowId;
            std::string Id, Name, Moniker, Version, Hash;
        };
        std::vector<Row> rows;
        const auto text = [&](int column) {
            const auto* value = sqlite3_column_text(statement_, column);
            return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        while (sqlite3_step(statement_) == SQLITE_ROW) {
            rows.push_back({sqlite3_column_int64(statement_, 0), text(1), text(2), text(3), text(4), text(5)});
        }
        return rows.size();
    }

private:
    PreIndexedSource::WhereClause where_;
    sqlite3_stmt* statement_ = nullptr;
};

void BM_SearchV2AgainstFloor(benchmark::State& state) {
    auto& f = Shared();
    const auto db = IndexDatabase::OpenReadOnly(f.v2);
    sqlite3* raw = nullptr;
    sqlite3_open_v2(f.v2.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::vector<std::unique_ptr<FloorStatement>> floors;
    for (const auto& mix : f.queries) {
        floors.push_back(std::make_unique<FloorStatement>(raw, mix));
    }
    // Warm both connections.
    for (std::size_t i = 0; i < f.queries.size(); ++i) {
        benchmark::DoNotOptimize(PreIndexedSource::SearchV2(db, f.queries[i].Query, f.queries[i].Mode));
        benchmark::DoNotOptimize(floors[i]->Run());
    }
    std::vector<double> search;
    std::vector<double> floor;
    for (auto _ : state) {
        for (std::size_t i = 0; i < f.queries.size(); ++i) {
            auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(PreIndexedSource::SearchV2(db, f.queries[i].Query, f.queries[i].Mode));
            search.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
            start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(floors[i]->Run());
            floor.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
        }
    }
    floors.clear();
    sqlite3_close(raw);
    state.counters["median_ms"] = Percentile(search, 0.5);
    state.counters["p95_ms"] = Percentile(search, 0.95);
    state.counters["floor_median_ms"] = Percentile(floor, 0.5);
    state.counters["floor_p95_ms"] = Percentile(floor, 0.95);
    state.counters["ratio"] = Percentile(search, 0.5) / Percentile(floor, 0.5);
}
BENCHMARK(BM_SearchV2AgainstFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SearchV1(benchmark::State& state) {
    auto& f = Shared();
    const auto db = IndexDatabase::OpenReadOnly(f.v1);
    for (const auto& mix : f.queries) {
        benchmark::DoNotOptimize(PreIndexedSource::SearchV1(db, mix.Query, mix.Mode));
    }
    std::vector<double> search;
    for (auto _ : state) {
        for (const auto& mix : f.queries) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(PreIndexedSource::SearchV1(db, mix.Query, mix.Mode));
            search.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
        }
    }
    state.counters["median_ms"] = Percentile(search, 0.5);
    state.counters["p95_ms"] = Percentile(search, 0.95);
}
BENCHMARK(BM_SearchV1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
