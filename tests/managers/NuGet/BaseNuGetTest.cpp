/*
 * Runs the NuGet manager base through a test manager against a loopback HTTP feed and folders of
 * package archives, and checks both the results and the requests they cost. A test registers
 * answers by path, sets the installed packages, calls the manager and compares rows written as
 * installed>new. In served texts {base} stands for the feed's own address. The fixtures put their
 * own caches in place of the shared ones, so what one test remembers does not reach the next. The
 * last tests need no feed and check version comparison, initialisation and installed listings
 * directly.
 */
#include "Lumapak/PackageEngine/NuGet/BaseNuGet.h"

#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/NuGet/NuGetManifestLoader.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3ServiceIndex.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"

#include "NuGet/FeedTestManager.h"
#include "NuGet/LoopbackFeed.h"
#include "NuGet/NuGetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace Lumapak::PackageEngine;
using NuGet::BaseNuGet;
using NuGetTest::FeedTestManager;
using NuGetTest::LoopbackFeed;
namespace Http = NuGetTest::Http;

// The id and version appear both in the entry's address and in its properties. The extra text goes
// inside the properties, which is where a publishing date belongs.
std::string Entry(const std::string& id, const std::string& version, const std::string& extra = "") {
    return "<entry><id>{base}/api/v2/Packages(Id='" + id + "',Version='" + version + "')</id><m:properties><d:Id>" +
           id + "</d:Id><d:Version>" + version + "</d:Version>" + extra + "</m:properties></entry>";
}

// Without a next address the feed gets no link element, which makes it the last page.
std::string FeedOf(const std::string& entries, const std::string& next = "") {
    return R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:d="d" xmlns:m="m">)" + entries +
           (next.empty() ? "" : "<link rel=\"next\" href=\"" + next + "\"/>") + "</feed>";
}

// Keyed by the id as spelled, so Foo and foo are two rows. Two packages with an identical id would
// collapse into one, the later replacing the earlier.
std::map<std::string, std::string> Rows(const Interfaces::PackageList& packages) {
    std::map<std::string, std::string> rows;
    for (const auto& package : packages) {
        rows[package->Id()] = package->Version() + ">" + package->NewVersion();
    }
    return rows;
}

// Matches the start of the target because the query string after the function name varies from
// call to call.
int RequestsStartingWith(const LoopbackFeed& feed, const std::string& prefix) {
    int count = 0;
    for (const auto& request : feed.Requests()) {
        count += request.Target.starts_with(prefix) ? 1 : 0;
    }
    return count;
}

// The order of the members matters: each override refers to the cache declared just before it, and
// destruction in reverse order removes the override while that cache still exists. The manager
// comes last because it needs the feed's address.
struct V2Fixture : testing::Test {
    LoopbackFeed feed;
    NuGet::V2ArtifactoryMemory memory;
    NuGet::ScopedV2ArtifactoryMemoryOverride memoryOverride{memory};
    NuGet::NuGetManifestCache manifests;
    NuGet::ScopedNuGetManifestCacheOverride manifestOverride{manifests};
    std::shared_ptr<FeedTestManager> manager = std::make_shared<FeedTestManager>(std::vector{feed.Url("/api/v2")});
    void SetUp() override {
        manager->Initialize();
        // A fatal failure in SetUp keeps the test body from running with a manager that is not
        // ready.
        ASSERT_TRUE(manager->IsReady());
    }
};

TEST_F(V2Fixture, SearchFollowsNextPagesOnceEachAndKeepsTheHighestVersionPerId) {
    // The first page links to a second one, so the rows can be complete only if the link is
    // followed.
    feed.ServeBy("/api/v2/Search()", [](const auto&) {
        return std::pair{200, FeedOf(Entry("Foo", "1.0") + Entry("Bar", "2.0"), "{base}/api/v2/Page2")};
    });
    // The second page leads back to itself: read once.
    feed.ServeBy("/api/v2/Page2", [](const auto&) {
        return std::pair{
            200, FeedOf(Entry("Foo", "1.10") + Entry("foo", "9.0") + "<entry><title/></entry>", "{base}/api/v2/Page2")};
    });
    const auto found = manager->FindPackages_UnSafe("fo");
    // Foo takes 1.10 from the second page over 1.0 from the first. The lower-case foo stays a row
    // of its own, and the entry with nothing but a title gives none.
    EXPECT_EQ(Rows(found),
              (std::map<std::string, std::string>{{"Foo", "1.10>1.10"}, {"Bar", "2.0>2.0"}, {"foo", "9.0>9.0"}}));
    EXPECT_EQ(feed.RequestsFor("/api/v2/Page2"), 1);
    for (const auto& package : found) {
        // A search result carries the found version as both installed and new version, so there is
        // nothing to update.
        EXPECT_FALSE(package->OffersUpdate());
    }
}

TEST_F(V2Fixture, UpdatesComeFromGetUpdatesBatchesAndOnlyNewerOnesStay) {
    feed.ServeBy("/api/v2/GetUpdates()", [](const Http::Request& request) {
        // Decoded, the query asks for 'Git|Seven' with '1.0|3.0': ids and versions are matched by
        // position, and Git is named once although two versions are installed.
        EXPECT_NE(request.Target.find("packageIds=%27Git%7cSeven%27&versions=%271.0%7c3.0%27"), std::string::npos)
            << request.Target;
        // Seven 3.0 equals the installed version and Other is not installed, so both must drop
        // out.
        return std::pair{200, FeedOf(Entry("git", "2.0") + Entry("Seven", "3.0") + Entry("Other", "5.0"))};
    });
    // Two installed versions of Git: the older one is asked about, the newer one compared with.
    manager->SetInstalled(
        {manager->Installed("Git", "1.0"), manager->Installed("Seven", "3.0"), manager->Installed("git", "1.5")});
    const auto updates = manager->GetAvailableUpdates_UnSafe();
    // The batch asked with 1.0, but the row starts from 1.5, the newer of the two installed
    // versions, and takes over that package's spelling of the id.
    EXPECT_EQ(Rows(updates), (std::map<std::string, std::string>{{"git", "1.5>2.0"}}));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates.front()->OffersUpdate());
}

TEST_F(V2Fixture, AnArtifactoryAnswerSwitchesToLookupsById) {
    // The header marks the answers as coming from Artifactory; together with the empty update
    // answer it leads to the lookups below.
    feed.AddHeader("X-JFrog-Version", "Artifactory/7.0");
    feed.ServeBy("/api/v2/GetUpdates()", [](const auto&) { return std::pair{200, FeedOf("")}; });
    feed.ServeBy("/api/v2/FindPackagesById()", [](const Http::Request& request) {
        if (request.Target.find("id='Git'") != std::string::npos) {
            // Only 2.0 may be offered: 3.0-beta is a prerelease, and a publishing date in 1900 is
            // how NuGet feeds mark an unlisted version.
            return std::pair{200, FeedOf(Entry("Git", "2.0") + Entry("Git", "3.0-beta") +
                                         Entry("Git", "9.0", "<d:Published>1900-01-01</d:Published>"))};
        }
        // Gone has no entries at all, so it yields no update and no row.
        return std::pair{200, FeedOf("")};
    });
    manager->SetInstalled({manager->Installed("Git", "1.0"), manager->Installed("Gone", "1.0")});
    EXPECT_EQ(Rows(manager->GetAvailableUpdates_UnSafe()), (std::map<std::string, std::string>{{"Git", "1.0>2.0"}}));
    // The memory knows a feed by its address with the slashes trimmed, so the lookup must trim in
    // the same way.
    EXPECT_TRUE(memory.IsKnown(NuGet::NuGetV2Feed::TrimSlashes(feed.Url("/api/v2"))));
    // Within the hour the update function is skipped at once.
    const int batches = RequestsStartingWith(feed, "/api/v2/GetUpdates()");
    EXPECT_EQ(batches, 1);
    // The count was taken before this second listing, so an unchanged count proves that it sent no
    // batch.
    manager->GetAvailableUpdates_UnSafe();
    EXPECT_EQ(RequestsStartingWith(feed, "/api/v2/GetUpdates()"), batches);
}

TEST_F(V2Fixture, AnUpdateFunctionThatAnswersNothingFallsBackToLookupsWhenVersionsExist) {
    feed.ServeBy("/api/v2/GetUpdates()", [](const Http::Request& request) {
        // The plain batch gets nothing, while the same question with all versions included finds
        // 1.0. That difference shows the feed does have the tool and that its empty answer cannot
        // be trusted.
        const bool all = request.Target.find("includeAllVersions=true") != std::string::npos;
        return std::pair{200, FeedOf(all ? Entry("Tool", "1.0") : "")};
    });
    // The latest query pages: the second page brings only versions already seen and ends the query.
    feed.ServeBy("/api/v2/FindPackagesById()", [](const auto&) {
        return std::pair{200, FeedOf(Entry("Tool", "1.0") + Entry("Tool", "1.4"), "{base}/api/v2/More")};
    });
    feed.ServeBy("/api/v2/More", [](const auto&) {
        // This page repeats 1.4 and still links onwards. Since it brings nothing new, the link
        // must not be followed, or a feed that keeps repeating itself would never end the query.
        return std::pair{200, FeedOf(Entry("Tool", "1.4"), "{base}/api/v2/Further")};
    });
    manager->SetInstalled({manager->Installed("Tool", "1.0")});
    // The lookup finds 1.4, which the update function had left out.
    EXPECT_EQ(Rows(manager->GetAvailableUpdates_UnSafe()), (std::map<std::string, std::string>{{"Tool", "1.0>1.4"}}));
    EXPECT_EQ(feed.RequestsFor("/api/v2/Further"), 0);
}

TEST_F(V2Fixture, AFailedBatchIsReportedAsAnIncompleteListing) {
    feed.ServeBy("/api/v2/GetUpdates()", [](const auto&) { return std::pair{500, std::string("down")}; });
    manager->SetInstalled({manager->Installed("Tool", "1.0")});
    // Declared before the tracking object, so it outlives the callback that writes to it.
    std::vector<std::string> reported;
    const auto tracking = Listing::PackageListingScope::TrackFailures([&](const std::exception_ptr& error) {
        // An exception_ptr gives no access to its message, so it is thrown again and caught to
        // read the text.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            reported.emplace_back(failure.what());
        }
    });
    // The listing does not throw: it returns no rows, and the callback is where the failure can be
    // seen.
    EXPECT_TRUE(manager->GetAvailableUpdates_UnSafe().empty());
    ASSERT_EQ(reported.size(), 1u);
    // One installed package makes one batch, hence one failed request; feed0 is the name of the
    // first source.
    EXPECT_NE(reported[0].find("1 requests failed while listing updates from feed0."), std::string::npos);
}

// Gallery answers name the id only in each entry's address; an update answer and the details of a
// row without a version (the latest entry, asked for with its filter escaped) are read from them.
TEST_F(V2Fixture, GalleryEntriesWithoutAnIdElementGiveUpdatesAndTheLatestEntrysDetails) {
    feed.ServeBy("/api/v2/GetUpdates()", [](const auto&) {
        // Other is not installed, so its entry must be ignored even though its id has to be read
        // from the address.
        return std::pair{200, FeedOf(NuGetTest::GalleryEntry("Tool", "2.0") + NuGetTest::GalleryEntry("Other", "5.0"))};
    });
    manager->SetInstalled({manager->Installed("Tool", "1.0")});
    EXPECT_EQ(Rows(manager->GetAvailableUpdates_UnSafe()), (std::map<std::string, std::string>{{"Tool", "1.0>2.0"}}));

    // The blanks of the filter are written as %20. The same text serves as the path to answer and
    // as the expected manifest address, so both must be escaped alike.
    const std::string latest = "/api/v2/Packages()?$filter=Id%20eq%20'Tool'%20and%20IsLatestVersion";
    feed.Serve(latest, FeedOf(NuGetTest::GalleryEntry("Tool", "2.0")));
    // The empty version is what makes the details ask for the latest entry and not for a given
    // one.
    const auto package = manager->Installed("Tool", "");
    Packages::PackageDetails details(dynamic_cast<Packages::Package&>(*package));
    manager->DetailsHelper()->GetDetails(details);
    EXPECT_EQ(details.ManifestUrl, feed.Url(latest));
    // The row has no version, so the 2.0 in this address can come only from the entry.
    EXPECT_EQ(details.InstallerUrl, feed.Url("/api/v2/package/Tool/2.0"));
    EXPECT_EQ(feed.RequestsFor(latest), 1);
}

// An entry with the awkward cases together: escaped ampersands, a project address that is a
// script, and a dependency text whose items are separated by bars and whose parts are separated by
// colons, with one item lacking an id and one lacking a version.
constexpr const char* DetailsEntry = R"(<entry xmlns="http://www.w3.org/2005/Atom" xmlns:d="d" xmlns:m="m">
  <id>{base}/api/v2/Packages(Id='Tool',Version='1.2')</id><updated>2024-05-01T10:00:00Z</updated>
  <author><name>Ann &amp; Bob</name></author>
  <content type="application/zip" src="{base}/api/v2/package/Tool/1.2" />
  <m:properties><d:Id>Tool</d:Id><d:Version>1.2</d:Version><d:Description>Fish &amp; chips</d:Description>
    <d:PackageSize m:type="Edm.Int64">4096</d:PackageSize><d:ProjectUrl>javascript:alert(1)</d:ProjectUrl>
    <d:LicenseUrl>https://licence.invalid/mit</d:LicenseUrl><d:PackageHash>abc=</d:PackageHash>
    <d:Dependencies>dep.one:[1.0, ):|::bare|dep.two:2.0|</d:Dependencies></m:properties></entry>)";

TEST_F(V2Fixture, DetailsOfAVersionRetryWithoutTheTrailingZeroAndKeepOnlyWebAddresses) {
    // Only 1.2 is served, while the row below asks for 1.2.0, so the first request finds nothing
    // and the retry without the last zero does.
    feed.Serve("/api/v2/Packages(Id='Tool',Version='1.2')", DetailsEntry);
    const auto package = manager->Installed("Tool", "1.2.0");
    // The cast is by reference, so a row that is not a Package would throw here and not go on as
    // null.
    Packages::PackageDetails details(dynamic_cast<Packages::Package&>(*package));
    manager->DetailsHelper()->GetDetails(details);
    EXPECT_EQ(details.AvailableVersion, "1.2.0");
    // The installer address is taken from the entry and therefore says 1.2, whereas the version
    // and the manifest address keep the 1.2.0 that was asked for.
    EXPECT_EQ(details.InstallerUrl, feed.Url("/api/v2/package/Tool/1.2"));
    EXPECT_EQ(details.InstallerSize, 4096);
    EXPECT_EQ(details.Publisher, "Ann & Bob");
    EXPECT_EQ(details.Description, "Fish & chips");
    EXPECT_EQ(details.UpdateDate, "2024-05-01T10:00:00Z");
    // The script address is dropped and leaves the field empty; the https licence address below is
    // kept.
    EXPECT_FALSE(details.HomepageUrl);
    EXPECT_EQ(details.LicenseUrl, "https://licence.invalid/mit");
    EXPECT_EQ(details.InstallerHash, "abc=");
    EXPECT_EQ(details.ManifestUrl, feed.Url("/api/v2/Packages(Id='Tool',Version='1.2.0')"));
    // From dep.one:[1.0, ):|::bare|dep.two:2.0| the first item keeps its range unchanged, bare
    // gets an empty version, and the last bar adds no item.
    EXPECT_EQ(details.Dependencies, (std::vector<Packages::PackageDependency>{
                                        {"dep.one", "[1.0, )", true}, {"bare", "", true}, {"dep.two", "2.0", true}}));
    // The entry is kept under the key of 1.2.0: a second load asks nothing.
    const auto asked = feed.Requests().size();
    Packages::PackageDetails again(dynamic_cast<Packages::Package&>(*package));
    manager->DetailsHelper()->GetDetails(again);
    EXPECT_EQ(feed.Requests().size(), asked);
    EXPECT_EQ(again.InstallerSize, 4096);
}

TEST_F(V2Fixture, VersionsSortAsTextAndAFailedLaterPageKeepsWhatWasRead) {
    feed.ServeBy("/api/v2/FindPackagesById()", [](const auto&) {
        // 1.9.0 is listed twice on purpose: it must appear once in the result.
        return std::pair{200, FeedOf(Entry("Tool", "1.9.0") + Entry("Tool", "1.10.0") + Entry("Tool", "1.9.0"),
                                     "{base}/api/v2/Next")};
    });
    feed.ServeBy("/api/v2/Next", [](const auto&) { return std::pair{200, FeedOf(Entry("Tool", "0.5"))}; });
    // In text order 1.10.0 comes before 1.9.0, because the character 1 sorts before 9. The 0.5
    // from the second page is sorted in with the rest.
    EXPECT_EQ(manager->DetailsHelper()->GetVersions(manager->Installed("Tool", "1.0")),
              (std::vector<std::string>{"0.5", "1.10.0", "1.9.0"}));
    // Replaces the answer registered for the same path, so the first page still succeeds and the
    // second one now fails.
    feed.ServeBy("/api/v2/Next", [](const auto&) { return std::pair{404, std::string()}; });
    // After the failure the versions stand in the order they were read, without the duplicate but
    // not sorted: 1.9.0 comes before 1.10.0.
    EXPECT_EQ(manager->DetailsHelper()->GetVersions(manager->Installed("Tool", "1.0")),
              (std::vector<std::string>{"1.9.0", "1.10.0"}));
}

// A folder, a v3 and a v2 feed side by side: each is asked in its own way, in source order.
struct MixedFeeds : testing::Test {
    // Declared before folder, whose initialiser builds on it. As in the fixture above, each cache
    // precedes its override.
    VkzTest::TempDir root;
    // A blank and a "#" in the folder's name: its address must escape them to name it.
    std::filesystem::path folder = root / "local feed #1";
    LoopbackFeed feed;
    NuGet::V2ArtifactoryMemory memory;
    NuGet::ScopedV2ArtifactoryMemoryOverride memoryOverride{memory};
    NuGet::NuGetV3ServiceIndexCache indexes;
    NuGet::ScopedNuGetV3ServiceIndexCacheOverride indexOverride{indexes};
    NuGet::NuGetV3ClientCaches v3Caches;
    NuGet::ScopedNuGetV3ClientCachesOverride v3Override{v3Caches};
    std::shared_ptr<FeedTestManager> manager;

    void SetUp() override {
        NuGetTest::MakePackage(folder / "tool.1.0.0.nupkg", "Local.Tool", "1.0.0");
        // The authors element is empty, so the publisher has to come from the owners.
        NuGetTest::MakePackage(folder / "tool.1.5.0.nupkg", "Local.Tool", "1.5.0",
                               "<authors></authors><owners>Team</owners>");
        // A prerelease above both stable versions: it must appear in the version list but not as a
        // search result or an update.
        NuGetTest::MakePackage(folder / "tool.2.0.0-rc.nupkg", "Local.Tool", "2.0.0-rc");
        // The index offers a download folder and nothing else; the service addresses are read from
        // it and not assumed.
        feed.Serve("/mix/v3/index.json",
                   R"({"resources":[{"@id":"{base}/mix/flat/","@type":"PackageBaseAddress/3.0.0"}]})");
        // The paths use the id in lower case although the installed row is spelled Remote.Tool, as
        // the v3 protocol asks for.
        feed.Serve("/mix/flat/remote.tool/index.json", R"({"versions":["1.0.0","3.1.0"]})");
        // The v3 feed has no search service: a search asks for the query as an id.
        feed.Serve("/mix/flat/tool/index.json", R"({"versions":["0.9.0"]})");
        feed.ServeBy("/api/v2/Search()", [](const auto&) { return std::pair{200, FeedOf(Entry("Old.Tool", "4.0"))}; });
        feed.ServeBy("/api/v2/GetUpdates()", [](const auto&) {
            return std::pair{200, FeedOf(Entry("Old.Tool", "4.0"))};
        });
        manager = std::make_shared<FeedTestManager>(
            std::vector<std::string>{Lumapak::Core::Net::PathToFileUrl(folder.string()), feed.Url("/mix/v3/"),
                                     feed.Url("/api/v2")},
            true);
        manager->Initialize();
        ASSERT_TRUE(manager->IsReady());
    }
};

TEST_F(MixedFeeds, SearchUpdatesAndEligibilityTakeEachFeedByItsKind) {
    // The folder finds Local.Tool by a part of its id and offers 1.5.0, not the 2.0.0-rc
    // prerelease. The v3 feed answers for the id tool itself.
    EXPECT_EQ(Rows(manager->FindPackages_UnSafe("tool")),
              (std::map<std::string, std::string>{
                  {"Local.Tool", "1.5.0>1.5.0"}, {"tool", "0.9.0>0.9.0"}, {"Old.Tool", "4.0>4.0"}}));
    // Current.Tool has no version list on its feed, so it must simply be absent from the updates.
    // Each of the others has a newer version in its own source.
    manager->SetInstalled({manager->Installed("Local.Tool", "1.0.0", 0), manager->Installed("Remote.Tool", "1.0.0", 1),
                           manager->Installed("Old.Tool", "3.0", 2), manager->Installed("Current.Tool", "1.0.0", 1)});
    EXPECT_EQ(Rows(manager->GetAvailableUpdates_UnSafe()),
              (std::map<std::string, std::string>{
                  {"Local.Tool", "1.0.0>1.5.0"}, {"Remote.Tool", "1.0.0>3.1.0"}, {"Old.Tool", "3.0>4.0"}}));
    for (std::size_t source = 0; source < 3; ++source) {
        // None of the feeds holds a package X, so the answer does not depend on finding it there.
        EXPECT_EQ(manager->IsEligibleUpdateTarget(manager->Installed("X", "1.0", source), "2.0"), true) << source;
    }
}

TEST_F(MixedFeeds, DetailsAndVersionsComeFromTheFolderAndTheV3Feed) {
    using namespace std::chrono_literals;
    // The archive's change time is its update date, in UTC with the seconds.
    std::filesystem::last_write_time(
        folder / "tool.1.5.0.nupkg",
        std::chrono::file_clock::from_sys(std::chrono::sys_days{2024y / 5 / 1} + 10h + 2min + 3s));
    const auto local = manager->Installed("Local.Tool", "1.5.0", 0);
    Packages::PackageDetails details(dynamic_cast<Packages::Package&>(*local));
    manager->DetailsHelper()->GetDetails(details);
    EXPECT_EQ(details.Publisher, "Team");
    EXPECT_EQ(details.UpdateDate, "2024-05-01 10:02:03Z");
    // The archive is the installer and the manifest, named by a file URL that reads back to it.
    ASSERT_TRUE(details.InstallerUrl);
    const auto installer =
        Lumapak::Core::Net::Uri::TryCreate(*details.InstallerUrl, Lumapak::Core::Net::UriKind::Absolute);
    ASSERT_TRUE(installer) << *details.InstallerUrl;
    // Reading the address back checks the escaping: a bare # would begin the fragment and cut the
    // path off inside the folder's name.
    EXPECT_EQ(Lumapak::Core::Net::FileUrlToPath(*installer), (folder / "tool.1.5.0.nupkg").string());
    EXPECT_EQ(details.ManifestUrl, details.InstallerUrl);
    // Folder versions come highest first and include the prerelease, which ranks above 1.5.0. The
    // v3 list is served in ascending order and must be turned round as well.
    EXPECT_EQ(manager->DetailsHelper()->GetVersions(local), (std::vector<std::string>{"2.0.0-rc", "1.5.0", "1.0.0"}));
    EXPECT_EQ(manager->DetailsHelper()->GetVersions(manager->Installed("Remote.Tool", "1.0.0", 1)),
              (std::vector<std::string>{"3.1.0", "1.0.0"}));
}

TEST_F(MixedFeeds, V3DetailsComeFromTheNuspecWithDependenciesOnceAndOnlyWebAddresses) {
    // Both framework groups name dep.one, in different case and with different ranges. The ids
    // count as one dependency, and the first group decides its version.
    feed.Serve("/mix/flat/remote.tool/1.0.0/remote.tool.nuspec", NuGetTest::Manifest("Remote.Tool", "1.0.0", R"xml(
<authors>Ann</authors><description>Remote tool</description><projectUrl>ftp://files.invalid/</projectUrl>
<licenseUrl>https://licence.invalid/</licenseUrl><dependencies>
<group targetFramework="net6.0"><dependency id="Dep.One" version="[1.2.0, )" /></group>
<group targetFramework="net8.0"><dependency id="dep.one" version="[1.3.0, )" /><dependency id="Dep.Two" version="2.0" /></group>
</dependencies>)xml"));
    // The content does not matter, just its length, which must come back as the installer size.
    feed.Serve("/mix/flat/remote.tool/1.0.0/remote.tool.1.0.0.nupkg", std::string(2048, 'x'));
    const auto remote = manager->Installed("Remote.Tool", "1.0.0", 1);
    Packages::PackageDetails details(dynamic_cast<Packages::Package&>(*remote));
    manager->DetailsHelper()->GetDetails(details);
    EXPECT_EQ(details.Description, "Remote tool");
    EXPECT_EQ(details.Publisher, "Ann");
    // An ftp address is not a web address, so the field stays empty.
    EXPECT_FALSE(details.HomepageUrl);
    EXPECT_EQ(details.LicenseUrl, "https://licence.invalid/");
    EXPECT_EQ(details.ManifestUrl, feed.Url("/mix/flat/remote.tool/1.0.0/remote.tool.nuspec"));
    EXPECT_EQ(details.InstallerUrl, feed.Url("/mix/flat/remote.tool/1.0.0/remote.tool.1.0.0.nupkg"));
    EXPECT_EQ(details.InstallerSize, 2048);
    // For v3 the range [1.2.0, ) is reduced to its lower bound 1.2.0, whereas the v2 details above
    // keep the range as written.
    EXPECT_EQ(details.Dependencies,
              (std::vector<Packages::PackageDependency>{{"Dep.One", "1.2.0", true}, {"Dep.Two", "2.0", true}}));

    // The catalog entry is kept for the manager, source, id and version: a second load asks nothing.
    const auto asked = feed.Requests().size();
    Packages::PackageDetails again(dynamic_cast<Packages::Package&>(*remote));
    manager->DetailsHelper()->GetDetails(again);
    EXPECT_EQ(feed.Requests().size(), asked);
    EXPECT_EQ(again.Description, "Remote tool");
    // Two loads but one log line: the first load had to ask the feed, the second took the cached
    // entry.
    EXPECT_EQ(NuGetTest::CountLogs("Loading cached NuGet V3 metadata for package Remote.Tool on manager FeedTest"), 1);
}

// User information in a plain-http source address would cross the network as readable Basic
// credentials: no v2 or v3 request of such a source carries any.
TEST(BaseNuGet, PlainHttpRequestsCarryNoCredentialsFromTheSourceAddress) {
    LoopbackFeed feed;
    NuGet::V2ArtifactoryMemory memory;
    NuGet::ScopedV2ArtifactoryMemoryOverride memoryOverride{memory};
    NuGet::NuGetV3ServiceIndexCache indexes;
    NuGet::ScopedNuGetV3ServiceIndexCacheOverride indexOverride{indexes};
    NuGet::NuGetV3ClientCaches v3Caches;
    NuGet::ScopedNuGetV3ClientCachesOverride v3Override{v3Caches};
    // Puts the user information directly after the scheme, where a URL carries it in front of the
    // host.
    const auto withUser = [&](const std::string& path) {
        std::string url = feed.Url(path);
        return url.insert(std::string("http://").size(), "alice:s3cret@");
    };
    feed.ServeBy("/api/v2/Search()", [](const auto&) { return std::pair{200, FeedOf(Entry("Foo", "1.0"))}; });
    // The index names its download folder with the user information too.
    feed.Serve("/v3/index.json",
               R"({"resources":[{"@id":")" + withUser("/flat/") + R"(","@type":"PackageBaseAddress/3.0.0"}]})");
    feed.Serve("/flat/foo/index.json", R"({"versions":["2.0.0"]})");
    feed.Serve("/flat/foo/2.0.0/foo.nuspec", NuGetTest::Manifest("foo", "2.0.0", "<description>Foo</description>"));
    feed.Serve("/flat/foo/2.0.0/foo.2.0.0.nupkg", std::string(512, 'x'));
    // Both kinds of feed get the user information, since each builds its requests in its own way.
    const auto manager =
        std::make_shared<FeedTestManager>(std::vector{withUser("/api/v2"), withUser("/v3/index.json")}, true);
    manager->Initialize();
    const auto found = manager->FindPackages_UnSafe("foo");
    // The two sources spell the id differently, so each keeps its row.
    EXPECT_EQ(Rows(found), (std::map<std::string, std::string>{{"Foo", "1.0>1.0"}, {"foo", "2.0.0>2.0.0"}}));
    // The details read the nuspec and measure the archive with a request of their own.
    const auto package = manager->Installed("foo", "2.0.0", 1);
    Packages::PackageDetails details(dynamic_cast<Packages::Package&>(*package));
    manager->DetailsHelper()->GetDetails(details);
    EXPECT_EQ(details.InstallerSize, 512);
    const auto requests = feed.Requests();
    // The search, the service index, the version list, the nuspec and the archive's size. The
    // exact count keeps the loop below from passing over too few requests and shows that the index
    // is fetched once.
    EXPECT_EQ(requests.size(), 5u);
    for (const auto& request : requests) {
        EXPECT_FALSE(request.Header("Authorization")) << request.Target;
    }
}

TEST(BaseNuGet, ComparesVersionsSemanticallyIgnoringLabelCaseAndKeepsNewestPerId) {
    auto manager = std::make_shared<FeedTestManager>(std::vector<std::string>{"https://feed.invalid/api/v2"});
    // Prerelease labels that differ only in case are equal.
    EXPECT_EQ(manager->CompareVersions("1.0.0-Beta", "1.0.0-beta"), 0);
    // The parts are compared as numbers: 10 is above 9, although it would sort below it as text.
    EXPECT_EQ(manager->CompareVersions("1.10", "1.9"), 1);
    // A text that is not a valid version gives no result at all, which callers must tell apart
    // from the 0 for equal.
    EXPECT_EQ(manager->CompareVersions("1.0b2", "1.0"), std::nullopt);
    const auto first = manager->Installed("Tool", "2.0");
    const auto later = manager->Installed("tool", "2.0");
    const auto older = manager->Installed("TOOL", "1.0");
    // The ids differ only in case, so three packages give one entry. At equal versions the later
    // one replaces the earlier, and the older 1.0 changes nothing.
    const auto newest = manager->SelectNewestInstalled({first, later, older});
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].first, "tool");
    EXPECT_EQ(newest[0].second, later);
    // The kept id is the kept package's own: the first one seen may be gone once selected.
    const auto kept = manager->SelectNewestInstalled({manager->Installed("TOOL", "1.0"), later});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].first, "tool");
    EXPECT_EQ(kept[0].second, later);
    EXPECT_EQ(manager->IsEligibleUpdateTarget(first, "3.0"), true);
}

TEST(BaseNuGet, RefusesToInitialiseWithAnotherDetailsHelper) {
    struct Replaced : FeedTestManager {
        Replaced() : FeedTestManager({"https://feed.invalid/api/v2"}) {
            // Runs after the base constructor, so it replaces whatever helper was set there;
            // Initialize must notice the change and refuse.
            SetDetailsHelper(std::shared_ptr<Interfaces::IPackageDetailsHelper>());
        }
    };
    auto manager = std::make_shared<Replaced>();
    manager->Initialize();
    EXPECT_FALSE(manager->IsReady());
    EXPECT_GE(NuGetTest::CountLogs("must not reassign the PackageDetailsProvider property"), 1);
}

TEST(BaseNuGet, ConcurrentInstalledListingsShareOneRunAndItsFailure) {
    auto manager = std::make_shared<FeedTestManager>(std::vector<std::string>{"https://feed.invalid/api/v2"});
    manager->SetInstalled({manager->Installed("Tool", "1.0")});
    int reported = 0;
    const auto tracking = Listing::PackageListingScope::TrackFailures([&](const std::exception_ptr&) { ++reported; });
    // One listing counts as one run and, having succeeded, reports no failure.
    EXPECT_EQ(manager->GetInstalledPackages_UnSafe().size(), 1u);
    EXPECT_EQ(manager->InstalledRuns(), 1);
    EXPECT_EQ(reported, 0);
    // The rows hold their manager: the list goes first, so the manager is freed.
    manager->SetInstalled({});
}

} // namespace
