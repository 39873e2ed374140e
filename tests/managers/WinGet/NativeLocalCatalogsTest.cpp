// Which catalogs join the local composite catalog, and how a failed local search is narrowed down.

#include "Lumapak/PackageEngine/WinGet/NativeLocalCatalogs.h"

#include "ListingReports.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace Lumapak::PackageEngine::WinGet;
using Lumapak::PackageEngine::Listing::PackageListingScope;
using Catalogs = std::vector<std::string>;
using WinGetTest::Reports;

TEST(NativeLocalCatalogs, KeepsReachableCatalogsAndReportsTheOthers) {
    const std::string skipped = "Skipping unavailable WinGet catalog community while loading local packages";
    // Must exist before the call, since it gathers what is reported while it is alive.
    Reports reports;
    std::vector<std::string> notices;
    // The callbacks are, in order, the name, the connection attempt, the notice for a reached
    // catalog and the notice for a failed one. The signs in the notices show that the outcomes
    // arrive in the order of the input, with a failure in the middle not stopping the rest.
    const auto reachable = NativeLocalCatalogs::SelectReachableCatalogs<std::string>(
        {"installed", "community", "store"}, [](const std::string& name) { return name; },
        [](const std::string& name) { return name != "community"; },
        [&](const std::string& name) { notices.push_back("+" + name); },
        [&](const std::string& name) { notices.push_back("-" + name); });
    EXPECT_EQ(reachable, (Catalogs{"installed", "store"}));
    EXPECT_EQ(notices, (std::vector<std::string>{"+installed", "-community", "+store"}));
    EXPECT_EQ(reports.messages, std::vector<std::string>{skipped});
}

TEST(NativeLocalCatalogs, NoReachableCatalogIsTheCompositeFailureAfterEveryReport) {
    Reports reports;
    try {
        NativeLocalCatalogs::SelectReachableCatalogs<std::string>(
            {"a", "b"}, [](const std::string& name) { return name; }, [](const std::string&) { return false; });
        // FAIL returns from the test, so the count below is checked when the expected error was
        // caught.
        FAIL() << "no error";
    } catch (const Lumapak::Core::InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "WinGet: Failed to connect to composite catalog.");
    }
    // Two catalogs, two reports: the first failure does not end the loop, and the error is thrown
    // after both were tried.
    EXPECT_EQ(reports.messages.size(), 2u);
}

TEST(NativeLocalCatalogs, RetriesWithoutOnlineOnlyCatalogsThenWithNone) {
    const std::string omittedOnline =
        "WinGet local package enumeration omitted online-only catalogs after a failed search.";
    const std::string omittedSources =
        "WinGet local package enumeration omitted its source catalogs after a failed search.";
    // searches lists the catalog sets in the order they are tried, "" being the search with no
    // source catalogs. succeeded tells whether the last of them worked.
    struct Case {
        const char* name;
        Catalogs catalogs;
        // Searches that succeed, by their catalog list joined with ",".
        std::set<std::string> succeeding;
        std::vector<std::string> searches;
        std::vector<std::string> notices;
        std::vector<std::string> reports;
        bool succeeded;
    };
    // The middle step is taken when dropping the online-only catalogs leaves a shorter, non-empty
    // list. With rest:a and rest:b nothing would remain, so the single retry uses no catalogs and
    // is reported as omitting the online-only ones. With installed and community nothing would be
    // dropped, so the retry goes straight to none and reports the source catalogs. An empty list
    // has nothing to leave out and is searched once.
    const Case cases[] = {
        {"first search works",
         {"installed", "rest:store"},
         {"installed,rest:store"},
         {"installed,rest:store"},
         {},
         {},
         true},
        {"without the online-only catalog",
         {"installed", "community", "rest:store"},
         {"installed,community"},
         {"installed,community,rest:store", "installed,community"},
         {"without its online-only catalogs"},
         {omittedOnline},
         true},
        {"then with none",
         {"installed", "community", "rest:store"},
         {""},
         {"installed,community,rest:store", "installed,community", ""},
         {"without its online-only catalogs", "from the installed-packages catalog alone"},
         {omittedOnline, omittedSources},
         true},
        {"every catalog online-only: one retry, kept even when it fails",
         {"rest:a", "rest:b"},
         {},
         {"rest:a,rest:b", ""},
         {"from the installed-packages catalog alone"},
         {omittedOnline},
         false},
        {"no catalog online-only",
         {"installed", "community"},
         {},
         {"installed,community", ""},
         {"from the installed-packages catalog alone"},
         {omittedSources},
         false},
        {"an empty list is not retried", {}, {}, {""}, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so messages from an earlier one do not count.
        Reports reports;
        std::vector<std::string> searches;
        std::vector<std::string> notices;
        // The search result is simply its joined catalog list. That lets the success check look it
        // up in succeeding, and lets the returned value show which search it came from.
        const std::string result = NativeLocalCatalogs::FindWithFallbacks<std::string, std::string>(
            c.catalogs, [](const std::string& catalog) { return catalog.starts_with("rest:"); },
            [&](const Catalogs& chosen) {
                std::string joined;
                for (const auto& catalog : chosen) {
                    joined += (joined.empty() ? "" : ",") + catalog;
                }
                searches.push_back(joined);
                return joined;
            },
            [&](const std::string& joined) { return c.succeeding.contains(joined); },
            [&](const std::string& failed, std::string_view phase) {
                // The notice gets the result that just failed and comes before the next search is
                // run; otherwise searches.back() would already be the retry.
                EXPECT_EQ(failed, searches.back());
                notices.emplace_back(phase);
            });
        EXPECT_EQ(searches, c.searches);
        // The last search's result is handed back even if it failed, as in the two cases that
        // expect succeeded to be false.
        EXPECT_EQ(result, c.searches.back());
        EXPECT_EQ(c.succeeding.contains(result), c.succeeded);
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(reports.messages, c.reports);
    }
}

} // namespace
