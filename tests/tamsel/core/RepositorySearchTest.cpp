// The repository's search, pre-indexed refresh and show over sources served on the loopback
// interface: a pre-indexed source with a generated index and its files, and REST sources.

#include "Vestrel/Tamsel/Core/CoreErrors.h"
#include "Vestrel/Tamsel/Core/Repository.h"
#include "Vestrel/Tamsel/Core/SourceAddressRules.h"
#include "Vestrel/Tamsel/Core/SourceTrust.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/ManualClock.h"

#include "AuthenticodeTestKit.h"
#include "IndexFixture.h"
#include "LoopbackHttp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using namespace std::chrono_literals;
using VkzTest::ReadFile;
using VkzTest::TempDir;
using VkzTest::WriteFile;
using VkzTest::IndexFixture::Catalog;
namespace Http = VkzTest::Http;
namespace Fixture = VkzTest::IndexFixture;
namespace Pki = VkzTest::Authenticode;
namespace fs = std::filesystem;

namespace {

// --- Scoring ------------------------------------------------------------------------------------

SearchMatch Hit(Text id, Text name, Text moniker = Text(), SourceKind kind = SourceKind::Rest,
                Text version = std::string("1.0"), Text criteria = Text()) {
    // The defaults are chosen to leave the score alone: a REST source gets no bonus, version "1.0"
    // is known and costs nothing, and absent criteria add nothing. A row in the table below then
    // shows the effect of the one field it changes.
    SearchMatch match;
    match.Id = std::move(id);
    match.Name = std::move(name);
    match.Moniker = std::move(moniker);
    match.SourceKind = kind;
    match.Version = std::move(version);
    match.MatchCriteria = std::move(criteria);
    return match;
}

PackageQuery QueryText(std::string text, bool exact = false) {
    PackageQuery query;
    query.Query = std::move(text);
    query.Exact = exact;
    return query;
}

// Scores follow from the best matching field, then get adjusted. For the text "code", name "Code"
// gives 140; a pre-indexed source makes that 145, and an unknown version makes it 130. Fields are
// not added up: name "Codec" alone gives 50, and with moniker "codex" the result is 55, not 105. A
// hit that matches nothing and has an unknown version stays at 0 instead of falling to -10.
TEST(RepositorySearchScore, EachFieldScoresByHowCloselyItMatches) {
    PackageQuery byTag;
    byTag.Tag = "editor";
    PackageQuery byId;
    byId.Id = "Vendor.Code";
    // The label goes into the failure message, since one loop runs all rows. The byTag and byId
    // rows cover queries on a single field, where "Vendor.CodeInsiders" scores 200 as a prefix
    // match of "Vendor.Code" and tag criteria score only when their field name is Tag.
    struct Row {
        const char* Label;
        SearchMatch Match;
        PackageQuery Query;
        std::int32_t Score;
    } rows[] = {
        {"name equal", Hit("A.B", "Code"), QueryText("code"), 140},
        {"name prefix", Hit("A.B", "Codec"), QueryText("code"), 50},
        {"name contains", Hit("A.B", "VS Code"), QueryText("code"), 30},
        {"identifier contains alone", Hit("Microsoft.VisualStudioCode", "Editor"), QueryText("code"), 25},
        {"moniker equal", Hit("A.B", "Editor", std::string("code")), QueryText("code"), 130},
        {"moniker prefix over name prefix", Hit("A.B", "Codec", std::string("codex")), QueryText("code"), 55},
        {"exact: only equal values", Hit("A.B", "Codec"), QueryText("code", true), 0},
        {"exact: equal ignoring case", Hit("A.B", "CODE"), QueryText("code", true), 140},
        {"pre-indexed gets 5 more", Hit("A.B", "Code", Text(), SourceKind::PreIndexed), QueryText("code"), 145},
        {"unknown version loses 10", Hit("A.B", "Code", Text(), SourceKind::Rest, std::string("uNKnown")),
         QueryText("code"), 130},
        {"never below 0", Hit("A.B", "X", Text(), SourceKind::Rest, std::string("Unknown")), QueryText("code"), 0},
        {"identifier field prefix", Hit("Vendor.CodeInsiders", "X"), byId, 200},
        {"tag criteria", Hit("A.B", "X", Text(), SourceKind::Rest, std::string("1"), std::string("Tag: editor")), byTag,
         160},
        {"criteria of another field adds nothing",
         Hit("A.B", "X", Text(), SourceKind::Rest, std::string("1"), std::string("Command: editor")), byTag, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Repository::SearchMatchSortScore(row.Match, row.Query), row.Score) << row.Label;
    }
}

// The text before the colon is the field and the rest is the value, with leading spaces dropped:
// "Command:a:b" gives "Command" and "a:b". Both sides must hold something, so ":x" and "Tag:" are
// refused, as are empty and absent text.
TEST(RepositorySearchScore, MatchCriteriaSplitAtTheFirstColonThatIsNeitherFirstNorLast) {
    struct Row {
        Text Text_;
        bool Parsed;
        std::string Field;
        std::string Value;
    } rows[] = {
        {std::string("Tag:  editor"), true, "Tag", "editor"},
        {std::string("Command:a:b"), true, "Command", "a:b"},
        {std::string(":x"), false, "", ""},
        {std::string("Tag:"), false, "", ""},
        {std::string(""), false, "", ""},
        {Text(), false, "", ""},
    };
    for (const auto& row : rows) {
        std::string field;
        std::string value;
        EXPECT_EQ(Repository::TryParseMatchCriteria(row.Text_, field, value), row.Parsed) << row.Text_.value_or("-");
        // The output strings are checked only after a successful parse; what they hold after a
        // refusal is left open.
        if (row.Parsed) {
            EXPECT_EQ(field, row.Field);
            EXPECT_EQ(value, row.Value);
        }
    }
}

// --- Loopback sources -----------------------------------------------------------------------------

constexpr std::string_view kPublisher = "CN=Vkz Test Index Publisher, O=Vkz Tests";

// A signed schema 2 package of a small generated catalogue, shared by the tests of one process.
struct SignedCatalog {
    // Declared first so that it is destroyed last: the authority's directory and the database live
    // inside it.
    TempDir dir;
    std::unique_ptr<Pki::Authority> root;
    Fixture::PackageSigner signer;
    Catalog catalog = Catalog::Generate({31, 10});
    std::string package;

    // The steps depend on each other: the authority must exist before it issues the signer, and
    // both the signer and the written database are needed before the package can be built.
    SignedCatalog() {
        root = std::make_unique<Pki::Authority>(dir / "root", "Vkz Test Root", "ec");
        root->KeepRequestedSubjects();
        const auto issued =
            root->IssueSigner("publisher", "/O=Vkz Tests/CN=Vkz Test Index Publisher", Pki::CurrentValidity());
        // Uses the same publisher text that the fixture registers as expected for Test.Source. If
        // the two drift apart, the served package no longer matches its source.
        signer = {issued.Certificate, issued.Key, {}, std::string(kPublisher)};
        catalog.WriteSchema2(dir / "v2.db");
        package = Fixture::PackSourcePackage(dir / "v2.db", &signer);
    }
};

// Built on the first call and kept until the process ends, so the costly signing happens once and
// references into the catalogue stay valid across tests. Tests must treat it as read-only.
SignedCatalog& Signed() {
    static SignedCatalog shared;
    return shared;
}

// A pre-indexed source "idx" (identifier Test.Source) serving the catalogue's files and its package,
// and a REST source "rest" whose every answer fails, in a private source list under a temporary root.
class RepositorySearchTest : public ::testing::Test {
protected:
    RepositorySearchTest()
        : server_([this](const Http::Request& request) -> std::optional<std::string> {
              // Held for the whole answer, the sleep included, so requests are handled one at a
              // time and a Count() made during a download waits for it to end.
              const std::lock_guard lock(lock_);
              // Recorded before any answer is chosen, so failed requests are counted too. Count()
              // expects this same form, for example "GET /api/information".
              const std::string line = request.Method + " " + request.Target;
              requests_.push_back(line);
              // With servePackage_ off, the request falls through to the file lookup and ends in
              // the 500 below, which is how a test makes a refresh fail.
              if (line == "GET /cache/source2.msix" && servePackage_) {
                  ++downloads_;
                  // Slow enough that a second caller arrives while the first one downloads.
                  std::this_thread::sleep_for(100ms);
                  return Http::Response(200, "OK", Signed().package);
              }
              const std::string prefix = "GET /cache/";
              if (line.rfind(prefix, 0) == 0) {
                  // The key is the path below /cache/, so "GET /cache/a/b" looks up "a/b".
                  const auto found = files_.find(line.substr(prefix.size()));
                  if (found != files_.end()) {
                      return Http::Response(200, "OK", found->second);
                  }
              }
              // Anything not served above fails here. That covers all requests below /api/, which
              // is what makes the REST source a failing one.
              return Http::Response(500, "Failed", "{}");
          }) {
        rules_.AllowLoopbackHttp = true;
        trust_.ExpectedPublishers.emplace("Test.Source", std::string(kPublisher));
        files_ = Signed().catalog.ServedFiles();
    }

    void SetUp() override {
        if (!Pki::ToolAvailable("openssl")) {
            GTEST_SKIP() << "openssl is needed to sign the test package";
        }
        trust_.TrustAnchors = Signed().root->Certificate();
        // The override is created only now because it needs the root certificate set on the line
        // above. The optional lets it be filled after construction while still ending with the
        // fixture.
        useTrust_.emplace(trust_);
    }

    // Writes the source list: the pre-indexed source first unless `restFirst`.
    void WriteSources(bool restFirst = false, int restPriority = 0) {
        // Carries no priority, so only the REST source's priority varies between tests. The
        // position in the list matters as well: tests pass index 0 to mean this source, which
        // holds only while restFirst is false.
        const std::string idx =
            R"({"name":"idx","kind":"PreIndexed","arg":")" + server_.Url("/cache") + R"(","identifier":"Test.Source"})";
        const std::string rest = R"({"name":"rest","kind":"Rest","arg":")" + server_.Url("/api/") +
                                 R"(","identifier":"Rest.Id","priority":)" + std::to_string(restPriority) + "}";
        WriteFile(root_ / "sources.json", "{\"sources\":[" + (restFirst ? rest + "," + idx : idx + "," + rest) + "]}");
    }

    // Tests write the source list first and then open the repository. The default interval of 15
    // minutes is what makes an index placed at 1 minute fresh and one placed at 20 minutes stale.
    std::unique_ptr<Repository> Open(std::optional<std::chrono::milliseconds> interval = 15min) {
        RepositoryOptions options;
        options.AppRoot = root_.Path().string();
        options.PreIndexedSourceAutoUpdateInterval = interval;
        options.Diagnostics = std::make_shared<const std::function<void(const RepositoryWarning&)>>(
            [this](const RepositoryWarning& warning) {
                // The callback may run on more than one thread, as in the test with two
                // repositories, so the list shares the lock used by the server's handler.
                const std::lock_guard lock(lock_);
                diagnostics_.push_back(warning);
            });
        return Repository::Open(options);
    }

    // Places the catalogue's index as the source's index, written `age` before the clock's time.
    fs::path PlaceIndex(Repository& repository, std::chrono::minutes age) {
        // Needs a source list that holds a pre-indexed source; the search result is dereferenced
        // without a check.
        const auto& sources = *repository.Store().Sources;
        const auto source = std::find_if(sources.begin(), sources.end(),
                                         [](const SourceRecord& s) { return s.Kind == SourceKind::PreIndexed; });
        const fs::path path = repository.PreindexedIndexPath(*source);
        fs::create_directories(path.parent_path());
        fs::copy_file(Signed().dir / "v2.db", path, fs::copy_options::overwrite_existing);
        // Must follow the copy, which would otherwise leave its own write time. The age is taken
        // from the manual clock, because that is the time the repository sees, and is converted to
        // the file system's clock.
        fs::last_write_time(path, std::chrono::file_clock::from_sys(clock_.UtcNow() - age));
        return path;
    }

    int Count(const std::string& line) {
        const std::lock_guard lock(lock_);
        return static_cast<int>(std::count(requests_.begin(), requests_.end(), line));
    }
    // Returns a copy made under the lock, so a test can walk through it while the repository keeps
    // reporting.
    std::vector<RepositoryWarning> Diagnostics() {
        const std::lock_guard lock(lock_);
        return diagnostics_;
    }
    // The i-th package whose version data can be read (a hash and a latest version in the index).
    const Fixture::FixturePackage& Package(std::size_t i) const {
        for (const auto& package : Signed().catalog.Packages()) {
            // The order of the conditions matters: i is lowered only for readable packages. For i
            // = 1 the first readable package compares 1 with 0 and leaves i at 0, and the second
            // one is returned.
            if (!package.HashIsNull && !package.LatestIsNull && i-- == 0) {
                return package;
            }
        }
        // Fails loudly if a change to the generated catalogue leaves too few usable packages,
        // instead of letting a test run on the wrong one.
        throw std::logic_error("the catalogue has too few readable packages");
    }

    // Time moves only when a test advances it, so ages and the five-minute limits can be checked
    // exactly. The clock is declared before its override and therefore outlives it.
    Lumapak::Core::Runtime::ManualClock clock_;
    Lumapak::Core::Runtime::ScopedClockOverride useClock_{clock_};
    SourceAddressRules rules_;
    ScopedSourceAddressRulesOverride useRules_{rules_};
    SourceTrustSettings trust_;
    std::optional<ScopedSourceTrustOverride> useTrust_;
    // Neither variable is given a value during a test, so settings on the developer's machine do
    // not steer the repository.
    VkzTest::ScopedEnv rootVariable_{"TAMSEL_APPROOT", std::nullopt};
    VkzTest::ScopedEnv modeVariable_{"TAMSEL_SOURCE_MODE", std::nullopt};
    TempDir root_;
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<RepositoryWarning> diagnostics_;
    std::map<std::string, std::string> files_;
    // Atomic because the test sets it while the server's handler reads it.
    std::atomic<bool> servePackage_{true};
    int downloads_ = 0;
    // Declared last on purpose: the handler uses the lock, the request list and the files, so the
    // server must start after they exist and be destroyed before they are.
    Http::LoopbackServer server_;
};

TEST_F(RepositorySearchTest, AFailingRestInformationStepIsReportedAndTheOtherSourcesStillAnswer) {
    WriteSources();
    auto repository = Open();
    PlaceIndex(*repository, 1min);
    // No source is named, so both are searched. The exact identifier limits the pre-indexed source
    // to one hit, which keeps the expected counts at one match and one failure.
    PackageQuery query;
    query.Id = Package(0).Id;
    query.Exact = true;

    const LocatedSearchResult result = repository->SearchLocated(query, SearchSemantics::Search);

    ASSERT_EQ(result.Matches.size(), 1u);
    EXPECT_EQ(result.Matches[0].Display.Id, Package(0).Id);
    EXPECT_EQ(result.Matches[0].SourceIndex, 0);
    ASSERT_EQ(result.Failures.size(), 1u);
    const RepositoryWarning& warning = result.Failures[0].Warning;
    EXPECT_EQ(warning.Operation, "information");
    EXPECT_EQ(warning.SourceName, "rest");
    // The source's address ends in a slash, yet the request must hold only one slash before
    // "information".
    EXPECT_EQ(warning.RequestUri, server_.Url("/api") + "/information");
    EXPECT_EQ(warning.HttpStatusCode, 500);
    ASSERT_EQ(result.Warnings.size(), 1u);
    EXPECT_EQ(result.Warnings[0],
              "Failed when searching source 'rest'; results will not be included: " + warning.Message.value_or(""));
    // The same warning reaches the callback and the result, and it is reported once.
    EXPECT_EQ(Diagnostics(), std::vector<RepositoryWarning>{warning});
    EXPECT_EQ(Count("GET /cache/source2.msix"), 0) << "a fresh index is not refreshed";
}

TEST_F(RepositorySearchTest, ASearchRanksAllHitsAndKeepsTheCountWhileALookupAnswersThemAsFound) {
    WriteSources();
    auto repository = Open();
    PlaceIndex(*repository, 1min);
    const auto& wanted = Package(4);
    PackageQuery query;
    query.Source = "idx";
    query.Query = wanted.Name;
    // With a count of 1, the equal name is returned only if hits are ranked before the list is
    // cut. Cutting first could keep a weaker hit.
    query.Count = 1;

    auto result = repository->SearchLocated(query, SearchSemantics::Search);
    ASSERT_EQ(result.Matches.size(), 1u);
    EXPECT_EQ(result.Matches[0].Display.Id, wanted.Id) << "the equal name ranks first";

    PackageQuery everything;
    everything.Source = "idx";
    // Three is below the number of hits in the catalogue, so the search must both cut the list and
    // say so. The lookup that reuses this query returns two rows, showing that it takes its limit
    // from elsewhere.
    everything.Count = 3;
    result = repository->SearchLocated(everything, SearchSemantics::Search);
    EXPECT_EQ(result.Matches.size(), 3u);
    EXPECT_TRUE(result.Truncated) << "more hits than the count";

    result = repository->SearchLocated(everything, SearchSemantics::Lookup);
    ASSERT_EQ(result.Matches.size(), 2u) << "the source stops after two rows; the count is not applied";
    EXPECT_EQ(result.Matches[0].Display.Id, Signed().catalog.Packages()[0].Id) << "in the index's order";
}

TEST_F(RepositorySearchTest, ANamedSourceMustExistAndIsFoundByIdentifierInAnyCase) {
    WriteSources();
    auto repository = Open();
    PlaceIndex(*repository, 1min);
    PackageQuery query;
    // The source is called "idx" in the list; this is its identifier, Test.Source, in another
    // case.
    query.Source = "TEST.source";
    const auto result = repository->SearchLocated(query, SearchSemantics::Search);
    EXPECT_TRUE(result.Failures.empty()) << "the REST source is not searched";
    EXPECT_FALSE(result.Matches.empty());

    query.Source = "nowhere";
    // A try block is used instead of EXPECT_THROW because the exact message matters too.
    try {
        repository->SearchLocated(query, SearchSemantics::Search);
        FAIL() << "an unknown source was searched";
    } catch (const Lumapak::Core::InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "Source 'nowhere' not found.");
    }
    // Covers both searches: naming one source leaves the REST source alone, and an unknown name is
    // refused without asking it.
    EXPECT_EQ(Count("GET /api/information"), 0);
}

TEST_F(RepositorySearchTest, AFailedRefreshOfAStaleIndexIsRememberedForFiveMinutes) {
    WriteSources();
    // Set before the first search so that the refresh, due because the index is 20 minutes old
    // against an interval of 15, gets a 500.
    servePackage_ = false;
    auto repository = Open();
    PlaceIndex(*repository, 20min);
    PackageQuery query;
    query.Source = "idx";

    EXPECT_FALSE(repository->SearchLocated(query, SearchSemantics::Search).Matches.empty()) << "the old index answers";
    ASSERT_EQ(Count("GET /cache/source2.msix"), 1);
    ASSERT_EQ(Diagnostics().size(), 1u);
    EXPECT_EQ(Diagnostics()[0].Operation, "source-refresh");

    // The index is now 24 minutes old and still stale, so only the remembered failure holds back
    // another download.
    clock_.Advance(4min);
    repository->SearchLocated(query, SearchSemantics::Search);
    EXPECT_EQ(Count("GET /cache/source2.msix"), 1) << "no new attempt within five minutes";
    EXPECT_EQ(Diagnostics().size(), 1u) << "and nothing new is reported";

    // Brings the total to exactly five minutes, which fixes the edge of the rule: the failure
    // still counts at 4 minutes and no longer at 5.
    clock_.Advance(1min);
    repository->SearchLocated(query, SearchSemantics::Search);
    EXPECT_EQ(Count("GET /cache/source2.msix"), 2) << "tried again after five minutes";
}

// Both repositories share one application root, and so one index file. The caller that comes
// second has to wait for the first download and then see that the index is fresh, rather than
// fetch the package again.
TEST_F(RepositorySearchTest, TwoRepositoriesOpeningOneStaleSourceAtOnceDownloadItOnce) {
    WriteSources();
    auto first = Open();
    auto second = Open();
    PlaceIndex(*first, 20min);

    std::atomic<int> ready{0};
    // Sized before the threads start, so each thread writes its own element and the references
    // stay valid.
    std::vector<PreIndexedRefreshOutcome> outcomes(2);
    const auto open = [&](Repository& repository, PreIndexedRefreshOutcome& outcome) {
        ++ready;
        // Holds each thread until both are running. Together with the slow package answer, this
        // makes the two calls overlap.
        while (ready < 2) {
            std::this_thread::yield();
        }
        outcome = repository.OpenPreindexedConnection(0).Outcome;
    };
    std::thread a(open, std::ref(*first), std::ref(outcomes[0]));
    std::thread b(open, std::ref(*second), std::ref(outcomes[1]));
    a.join();
    b.join();

    EXPECT_EQ(downloads_, 1);
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(outcome.Attempted && outcome.Succeeded) << "the waiting one finds the index refreshed";
    }
    EXPECT_TRUE(Diagnostics().empty());
}

TEST_F(RepositorySearchTest, ARefreshThatIsNotForcedSkipsAnIndexAnotherCallerRefreshed) {
    WriteSources();
    auto repository = Open();
    PlaceIndex(*repository, 1min);

    // The second argument is the force flag. Without it, the index that is 1 minute old is
    // accepted and nothing is downloaded; with it, the call below downloads despite the fresh
    // index.
    EXPECT_EQ(repository->RefreshPreindexedSource(0, false, false), "Source already refreshed");
    EXPECT_EQ(downloads_, 0);

    EXPECT_EQ(repository->RefreshPreindexedSource(0, true, false), "Updated from source2.msix");
    EXPECT_EQ(downloads_, 1);
    // Equality can be exact because the manual clock has not moved since the refresh.
    EXPECT_EQ(repository->Store().Sources->at(0).LastUpdate, clock_.UtcNow());
    EXPECT_NE(ReadFile(root_ / "sources.json").find("lastUpdate"), std::string::npos)
        << "the new stamp is saved with the source list";
    // The successful attempt is remembered as well; the test of a missing version below relies on
    // such a memory to avoid a second download.
    EXPECT_TRUE(repository->HasRecentSuccessfulPreindexedRefreshAttempt(repository->Store().Sources->at(0)));
}

TEST_F(RepositorySearchTest, ASchema1PackageShowsItsHighestVersionByVersionOrder) {
    // Uses a larger catalogue than the shared one, so that it holds a package whose text order and
    // version order disagree.
    const Catalog catalog = Catalog::Generate({7, 300});
    // A package whose highest version in text order ("9.1.0") is not its latest ("10.0.0").
    const auto package = std::find_if(catalog.Packages().begin(), catalog.Packages().end(), [](const auto& p) {
        // The strings compare as text here, where "9.1.0" comes after "10.0.0" because '9' is
        // greater than '1'. The last entry is the highest by version order, so a difference marks
        // a package that can tell the two orders apart.
        return *std::max_element(p.Versions.begin(), p.Versions.end()) != p.Versions.back();
    });
    ASSERT_NE(package, catalog.Packages().end());
    // The manifest must come from the same catalogue as the index, so the served files are
    // replaced before anything is requested.
    files_ = catalog.ServedFiles();
    WriteSources();
    auto repository = Open();
    const fs::path path = PlaceIndex(*repository, 1min);
    // Writes the schema 1 index to the path where PlaceIndex put the schema 2 one; that call also
    // made the directory and supplied the path.
    catalog.WriteSchema1(path);
    PackageQuery query;
    query.Id = package->Id;
    query.Source = "idx";
    query.Exact = true;

    const ShowResult result = repository->Show(query);

    EXPECT_EQ(result.Manifest.Version, package->Versions.back());
    EXPECT_TRUE(result.CachedFiles->empty());
    EXPECT_TRUE(result.Warnings->empty()) << "the schema 2 search failing on a schema 1 index is no warning";
    EXPECT_EQ(downloads_, 0);
}

// The version is missing from a fresh index, so Show forces one refresh and reads again. The
// served package holds the same catalogue, so the second read fails too and the error is passed
// on.
TEST_F(RepositorySearchTest, ShowRefreshesOnceForAMissingVersionAndThenReportsIt) {
    WriteSources();
    auto repository = Open();
    PlaceIndex(*repository, 1min);
    PackageQuery query;
    query.Id = Package(1).Id;
    query.Source = "idx";
    query.Version = "999.0";

    try {
        repository->Show(query);
        FAIL() << "a missing version was shown";
    } catch (const SourceSearchException& e) {
        EXPECT_EQ(e.Warning().Operation, "manifest");
        try {
            // The inner error is held as an exception pointer, and rethrowing it is how its type
            // is checked. An error of another type would leave both handlers and fail the test.
            std::rethrow_exception(e.Inner());
        } catch (const MissingPackageVersionException& missing) {
            EXPECT_EQ(missing.RefreshFailure(), nullptr) << "the refresh itself worked";
        }
    }
    EXPECT_EQ(downloads_, 1) << "one forced refresh, none after the second read";
    const auto diagnostics = Diagnostics();
    // Only the first entry is fixed, so later diagnostics may follow the refresh notice.
    ASSERT_GE(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].Operation, "manifest-refresh");
    EXPECT_EQ(diagnostics[0].Message, "Package '" + Package(1).Id +
                                          "' version '999.0' was missing from the local pre-indexed source cache; "
                                          "refreshing source 'idx'.");

    // Within five minutes of that successful refresh the missing version is reported at once.
    EXPECT_THROW(repository->Show(query), SourceSearchException);
    // The clock has not moved, so the earlier refresh still counts as recent and the second Show
    // must not download again.
    EXPECT_EQ(downloads_, 1);
}

TEST_F(RepositorySearchTest, ShowWithAListedVersionReadsItWithoutRefreshing) {
    WriteSources();
    auto repository = Open();
    PlaceIndex(*repository, 1min);
    const auto& package = Package(2);
    PackageQuery query;
    query.Id = package.Id;
    query.Source = "idx";
    // The last entry is the latest version, so asking for the first one shows, for a package with
    // several versions, that the requested version is used and not the newest.
    query.Version = package.Versions.front();

    const ShowResult result = repository->Show(query);
    EXPECT_EQ(result.Package.Id, package.Id);
    EXPECT_EQ(result.Manifest.Version, package.Versions.front());
    ASSERT_EQ(result.CachedFiles->size(), 1u);
    // The version list was read from a cached version data file, which the result names, so no
    // package download was needed.
    EXPECT_NE(result.CachedFiles->front().find("versionData.mszyml"), std::string::npos);
    EXPECT_EQ(downloads_, 0);

    // The version still exists, so the channel alone causes the error. A channel that cannot be
    // checked must be refused, not silently ignored.
    query.Channel = "beta";
    try {
        repository->Show(query);
        FAIL() << "a channel was matched without channel data";
    } catch (const SourceSearchException& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be matched for package '" + package.Id + "'"), std::string::npos)
            << e.what();
    }
}

TEST_F(RepositorySearchTest, TheFirstMatchComesFromTheNextSourceAfterAFailingOne) {
    // Puts the failing source ahead of the working one. In the opposite order the match could be
    // found before the REST source is asked, and there would be no warning to check.
    WriteSources(true, 5);
    auto repository = Open();
    PlaceIndex(*repository, 1min);
    PackageQuery query;
    query.Id = Package(3).Id;

    // Unlike a Show that names its source, this call carries on after a source fails. The failure
    // must still reach the caller twice: as a record in SourceWarnings and as a line of text in
    // Warnings.
    const ShowResult result = repository->ShowFirstMatchAcrossSources(query);

    EXPECT_EQ(result.Package.SourceName, "idx");
    EXPECT_EQ(result.Package.Id, Package(3).Id);
    ASSERT_EQ(result.SourceWarnings->size(), 1u);
    EXPECT_EQ(result.SourceWarnings->front().SourceName, "rest");
    EXPECT_EQ(result.SourceWarnings->front().Operation, "information");
    ASSERT_EQ(result.Warnings->size(), 1u);
    EXPECT_NE(result.Warnings->front().find("Failed when searching source 'rest'"), std::string::npos);
}

} // namespace
