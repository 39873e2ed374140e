// The COM search's requests and the resolution of raw matches into one row per catalog and
// identifier.

#include "Lumapak/PackageEngine/WinGet/NativeSearchMatches.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Lumapak::PackageEngine::WinGet;
namespace D = Lumapak::Platform::Deployment;

// A raw match: what its identifier and display data read as; none fails the read.
struct Match {
    std::optional<std::string> id;
    std::optional<std::string> name = "Name";
    std::string version = "1.0";
    // Sets apart matches that are otherwise equal, so a test can tell which raw match was kept as
    // the row's package.
    int tag = 0;
    bool operator==(const Match&) const = default;
};

// Throws instead of returning an empty string, because the resolution is expected to count the
// failure as an error and not as a package with an empty identifier.
std::string ReadId(const Match& match) {
    if (!match.id) {
        throw std::runtime_error("id unreadable");
    }
    return *match.id;
}

NativeSearchResult ReadResult(const Match& match) {
    if (!match.name) {
        throw std::runtime_error("name unreadable");
    }
    return {*match.name, match.version};
}

// A resolved match reduced to what the cases compare: its place in the raw list, its identifier
// and the tag of the package kept.
struct Row {
    std::int32_t firstIndex;
    std::string id;
    int tag;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.firstIndex << ":" << row.id << "#" << row.tag;
}

// Vector equality also fixes the order of the three requests. The limit of 100 goes with the empty
// query only; a text query carries none.
TEST(NativeSearchMatches, RequestsFollowTheQuery) {
    EXPECT_EQ(NativeSearchMatches::GetSearchRequests(""),
              (std::vector<NativeSearchRequest>{{D::PackageMatchField::CatalogDefault, true, 100u}}));
    EXPECT_EQ(NativeSearchMatches::GetSearchRequests("tool"),
              (std::vector<NativeSearchRequest>{{D::PackageMatchField::Name, false, std::nullopt},
                                                {D::PackageMatchField::Id, false, std::nullopt},
                                                {D::PackageMatchField::Moniker, false, std::nullopt}}));
}

TEST(NativeSearchMatches, ResolvesOneRowPerCatalogAndIdentifier) {
    using Items = std::vector<std::pair<std::string, Match>>;
    struct Case {
        const char* name;
        Items items;
        std::vector<Row> rows;
        // Counts failed reads, not lost raw matches: where A's display data fails, the later
        // readable A is dropped as well, yet the count is 1.
        std::size_t errors;
        // Counts distinct pairs, readable or not. In the last case A is unreadable and B is fine,
        // so there is one row but a count of 2.
        std::int32_t resultCount;
    };
    const Case cases[] = {
        {"empty", {}, {}, 0, 0},
        {"name, id and moniker requests of one catalog give one row at the first place",
         {{"winget", {"A", "A", "1.0", 0}},
          {"winget", {"B", "B", "1.0", 1}},
          {"winget", {"A", "A", "1.0", 2}},
          {"winget", {"A", "A", "1.0", 3}}},
         {{0, "A", 0}, {1, "B", 1}},
         0,
         2},
        {"the same identifier in two catalogs is two rows",
         {{"winget", {"A", "A", "1.0", 0}}, {"msstore", {"A", "A", "1.0", 1}}},
         {{0, "A", 0}, {1, "A", 1}},
         0,
         2},
        {"identifiers compare ordinally",
         {{"winget", {"A", "A", "1.0", 0}}, {"winget", {"a", "a", "1.0", 1}}},
         {{0, "A", 0}, {1, "a", 1}},
         0,
         2},
        {"an unreadable identifier is no row, one count and one error",
         {{"winget", {std::nullopt, "X", "1.0", 0}}, {"winget", {"B", "B", "1.0", 1}}},
         {{1, "B", 1}},
         1,
         2},
        {"unreadable display data drops the pair, later duplicates too",
         {{"winget", {"A", std::nullopt, "1.0", 0}},
          {"winget", {"A", "A", "1.0", 1}},
          {"winget", {"B", "B", "1.0", 2}}},
         {{2, "B", 2}},
         1,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One worker and eight must give the same rows in the same order, so the outcome may not
        // depend on which thread finishes first.
        for (const int workers : {1, 8}) {
            const auto resolution =
                NativeSearchMatches::ResolveSearchMatches<Match>(c.items, ReadId, ReadResult, workers);
            std::vector<Row> rows;
            for (const auto& match : resolution.Matches) {
                // FirstIndex is a position in the raw items, not in the rows: when item 0 is
                // unreadable, B is the first row and still has index 1.
                rows.push_back({match.FirstIndex, match.Id, match.Package.tag});
                // The name holds a value here, since ReadResult throws without one and the pair
                // then gives no row.
                EXPECT_EQ(match.Result.Name, *match.Package.name);
            }
            EXPECT_EQ(rows, c.rows) << workers << " workers";
            EXPECT_EQ(resolution.Errors.size(), c.errors);
            EXPECT_EQ(resolution.ResultCount, c.resultCount);
        }
    }
}

TEST(NativeSearchMatches, ReadsEachPairsDisplayDataOnceAcrossWorkers) {
    std::vector<std::pair<std::string, Match>> items;
    for (int i = 0; i < 400; ++i) {
        // The 400 items cycle through 40 identifiers, so each pair occurs ten times: Id3 at 3, 43,
        // 83 and so on.
        items.push_back({"winget", {"Id" + std::to_string(i % 40), "N", "1.0", i}});
    }
    // Atomic because the reader may be called from several workers at once.
    std::atomic<int> reads{0};
    const auto resolution = NativeSearchMatches::ResolveSearchMatches<Match>(
        items, ReadId,
        [&](const Match& match) {
            reads.fetch_add(1);
            return ReadResult(match);
        },
        8);
    EXPECT_EQ(reads.load(), 40);
    ASSERT_EQ(resolution.Matches.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) {
        // Id0 to Id39 first occur at items 0 to 39, so row number and first index agree.
        EXPECT_EQ(resolution.Matches[i].FirstIndex, static_cast<std::int32_t>(i));
        EXPECT_EQ(resolution.Matches[i].Id, "Id" + std::to_string(i));
        // The claiming index holds the same pair.
        EXPECT_EQ(*resolution.Matches[i].Package.id, resolution.Matches[i].Id);
    }
}

TEST(NativeSearchMatches, ACancelledResolutionRaises) {
    Lumapak::Core::Runtime::CancellationTokenSource source;
    // Cancelled before the call, so the outcome does not hang on timing.
    source.Cancel();
    const std::vector<std::pair<std::string, Match>> items{{"winget", {"A"}}};
    EXPECT_THROW(NativeSearchMatches::ResolveSearchMatches<Match>(items, ReadId, ReadResult, 8, source.Token()),
                 Lumapak::Core::OperationCanceledError);
}

} // namespace
